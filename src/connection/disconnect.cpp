// Ending a connection: the closing frame when the window closes, and the reaction to a
// broken line.
#include "app/frm_main.h"

#include "widgets/error_box.h"

void TFrmMain::FormClose()
{
    UnitSearch->Cancel();
    if (ComPort.Active())
        DA(cmdClosing, 0);
    Session.close();
}

void TFrmMain::ComPortLineError(unsigned)
{
    ShowErrorBox(this, MsgCableLost);
    ComPort.SetActive(false);
    ShowConnect();
}
