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
    History.ended();
}

void TFrmMain::ComPortLineError(unsigned)
{
    // The opening ends before the box: while the box's event loop runs, reports that the
    // port's watcher posted for this opening find it closed and are dropped, so a lasting
    // fault gives one box, not a stack of them.
    ComPort.SetActive(false);
    ShowErrorBox(this, MsgCableLost);
    ShowConnect();
}
