// The Czech and English texts of the window and its messages.
#include "app/frm_main.h"
#include "editor/word_controls.h"
#include "history_window/history_dialog.h"
#include "history_window/server_link.h"
#include "history_window/server_setting_dialog.h"
#include "series_window/series_dialog.h"

#include "widgets/radio_button.h"
#include "widgets/spin_edit.h"

#include "core/report/report_words.h"
#include "core/unit/setting_words.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QLibraryInfo>
#include <QLocale>
#include <QTabWidget>
#include <QTranslator>

#include <array>
#include <utility>

namespace {
// One text in both languages, with the function that puts it in its place. SetLang walks the
// tables of these rows and calls apply with the text of the chosen language. A plain function
// pointer lets one table mix menu items, buttons, tabs and stored messages: each template below
// yields a separate function for each member it is given, so a new text usually needs only a new
// row.
struct LangText {
    void (*apply)(TFrmMain& w, const QString& text);
    // Both texts are UTF-8, and SetLang decodes them with fromUtf8. Where a text has markers such
    // as %1 and %2, the two languages must use the same ones with the same meaning, because the
    // code that fills them in does not know which language it has. Their order within the sentence
    // may differ.
    const char* czech;
    const char* english;
};

// The controls of the configuration panel are null until it is built (EnsureConfigPanel),
// which applies the language in force then.
template <auto Member>
void setText(TFrmMain& w, const QString& t)
{
    // Serves both actions and buttons, since it needs nothing but a setText method. A member of a
    // type without one fails to compile instead of being skipped at run time. A null control is
    // passed over, and its text is then set by a later SetLang.
    if (auto* control = w.*Member)
        control->setText(t);
}
// For members whose text is a title, which here means the menus MenuFile and MenuComm. MenuHelp is
// a QAction, so its row in the table uses setText instead.
template <auto Member>
void setTitle(TFrmMain& w, const QString& t)
{
    if (auto* control = w.*Member)
        control->setTitle(t);
}
// Stores the text in one of the window's QString members and repaints nothing. A message shown
// before the change of language keeps its old words; the next use of the member gets the new ones.
template <auto Member>
void setMessage(TFrmMain& w, const QString& t) { w.*Member = t; }

// Same as setMessage, but the member belongs to the window's SearchTexts. Storing the words does
// not refresh a search that exists already, so SetLang calls its ApplyTexts after the tables.
template <auto Member>
void setSearch(TFrmMain& w, const QString& t) { w.SearchTexts.*Member = t; }

// Same again for SeriesTexts. A few of that struct's members have no row in the tables and are
// copied by shareSeriesTexts instead.
template <auto Member>
void setSeries(TFrmMain& w, const QString& t) { w.SeriesTexts.*Member = t; }

// The title belongs to the window itself and is not a member with a setText, so it needs a
// function of its own to fit the apply pointer.
void setCaption(TFrmMain& w, const QString& t) { w.setWindowTitle(t); }
// The row holds only the words before the version; the version comes from the build's
// BH35Q_VERSION. Unlike the templates, this uses its label without a null check, so LblProgVersion
// must exist before the first SetLang.
void setProgVersion(TFrmMain& w, const QString& t)
{
    // Sized to its text with its right edge fixed at 640.
    w.LblProgVersion->setText(t + QStringLiteral(BH35Q_VERSION));
    // Has to come before the move, which reads the new width. With the old width the right edge
    // would shift whenever the two languages differ in length.
    w.LblProgVersion->adjustSize();
    // A label 120 pixels wide lands at x = 520, one 150 wide at x = 490; both end at 640.
    w.LblProgVersion->move(640 - w.LblProgVersion->width(), 192);
}
// For labels that stand free at a fixed position. setText alone would leave the old size, and a
// longer text in the other language would be cut off.
template <auto Member>
void setLabel(TFrmMain& w, const QString& t)
{
    // Sized to its text; its left edge stays put.
    if (auto* label = w.*Member) {
        label->setText(t);
        label->adjustSize();
    }
}
// The tab is chosen by its index, which is part of the template's argument. Inserting or
// reordering tabs in PgControl therefore means changing the setTab rows in Controls too, or the
// captions end up on the wrong pages.
template <int Tab>
void setTab(TFrmMain& w, const QString& t)
{
    if (w.PgControl)
        w.PgControl->setTabText(Tab, t);
}

using F = TFrmMain;

// The configuration panel's group titles, value labels and choices, from the settings'
// words that the reports share; nothing while the panel is not built yet.
void applySettingWords(TFrmMain& w, int language)
{
    // Goes by the parameter map and not by a list of controls, so a parameter added to the map
    // gets its texts here without a new row in a table, provided that its words and controls
    // exist.
    for (const TParam& param : ParamMap()) {
        const SettingWords& words = WordsOfSetting(param);
        // One control stands for the whole setting: the value field, or the button of the first
        // choice. It shows whether the panel is built and leads to the group box around it. A
        // setting that is not a value must have at least one choice, since front() on an empty
        // list is undefined. The cast gives both branches of the conditional a common type.
        QWidget* control = param.isValue() ? static_cast<QWidget*>(w.ValueField(param))
                                           : w.ButtonNamed(ButtonFor(param, param.choices.front().value));
        if (!control)
            continue;
        // The group is found through the control's parent, so value fields and buttons must stay
        // direct children of their group box for the title to be translated. Settings that share a
        // box each set its title, and the last one in the map's order wins; their group words
        // should therefore agree.
        if (auto* group = qobject_cast<QGroupBox*>(control->parentWidget()))
            group->setTitle(QString::fromUtf8(words.group.in(language)));
        if (param.isValue()) {
            // Found by object name: a fieldName of IN1ZERO leads to the label LblIN1ZERO. The link
            // is a string, so renaming a label or a field breaks it without a compile error, and
            // the label then just keeps its old text.
            if (auto* label = w.findChild<QLabel*>(QLatin1String("Lbl") + QLatin1String(param.fieldName))) {
                label->setText(QString::fromUtf8(words.label.in(language)));
                label->adjustSize();  // its left edge stays put
            }
            // A value setting has no choices to name, so the loop over the buttons is left out.
            continue;
        }
        // The two lists are matched by position: words.choices[i] names param.choices[i]. They
        // must have the same order and the words must be at least as many. The null check above
        // looked at the first choice's button alone; the others are used on the strength of it, so
        // a setting's buttons have to be created together.
        for (std::size_t i = 0; i < param.choices.size(); ++i)
            w.ButtonNamed(ButtonFor(param, param.choices[i].value))->setText(QString::fromUtf8(words.choices[i].in(language)));
    }
}

// Qt's own texts in Czech: the translations of the Qt installation (Debian's
// qt6-translations-l10n puts qtbase_cs.qm there), or the folder "translations" beside the
// program, where windeployqt puts them (as qt_cs.qm) in the Windows bundle.
std::unique_ptr<QTranslator> qtCzechTexts()
{
    // The order is the order of preference: a catalog in Qt's own translations folder is taken
    // before one beside the program.
    const QString folders[] = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                               QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    auto translator = std::make_unique<QTranslator>();
    // Up to four tries, stopping at the first that loads: qtbase and then qt in the first folder,
    // then the same two in the second. With the prefix "_" and the Czech locale, the name looked
    // for is qtbase_cs.qm or qt_cs.qm. A failed load leaves the translator usable for the next
    // try.
    for (const QString& folder : folders)
        for (const char* catalog : {"qtbase", "qt"})
            if (translator->load(QLocale(QLocale::Czech), QLatin1String(catalog), QStringLiteral("_"), folder))
                return translator;
    // No catalog is not an error: SetLang then installs nothing, and Qt's own buttons and dialogs
    // stay as they are while the program's texts are Czech.
    return nullptr;
}

// Texts of the window's own controls, applied first by SetLang, together with the strings of the
// About box. Captions of the configuration groups, value labels and choices are not here, because
// applySettingWords takes them from the words shared with the reports. The version label and tab 0
// use ReportWords, so changing those words changes the report as well.
const LangText Controls[] = {
    {setCaption, "Nastavovací program pro matematický člen RD14 - KALDUR®",
     "Configuration program for RD14 mathematical unit - KALDUR®"},
    {setProgVersion, ReportWords::ProgramVersion.czech, ReportWords::ProgramVersion.english},
    {setText<&F::MCommEnd>, "Ukončit spojení", "Close connection"},
    {setText<&F::MCommFind>, "Vyhledat jednotku", "Find unit"},
    {setTitle<&F::MenuComm>, "Komunikace", "Communication"},
    {setTitle<&F::MenuFile>, "Soubor", "File"},
    {setText<&F::MenuHelp>, "Nápověda", "Help"},
    {setText<&F::MFileClose>, "Konec", "Close"},
    {setText<&F::SpdBtnConnect>, "Navázat spojení", "Establish conn."},
    {setTab<1>, "Rozšířené nastavení", "Advanced settings"},
    {setTab<0>, ReportWords::SignalPath.czech, ReportWords::SignalPath.english},
    {setLabel<&F::LblComPort>, "Vyberte port:", "Choose port :"},
    {setText<&F::MFileSaveConfig>, "Uložit konfiguraci…", "Save configuration…"},
    {setText<&F::MFileLoadConfig>, "Načíst konfiguraci…", "Load configuration…"},
    {setText<&F::MFileSaveReport>, "Uložit protokol (PDF)…", "Save report (PDF)…"},
    {setText<&F::MFileSeries>, "Programovat sérii…", "Program a series…"},
    {setText<&F::MHelpAbout>, "O programu BH35_Q…", "About BH35_Q…"},
    {setMessage<&F::MsgAboutTitle>, "O programu BH35_Q", "About BH35_Q"},
    {setMessage<&F::MsgAboutBuiltWith>, "Sestaveno s knihovnami, jak je uvádí kusovník bh35q.cdx.json:",
     "Built with, as the bill of materials bh35q.cdx.json lists them:"},
    {setMessage<&F::MsgAboutRunning>, "Za běhu:", "Running:"},
    {setMessage<&F::MsgAboutBuiltAs>, "sestaveno s", "built with"},
};

// Messages without markers, stored in the window until they are needed. The text about the group
// dialout ends in a colon because the command is expected to follow it; keep that ending in both
// languages.
const LangText Messages[] = {
    {setMessage<&F::MsgLinkLost>,
     "Spojení s matematickým členem bylo přerušeno a nebo není matematický člen připojen.",
     "Connection with RD14 math. unit was terminated or no converter is connected."},
    {setMessage<&F::MsgInvalidPort>, "Vybrali jste neplatný COM port.", "Invalid COM Port selected."},
    {setMessage<&F::MsgCableLost>,
     "Komunikační kabel byl odpojen nebo došlo k výpadku napájení převodníku.",
     "Communication cable was disconected or power-cut appeared."},
    {setMessage<&F::MsgNoConverter>, "Na lince není připojen převodník ZEK41.",
     "ZEK41 converter is not connected."},
    {setMessage<&F::MsgSelectPort>,
     "Vyberte příslušný COM port, na kterém je připojen matematický člen RD14.",
     "Select COM port, which is RD14 mathematical unit connected to."},
    {setMessage<&F::MsgPortMissing>, "Port neexistuje. Zkontrolujte, zda je převodník připojen.",
     "The port does not exist. Check that the adapter is plugged in."},
    {setMessage<&F::MsgPortBusy>, "Port používá jiný program. Ukončete jej a zkuste to znovu.",
     "Another program is using the port. Close it and try again."},
    {setMessage<&F::MsgPortDenied>, "Nemáte oprávnění tento port otevřít.",
     "You are not allowed to open this port."},
    {setMessage<&F::MsgPortLogInAgain>,
     "Přidejte se do skupiny dialout tímto příkazem, pak se odhlaste a znovu přihlaste:",
     "Add yourself to the group dialout with this command, then log out and log in again:"},
    {setMessage<&F::MsgPortNotSerial>, "Zařízení není sériový port.", "The device is not a serial port."},
    {setMessage<&F::Msg35mAOnly>,
     "Hlášení poklesem výstupu na 3,5 mA je možné pouze pro proudový výstup 4 - 20mA.",
     "Output signal drop to 3,5 mA is only possible when 4 - 20mA current output is selected."},
};

// The configuration files and the report. %1 is a file's name unless said otherwise.
const LangText FileMessages[] = {
    {setMessage<&F::MsgConfigFilter>, "Konfigurace RD14 (*.json)", "RD14 configuration (*.json)"},
    {setMessage<&F::MsgReportFilter>, "Dokument PDF (*.pdf)", "PDF document (*.pdf)"},
    {setMessage<&F::MsgFileNotLoaded>, "Soubor %1 nelze načíst. Do matematického členu nebylo nic zapsáno.",
     "The file %1 cannot be loaded. Nothing was written to the unit."},
    {setMessage<&F::MsgFileNotSaved>, "Soubor %1 nelze uložit.", "The file %1 cannot be saved."},
    {setMessage<&F::MsgMarksNotSaved>,
     "Hodnoty označené červenou hvězdičkou nejsou zapsány do matematického členu, a proto nejsou v souboru. "
     "Zapíšete je klávesou Enter v jejich poli.",
     "The values marked with a red asterisk are not written to the unit, and so they are not in the file. "
     "Enter in their field writes them."},
    {setMessage<&F::MsgConfirmLoad>, "Zapsat do matematického členu tyto změny ze souboru %1?",
     "Write these changes from the file %1 to the unit?"},
    {setMessage<&F::MsgNothingToLoad>,
     "Matematický člen už má všechna nastavení ze souboru %1. Nic nebylo zapsáno.",
     "The unit already holds every setting of the file %1. Nothing was written."},
    // %2 a setting, %3 the values it takes.
    {setMessage<&F::MsgOtherChannel2Kind>,
     "Soubor %1 patří k jinému typu matematického členu: „%2“ tohoto členu umí jen %3.",
     "The file %1 belongs to another kind of unit: “%2” of this unit takes only %3."},
    // %1 a setting, %2 a value.
    {setMessage<&F::MsgChangeInFile>, "Změňte v souboru „%1“ na %2. Nic nebylo zapsáno.",
     "Change “%1” in the file to %2. Nothing was written."},
    // %1 the output, %2 its 4-20 mA value, %3 the reaction.
    {setMessage<&F::MsgChangeReactionInFile>,
     "Změňte v souboru „%1“ na %2, nebo „%3“ na jinou volbu. Nic nebylo zapsáno.",
     "In the file, change “%1” to %2, or “%3” to another choice. Nothing was written."},
    {setMessage<&F::MsgOr>, " nebo ", " or "},
    // %1 a setting.
    {setMessage<&F::MsgWriteStopped>, "Zápis konfigurace se zastavil u nastavení „%1“. Už zapsaná nastavení:",
     "Writing the configuration stopped at “%1”. Settings already written:"},
    // %1 a setting whose write went out but was not confirmed or not read back.
    {setMessage<&F::MsgWriteMayBeWritten>,
     "Zápis konfigurace se zastavil u nastavení „%1“. Matematický člen jeho zápis nepotvrdil, takže „%1“ "
     "možná zapsáno bylo. Načíst stejný soubor znovu je bezpečné: zapíše se jen to, co se liší. "
     "Už zapsaná nastavení:",
     "Writing the configuration stopped at “%1”. The unit did not confirm it, so “%1” may have been written. "
     "Loading the same file again is safe: only what differs is written. Settings already written:"},
    // %1 a setting, %2 the value written, %3 the value read back.
    {setMessage<&F::MsgReadBackDiffers>,
     "„%1“ bylo zapsáno jako %2, ale matematický člen vrací %3. Už zapsaná nastavení:",
     "“%1” was written as %2, but the unit reads back %3. Settings already written:"},
    {setMessage<&F::MsgNoneWritten>, "žádné", "none"},
    // %1 a setting the unit's firmware does not have; the file's value is not written.
    {setMessage<&F::MsgNotOnFirmware>, "%1: firmware tohoto matematického členu toto nastavení nemá, ponecháno beze změny",
     "%1: not on this unit's firmware, left alone"},
    {setMessage<&F::MsgReportTitle>, ReportWords::Title.czech, ReportWords::Title.english},
    {setMessage<&F::MsgReportProgram>, ReportWords::Program.czech, ReportWords::Program.english},
    {setMessage<&F::MsgReportDate>, ReportWords::Date.czech, ReportWords::Date.english},
    {setMessage<&F::MsgReportPort>, ReportWords::Port.czech, ReportWords::Port.english},
    {setMessage<&F::MsgReportUnit>, ReportWords::Unit.czech, ReportWords::Unit.english},
    {setMessage<&F::MsgReportTemperature>, ReportWords::Temperature.czech, ReportWords::Temperature.english},
    {setMessage<&F::MsgReportSettings>, ReportWords::Settings.czech, ReportWords::Settings.english},
};

// The commissioning history: File > History, its box, the tag field, the report's record.
const LangText HistoryMessages[] = {
    {setText<&F::MFileHistory>, "Historie…", "History…"},
    {setText<&F::MFileServer>, "Server historie…", "History server…"},
    {setMessage<&F::MsgHistoryNotWritten>,
     "Historii nastavení nelze zapsat. Práce s matematickým členem pokračuje, ale záznam o ní nevznikne.",
     "The commissioning history cannot be written. The work with the unit goes on, but it is not recorded."},
    {setMessage<&F::MsgTagLabel>, "Označení (smyčka, místo):", "Tag (loop, plant):"},
    {setMessage<&F::MsgReportTag>, ReportWords::Tag.czech, ReportWords::Tag.english},
    {setMessage<&F::MsgReportRecord>, ReportWords::Record.czech, ReportWords::Record.english},
    {setMessage<&F::MsgReportHash>, ReportWords::Hash.czech, ReportWords::Hash.english},
    {setMessage<&F::MsgReportAsFound>, ReportWords::AsFound.czech, ReportWords::AsFound.english},
    {setMessage<&F::MsgReportAsLeft>, ReportWords::AsLeft.czech, ReportWords::AsLeft.english},
    {setMessage<&F::MsgReportTechnician>, ReportWords::Technician.czech, ReportWords::Technician.english},
    {setMessage<&F::MsgReportCustomer>, ReportWords::Customer.czech, ReportWords::Customer.english},
    {setMessage<&F::MsgReportSignature>, ReportWords::Signature.czech, ReportWords::Signature.english},
};

// The words of the history dialog, in the order of THistoryTexts' members.
const std::pair<QString THistoryTexts::*, std::array<const char*, 2>> HistoryDialogTexts[] = {
    {&THistoryTexts::title, {"Historie nastavení", "Commissioning history"}},
    {&THistoryTexts::filterLabel, {"&Filtr:", "&Filter:"}},
    {&THistoryTexts::exportButton, {"&Export do CSV…", "&Export to CSV…"}},
    {&THistoryTexts::closeButton, {"Zavřít", "Close"}},
    {&THistoryTexts::csvFilter, {"Tabulka CSV (*.csv)", "CSV table (*.csv)"}},
    // %1 the file, %2 why.
    {&THistoryTexts::exportFailed, {"Soubor %1 nelze uložit: %2", "The file %1 cannot be saved: %2"}},
    {&THistoryTexts::time, {"Čas", "Time"}},
    {&THistoryTexts::tag, {"Označení", "Tag"}},
    {&THistoryTexts::port, {"Port", "Port"}},
    {&THistoryTexts::firmware, {"Firmware", "Firmware"}},
    {&THistoryTexts::result, {"Výsledek", "Result"}},
    {&THistoryTexts::changes, {"Změny", "Changes"}},
    {&THistoryTexts::noRecords, {"Zatím žádné záznamy.", "No records yet."}},
    {&THistoryTexts::setting, {"Nastavení", "Setting"}},
    {&THistoryTexts::asFound, {"Původní stav", "As found"}},
    {&THistoryTexts::asLeft, {"Ponechaný stav", "As left"}},
    {&THistoryTexts::writes, {"Zápisy", "Writes"}},
    {&THistoryTexts::from, {"Z", "From"}},
    {&THistoryTexts::to, {"Na", "To"}},
    {&THistoryTexts::outcome, {"Výsledek", "Outcome"}},
    {&THistoryTexts::readBack, {"Přečteno zpět", "Read back"}},
    {&THistoryTexts::done, {"hotovo", "done"}},
    {&THistoryTexts::failed, {"selhalo", "failed"}},
    {&THistoryTexts::readBackDiffers, {"přečteno jinak", "read back different"}},
    {&THistoryTexts::open, {"neuzavřeno", "open"}},
    {&THistoryTexts::started, {"Začátek", "Started"}},
    {&THistoryTexts::ended, {"Konec", "Ended"}},
    {&THistoryTexts::operatorName, {"Technik", "Operator"}},
    {&THistoryTexts::file, {"Soubor", "File"}},
    {&THistoryTexts::error, {"Chyba", "Error"}},
    {&THistoryTexts::unit, {"Matematický člen", "Unit"}},
    {&THistoryTexts::command, {"Program", "Tool"}},
    {&THistoryTexts::reading, {"Čtu historii…", "Reading the history…"}},
    // %1 the records shown, %2 all those that match.
    {&THistoryTexts::cut, {"zobrazeno %1 z %2", "%1 of %2 shown"}},
    {&THistoryTexts::thisComputer, {"Tento počítač", "This computer"}},
    {&THistoryTexts::server, {"Server", "Server"}},
    {&THistoryTexts::host, {"Počítač", "Host"}},
};

// Communication › Find unit.
using S = TUnitSearchTexts;
// NoEcho and OtherUnitType are used twice: shareSeriesTexts copies them into the series' texts, so
// a new wording here also appears there. OtherUnitType has a %1 that both uses have to fill.
const LangText SearchMessages[] = {
    {setSearch<&S::Find>, "Vyhledat jednotku", "Find unit"},
    // %1 the number of ports.
    {setSearch<&S::Searching>, "Hledám matematický člen na všech portech najednou (%1)…",
     "Looking for the unit on every port at once (%1)…"},
    // %1 ports concluded of %2.
    {setSearch<&S::Progress>, "Hotovo %1 z %2", "%1 of %2 done"},
    {setSearch<&S::Cancel>, "Zrušit", "Cancel"},
    {setSearch<&S::ChoiceTitle>, "Nalezené matematické členy", "Units found"},
    {setSearch<&S::ChoiceText>, "Matematický člen RD14 odpověděl na více portech. Vyberte, ke kterému se připojit:",
     "An RD14 unit answered on several ports. Choose the one to connect:"},
    {setSearch<&S::ColPort>, "Port", "Port"},
    {setSearch<&S::ColWhere>, "Převodník / umístění", "Adapter / location"},
    {setSearch<&S::ColFirmware>, "Firmware", "Firmware"},
    {setSearch<&S::ColChannel2>, "Kanál 2", "Channel 2"},
    {setSearch<&S::Current>, "proudový", "current"},
    {setSearch<&S::Voltage>, "napěťový", "voltage"},
    {setSearch<&S::Connect>, "Připojit", "Connect"},
    {setSearch<&S::NoneTitle>, "Vyhledat jednotku", "Find unit"},
    {setSearch<&S::NoneText>, "Matematický člen RD14 nebyl nalezen na žádném portu.",
     "No RD14 unit was found on any port."},
    {setSearch<&S::Silent>, "neodpovídá", "no answer"},
    {setSearch<&S::BadCheckBytes>, "není RD14 (chybné kontrolní bajty)", "not an RD14 (bad check bytes)"},
    {setSearch<&S::OtherCommand>, "není RD14 (odpověď na jiný příkaz)", "not an RD14 (reply to another command)"},
    {setSearch<&S::NoEcho>, "není RD14 (nevrací adresu linky)", "not an RD14 (no echo of the link address)"},
    // %1 the unit type.
    {setSearch<&S::OtherUnitType>, "není RD14 (typ jednotky %1)", "not an RD14 (unit type %1)"},
    {setSearch<&S::LaterRead>, "RD14 přestal odpovídat", "an RD14 that stopped answering"},
    {setSearch<&S::Skipped>, "konzole systému, nezkoušeno", "the system's console, not tried"},
};
// File › Program a series.
using R = TSeriesTexts;
// Some rows are fragments of a longer sentence. What fills the %1 of NoAnswerWhile comes from rows
// such as Writing, and in Czech it follows "při", so it must stand in the locative: "Bez odpovědi
// při" with "zápisu „%1“", not "zápis". Rows beginning with a semicolon continue a text before
// them, so they start in lower case and carry their own separator. One row, MsgSeriesRunning, goes
// to the window and not to SeriesTexts.
const LangText SeriesMessages[] = {
    {setSeries<&R::Title>, "Programovat sérii", "Program a series"},
    {setSeries<&R::FileGroup>, " Konfigurační soubor ", " Configuration file "},
    {setSeries<&R::ChooseFile>, "Vybrat soubor…", "Choose file…"},
    {setSeries<&R::NoFile>, "Není vybrán žádný soubor.", "No file chosen."},
    // %1 the file's name, %2 the number of its settings.
    {setSeries<&R::FileSettings>, "%1 – nastavení: %2", "%1 – settings: %2"},
    {setSeries<&R::SlotsGroup>, " Sloty ", " Slots "},
    {setSeries<&R::Checking>, "zjišťuji…", "checking…"},
    {setSeries<&R::Answers>, "RD14 odpovídá", "an RD14 answers"},
    {setSeries<&R::SearchAgain>, "Zjistit porty znovu", "Check ports again"},
    {setSeries<&R::Checked>, "zaškrtnuto", "checked"},
    {setSeries<&R::Unchecked>, "nezaškrtnuto", "not checked"},
    {setSeries<&R::Locked>, "uzamčeno", "locked"},
    {setSeries<&R::Available>, "k dispozici", "available"},
    {setSeries<&R::Start>, "Spustit", "Start"},
    {setSeries<&R::Stop>, "Zastavit", "Stop"},
    {setSeries<&R::SaveCsv>, "Uložit CSV…", "Save CSV…"},
    {setSeries<&R::Close>, "Zavřít", "Close"},
    {setSeries<&R::CsvFilter>, "Tabulka CSV (*.csv)", "CSV table (*.csv)"},
    // %1 the path.
    {setSeries<&R::CsvSaved>, "CSV běhu uloženo: %1", "The run's CSV is saved: %1"},
    // %1 the file's name, %2 why.
    {setSeries<&R::CsvNotSaved>, "CSV %1 nelze uložit: %2", "The CSV %1 cannot be saved: %2"},
    {setSeries<&R::Hint>, "Vyberte soubor a sloty, pak stiskněte Spustit.",
     "Choose the file and the slots, then press Start."},
    {setSeries<&R::NeedFile>, "Nelze spustit: nejdříve vyberte konfigurační soubor.",
     "Cannot start: choose a configuration file first."},
    {setSeries<&R::NeedSlot>, "Nelze spustit: zaškrtněte alespoň jeden slot.",
     "Cannot start: check at least one slot."},
    {setSeries<&R::StartsAfterCheck>, "Spustí se, jakmile budou porty zjištěny…",
     "Starts as soon as the ports are checked…"},
    {setSeries<&R::Running>, "Běží: soubor a sloty jsou uzamčeny. Vkládejte jednotky.",
     "Running: the file and the slots are locked. Put the units in."},
    {setSeries<&R::Stopping>, "Zastavuji: rozpracované jednotky se dokončí…",
     "Stopping: the units under way finish first…"},
    {setSeries<&R::Ended>, "Běh skončil.", "The run has ended."},
    {setSeries<&R::NotOpened>, "Běh nezačal: port některého slotu se neotevřel. Nic nebylo zapsáno.",
     "The run did not start: a slot's port did not open. Nothing was written."},
    // %1 programmed, %2 failed, %3 the time.
    {setSeries<&R::Counters>, "Naprogramováno: %1     Chybných: %2     Čas: %3",
     "Programmed: %1     Failed: %2     Elapsed: %3"},
    {setSeries<&R::Idle>, "Nespuštěno", "Not started"},
    {setSeries<&R::Waiting>, "Čeká na jednotku", "Waiting for a unit"},
    {setSeries<&R::Programming>, "Programuji", "Programming"},
    // %1 settings written of %2.
    {setSeries<&R::ProgrammingOf>, "Programuji %1 z %2", "Programming %1 of %2"},
    {setSeries<&R::Done>, "Hotovo", "Done"},
    {setSeries<&R::Failed>, "Chyba", "Failed"},
    {setSeries<&R::Stopped>, "Zastaveno", "Stopped"},
    {setSeries<&R::Refused>, "Port se neotevřel", "Port did not open"},
    {setSeries<&R::TakeOff>, "Sejměte jednotku", "Take the unit off"},
    // %1 the unit's number, %2 the settings written, %3 seconds.
    {setSeries<&R::LastDone>, "Jednotka č. %1: hotovo, zapsáno nastavení: %2 (%3 s)",
     "Unit #%1: done, %2 settings written (%3 s)"},
    // %1 the unit's number, %2 why.
    {setSeries<&R::LastFailed>, "Jednotka č. %1: %2", "Unit #%1: %2"},
    // %1 what was under way.
    {setSeries<&R::NoAnswerWhile>, "Bez odpovědi při %1", "No answer while %1"},
    {setSeries<&R::LineLostWhile>, "Spojení se přerušilo při %1", "The line was lost while %1"},
    {setSeries<&R::Identifying>, "zjišťování jednotky", "identifying the unit"},
    {setSeries<&R::ReadingVersion>, "čtení verze", "reading its version"},
    {setSeries<&R::ReadingTemperature>, "čtení teploty", "reading its temperature"},
    // %1 a setting.
    {setSeries<&R::Reading>, "čtení „%1“", "reading “%1”"},
    {setSeries<&R::Writing>, "zápisu „%1“", "writing “%1”"},
    // %1 the settings written.
    {setSeries<&R::WrittenBefore>, "; zapsáno před tím: %1", "; written before it: %1"},
    {setSeries<&R::NothingWritten>, "; nic nebylo zapsáno", "; nothing was written"},
    {setSeries<&R::MayBeWritten>, "; „%1“ mohlo být zapsáno: nový běh zapíše jen to, co se liší",
     "; “%1” may have been written: a new run writes only what differs"},
    // %1 a setting, %2 the value written, %3 the value read back.
    {setSeries<&R::ReadBackDiffers>, "„%1“ zapsáno jako %2, ale člen vrací %3",
     "“%1” was written as %2 but reads back as %3"},
    // %1 a setting, %2 its value in the file.
    {setSeries<&R::RefusedSetting>, "„%1“ = %2 tento člen nepřijme", "this unit does not take “%1” = %2"},
    // %1 the settings.
    {setSeries<&R::LeftAlone>, "%1: firmware tohoto členu je nemá, ponecháno beze změny",
     "%1: not on this unit's firmware, left alone"},
    // %1 why, in the history's words.
    {setSeries<&R::NoHistory>,
     "Nelze spustit: historie nastavení nejde zapsat (%1). Série musí zanechat záznam; bez něj ji spustí "
     "jen program spuštěný s --no-history.",
     "Cannot start: the commissioning history cannot be written (%1). A series must leave its record; "
     "without one it runs only in a program started with --no-history."},
    {setSeries<&R::NoHistoryPlace>, "není kam ji uložit: proměnná HOME není nastavena; zadejte BH35Q_HISTORY",
     "there is no place for it: HOME is not set; set BH35Q_HISTORY"},
    {setMessage<&F::MsgSeriesRunning>, "Běží série. Zastavit ji a zavřít?", "A series is running. Stop it and close?"},
    {setSeries<&R::HistoryFault>, "Historii nastavení nelze zapsat (%1). Jednotky se programují dál.",
     "The commissioning history cannot be written (%1). The units are programmed all the same."},
};
}  // namespace

