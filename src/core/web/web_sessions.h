#pragma once
// Who is signed in to the web view. A session is named by a random id of 256 bits from the
// system (the cookie's value) and holds the reader's own connection to the server; it ends
// after 30 minutes without a request, 8 hours after signing in, or at sign-out, and its
// connection is closed with it. Each session has its own token against cross-site forms.
// Sign-in attempts are limited per address and per login.

#include "core/web/history_reader.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using WebClock = std::chrono::system_clock;

inline constexpr std::chrono::minutes SessionIdleLimit{30};
inline constexpr std::chrono::hours SessionLifeLimit{8};
// Failed sign-ins allowed in SignInWindow, for each address and for each login.
inline constexpr int SignInFailuresAllowed = 5;
inline constexpr std::chrono::minutes SignInWindow{1};
// A login's sessions at most; signing in once more ends its least recently used one.
inline constexpr std::size_t SessionsPerLogin = 16;
// How long a request waits for its session's connection while another request uses it.
inline constexpr std::chrono::seconds SessionBusyLimit{10};

// 32 bytes from the system's random source, as 64 hex digits.
std::string RandomToken();
// Two tokens compared in a time that does not depend on where they differ.
bool SameToken(std::string_view a, std::string_view b);

struct WebSession {
    std::string id, csrf, login;
    WebClock::time_point signedIn, lastUsed;
    // One request at a time reads through the connection.
    std::timed_mutex busy;
    std::unique_ptr<HistoryReader> reader;
};

class WebSessions {
public:
    // A new session for a reader just signed in.
    std::shared_ptr<WebSession> start(const std::string& login, std::unique_ptr<HistoryReader> reader,
                                      WebClock::time_point now);
    // The session of this id, if it is there and has not expired; its idle time starts again.
    // `expired` is set when the id named a session that has just expired.
    std::shared_ptr<WebSession> find(const std::string& id, WebClock::time_point now, bool* expired = nullptr);
    void end(const std::string& id);
    // Ends every session that has expired, closing their connections.
    void sweep(WebClock::time_point now);
    std::size_t count() const;

private:
    static bool expired(const WebSession& s, WebClock::time_point now);
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebSession>, std::less<>> sessions_;
};

class SignInLimiter {
public:
    // Whether one more attempt is allowed now for this address and this login.
    bool allowed(const std::string& address, const std::string& login, WebClock::time_point now);
    void failed(const std::string& address, const std::string& login, WebClock::time_point now);

private:
    using Times = std::deque<WebClock::time_point>;
    static void forget(Times& times, WebClock::time_point now);
    void sweep(std::map<std::string, Times>& table, WebClock::time_point now);
    std::mutex mutex_;
    std::map<std::string, Times> byAddress_, byLogin_;
};
