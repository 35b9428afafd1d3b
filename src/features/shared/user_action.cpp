/*
 * Runs a user-started action coroutine and turns its outcome into text to show. run hands copies
 * of the owner pointer, tag and show callback to a free coroutine, so the action can outlive the
 * view model. start wraps run in a detached task for QML callers.
 */
#include "features/shared/user_action.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"

namespace quorlin {

namespace {

// Copies everything it needs: the view model may be gone when the action finishes.
QCoro::Task<QString> runAction(QPointer<QObject> owner, QString tag, std::function<void(const QString&)> show,
                               QString what, QCoro::Task<QString> action, ActionFailure failure) {
    QString text;
    try {
        text = co_await std::move(action);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        QString reason;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what()); // our exceptions carry a user-facing message
        } catch (...) {
            reason = describeException(error);
        }
        ErrorLog::instance().warn(tag, what, describeException(error));
        // undo and show run only while the owner is alive. The log entry is written either way.
        if (owner && failure.undo) failure.undo();
        text = failure.message.isEmpty() ? reason : failure.message;
    }
    // Empty text shows nothing, which is what a successful action returning "" relies on.
    if (owner && !text.isEmpty()) show(text);
    co_return text;
}

} // namespace

UserActions::UserActions(QObject* owner, QString tag, std::function<void(const QString&)> show)
    : _owner(owner), _tag(std::move(tag)), _show(std::move(show)) {}

QCoro::Task<QString> UserActions::run(QString what, QCoro::Task<QString> action,
                                      ActionFailure failure) const {
    return runAction(_owner, _tag, _show, std::move(what), std::move(action), std::move(failure));
}

void UserActions::start(QString what, QCoro::Task<QString> action, ActionFailure failure) const {
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> {
        co_await std::move(task);
    }(run(std::move(what), std::move(action), std::move(failure))));
}

} // namespace quorlin