// Switches the whole window to one language at run time. Qt's own translator is exchanged first,
// then the tables are applied, then the texts derived from them are copied, and last the objects
// that show those texts are told. Calling it again with the language in force is allowed: it keeps
// the translator and sets the texts once more, which also fills in controls created since the last
// call.
void TFrmMain::SetLang(int language)
{
    // Another number changes nothing, not even language_, so the texts below can rely on the value
    // being 0 or 1.
    if (language != 0 && language != 1)
        return;
    // Set before anything is applied, because the texts composed on demand, such as
    // ServerWaitingText and ServerTransportLabel, read language_ and not the argument.
    language_ = language;
    // The pointer also tells whether the translator is installed, which keeps a second switch to
    // Czech from installing another. If no catalog was found it stays null, and the next switch to
    // Czech searches again.
    if (language == 0 && !qtCzech_) {
        qtCzech_ = qtCzechTexts();
        // installTranslator does not take ownership, so the window keeps the object alive in
        // qtCzech_ for as long as the application uses it.
        if (qtCzech_)
            QCoreApplication::installTranslator(qtCzech_.get());
    } else if (language == 1 && qtCzech_) {
        // Taken out of the application before it is destroyed. The reset also leaves the pointer
        // null, which is what lets a later switch to Czech load and install it again.
        QCoreApplication::removeTranslator(qtCzech_.get());
        qtCzech_.reset();
    }
    // A generic lambda, because the tables are arrays of different lengths and so of different
    // types. As a reference to the array, each keeps its length for the range loop.
    auto apply = [&](const auto& table) {
        for (const LangText& t : table)
            t.apply(*this, QString::fromUtf8(language == 0 ? t.czech : t.english));
    };
    apply(Controls);
    // Has no effect until the configuration panel is built, since it finds no controls then; the
    // panel gets these words when it is built.
    applySettingWords(*this, language);
    apply(Messages);
    apply(FileMessages);
    apply(HistoryMessages);
    apply(SearchMessages);
    apply(SeriesMessages);
    // Must follow the tables: it copies strings that FileMessages and SearchMessages have just
    // set. Called earlier, it would give the series window the previous language for those few
    // texts.
    shareSeriesTexts();
    // This and the series dialog below are told only now, when SearchTexts and SeriesTexts are
    // complete in the new language. Both pointers may be null, for the language can be set before
    // either object exists.
    if (UnitSearch)
        UnitSearch->ApplyTexts();
    if (SeriesDialog)
        SeriesDialog->ApplyTexts();
    // This text depends on the state of the link and on a count, so no table can hold it and it
    // has to be composed anew in the new language.
    if (ServerLink)
        ShowServerState();
}

