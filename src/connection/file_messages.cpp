// What kept a configuration file from being read, or a value from being written, in the
// window's language: the files module gives the problem and its data, these are its words.
#include "app/frm_main.h"

#include "core/files/config_file.h"

#include <QStringList>

namespace {
struct Words {
    FileProblem problem;
    const char* czech;
    const char* english;
};

// %1 the path, or the key; then the value, then what to use; each kind says which.
const Words Table[] = {
    {FileProblem::NoSuchFile, "Soubor „%1“ neexistuje.", "The file “%1” does not exist."},
    {FileProblem::IsFolder, "„%1“ je složka, ne soubor.", "“%1” is a folder, not a file."},
    {FileProblem::NotPlainFile, "„%1“ není obyčejný soubor.", "“%1” is not a plain file."},
    {FileProblem::CannotOpen, "Soubor „%1“ nelze otevřít.", "The file “%1” cannot be opened."},
    {FileProblem::ReadFailed, "Čtení souboru „%1“ selhalo.", "Reading the file “%1” failed."},
    // %1 the limit in KiB
    {FileProblem::TooLarge, "Soubor je větší než %1 KiB; konfigurační soubor je mnohem menší.",
     "The file is larger than %1 KiB; a configuration file is far smaller."},
    // %1 the parser's words
    {FileProblem::NotJson, "Soubor není konfigurační soubor: text není JSON (%1).",
     "Not a configuration file: the text is not JSON (%1)."},
    // %1 the limit
    {FileProblem::NestedTooDeep, "Soubor je vnořen hlouběji než do %1 úrovní; konfigurační soubor má 2.",
     "The file nests deeper than %1 levels; a configuration file nests 2."},
    {FileProblem::KeyTwice, "Klíč „%1“ je uveden dvakrát; uveďte každý klíč jednou.",
     "The key “%1” is given twice; give each key once."},
    {FileProblem::NotAnObject, "Soubor není konfigurační soubor: text není objekt JSON.",
     "Not a configuration file: the text is not a JSON object."},
    {FileProblem::FormatMissing, "Soubor není konfigurační soubor: chybí „format“.",
     "Not a configuration file: “format” is missing."},
    // %1 the value
    {FileProblem::UnknownFormat, "„format“: %1 není známý formát; použijte „bh35q-configuration“.",
     "“format”: %1 is not a known format; use “bh35q-configuration”."},
    // %1 the version known
    {FileProblem::VersionMissing, "Chybí „version“; použijte %1.", "“version” is missing; use %1."},
    // %1 the value, %2 the version known
    {FileProblem::UnknownVersion, "„version“: %1 není známá verze; použijte %2.",
     "“version”: %1 is not a known version; use %2."},
    // %1 the key, %2 where, %3 the keys known
    {FileProblem::UnknownKey, "Neznámý klíč „%1“%2; použijte %3.", "Unknown key “%1”%2; use %3."},
    {FileProblem::ConfigurationMissing, "V souboru chybí „configuration“ s nastaveními.",
     "The file has no “configuration” with the settings."},
    // %1 the key, %2 the value
    {FileProblem::NotAnObjectValue, "„%1“: %2 není objekt.", "“%1”: %2 is not an object."},
    {FileProblem::NotUnitType, "„%1“ v „unit“: %2 není typ matematického členu; použijte celé číslo, např. 15.",
     "“%1” in “unit”: %2 is not a unit type; use an integer such as 15."},
    {FileProblem::NotText, "„%1“ v „unit“: %2 není text.", "“%1” in “unit”: %2 is not text."},
    {FileProblem::NotDate, "„%1“: %2 není datum; použijte např. „2026-12-17T01:02:03Z“.",
     "“%1”: %2 is not a date; use text such as “2026-12-17T01:02:03Z”."},
    // %1 the key, %2 the value, %3 what to use
    {FileProblem::NotChoice, "„%1“: %2 není platná volba; použijte %3.", "“%1”: %2 is not a valid choice; use %3."},
    {FileProblem::NotWholeNumber, "„%1“: %2 není celé číslo; použijte %3.", "“%1”: %2 is not a whole number; use %3."},
    {FileProblem::NotNumber, "„%1“: %2 není číslo; použijte %3.", "“%1”: %2 is not a number; use %3."},
    {FileProblem::OutOfRange, "„%1“: %2 je mimo rozsah; použijte %3.", "“%1”: %2 is out of range; use %3."},
    {FileProblem::ChoiceNotAccepted, "„%1“: %2 není volba, kterou matematický člen přijme; použijte %3.",
     "“%1”: %2 is not a choice a unit accepts; use %3."},
    {FileProblem::ValueNotAccepted, "„%1“: %2 je mimo hodnoty, které matematický člen přijme; použijte %3.",
     "“%1”: %2 is outside what a unit accepts; use %3."},
};
}  // namespace

QString TFrmMain::FileMessageText(const FileMessage& m) const
{
    const bool czech = language_ == 0;
    const Words* words = nullptr;
    for (const Words& w : Table)
        if (w.problem == m.problem)
            words = &w;
    if (!words)
        return {};
    const QString text = QString::fromUtf8(czech ? words->czech : words->english);
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    // "a, b nebo c"
    auto listed = [&](const std::vector<std::string>& items) {
        QStringList names;
        for (const std::string& item : items)
            names << q(item);
        const QString last = names.isEmpty() ? QString() : names.takeLast();
        return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + (czech ? QStringLiteral(" nebo ") : QStringLiteral(" or ")) + last;
    };
    const QString range = czech ? QStringLiteral("celé číslo od %1 do %2").arg(ValueFieldMin).arg(ValueFieldMax)
                                : QStringLiteral("an integer from %1 to %2").arg(ValueFieldMin).arg(ValueFieldMax);
    using P = FileProblem;
    switch (m.problem) {
    case P::NoSuchFile: case P::IsFolder: case P::NotPlainFile: case P::CannotOpen: case P::ReadFailed:
        return text.arg(q(m.path));
    case P::TooLarge: case P::NestedTooDeep: case P::VersionMissing:
        return text.arg(m.number);
    case P::NotJson:
        return text.arg(q(m.detail));
    case P::KeyTwice:
        return text.arg(q(m.key));
    case P::UnknownFormat:
        return text.arg(q(m.value));
    case P::UnknownVersion:
        return text.arg(q(m.value)).arg(m.number);
    case P::UnknownKey: {
        const QString where = m.object.empty() ? QString()
                                               : (czech ? QStringLiteral(" v „%1“") : QStringLiteral(" in “%1”")).arg(q(m.object));
        return text.arg(q(m.key), where, listed(m.accepted));
    }
    case P::NotAnObjectValue: case P::NotUnitType: case P::NotText: case P::NotDate:
        return text.arg(q(m.key), q(m.value));
    case P::NotChoice: case P::ChoiceNotAccepted:
        return text.arg(q(m.key), q(m.value), listed(m.accepted));
    case P::NotWholeNumber: case P::NotNumber: case P::OutOfRange: case P::ValueNotAccepted:
        return text.arg(q(m.key), q(m.value), range);
    default:
        return text;
    }
}
