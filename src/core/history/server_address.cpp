// The history server's address and its messages: nothing here needs the server's client.
#include "core/history/history_server.h"

// Only an absent `given` falls through to the environment. A `given` that holds an empty string is
// still returned as it is.
std::string ServerAddress(const std::optional<std::string>& given, const EnvLookup& env)
{
    if (given)
        return *given;
    return env("BH35Q_SERVER");
}

// Most faults set `text` and break, so the tail can append the detail. The cases that return
// directly carry a whole sentence of their own, or use the detail differently.
std::string ServerMessage(const ServerError& error, const std::string& address)
{
    // Only host, port and database name are shown, so a user or password in the address stays out
    // of the message. An address libpq cannot parse gets a fixed phrase instead.
    const std::string name = "the history server " + ServerShownName(address);
    std::string text;
    switch (error.kind) {
    case ServerFault::None: return {};
    // CheckServerAddress leaves the detail empty when the unreadable address contains '@' or
    // "password", so the message then ends here without quoting it.
    case ServerFault::BadAddress: text = "the history server's address is not a PostgreSQL address"; break;
    case ServerFault::PasswordInAddress:
        // Here the detail is a keyword, not a sentence, so it picks the advice and is not
        // appended. CheckServerAddress tests "password" first: an address holding both gets the
        // other message.
        if (error.detail == "sslpassword")
            return "the history server's address holds the client key's password (sslpassword); it is never given "
                   "there: give the bench a key without a passphrase, readable by its user alone";
        return "the history server's address holds a password; it is never given there: put it in ~/.pgpass "
               "(%APPDATA%\\postgresql\\pgpass.conf on Windows), PGPASSFILE or a service file";
    case ServerFault::Unreachable: text = name + " cannot be reached"; break;
    case ServerFault::NoTls:
        text = name + " offers no TLS, and the records and the login go to it only encrypted (its administrator "
                      "turns ssl on, with a certificate the benches can check)";
        break;
    case ServerFault::NoCertificateAuthority:
        text = "no certificate authority to check " + name +
               " against: put the site's authority in ~/.postgresql/root.crt (%APPDATA%\\postgresql\\root.crt on "
               "Windows) or name its file with sslrootcert= in the address";
        break;
    case ServerFault::Untrusted:
        text = name + "'s certificate fails the check against the site's authority and the server's name";
        break;
    // With the default limits, a silent server gives the detail "no answer within 35 s": 30 for
    // the statement plus 5 of margin.
    case ServerFault::TimedOut: text = name + " did not answer in time"; break;
    case ServerFault::Cancelled: text = "the request to " + name + " was cancelled"; break;
    case ServerFault::Internal: text = "the push to " + name + " failed in this program"; break;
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
    // The detail is the whole message, without the server's name; an empty one gives an empty
    // message, as None does.
    case ServerFault::HistoryFile: return error.detail;
    case ServerFault::Failed: text = name + " failed"; break;
    }
    // For example, host=db port=5433 dbname=bench, Unreachable after the 10 s connect limit: "the
    // history server db:5433/bench cannot be reached: no answer within 10 s".
    if (!error.detail.empty())
        text += ": " + error.detail;
    return text;
}
