#pragma once
// set and apply with a history server: each record goes to the server as it is closed, on
// the pusher's own thread, so that no unit waits for the server. At the end of the run the
// program waits for the push under way, at most the server's connect time and a little
// more; what could not go waits in the history file for the next push, with one warning.
#include "core/history/history_push.h"
#include "tools/cli/options.h"

#include <ostream>

// Starts the pusher when the run records into a history and a server is set (--server or
// BH35Q_SERVER). Throws Stop(ExitUsage) for an address that holds a password.
void StartServerPush(const Options& o);
// The run's pusher, when there is one: a store's onClosed asks it to push.
HistoryPusher* ServerPusher();
// Waits for the push under way. A push that failed warned once on standard error, as it
// failed; one that did not end in time warns on `err`.
void EndServerPush(std::ostream& err);
