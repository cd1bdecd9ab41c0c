#pragma once
// The program's one window: the connect panel, the configuration panel and the status
// bar, with the program's state for the whole run. Its methods are defined in the folder
// of the subsystem they belong to (link/, connection/, editor/, app/).

#include "history_window/connection_history.h"
#include "core/link/frame.h"
#include "core/serial/com_port.h"
#include "core/unit/config_rules.h"
#include "core/unit/config_words.h"
#include "core/unit/unit_session.h"
#include "series_window/series_tile.h"
#include "connection/unit_search.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTranslator;
class TRadioButton;
class TSpinEdit;
class TSeriesDialog;
struct TSeriesHost;
class TUnitSearch;
class THistoryServerLink;
class VirtualLine;
struct FileMessage;

// The twenty selection buttons, in the order of their groups.
#define BH35_SELECTION_BUTTONS(X)                                                      \
    X(RdBtnAI1_020) X(RdBtnAI1_420) X(RdBtnAI1_010)                                     \
    X(RdBtnAI2_020) X(RdBtnAI2_420) X(RdBtnAI2_010)                                     \
    X(RdBtnAO_020) X(RdBtnAO_420) X(RdBtnAO_010)                                        \
    X(RdBtnAdd) X(RdBtnSub) X(RdBtnAvg) X(RdBtnSQRT)                                    \
    X(RdBtnFilt0) X(RdBtnFilt1) X(RdBtnFilt2)                                           \
    X(RdBtnNoReaction) X(RdBtnZeroDrop) X(RdBtnMaxRise) X(RdBtn35mADrop)

// The six value fields.
#define BH35_VALUE_FIELDS(X) \
    X(IN1ZERO) X(IN1END) X(IN2ZERO) X(IN2END) X(OUTZERO) X(OUTEND)

struct TFrmMainOptions {
    // The in-process virtual unit, offered as the port "DEMO" when present.
    std::shared_ptr<VirtualLine> demoLine;
    // Where the serial component gets its backends; the system's ports by default.
    SerialBackendFactory backendFactory;
    // The commissioning history that File > History shows and the connections write to;
    // empty: no history at all. recordHistory false (--no-history): nothing is recorded.
    std::filesystem::path historyFile;
    bool recordHistory = true;
    // The history server the history file is pushed to and File › History reads (a libpq
    // address); empty: none. From --server, BH35Q_SERVER or the saved setting, in that order.
    std::string historyServer;
    // The address came from the saved setting: File › History server puts a new one in force
    // at once. One given on the command line or in the environment stays for the run.
    bool historyServerSaved = false;
};

// The questions the file commands ask: where to save, which file to load, and whether to
// write. Empty members ask with the standard Qt dialogs; tests give the answers instead.
struct TFrmMainDialogs {
    // The path to save to, or empty when cancelled: (caption, proposed path, filter).
    std::function<QString(const QString&, const QString&, const QString&)> saveFileName;
    // The file to open, or empty when cancelled: (caption, folder, filter).
    std::function<QString(const QString&, const QString&, const QString&)> openFileName;
    // True for OK: the box is built with OK and Cancel.
    std::function<bool(QMessageBox&)> confirm;
    // The tag the file dialogs of the report and the load give, from the one proposed;
    // asked only when saveFileName or openFileName answers.
    std::function<QString(const QString&)> tag;
};

class TFrmMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* DemoPortName = UnitSession::DemoPortName;

    explicit TFrmMain(TFrmMainOptions options = {}, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // --- Program state for the whole run. The session with the unit holds the port, the
    // link address and the copy of the configuration; the window names them as before.
    UnitSession Session;
    TDeviceConfig& DeviceConfig;
    int& LinkAddress;
    TComPort& ComPort;
    bool Loading = false;
    QString MsgLinkLost, MsgInvalidPort, MsgCableLost, MsgNoConverter, MsgSelectPort, Msg35mAOnly;
    // Why a port was refused, shown under MsgInvalidPort.
    QString MsgPortMissing, MsgPortBusy, MsgPortDenied, MsgPortLogInAgain, MsgPortNotSerial;
    // The configuration files and the report.
    QString MsgConfigFilter, MsgReportFilter, MsgFileNotLoaded, MsgFileNotSaved, MsgMarksNotSaved;
    QString MsgConfirmLoad, MsgNothingToLoad, MsgOtherChannel2Kind, MsgChangeInFile, MsgChangeReactionInFile;
    QString MsgOr, MsgWriteStopped, MsgWriteMayBeWritten, MsgReadBackDiffers, MsgNoneWritten, MsgNotOnFirmware;
    QString MsgReportTitle, MsgReportProgram, MsgReportDate, MsgReportPort, MsgReportUnit, MsgReportTemperature,
        MsgReportSettings;
    // The commissioning history: its box, the tag field, the report's record.
    QString MsgHistoryNotWritten, MsgTagLabel, MsgReportRecord, MsgReportHash, MsgReportTag, MsgReportAsFound,
        MsgReportAsLeft, MsgReportTechnician, MsgReportCustomer, MsgReportSignature;
    // The firmware of the unit connected, as status panel 0 shows it.
    QString UnitFirmware;
    // The folder the last file was saved to or loaded from.
    QString LastFileFolder;
    TFrmMainDialogs Dialogs;
    // This connection's record in the commissioning history.
    TConnectionHistory History;
    // Communication › Find unit, and its words.
    TUnitSearch* UnitSearch = nullptr;
    TUnitSearchTexts SearchTexts;
    // The history server: the address in force and the pusher of the history file.
    THistoryServerLink* ServerLink = nullptr;
    // File › Program a series: its window once opened, and its words; the question when the
    // window is closed during a series.
    TSeriesDialog* SeriesDialog = nullptr;
    TSeriesTexts SeriesTexts;
    QString MsgSeriesRunning;
    // Help › About BH35_Q: its title and the heads of its table of libraries.
    QString MsgAboutTitle, MsgAboutBuiltWith, MsgAboutRunning, MsgAboutBuiltAs;
    const TFrmMainOptions& Options() const { return options_; }
    // What kept a file from being read or written, in the window's language.
    QString FileMessageText(const FileMessage& message) const;

    // --- Controls (owned by the window; each carries its name as objectName).
    QFrame* PanelConnect = nullptr;
    QFrame* PanelConfig = nullptr;
    QLabel* LblProgVersion = nullptr;
    QLabel* LblComPort = nullptr;
    QPushButton* SpdBtnConnect = nullptr;
    QComboBox* CmbBxPort = nullptr;
    QProgressBar* PrgBarLoadEE = nullptr;
    QTabWidget* PgControl = nullptr;
    QWidget* TbSignals = nullptr;
    QWidget* TbOptions = nullptr;
    QFrame *Bevel1 = nullptr, *Bevel2 = nullptr, *Bevel3 = nullptr, *Bevel4 = nullptr, *Bevel5 = nullptr;
    QGroupBox *GrpBxAI1 = nullptr, *GrpBxAI2 = nullptr, *GrpBxOper1 = nullptr, *GrpBxAO = nullptr;
    QGroupBox *GrpBxFilter = nullptr, *GrpBxSignalLimit = nullptr;
#define BH35_DECLARE_BUTTON(name) TRadioButton* name = nullptr;
    BH35_SELECTION_BUTTONS(BH35_DECLARE_BUTTON)
#undef BH35_DECLARE_BUTTON
#define BH35_DECLARE_FIELD(name) \
    TSpinEdit* SpnEdt##name = nullptr; QLabel* Lbl##name = nullptr; QLabel* Lbl##name##CH = nullptr;
    BH35_VALUE_FIELDS(BH35_DECLARE_FIELD)
#undef BH35_DECLARE_FIELD
    std::array<QLabel*, 4> StatusPanels{};
    QMenu *MenuFile = nullptr, *MenuComm = nullptr, *MenuLang = nullptr;
    QAction *MenuHelp = nullptr, *MFileClose = nullptr, *MCommEnd = nullptr, *MCommFind = nullptr;
    QAction *MFileSaveConfig = nullptr, *MFileLoadConfig = nullptr, *MFileSaveReport = nullptr;
    QAction* MFileHistory = nullptr;
    QAction* MFileServer = nullptr;
    // In the status bar while records of the history file are not yet on the server.
    QLabel* StatusServer = nullptr;
    QAction* MFileSeries = nullptr;
    QAction *MLangCZ = nullptr, *MLangEN = nullptr;
    QAction* MHelpAbout = nullptr;

    QString StatusText(int panel) const;
    void SetStatusText(int panel, const QString& text);

    // --- Main window.
    void FormCreate();
    // Builds the configuration panel's controls, once, in the language in force. Done
    // right after the window's first paint, and by whatever needs the panel before that.
    void EnsureConfigPanel();
    void ShowConnect();
    void ListPorts();
    void SetLang(int language);
    // The language in force: 0 Czech, 1 English.
    int Language() const { return language_; }

    // --- Device link: 1 for a valid reply, 0 otherwise. A serial error never escapes.
    int Send(int command, std::int32_t data, TLinkFrame& reply);
    int SendEE(std::uint8_t command, std::uint8_t address, std::int32_t value);
    void DA(std::uint8_t command, std::int32_t data);

    // --- Unit connection.
    void Connect();
    // The reason for a refused port, in the window's language.
    QString PortRefusalText(const OpenResult& refused) const;
    void LoadEE();
    void FormClose();
    void ComPortLineError(unsigned lineErrors);

    // --- Configuration editor.
    void DrawForm();
    TRadioButton* ButtonNamed(const char* name) const;
    TSpinEdit* ValueField(const TParam& param) const;
    QLabel* ValueMark(const TParam& param) const;
    // A setting as the window names it: the caption of its group, and beside a value
    // field the field's label ("Kanál 1 – Počátek").
    QString SettingCaption(const TParam& param) const;
    // A value as the window shows it: the text of its radio button, or the number.
    QString SettingValueText(const TParam& param, std::int32_t value) const;
    // "caption: from → to"
    QString SettingChangeText(const TParam& param, std::int32_t from, std::int32_t to) const;

    // --- Configuration files and the report; each reads the unit afresh first.
    void SaveConfig();
    void LoadConfig();
    void SaveReport();
    // The file commands work only while a unit is connected; a series only while none is.
    void EnableUnitCommands(bool enabled);
    // The report of the configuration just read, as the bytes of a one-page PDF.
    QByteArray ReportPdf();
    // File > History: the history's records in a dialog of their own; `shown` sees it open
    // (a test's hook) instead of waiting for it to close.
    void ShowHistory(const std::function<void(QDialog&)>& shown = {});
    // File › History server: the address in a dialog of its own, saved on OK; `shown` as above.
    void ShowServerSetting(const std::function<void(QDialog&)>& shown = {});
    // Help › About BH35_Q: the version, and the libraries built with as the bill of materials
    // lists them, with those running; `shown` as above.
    void ShowAbout(const std::function<void(QDialog&)>& shown = {});
    // "3 records not yet on the server", in the window's language; empty for none.
    QString ServerWaitingText(std::int64_t waiting) const;
    // What the server's address gives up (a link not encrypted, a server not verified): a few
    // words for the status bar, and the whole sentence for its tooltip; empty when nothing.
    QString ServerTransportLabel() const;
    QString ServerTransportText() const;

public slots:
    void MFileCloseClick();
    void MFileSaveConfigClick();
    void MFileLoadConfigClick();
    void MFileSaveReportClick();
    void MFileHistoryClick();
    void MFileServerClick();
    void MHelpAboutClick();
    void MFileSeriesClick();
    void MCommEndClick();
    void MCommFindClick();
    void MLangCZClick();
    void MLangENClick();
    void SpdBtnConnectClick();
    void CmbBxPortKeyPress(QChar& key);
#define BH35_DECLARE_CLICK(name) void name##Click();
    BH35_SELECTION_BUTTONS(BH35_DECLARE_CLICK)
#undef BH35_DECLARE_CLICK
#define BH35_DECLARE_FIELD_HANDLERS(name) \
    void SpnEdt##name##Change(); void SpnEdt##name##KeyPress(QChar& key);
    BH35_VALUE_FIELDS(BH35_DECLARE_FIELD_HANDLERS)
#undef BH35_DECLARE_FIELD_HANDLERS

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createMenu();
    void createStatusBar();
    void centreOnScreen();
    // The exchange's time in status panel 2, in whole milliseconds.
    void ShowResponseTime(const ExchangeResult& exchange);
    // The body shared by the twenty selection handlers.
    void SelectionClick(const char* button);
    // Puts the reaction group back to the stored reaction without writing anything.
    void RestoreSignalLimitView();
    // The body shared by the six value fields' key handlers.
    void ValueFieldKeyPress(std::int32_t TDeviceConfig::*field);
    // The twelve words read again into the record, stopping at the first that fails; false
    // after the failure was shown and the connect panel is back.
    bool ReadUnitAfresh();
    // The questions of the file commands, through Dialogs.
    // With `tag`, the dialog also has the tag field, filled from and written back to *tag.
    QString AskSaveFileName(QAction* command, const QString& proposedName, const QString& filter,
                            QString* tag = nullptr);
    QString AskOpenFileName(QAction* command, const QString& filter, QString* tag = nullptr);
    bool Confirm(QMessageBox& box);
    // The history's box, once per run, after a write when the history could not be written.
    void WarnHistoryOnce();
    // A unit connected and loaded: the history's record of this connection starts from here.
    void HistoryConnected(const std::string& port, int unitType, const std::string& firmware,
                          std::optional<int> temperature);
    // What the series window takes from this window (series_command.cpp).
    TSeriesHost SeriesHost();
    // A series under way holds the window open: asks first, and on OK stops the series and
    // closes the window when it has ended. False when no series runs.
    bool SeriesHoldsClose();
    // The window's own words that the series says too, into its texts.
    void shareSeriesTexts();
    // The pusher's word in the status bar: how many records wait, and why in its tooltip.
    void ShowServerState();
    // A file name holding the unit's firmware and today's date, with the given suffix.
    QString ProposedFileName(const QString& suffix) const;
    // The text of a command's menu item without its ellipsis, for its dialogs' captions.
    static QString CommandCaption(const QAction* command);
    // A box saying what in the file to change, for a refused load.
    void ShowLoadRefusal(const QString& fileName, const Refusal& refusal);

    TFrmMainOptions options_;
    // Closed during a series, with OK: the window closes when the series has ended.
    bool closeAfterSeries_ = false;
    // The words the last load read.
    PartialConfig lastLoad_;
    // The language in force (0 Czech, 1 English), for a panel built later.
    int language_ = 0;
    // Qt's own texts in Czech (the standard buttons, the file dialog) while Czech is in
    // force and Qt's translations are installed; none in English.
    std::unique_ptr<QTranslator> qtCzech_;
};
