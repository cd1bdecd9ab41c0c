#include "app/window_files.h"

#include "core/files/atomic_file.h"
#include "core/history/sha256.h"

std::filesystem::path FilePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return PathFromUtf8(FilePathUtf8(path));
#endif
}

std::string FilePathUtf8(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

QString FilePathText(const std::filesystem::path& path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(PathToUtf8(path));
#endif
}

TConfigFileRead ReadConfigFileAt(const QString& path)
{
    std::string bytes;
    TConfigFileRead file{ReadConfigFilePath(FilePathUtf8(path), &bytes), {}};
    if (file.read.file)
        file.sha256 = Sha256Hex(bytes);
    return file;
}
