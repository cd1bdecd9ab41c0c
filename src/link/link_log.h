#pragma once
// Every frame sent to and received from the unit, as hex with its time, in the logging
// category "bh35q.link" (off by default; QT_LOGGING_RULES="bh35q.link.debug=true").
#include "core/unit/unit_session.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)

void TraceToLog(TraceDirection direction, std::span<const std::uint8_t> frame,
                std::chrono::steady_clock::time_point at);