// Keeps a single wording for texts that the window, the search and the series have in common.
// These are copies, so a change to a source member reaches the series only when this runs again,
// as it does at the end of SetLang's tables.
void TFrmMain::shareSeriesTexts()
{
    SeriesTexts.ConfigFilter = MsgConfigFilter;
    SeriesTexts.FileNotLoaded = MsgFileNotLoaded;
    SeriesTexts.NoneWritten = MsgNoneWritten;
    SeriesTexts.NoEcho = SearchTexts.NoEcho;
    SeriesTexts.OtherUnitType = SearchTexts.OtherUnitType;
}

// Builds the history dialog's words as a value of its own and keeps nothing in the window, so the
// caller gets them for one language and has to ask again after a change. A language other than 1
// gives Czech, where SetLang would refuse it.
THistoryTexts HistoryTexts(int language)
{
    THistoryTexts texts;
    // Each row pairs a pointer to a member with its two words, index 0 Czech and 1 English. A
    // member without a row stays an empty string, so a new member of THistoryTexts needs a row
    // here too.
    for (const auto& [member, words] : HistoryDialogTexts)
        texts.*member = QString::fromUtf8(words[language == 1 ? 1 : 0]);
    // The locale follows the program's language and not the system's. English is tied to the
    // United States, which writes 1234.5 as 1,234.5, while Czech uses a decimal comma.
    texts.numbers = language == 1 ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(QLocale::Czech);
    // The language is captured by value because the function is called long after this one has
    // returned. A dialog therefore goes on reporting faults in the language it was made with.
    texts.serverFault = [language](const ServerError& e, const std::string& address) {
        return ServerFaultText(e, address, language);
    };
    return texts;
}

