/*
 * Turns the history's enum values and faults into text and works out where its file lives, without
 * opening or creating anything. An empty path stands for an unknown place, and the message code
 * accepts it too. Environment reads go through the lookup passed in, so a caller can replace the
 * real environment.
 */
#include "core/history/history_store.h"

#include "core/files/utc_timestamp.h"

#include <cstdlib>

namespace fs = std::filesystem;

const char* HistoryResultName(HistoryResult result)
{
    switch (result) {
    case HistoryResult::Done: return "done";
    case HistoryResult::Failed: return "failed";
    case HistoryResult::ReadBackDiffers: return "read-back-differs";
    // Leaves the switch for the final return, so a value outside the enum also reads as "open".
    case HistoryResult::Open: break;
    }
    return "open";
}

const char* HistoryOutcomeName(HistoryOutcome outcome)
{
    switch (outcome) {
    case HistoryOutcome::Failed: return "failed";
    case HistoryOutcome::ReadBackDiffers: return "read-back-differs";
    case HistoryOutcome::Written: break;
    }
    return "written";
}

std::string HistoryMessage(const HistoryError& error, const fs::path& file)
{
    // The bytes are copied one by one from char8_t to char, which keeps the name UTF-8 on every
    // platform.
    const std::u8string u8 = file.u8string();
    const std::string name = u8.empty() ? std::string("(no file)") : std::string(u8.begin(), u8.end());
    std::string text;
    switch (error.kind) {
    // Returns at once, so a detail without a fault gives no text.
    case HistoryFault::None: return {};
    case HistoryFault::CannotWrite: text = "cannot write the history " + name; break;
    case HistoryFault::DiskFull: text = "the disk is full; cannot write the history " + name; break;
    case HistoryFault::NotADatabase:
        text = "the history " + name + " is not a history file or is damaged; it is left as it is";
        break;
    case HistoryFault::Locked:
        text = "the history " + name + " stayed locked by another program";
        break;
    case HistoryFault::NewerSchema:
        text = "the history " + name + " was written by a newer version of this program";
        break;
    case HistoryFault::NoHistory: text = "nothing recorded in " + name; break;
    case HistoryFault::RecordClosed: text = "a closed record in " + name + " is never changed"; break;
    case HistoryFault::Failed: text = "the history " + name + " failed"; break;
    }
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}

std::string SystemEnv(const char* name)
{
    const char* value = std::getenv(name);
    // A null pointer cannot make a std::string, so an unset variable becomes empty, the same as
    // one set to nothing.
    return value ? value : "";
}

fs::path HistoryLocation(const std::string& explicitFile, const EnvLookup& env)
{
    if (!explicitFile.empty())
        return fs::u8path(explicitFile);
    // An empty value counts as unset and falls through to the system's place.
    if (std::string named = env("BH35Q_HISTORY"); !named.empty())
        return fs::u8path(named);
#ifdef _WIN32
    const std::string local = env("LOCALAPPDATA");
    if (local.empty())
        return {};
    return fs::u8path(local) / "BH35_Q" / "history.sqlite";
#else
    fs::path data = fs::u8path(env("XDG_DATA_HOME"));
    // An empty path is not absolute either, so one test covers both cases: with "data" and HOME
    // "/home/u", the base is /home/u/.local/share.
    if (!data.is_absolute()) {
        const std::string home = env("HOME");
        if (home.empty())
            return {};
        data = fs::u8path(home) / ".local" / "share";
    }
    return data / "bh35q" / "history.sqlite";
#endif
}

std::string HistoryTimestamp(std::chrono::system_clock::time_point when) { return UtcTimestamp(when); }
