#include "core/web/web_sessions.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

std::string RandomToken()
{
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("the system's random source failed");
        got += std::size_t(n);
    }
    static const char Hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += Hex[b >> 4];
        token += Hex[b & 15];
    }
    return token;
}

bool SameToken(std::string_view a, std::string_view b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

bool WebSessions::expired(const WebSession& s, WebClock::time_point now)
{
    return now - s.lastUsed >= SessionIdleLimit || now - s.signedIn >= SessionLifeLimit;
}

std::shared_ptr<WebSession> WebSessions::start(const std::string& login, std::unique_ptr<HistoryReader> reader,
                                               WebClock::time_point now)
{
    auto s = std::make_shared<WebSession>();
    s->id = RandomToken();
    s->csrf = RandomToken();
    s->login = login;
    s->signedIn = s->lastUsed = now;
    s->reader = std::move(reader);
    std::shared_ptr<WebSession> gone;  // closed outside the lock
    const std::lock_guard lock(mutex_);
    std::size_t theirs = 0;
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second->login != login)
            continue;
        ++theirs;
        if (oldest == sessions_.end() || it->second->lastUsed < oldest->second->lastUsed)
            oldest = it;
    }
    if (theirs >= SessionsPerLogin) {
        gone = std::move(oldest->second);
        sessions_.erase(oldest);
    }
    sessions_[s->id] = s;
    return s;
}

std::shared_ptr<WebSession> WebSessions::find(const std::string& id, WebClock::time_point now, bool* wasExpired)
{
    if (wasExpired)
        *wasExpired = false;
    std::shared_ptr<WebSession> gone;  // closed outside the lock
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end())
        return nullptr;
    if (expired(*it->second, now)) {
        gone = std::move(it->second);
        sessions_.erase(it);
        if (wasExpired)
            *wasExpired = true;
        return nullptr;
    }
    it->second->lastUsed = now;
    return it->second;
}

void WebSessions::end(const std::string& id)
{
    std::shared_ptr<WebSession> gone;
    const std::lock_guard lock(mutex_);
    if (const auto it = sessions_.find(id); it != sessions_.end()) {
        gone = std::move(it->second);
        sessions_.erase(it);
    }
}

void WebSessions::sweep(WebClock::time_point now)
{
    std::vector<std::shared_ptr<WebSession>> gone;
    const std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (expired(*it->second, now)) {
            gone.push_back(std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t WebSessions::count() const
{
    const std::lock_guard lock(mutex_);
    return sessions_.size();
}

void SignInLimiter::forget(Times& times, WebClock::time_point now)
{
    while (!times.empty() && now - times.front() >= SignInWindow)
        times.pop_front();
}

void SignInLimiter::sweep(std::map<std::string, Times>& table, WebClock::time_point now)
{
    for (auto it = table.begin(); it != table.end();) {
        forget(it->second, now);
        it = it->second.empty() ? table.erase(it) : std::next(it);
    }
}

bool SignInLimiter::allowed(const std::string& address, const std::string& login, WebClock::time_point now)
{
    const std::lock_guard lock(mutex_);
    sweep(byAddress_, now);
    sweep(byLogin_, now);
    const auto count = [](const std::map<std::string, Times>& table, const std::string& key) {
        const auto it = table.find(key);
        return it == table.end() ? 0 : int(it->second.size());
    };
    return count(byAddress_, address) < SignInFailuresAllowed && count(byLogin_, login) < SignInFailuresAllowed;
}

void SignInLimiter::failed(const std::string& address, const std::string& login, WebClock::time_point now)
{
    const std::lock_guard lock(mutex_);
    byAddress_[address].push_back(now);
    byLogin_[login].push_back(now);
}
