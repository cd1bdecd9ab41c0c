#include "app/frm_main.h"
#include "history_window/history_dialog.h"
#include "history_window/server_link.h"
#include "core/sim/virtual_port.h"

#include "widgets/port_combo_box.h"
#include "widgets/radio_button.h"
#include "widgets/spin_edit.h"
#include "link/link_log.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTime>
#include <QTranslator>

#include <algorithm>

namespace {
constexpr int ClientWidth = 643;
constexpr int PanelHeight = 242;
constexpr int StatusHeight = 18;
constexpr int StatusWidths[4] = {493, 50, 50, 50};

// The window's font: MS Sans Serif 8 pt where installed, else a narrow sans-serif at 8 pt
// that keeps every text inside its box.
QFont windowFont()
{
    const QStringList installed = QFontDatabase::families();
    for (const char* family : {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans Narrow", "Arial Narrow"})
        if (installed.contains(QLatin1String(family)))
            return QFont(QLatin1String(family), 8);
    QFont f(QStringLiteral("Sans Serif"), 8);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

QFont regularFont(QFont f)
{
    f.setBold(false);
    return f;
}

// The Connect button's glyph: five device boxes joined by a bar, in colour while the
// button is enabled and as a grey outline while it is disabled.
QPixmap connectGlyph(bool enabled)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    const QColor box = enabled ? Qt::black : QColor(128, 128, 128);
    const QColor slot = Qt::white;
    const QColor bar = enabled ? QColor(255, 0, 0) : QColor(128, 128, 128);
    p.fillRect(7, 3, 2, 11, bar);
    const QPoint boxes[] = {{5, 0}, {0, 4}, {11, 4}, {0, 10}, {11, 10}};
    for (QPoint at : boxes) {
        p.fillRect(at.x(), at.y(), 5, 4, box);
        p.fillRect(at.x() + 1, at.y() + 1, 3, 1, slot);
    }
    if (!enabled) {
        p.setPen(Qt::white);
        p.drawLine(9, 4, 9, 13);
    }
    return pixmap;
}

QFrame* etchedLine(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(w > h ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, h);
    return line;
}
}  // namespace

TFrmMain::TFrmMain(TFrmMainOptions options, QWidget* parent)
    : QMainWindow(parent,
                  Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                      Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      Session(SessionOptions{options.backendFactory,
                             options.demoLine ? std::optional(DemoLine(options.demoLine)) : std::nullopt, {}, {}}),
      DeviceConfig(Session.config),
      LinkAddress(Session.linkAddress),
      ComPort(Session.port()),
      History(options.recordHistory ? options.historyFile : std::filesystem::path()),
      options_(std::move(options))
{
    setObjectName(QStringLiteral("FrmMain"));
    setFont(windowFont());
    Session.onLineError = [this](unsigned errors) { ComPortLineError(errors); };
    Session.trace = TraceToLog;
    ComPort.PostToOwner = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    };
    createControls();
    createMenu();
    createStatusBar();
    // The history server: records closed by the window are pushed to it on the pusher's
    // own thread (none with --no-history); its state comes back queued.
    ServerLink = new THistoryServerLink(options_.recordHistory ? options_.historyFile : std::filesystem::path(), this);
    connect(ServerLink, &THistoryServerLink::StateChanged, this, &TFrmMain::ShowServerState);
    History.setOnClosed(ServerLink->onClosed());
    ServerLink->setAddress(options_.historyServer);
    UnitSearch = new TUnitSearch(*this);
    FormCreate();
    centreOnScreen();
    // Sees the window's first paint, after which the configuration panel is built.
    installEventFilter(this);
}

TFrmMain::~TFrmMain() = default;

void TFrmMain::createControls()
{
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(ClientWidth, PanelHeight);
    setCentralWidget(client);

    auto panel = [client](const char* name) {
        auto* p = new QFrame(client);
        p->setObjectName(QLatin1String(name));
        p->setFrameShape(QFrame::Panel);
        p->setFrameShadow(QFrame::Raised);
        p->setLineWidth(1);
        p->setGeometry(0, 0, ClientWidth, PanelHeight);
        return p;
    };
    PanelConnect = panel("PanelConnect");
    PanelConfig = panel("PanelConfig");

    // --- The connect panel.
    LblProgVersion = new QLabel(PanelConnect);
    LblProgVersion->setObjectName(QStringLiteral("LblProgVersion"));
    LblProgVersion->setAlignment(Qt::AlignRight | Qt::AlignTop);

    // Lists the ports once drawn and again each time it drops down.
    auto* portBox = new TPortComboBox(PanelConnect);
    if (options_.demoLine)
        portBox->SetExtraPorts({QLatin1String(DemoPortName)});
    CmbBxPort = portBox;
    CmbBxPort->setObjectName(QStringLiteral("CmbBxPort"));
    CmbBxPort->setEditable(true);
    CmbBxPort->setInsertPolicy(QComboBox::NoInsert);
    CmbBxPort->setGeometry(224, 100, 105, 21);
    CmbBxPort->installEventFilter(this);
    CmbBxPort->lineEdit()->installEventFilter(this);

    // A prompt above the port box, its buddy for screen readers.
    LblComPort = new QLabel(PanelConnect);
    LblComPort->setObjectName(QStringLiteral("LblComPort"));
    LblComPort->move(224, 84);
    LblComPort->setBuddy(CmbBxPort);

    SpdBtnConnect = new QPushButton(PanelConnect);
    SpdBtnConnect->setObjectName(QStringLiteral("SpdBtnConnect"));
    SpdBtnConnect->setGeometry(336, 100, 113, 22);
    SpdBtnConnect->setFocusPolicy(Qt::NoFocus);
    QIcon glyph;
    glyph.addPixmap(connectGlyph(true), QIcon::Normal);
    glyph.addPixmap(connectGlyph(false), QIcon::Disabled);
    SpdBtnConnect->setIcon(glyph);
    SpdBtnConnect->setIconSize(QSize(16, 16));
    connect(SpdBtnConnect, &QPushButton::clicked, this, &TFrmMain::SpdBtnConnectClick);

    PrgBarLoadEE = new QProgressBar(PanelConnect);
    PrgBarLoadEE->setObjectName(QStringLiteral("PrgBarLoadEE"));
    PrgBarLoadEE->setGeometry(8, 192, 257, 16);
    PrgBarLoadEE->setRange(0, 12);
    PrgBarLoadEE->setTextVisible(false);
    PrgBarLoadEE->setFocusPolicy(Qt::NoFocus);
}

// The configuration panel: a page control with two tabs. It is hidden until a unit is
// connected, and building it (with the bold font of its captions and fields) is a large
// part of the window's start, so it is built once the window has first been painted, or
// earlier where it is needed first.
void TFrmMain::EnsureConfigPanel()
{
    if (PgControl)
        return;

    PgControl = new QTabWidget(PanelConfig);
    PgControl->setObjectName(QStringLiteral("PgControl"));
    PgControl->setGeometry(1, 1, ClientWidth - 2, PanelHeight - 2);
    TbSignals = new QWidget;
    TbSignals->setObjectName(QStringLiteral("TbSignals"));
    TbOptions = new QWidget;
    TbOptions->setObjectName(QStringLiteral("TbOptions"));
    PgControl->addTab(TbSignals, QString());
    PgControl->addTab(TbOptions, QString());

    QFont bold = font();
    bold.setBold(true);
    auto group = [&bold](QWidget* parent, const char* name, int x, int y, int w, int h) {
        auto* g = new QGroupBox(parent);
        g->setObjectName(QLatin1String(name));
        g->setFont(bold);
        g->setGeometry(x, y, w, h);
        return g;
    };
    // Its text comes with the language (SetLang), from the settings' words.
    auto radio = [](QGroupBox* parent, const char* name, int x, int y, int w) {
        auto* b = new TRadioButton(parent);
        b->setObjectName(QLatin1String(name));
        b->setFont(regularFont(parent->font()));
        b->setGeometry(x, y, w, 17);
        return b;
    };
    auto label = [](QGroupBox* parent, const char* name, int x, int y) {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        l->setFont(regularFont(parent->font()));
        l->move(x, y);
        return l;
    };
    auto field = [](QGroupBox* parent, const char* name, int x, int y) {
        auto* f = new TSpinEdit(parent);
        f->setObjectName(QLatin1String(name));
        f->MinValue = ValueFieldMin;
        f->MaxValue = ValueFieldMax;
        f->setGeometry(x, y, 65, 22);
        return f;
    };
    auto mark = [](QGroupBox* parent, const char* name, int x, int y) {
        auto* m = new QLabel(QStringLiteral("*"), parent);
        m->setObjectName(QLatin1String(name));
        QFont f = m->font();
        f.setBold(true);
        f.setPointSize(12);
        m->setFont(f);
        QPalette pal = m->palette();
        pal.setColor(QPalette::WindowText, Qt::red);
        m->setPalette(pal);
        m->setGeometry(x, y, 8, 20);
        return m;
    };

    // The signal path.
    Bevel1 = etchedLine(TbSignals, "Bevel1", 224, 32, 73, 2);
    Bevel2 = etchedLine(TbSignals, "Bevel2", 224, 184, 73, 2);
    Bevel3 = etchedLine(TbSignals, "Bevel3", 296, 168, 2, 17);
    Bevel4 = etchedLine(TbSignals, "Bevel4", 296, 32, 2, 25);
    Bevel5 = etchedLine(TbSignals, "Bevel5", 352, 112, 49, 2);
    GrpBxAI1 = group(TbSignals, "GrpBxAI1", 40, 8, 185, 97);
    GrpBxAI2 = group(TbSignals, "GrpBxAI2", 40, 112, 185, 97);
    GrpBxOper1 = group(TbSignals, "GrpBxOper1", 256, 56, 97, 113);
    GrpBxAO = group(TbSignals, "GrpBxAO", 400, 56, 185, 113);

    RdBtnAI1_020 = radio(GrpBxAI1, "RdBtnAI1_020", 8, 24, 89);
    RdBtnAI1_420 = radio(GrpBxAI1, "RdBtnAI1_420", 8, 48, 105);
    RdBtnAI1_010 = radio(GrpBxAI1, "RdBtnAI1_010", 8, 72, 81);
    LblIN1ZERO = label(GrpBxAI1, "LblIN1ZERO", 120, 8);
    SpnEdtIN1ZERO = field(GrpBxAI1, "SpnEdtIN1ZERO", 104, 24);
    LblIN1ZEROCH = mark(GrpBxAI1, "LblIN1ZEROCH", 169, 16);
    LblIN1END = label(GrpBxAI1, "LblIN1END", 120, 48);
    SpnEdtIN1END = field(GrpBxAI1, "SpnEdtIN1END", 104, 64);
    LblIN1ENDCH = mark(GrpBxAI1, "LblIN1ENDCH", 169, 56);

    RdBtnAI2_020 = radio(GrpBxAI2, "RdBtnAI2_020", 8, 24, 97);
    RdBtnAI2_420 = radio(GrpBxAI2, "RdBtnAI2_420", 8, 48, 97);
    RdBtnAI2_010 = radio(GrpBxAI2, "RdBtnAI2_010", 8, 72, 81);
    LblIN2ZERO = label(GrpBxAI2, "LblIN2ZERO", 120, 8);
    SpnEdtIN2ZERO = field(GrpBxAI2, "SpnEdtIN2ZERO", 104, 24);
    LblIN2ZEROCH = mark(GrpBxAI2, "LblIN2ZEROCH", 169, 16);
    LblIN2END = label(GrpBxAI2, "LblIN2END", 120, 48);
    SpnEdtIN2END = field(GrpBxAI2, "SpnEdtIN2END", 104, 64);
    LblIN2ENDCH = mark(GrpBxAI2, "LblIN2ENDCH", 169, 56);

    RdBtnAdd = radio(GrpBxOper1, "RdBtnAdd", 8, 16, 73);
    RdBtnSub = radio(GrpBxOper1, "RdBtnSub", 8, 40, 73);
    RdBtnAvg = radio(GrpBxOper1, "RdBtnAvg", 8, 64, 73);
    RdBtnSQRT = radio(GrpBxOper1, "RdBtnSQRT", 8, 88, 73);

    RdBtnAO_020 = radio(GrpBxAO, "RdBtnAO_020", 8, 24, 89);
    RdBtnAO_420 = radio(GrpBxAO, "RdBtnAO_420", 8, 48, 89);
    RdBtnAO_010 = radio(GrpBxAO, "RdBtnAO_010", 8, 72, 81);
    LblOUTZERO = label(GrpBxAO, "LblOUTZERO", 119, 16);
    SpnEdtOUTZERO = field(GrpBxAO, "SpnEdtOUTZERO", 104, 32);
    LblOUTZEROCH = mark(GrpBxAO, "LblOUTZEROCH", 168, 20);
    LblOUTEND = label(GrpBxAO, "LblOUTEND", 120, 64);
    SpnEdtOUTEND = field(GrpBxAO, "SpnEdtOUTEND", 104, 80);
    LblOUTENDCH = mark(GrpBxAO, "LblOUTENDCH", 168, 68);

    // The options.
    GrpBxFilter = group(TbOptions, "GrpBxFilter", 352, 0, 281, 97);
    RdBtnFilt0 = radio(GrpBxFilter, "RdBtnFilt0", 8, 24, 257);
    RdBtnFilt1 = radio(GrpBxFilter, "RdBtnFilt1", 8, 48, 257);
    RdBtnFilt2 = radio(GrpBxFilter, "RdBtnFilt2", 8, 72, 249);
    GrpBxSignalLimit = group(TbOptions, "GrpBxSignalLimit", 0, 0, 345, 121);
    RdBtnNoReaction = radio(GrpBxSignalLimit, "RdBtnNoReaction", 8, 24, 313);
    RdBtnZeroDrop = radio(GrpBxSignalLimit, "RdBtnZeroDrop", 8, 48, 313);
    RdBtnMaxRise = radio(GrpBxSignalLimit, "RdBtnMaxRise", 8, 72, 313);
    RdBtn35mADrop = radio(GrpBxSignalLimit, "RdBtn35mADrop", 8, 96, 313);

    // Each value field is the buddy of its label, so a screen reader names it.
#define BH35_WIRE_FIELD(name)                                                            \
    Lbl##name->setBuddy(SpnEdt##name);                                                   \
    connect(SpnEdt##name, &TSpinEdit::Change, this, &TFrmMain::SpnEdt##name##Change);    \
    SpnEdt##name->OnKeyPress = [this](QChar& key) { SpnEdt##name##KeyPress(key); };
    BH35_VALUE_FIELDS(BH35_WIRE_FIELD)
#undef BH35_WIRE_FIELD
#define BH35_WIRE_BUTTON(name) connect(name, &TRadioButton::Click, this, &TFrmMain::name##Click);
    BH35_SELECTION_BUTTONS(BH35_WIRE_BUTTON)
#undef BH35_WIRE_BUTTON

    // Tab order within each tab: the groups in turn, and inside a group the order the
    // unit's panel uses (0-20 mA, 0-10 V, 4-20 mA, then the fields).
    const std::initializer_list<QWidget*> signalOrder = {
        RdBtnAI1_020, RdBtnAI1_010, RdBtnAI1_420, SpnEdtIN1ZERO, SpnEdtIN1END,
        RdBtnAI2_020, RdBtnAI2_010, RdBtnAI2_420, SpnEdtIN2ZERO, SpnEdtIN2END,
        RdBtnAdd,     RdBtnAvg,     RdBtnSub,     RdBtnSQRT,
        RdBtnAO_020,  RdBtnAO_010,  RdBtnAO_420,  SpnEdtOUTZERO, SpnEdtOUTEND};
    const std::initializer_list<QWidget*> optionOrder = {
        RdBtnFilt0, RdBtnFilt1, RdBtnFilt2, RdBtnNoReaction, RdBtnZeroDrop, RdBtnMaxRise,
        RdBtn35mADrop};
    for (const auto& order : {signalOrder, optionOrder})
        for (auto it = order.begin(); it + 1 != order.end(); ++it)
            setTabOrder(*it, *(it + 1));

    GrpBxSignalLimit->hide();
    SetLang(language_);
}

void TFrmMain::createMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    MenuFile = bar->addMenu(QString());
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    MFileSaveConfig = MenuFile->addAction(QString(), this, &TFrmMain::MFileSaveConfigClick);
    MFileSaveConfig->setObjectName(QStringLiteral("MFileSaveConfig"));
    MFileLoadConfig = MenuFile->addAction(QString(), this, &TFrmMain::MFileLoadConfigClick);
    MFileLoadConfig->setObjectName(QStringLiteral("MFileLoadConfig"));
    MFileSaveReport = MenuFile->addAction(QString(), this, &TFrmMain::MFileSaveReportClick);
    MFileSaveReport->setObjectName(QStringLiteral("MFileSaveReport"));
    MenuFile->addSeparator();
    MFileSeries = MenuFile->addAction(QString(), this, &TFrmMain::MFileSeriesClick);
    MFileSeries->setObjectName(QStringLiteral("MFileSeries"));
    EnableUnitCommands(false);
    MFileHistory = MenuFile->addAction(QString(), this, &TFrmMain::MFileHistoryClick);
    MFileHistory->setObjectName(QStringLiteral("MFileHistory"));
    MFileHistory->setEnabled(!options_.historyFile.empty());
    MFileServer = MenuFile->addAction(QString(), this, &TFrmMain::MFileServerClick);
    MFileServer->setObjectName(QStringLiteral("MFileServer"));
    MenuFile->addSeparator();
    MFileClose = MenuFile->addAction(QString(), this, &TFrmMain::MFileCloseClick);
    MFileClose->setObjectName(QStringLiteral("MFileClose"));
    MenuComm = bar->addMenu(QString());
    MenuComm->setObjectName(QStringLiteral("MenuComm"));
    MCommFind = MenuComm->addAction(QString(), this, &TFrmMain::MCommFindClick);
    MCommFind->setObjectName(QStringLiteral("MCommFind"));
    MCommFind->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    MCommEnd = MenuComm->addAction(QString(), this, &TFrmMain::MCommEndClick);
    MCommEnd->setObjectName(QStringLiteral("MCommEnd"));
    QMenu* help = bar->addMenu(QString());
    help->setObjectName(QStringLiteral("MenuHelp"));
    MenuHelp = help->menuAction();
    MHelpAbout = help->addAction(QString(), this, &TFrmMain::MHelpAboutClick);
    MHelpAbout->setObjectName(QStringLiteral("MHelpAbout"));
    MenuLang = bar->addMenu(QStringLiteral("Jazyk / Language"));
    MenuLang->setObjectName(QStringLiteral("MenuLang"));
    MLangCZ = MenuLang->addAction(QStringLiteral("Česky"), this, &TFrmMain::MLangCZClick);
    MLangCZ->setObjectName(QStringLiteral("MLangCZ"));
    MLangCZ->setCheckable(true);
    MLangCZ->setChecked(true);
    MLangEN = MenuLang->addAction(QStringLiteral("English"), this, &TFrmMain::MLangENClick);
    MLangEN->setObjectName(QStringLiteral("MLangEN"));
    MLangEN->setCheckable(true);
}

void TFrmMain::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(StatusHeight);
    // The four panels sit at fixed places; the bar never shows messages of its own.
    int x = 0;
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panel->setGeometry(x, 0, StatusWidths[i], StatusHeight);
        x += StatusWidths[i];
        StatusPanels[i] = panel;
    }
    // Takes the right end of panel 0 while records wait for the server (ShowServerState).
    StatusServer = new QLabel(bar);
    StatusServer->setObjectName(QStringLiteral("StatusServer"));
    StatusServer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusServer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    StatusServer->hide();
    setFixedSize(ClientWidth, bar->height() + PanelHeight + menuBar()->sizeHint().height());
}