// The history server's faults in Czech; %1 the server as shown. English says ServerMessage.
namespace {
// These sentences end without a full stop because ServerFaultText may add a colon and the detail.
// PasswordInAddress is the exception: it is complete and returned as it stands. HistoryFile has no
// row, since it is answered before the table is searched. Another kind added to ServerFault needs
// a row, or the Czech text has no sentence for it. The %APPDATA% in the paths is not a marker to
// arg(), which looks for a digit after the percent sign.
const std::pair<ServerFault, const char*> ServerFaultsCzech[] = {
    {ServerFault::BadAddress, "Adresa serveru historie není adresa PostgreSQL"},
    {ServerFault::PasswordInAddress, "Adresa serveru obsahuje heslo; heslo do ní nepatří: uložte ho do ~/.pgpass "
                                     "(ve Windows %APPDATA%\\postgresql\\pgpass.conf)."},
    {ServerFault::Unreachable, "Server historie %1 není dostupný"},
    {ServerFault::NoTls, "Server historie %1 nenabízí TLS; záznamy ani přihlášení mu program nešifrovaně neposílá "
                         "(správce serveru zapne ssl s certifikátem, který pracoviště mohou ověřit)"},
    {ServerFault::NoCertificateAuthority, "Chybí certifikační autorita, podle níž by se server historie %1 ověřil: "
                                          "uložte autoritu pracoviště do ~/.postgresql/root.crt (ve Windows "
                                          "%APPDATA%\\postgresql\\root.crt) nebo ji v adrese uveďte jako sslrootcert="},
    {ServerFault::Untrusted, "Certifikát serveru historie %1 neprošel ověřením podle autority pracoviště a jména "
                             "serveru"},
    {ServerFault::TimedOut, "Server historie %1 neodpověděl včas"},
    {ServerFault::Cancelled, "Požadavek na server historie %1 byl zrušen"},
    {ServerFault::Internal, "Odesílání na server historie %1 selhalo v tomto programu"},
    {ServerFault::Refused, "Server historie %1 požadavek odmítl"},
    {ServerFault::NotOurs, "Server historie %1 nemá historii tohoto programu (jeho správce spustí bh35q-cli server init)"},
    {ServerFault::NewerSchema, "Server historie %1 připravila novější verze tohoto programu"},
    {ServerFault::OlderSchema, "Server historie %1 připravila starší verze tohoto programu (jeho správce spustí "
                               "bh35q-cli server init)"},
    {ServerFault::NoRecord, "Server historie %1 takový záznam nemá"},
    {ServerFault::StationOfOtherLogin, "Server historie %1 odmítl odeslání: stanice patří jinému přihlášení (správce ji "
                                       "převede příkazem bh35q-cli server move-station)"},
    {ServerFault::Busy, "Server historie %1 je zaneprázdněn"},
    {ServerFault::Conflict, "Server historie %1 odmítl záznamy tohoto odesílání"},
    {ServerFault::Failed, "Server historie %1 selhal"},
};
}  // namespace

