// Connecting: open the port, identify the unit under a fresh link address, read its
// firmware and temperature, load and show its configuration.
#include "app/frm_main.h"

#include "core/history/record_context.h"
#include "core/serial/port_list.h"
#include "core/serial/port_name.h"
#include "core/unit/config_rules.h"
#include "core/unit/unit_info.h"
#include "widgets/error_box.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QTabWidget>
#include <QPushButton>

void TFrmMain::SpdBtnConnectClick() { Connect(); }

void TFrmMain::CmbBxPortKeyPress(QChar& key)
{
    if (key == QChar(13))
        Connect();
}

QString TFrmMain::PortRefusalText(const OpenResult& refused) const
{
    switch (refused.refusal) {
    case ComErrorKind::Missing:
        return MsgPortMissing;
    case ComErrorKind::Busy:
        return MsgPortBusy;
    case ComErrorKind::Denied: {
        const QString command = QString::fromStdString(DialoutCommand());
        if (command.isEmpty())
            return MsgPortDenied;
        // The command on a line of its own that never wraps, so it can be copied whole.
        return QStringLiteral("<p>%1</p><p>%2</p><p style=\"white-space:pre\"><code>%3</code></p>")
            .arg(MsgPortDenied.toHtmlEscaped(), MsgPortLogInAgain.toHtmlEscaped(), command.toHtmlEscaped());
    }
    case ComErrorKind::NotSerial:
        return MsgPortNotSerial;
    default:
        // Whatever else the system said, in its own words.
        return QString::fromStdString(refused.message);
    }
}

void TFrmMain::HistoryConnected(const std::string& port, int unitType, const std::string& firmware,
                                std::optional<int> temperature)
{
    HistoryContext c = RecordContext({"window", "connection", QCoreApplication::applicationVersion().toStdString()},
                                     port, AdapterOf(port, ListSerialPorts()),
                                     {unitType, firmware, DeviceConfig.AI2Range, temperature});
    History.connected(std::move(c), lastLoad_);
}

void TFrmMain::Connect()
{
    EnsureConfigPanel();
    SpdBtnConnect->setEnabled(false);
    PgControl->setTabVisible(0, true);
    PgControl->setCurrentIndex(0);

    const QString typed = CmbBxPort->currentText();
    // Closes the port, draws a fresh link address and opens the port typed.
    const OpenResult opened = Session.open(typed.toStdString());
    if (!opened.opened) {
        ShowErrorBox(this, MsgInvalidPort, PortRefusalText(opened));
        SpdBtnConnect->setEnabled(true);
        return;
    }

    auto fail = [this](const QString& message) {
        ShowErrorBox(this, message);
        ShowConnect();
    };
    // Each exchange shows its time when a whole reply came back, as Send does.
    auto timed = [this](const ExchangeResult& exchange) {
        if (exchange.replyRead())
            ShowResponseTime(exchange);
        return exchange.valid();
    };
    const IdentifyReply identity = Session.identify();
    if (!timed(identity.exchange))
        return fail(MsgLinkLost);
    if (!identity.echoed)
        return fail(MsgNoConverter);

    const NumberReply version = Session.readVersion();
    if (!timed(version.exchange))
        return fail(MsgLinkLost);
    const auto firmware = static_cast<std::int32_t>(version.value);
    // The reaction group follows the unit just identified, so a unit with older
    // firmware does not offer a reaction it lacks.
    GrpBxSignalLimit->setVisible(Session.capabilities.reaction);
    const std::string versionText = VersionText(firmware);

    if (identity.unitType != MathUnitType)
        return fail(MsgNoConverter);

    const NumberReply temperature = Session.readTemperature();
    if (!timed(temperature.exchange))
        return fail(MsgLinkLost);
    SetStatusText(3, QString::fromStdString(TemperatureText(temperature.value)));

    PgControl->setTabVisible(0, true);
    PgControl->setTabVisible(1, true);
    LoadEE();
    if (!ComPort.Active()) {
        // A line error during the load has already returned to the connect panel.
        Loading = false;
        return;
    }

    HistoryConnected(typed.toStdString(), identity.unitType, versionText,
                     TemperatureCelsius(temperature.value));
    UnitFirmware = QString::fromStdString(versionText);
    SetStatusText(0, QString::fromStdString(UnitDescription(DeviceConfig.AI2Range, versionText)));
    SetStatusText(1, typed);
    DrawForm();
    Loading = false;
    PanelConnect->hide();
    PanelConfig->show();
    EnableUnitCommands(true);
    // Keys go to the configuration panel now, not to the hidden port box.
    PgControl->setFocus();
}
