#pragma once

#include "data/diagnostics/format_log.h"

#include <functional>

namespace quorlin {

// Where the recording session's editor and units write their trace lines. The app writes to the
// process-wide format log; tests capture the lines, and the fuzzer drops them.
using SessionTrace = std::function<void(const QString& category, const QString& event, const TraceFields& fields)>;

inline SessionTrace formatLogTrace() {
    return [](const QString& category, const QString& event, const TraceFields& fields) {
        FormatLog::instance().log(category, event, fields);
    };
}

} // namespace quorlin
