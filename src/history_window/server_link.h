#pragma once
// The window's tie to the history server: the address in force and the one pusher that
// sends the window's history file to it. Records closed anywhere in the window (the
// connection's record, the series' slots on threads of their own) ask for a push through
// onClosed(); the pusher's state comes to the window's thread queued, as StateChanged.
// Nothing here waits on the server: a pusher replaced or ended has its push cancelled, and
// its records stay in the file for the next push.

#include "core/history/history_push.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class THistoryServerLink : public QObject {
    Q_OBJECT
public:
    explicit THistoryServerLink(std::filesystem::path historyFile, QObject* parent = nullptr);
    // Ends the pusher (HistoryPusher::shutdown): a push under way is cancelled, not waited for.
    ~THistoryServerLink() override;

    // Puts an address in force (empty: none). An address refused by CheckServerAddress
    // starts no pusher and is kept as addressFault(). A file that already exists is pushed
    // at once, so that what waited while the bench was offline goes now.
    void setAddress(const std::string& address);
    const std::string& address() const { return address_; }
    const ServerError& addressFault() const { return addressFault_; }
    // What the address's link gives up, in a line (ServerTransportWarning); empty: nothing.
    const std::string& transportWarning() const { return transportWarning_; }
    ServerTransport transport() const { return transport_; }

    // For a store's HistoryStore::Options::onClosed; callable from any thread, and it
    // follows the address in force.
    std::function<void(std::int64_t)> onClosed() const;
    // The pusher in force; null without a server (tests settle on it).
    HistoryPusher* pusher() const;

    // The last push's word: records not yet on the server, and its fault.
    std::int64_t waiting() const { return waiting_; }
    const ServerError& pushFault() const { return pushFault_; }

signals:
    void StateChanged();

private:
    struct Current;
    void stateArrived(int generation, const HistoryPusher::State& state);

    const std::filesystem::path file_;
    std::string address_, transportWarning_;
    ServerTransport transport_ = ServerTransport::Verified;
    ServerError addressFault_, pushFault_;
    std::int64_t waiting_ = 0;
    int generation_ = 0;  // a pusher's state counts only while that pusher is in force
    std::shared_ptr<Current> current_;
};
