// The history server's address and its messages: nothing here needs the server's client.
#include "core/history/history_server.h"

std::string ServerAddress(const std::optional<std::string>& given, const EnvLookup& env)
{
    if (given)
        return *given;
    return env("BH35Q_SERVER");
}

std::string ServerMessage(const ServerError& error, const std::string& address)
{
    const std::string name = "the history server " + ServerShownName(address);
    std::string text;
    switch (error.kind) {
    case ServerFault::None: return {};
    case ServerFault::BadAddress: text = "the history server's address is not a PostgreSQL address"; break;
    case ServerFault::PasswordInAddress:
        return "the history server's address holds a password; it is never given there: put it in ~/.pgpass "
               "(%APPDATA%\\postgresql\\pgpass.conf on Windows), PGPASSFILE or a service file";
    case ServerFault::Unreachable: text = name + " cannot be reached"; break;
    case ServerFault::Refused: text = name + " refused"; break;
    case ServerFault::NotOurs:
        text = name + " holds no history of this program (its administrator runs bh35q-cli server init)";
        break;
    case ServerFault::NewerSchema: text = name + " was made by a newer version of this program"; break;
    case ServerFault::OlderSchema:
        text = name + " was made by an older version of this program (its administrator runs bh35q-cli server init)";
        break;
    case ServerFault::NoRecord: text = name + " has no such record"; break;
    case ServerFault::StationOfOtherLogin:
        // detail: "station 6f1c… belongs to login bench2"
        return name + " refused the push: " + error.detail +
               " on this server (its administrator moves a station with bh35q-cli server move-station)";
    case ServerFault::Busy: text = name + " is busy"; break;  // detail: "another push of this station is running"
    case ServerFault::Conflict: text = name + " refused records of this push"; break;
    case ServerFault::HistoryFile: return error.detail;
    case ServerFault::Failed: text = name + " failed"; break;
    }
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}
