#pragma once
// The history server read by a person signed in to the web view: a connection as that
// person's own login (so every read is done with their rights, and the server's log names
// them), read-only, with the bounds of every connection to the server (server_connection.h:
// TLS verified unless the address says otherwise, each wait bounded). The password goes to
// libpq as a connection parameter, never in an address, and is not kept.

#include "core/web/history_reader.h"

#include <optional>
#include <string>

// How many records an export fetches at a time.
inline constexpr int ReaderExportBatch = 500;

// The role a database's readers are granted: "<database>_reader" (made by `server init`).
std::string ReaderRoleOf(const std::string& database);
// The login an address names ("user=" or "postgresql://login@..."), if it names one.
std::optional<std::string> ServerAddressUser(const std::string& address);

class ServerReaderSource : public HistoryReaderSource {
public:
    // `address`: libpq's, without user or password (WebConfig::database).
    explicit ServerReaderSource(std::string address) : address_(std::move(address)) {}
    SignInError connect(const std::string& login, const std::string& password,
                        std::unique_ptr<HistoryReader>& reader) override;

private:
    std::string address_;
};