// Turns a fault into one sentence for the user. English comes from ServerMessage; Czech is put
// together here from the table, the server's shown name and the detail.
QString ServerFaultText(const ServerError& error, const std::string& address, int language)
{
    // An error that tests false means no fault, and the empty text lets a caller show nothing.
    if (!error)
        return {};
    // The detail is already the whole message about the history file, so it goes out unchanged in
    // both languages, without a server's name.
    if (error.kind == ServerFault::HistoryFile)
        return QString::fromStdString(error.detail);
    if (language == 1) {
        QString text = QString::fromStdString(ServerMessage(error, address));
        // ServerMessage may start in lower case, and here the text stands alone, so its first
        // letter is raised. The check for an empty text comes first because text[0] needs a
        // character to refer to.
        if (!text.isEmpty())
            text[0] = text[0].toUpper();
        return text;
    }
    QString text;
    for (const auto& [kind, words] : ServerFaultsCzech)
        if (kind == error.kind)
            text = QString::fromUtf8(words);
    // Returned before the name and the detail are added. Here the detail is not shown; it only
    // picks the sentence: "sslpassword" means the password of the client's key, which gets
    // different advice from the login's password.
    if (error.kind == ServerFault::PasswordInAddress)
        return error.detail == "sslpassword"
                   ? QStringLiteral("Adresa serveru obsahuje heslo klíče klienta (sslpassword); do adresy nepatří: "
                                    "pracoviště dostane klíč bez hesla, čitelný jen pro svého uživatele.")
                   : text;
    // The name goes in before the detail is appended, so a percent sign with a digit inside the
    // detail is not taken for a marker. For a server shown as "srv" that is unreachable with the
    // detail "timeout", the result is "Server historie srv není dostupný: timeout".
    text = text.arg(QString::fromStdString(ServerShownName(address)));
    if (!error.detail.empty())
        text += QStringLiteral(": ") + QString::fromStdString(error.detail);
    return text;
}

