#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace quorlin {

// What a failed action does besides logging: the text to show instead of the error's own message, and how
// to undo what the screen did ahead of the result (a row hidden at once comes back).
struct ActionFailure {
    QString message;
    std::function<void()> undo;
};

// The one way a view model runs an action the user started. The action returns the text to show ("" for
// nothing). A failure is recorded in the error log under the view model's component tag, undone, and
// turned into the text to show. Text reaches the screen through `show` (the view model's message signal,
// which the page hands to the snackbar), and only while the view model is alive.
class UserActions {
public:
    UserActions(QObject* owner, QString tag, std::function<void(const QString&)> show);

    // Awaitable form, for tests and for actions that chain: returns the text shown; never throws.
    QCoro::Task<QString> run(QString what, QCoro::Task<QString> action, ActionFailure failure = {}) const;
    // Started from QML: runs detached.
    void start(QString what, QCoro::Task<QString> action, ActionFailure failure = {}) const;

private:
    QPointer<QObject> _owner;
    QString _tag;
    std::function<void(const QString&)> _show;
};

} // namespace quorlin
