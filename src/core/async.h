#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>

namespace quorlin {

// The text of an exception in flight, for logs and messages.
QString describeException(const std::exception_ptr& error);

// Starts a coroutine that nobody awaits. An error escaping it is recorded as "UncaughtAsync" (QCoro would
// otherwise drop it silently) and the program carries on.
void fireAndForget(QCoro::Task<> task);

} // namespace quorlin