// Words of the small address dialog, chosen directly and not through a table. As in HistoryTexts,
// a language other than 1 gives Czech. The ampersand in the address label marks its shortcut
// letter, A in both languages.
TServerSettingTexts ServerSettingTexts(int language)
{
    const bool english = language == 1;
    TServerSettingTexts texts;
    texts.title = english ? QStringLiteral("History server") : QStringLiteral("Server historie");
    texts.addressLabel = english ? QStringLiteral("&Address of the history server (PostgreSQL):")
                                 : QStringLiteral("&Adresa serveru historie (PostgreSQL):");
    texts.hint = english ? QStringLiteral("Empty: no server. The password belongs in ~/.pgpass, never in the address.")
                         : QStringLiteral("Prázdná: žádný server. Heslo patří do ~/.pgpass, nikdy do adresy.");
    texts.cancel = english ? QStringLiteral("Cancel") : QStringLiteral("Storno");
    // Captured by value for the same reason as in HistoryTexts: the dialog calls it after this
    // function has returned.
    texts.faultText = [language](const ServerError& e, const std::string& address) {
        return ServerFaultText(e, address, language);
    };
    return texts;
}

// The short form of ServerTransportText, read from the link's state each time it is called and not
// stored, so it follows both a new address and a new language.
QString TFrmMain::ServerTransportLabel() const
{
    const bool english = language_ == 1;
    // Without a link there is nothing to warn about, so it is treated like a verified one and
    // gives an empty label. The switch has no default, which lets a compiler point out a state
    // added to ServerTransport later.
    switch (ServerLink ? ServerLink->transport() : ServerTransport::Verified) {
    case ServerTransport::NotEncrypted:
        return english ? QStringLiteral("Server link not encrypted") : QStringLiteral("Spojení se serverem nešifrované");
    case ServerTransport::NotVerified:
        return english ? QStringLiteral("Server not verified") : QStringLiteral("Server neověřen");
    case ServerTransport::Verified:
    case ServerTransport::Socket: break;
    }
    return {};
}

