// Connecting: open the port, identify the unit under a fresh link address, read its
// firmware and temperature, load and show its configuration.
#include "app/frm_main.h"

#include "core/serial/port_name.h"
#include "core/unit/unit_info.h"
#include "widgets/error_box.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QTabWidget>
#include <QPushButton>

#include <random>

void TFrmMain::SpdBtnConnectClick() { Connect(); }

void TFrmMain::CmbBxPortKeyPress(QChar& key)
{
    if (key == QChar(13))
        Connect();
}

void TFrmMain::Connect()
{
    SpdBtnConnect->setEnabled(false);
    PgControl->setTabVisible(0, true);
    PgControl->setCurrentIndex(0);

    const QString typed = CmbBxPort->currentText();
    std::optional<std::string> device;
    if (options_.demoLine && typed == QLatin1String(DemoPortName))
        device = DemoPortName;
    else
        device = DeviceNameFor(typed.toStdString());

    // Closed before the new name is set: the serial component refuses a new name on an
    // open port.
    ComPort.SetActive(false);
    LinkAddress = std::uniform_int_distribution<int>(1, 254)(random_);

    auto refusePort = [this] {
        ShowErrorBox(this, MsgInvalidPort);
        SpdBtnConnect->setEnabled(true);
        ComPort.SetActive(false);
    };
    if (!device)
        return refusePort();
    try {
        ComPort.SetDeviceName(*device);
        ComPort.SetActive(true);
    } catch (const EComError&) {
        return refusePort();
    }

    auto fail = [this](const QString& message) {
        ShowErrorBox(this, message);
        ShowConnect();
    };
    TLinkFrame reply;
    if (Send(cmdIdentify, 0, reply) != 1)
        return fail(MsgLinkLost);
    if (reply[3] != LinkAddress)
        return fail(MsgNoConverter);
    const int unitType = reply[4];

    if (Send(cmdVersion, 0, reply) != 1)
        return fail(MsgLinkLost);
    const auto version = static_cast<std::int32_t>(reply.data32());
    // The reaction group follows the unit just identified, so a unit with older
    // firmware does not offer a reaction it lacks.
    GrpBxSignalLimit->setVisible(version > SignalLimitFirmware);
    const QString versionText = QString::fromStdString(VersionText(version));

    if (unitType != MathUnitType)
        return fail(MsgNoConverter);

    if (Send(cmdTemperature, 0, reply) != 1)
        return fail(MsgLinkLost);
    SetStatusText(3, QString::fromStdString(TemperatureText(reply.data32())));

    PgControl->setTabVisible(0, true);
    PgControl->setTabVisible(1, true);
    LoadEE();
    if (!ComPort.Active()) {
        // A line error during the load has already returned to the connect panel.
        Loading = false;
        return;
    }

    SetStatusText(0, QString::fromStdString(UnitDescription(DeviceConfig.AI2Range, versionText.toStdString())));
    SetStatusText(1, typed);
    DrawForm();
    Loading = false;
    PanelConnect->hide();
    PanelConfig->show();
    // Keys go to the configuration panel now, not to the hidden port box.
    PgControl->setFocus();
}
