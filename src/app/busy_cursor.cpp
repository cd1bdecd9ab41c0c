/*
 * Pushes one override cursor, pops it once, and meanwhile runs ahead of the session's own
 * line-error hook.
 */
#include "app/busy_cursor.h"

#include "core/unit/unit_session.h"

#include <QApplication>
#include <QCursor>

TBusyCursor::TBusyCursor(UnitSession& session) : session_(session), lineErrorHook_(session.onLineError)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    session_.onLineError = [this](unsigned errors) {
        end();
        if (lineErrorHook_)
            lineErrorHook_(errors);
    };
}

TBusyCursor::~TBusyCursor()
{
    end();
    // The installed lambda holds this, so it must not outlive the object.
    session_.onLineError = lineErrorHook_;
}

void TBusyCursor::end()
{
    // Qt stacks override cursors; a second restore could pop another owner's.
    if (!shown_)
        return;
    shown_ = false;
    QApplication::restoreOverrideCursor();
}
