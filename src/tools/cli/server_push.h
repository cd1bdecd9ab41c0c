#pragma once
// set and apply with a history server: each record goes to the server as it is closed, on
// the pusher's own thread, so that no unit waits for the server (the production loop neither:
// a unit's end only asks for a push). At the end of the run the program waits for the push
// under way at most LastPushLimit, then cancels it; what could not go waits in the history
// file for the next push, and one line says how many records that is.
#include "core/history/history_push.h"
#include "tools/cli/options.h"

#include <chrono>
#include <ostream>

// How long the end of a run waits for its last push.
constexpr std::chrono::seconds LastPushLimit{10};

// An address for this run: Stop(ExitUsage) when it holds a password (a login's or a key's);
// a link that is not encrypted, or a server not verified, warns once a run on standard error.
void AcceptServerAddress(const std::string& address);

// Starts the pusher when the run records into a history and a server is set (--server or
// BH35Q_SERVER). Throws Stop(ExitUsage) for an address that holds a password.
void StartServerPush(const Options& o);
// The run's pusher, when there is one: a store's onClosed asks it to push.
HistoryPusher* ServerPusher();
// Waits for the push under way, at most LastPushLimit, then ends the pusher. A push that
// failed warned once on standard error, as it failed; records still not on the server are
// counted on `err` ("3 records not yet on the server").
void EndServerPush(std::ostream& err);
