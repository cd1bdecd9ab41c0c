#pragma once
// A poppler tool (pdftotext, pdfinfo, pdfimages) run on a PDF the test made: what a person
// would read in it, checked as text.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// The tool's output, or a message saying why there is none (`ok` false): the tool missing,
// failing, or not done within 30 s.
inline QString RunPopplerTool(const QString& tool, const QStringList& arguments, bool* ok)
{
    *ok = false;
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return tool + QStringLiteral(" is missing: scripts/deps.sh installs poppler-utils");
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
    *ok = true;
    return QString::fromUtf8(p.readAllStandardOutput());
}
