// Request and reply over the serial port, through the session with the unit: one attempt
// each, no retry. The session's outcome becomes the result of 1 or 0 and the response
// time in status panel 2. An exchange on a live line lasts at most the write limit plus
// the read limit (800 ms each for a frame), plus, after a failed one, the identify that
// settles the line first (up to two read limits); a line-error box opened inside it lasts
// as long as the box stays open.
#include "app/frm_main.h"
#include "link/link_log.h"

#include <QString>

Q_LOGGING_CATEGORY(lcLink, "bh35q.link", QtWarningMsg)

void TraceToLog(TraceDirection direction, std::span<const std::uint8_t> frame,
                std::chrono::steady_clock::time_point at)
{
    if (!lcLink().isDebugEnabled())
        return;
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() / 1000.0;
    qCDebug(lcLink).noquote() << QString::number(ms, 'f', 3)
                              << (direction == TraceDirection::Sent ? "->" : "<-")
                              << QString::fromStdString(FrameHex(frame));
}

void TFrmMain::ShowResponseTime(const ExchangeResult& exchange)
{
    // All of the time the exchange took, in whole milliseconds (1.25 s shows 1250 ms).
    const auto elapsed = std::chrono::round<std::chrono::milliseconds>(exchange.elapsed);
    SetStatusText(2, QString::number(elapsed.count()) + QStringLiteral(" ms"));
}

int TFrmMain::Send(int command, std::int32_t data, TLinkFrame& reply)
{
    const ExchangeResult exchange = Session.request(static_cast<std::uint8_t>(command), data);
    reply = exchange.reply;
    if (exchange.replyRead())  // no time shown when nothing complete was read
        ShowResponseTime(exchange);
    return exchange.valid() ? 1 : 0;
}

int TFrmMain::SendEE(std::uint8_t command, std::uint8_t address, std::int32_t value)
{
    // Every write of a setting from the window's controls comes here: the connection's
    // record in the history takes each with its outcome. A write to a word that holds no
    // setting is no setting written.
    const TParam* param = command == cmdWriteParam ? FindParamAt(address) : nullptr;
    const bool setting = param != nullptr;
    if (setting)
        History.beforeWrite();
    const ExchangeResult exchange = Session.requestWrite(command, address, value);
    ShowResponseTime(exchange);
    if (setting) {
        HistoryWrite write;
        write.param = param;
        write.to = value;
        write.outcome = exchange.valid() ? HistoryOutcome::Written : HistoryOutcome::Failed;
        History.written(write, exchange.valid() ? std::string()
                                                : std::string("writing ") + write.param->key + ": " +
                                                      OutcomeText(exchange.outcome));
        History.afterWrite();
        WarnHistoryOnce();
    }
    return exchange.valid() ? 1 : 0;
}

void TFrmMain::DA(std::uint8_t command, std::int32_t data) { Session.send(command, data); }