// Whether there is a warning at all is decided by the link's transportWarning, in both languages.
// English shows that text itself; Czech only uses it as the signal and builds its own sentence
// from the address and the transport state.
QString TFrmMain::ServerTransportText() const
{
    if (!ServerLink || ServerLink->transportWarning().empty())
        return {};
    if (language_ == 1) {
        QString text = QString::fromStdString(ServerLink->transportWarning());
        // Needs a text that is not empty, which the check at the top ensures.
        text[0] = text[0].toUpper();
        return text;
    }
    const std::string& address = ServerLink->address();
    const QString name = QString::fromStdString(ServerShownName(address));
    // Quotes the setting as it would be written in the address: a mode of "prefer" gives
    // "sslmode=prefer", so the user sees which part to change.
    const QString mode = QStringLiteral("sslmode=") + QString::fromStdString(ServerSslModeOf(address));
    // The two values go in with a single arg() call, which replaces both markers in one pass; with
    // two calls, a %2 inside the server's name would be filled by the mode. A warning with a
    // transport other than NotEncrypted gets the sentence about the server not being verified.
    if (ServerLink->transport() == ServerTransport::NotEncrypted)
        return QStringLiteral("Spojení se serverem historie %1 není šifrované (%2 v jeho adrese): heslo přihlášení i "
                              "záznamy mohou po síti jít nechráněné").arg(name, mode);
    return QStringLiteral("Server historie %1 není ověřen (%2 v jeho adrese): záznamy by dostal i jiný počítač, který "
                          "by se za něj vydával").arg(name, mode);
}

