/*
 * Turns exceptions into text, and runs unawaited coroutines inside a wrapper that records whatever
 * escapes them.
 */
#include "core/async.h"

#include "data/diagnostics/error_log.h"

#include <stdexcept>

namespace quorlin {

QString describeException(const std::exception_ptr& error) {
    try {
        // A null pointer skips the rethrow and gives an empty string. A std::exception gives its
        // what() text, a thrown QString gives itself, and anything else gives a fixed text.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

namespace {
QCoro::Task<> guarded(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        const QString text = describeException(std::current_exception());
        ErrorLog::instance().error("UncaughtAsync", text, text);
    }
}
} // namespace

void fireAndForget(QCoro::Task<> task) { guarded(std::move(task)); }

} // namespace quorlin