void TFrmMain::centreOnScreen()
{
    if (const QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

void TFrmMain::ShowServerState()
{
    // Records waiting say so; else a link that gives something up says that. The tooltip has
    // the whole of both: the last push's fault, and what the address gives up.
    QString text = ServerWaitingText(ServerLink->waiting());
    if (text.isEmpty())
        text = ServerTransportLabel();
    const ServerError& fault = ServerLink->addressFault() ? ServerLink->addressFault() : ServerLink->pushFault();
    QStringList tip;
    for (const QString& line : {ServerFaultText(fault, ServerLink->address(), language_), ServerTransportText()})
        if (!line.isEmpty())
            tip << line;
    StatusServer->setText(text);
    StatusServer->setToolTip(tip.join(u'\n'));
    const int width = text.isEmpty() ? 0 : std::min(StatusServer->fontMetrics().horizontalAdvance(text) + 12,
                                                    StatusWidths[0] / 2);
    StatusPanels[0]->resize(StatusWidths[0] - width, StatusHeight);
    StatusServer->setGeometry(StatusWidths[0] - width, 0, width, StatusHeight);
    StatusServer->setVisible(!text.isEmpty());
}

QString TFrmMain::StatusText(int panel) const { return StatusPanels.at(panel)->text(); }

void TFrmMain::SetStatusText(int panel, const QString& text)
{
    StatusPanels.at(panel)->setText(text);
    // The port's panel is narrower than many a port's name: its tooltip holds all of it.
    if (panel == 1)
        StatusPanels[1]->setToolTip(text);
}

void TFrmMain::FormCreate()
{
    SetLang(0);
    PanelConnect->show();
    PanelConfig->hide();
    PrgBarLoadEE->hide();
    PrgBarLoadEE->setValue(0);
    // No item is selected: the box shows only what the user picks or types (or DEMO). The
    // ports themselves are listed once the box has been drawn.
    CmbBxPort->setCurrentIndex(-1);
    CmbBxPort->setEditText(options_.demoLine ? QLatin1String(DemoPortName) : QString());
    CmbBxPort->setFocus();
}

void TFrmMain::ListPorts() { static_cast<TPortComboBox*>(CmbBxPort)->ListPorts(); }

void TFrmMain::ShowConnect()
{
    PanelConfig->hide();
    PanelConnect->show();
    SpdBtnConnect->setEnabled(true);
    PrgBarLoadEE->hide();
    // End connection, a lost line, a failed connect: the connection's record is closed.
    History.ended();
    SetStatusText(0, MsgSelectPort);
    for (int i = 1; i < 4; ++i)
        SetStatusText(i, QString());
    // A panel not built yet starts this way.
    if (PgControl) {
        PgControl->setTabVisible(0, true);
        PgControl->setCurrentIndex(0);
    }
    ComPort.SetActive(false);
    EnableUnitCommands(false);
    // Keys go to the port box again, not to the hidden configuration panel.
    CmbBxPort->setFocus();
}

void TFrmMain::MFileCloseClick() { close(); }

void TFrmMain::MCommEndClick() { ShowConnect(); }

void TFrmMain::MCommFindClick() { UnitSearch->Start(); }

bool TFrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The window's first paint: the panel is built once this paint has reached the screen.
    if (watched == this && event->type() == QEvent::Paint) {
        removeEventFilter(this);
        QMetaObject::invokeMethod(this, &TFrmMain::EnsureConfigPanel, Qt::QueuedConnection);
        return QMainWindow::eventFilter(watched, event);
    }
    // The port box's key press: Enter starts a connection; the key still reaches the box.
    if ((watched == CmbBxPort || watched == CmbBxPort->lineEdit()) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Seen once: at the line edit, or at the box itself when it holds the focus. A key
        // the line edit leaves unused travels on to the box and is not a second press.
        if (watched == CmbBxPort && QApplication::focusWidget() != CmbBxPort)
            return false;
        if (!key->text().isEmpty() || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            QChar c = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) ? QChar(13)
                                                                                   : key->text().at(0);
            CmbBxPortKeyPress(c);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