QString TFrmMain::ServerWaitingText(std::int64_t waiting) const
{
    // Zero means that no records wait. A negative count is treated the same way, so no message
    // with a minus sign can appear.
    if (waiting <= 0)
        return {};
    const QString n = QString::number(waiting);
    if (language_ == 1)
        return waiting == 1 ? QStringLiteral("1 record not yet on the server")
                            : QStringLiteral("%1 records not yet on the server").arg(n);
    // Czech: 1 záznam není, 2–4 záznamy nejsou, 5 a víc záznamů není.
    if (waiting == 1)
        return QStringLiteral("1 záznam ještě není na serveru");
    // Only 2, 3 and 4 get here, as 1 and anything below were answered above. So 3 gives "3 záznamy
    // ještě nejsou na serveru", while 5 and also 22 fall through to "5 záznamů ještě není" and "22
    // záznamů ještě není".
    if (waiting <= 4)
        return QStringLiteral("%1 záznamy ještě nejsou na serveru").arg(n);
    return QStringLiteral("%1 záznamů ještě není na serveru").arg(n);
}

// SetLang does not touch the menu's marks, so both are set here and in MLangENClick. Code that
// calls SetLang directly has to see to the marks itself.
void TFrmMain::MLangCZClick()
{
    SetLang(0);
    // A click toggles a checkable action, so choosing the language already in force would clear
    // its mark. Setting both marks outright leaves exactly one of them on, whatever the click did.
    MLangCZ->setChecked(true);
    MLangEN->setChecked(false);
}

void TFrmMain::MLangENClick()
{
    SetLang(1);
    MLangCZ->setChecked(false);
    MLangEN->setChecked(true);
}
