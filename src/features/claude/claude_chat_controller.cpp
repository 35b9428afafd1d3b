/*
 * Holds one chat conversation as a QML list model and sends it to the client one request at a
 * time. A sent text is appended as a user message, then _request reads the key, sends the whole
 * message list and either appends the assistant reply or stores the failure text for retry(). A
 * generation counter, bumped by clear(), makes a request that is still running discard its result.
 * The void methods start the awaitable forms through fireAndForget.
 */
#include "features/claude/claude_chat_controller.h"

#include "core/async.h"
#include "data/claude/claude_settings.h"
#include "data/diagnostics/error_log.h"

#include <QPointer>

namespace quorlin {

int ClaudeMessagesModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : int(_messages.size());
}

QVariant ClaudeMessagesModel::data(const QModelIndex& index, int role) const {
    // Out-of-range rows and child indexes yield an empty QVariant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ClaudeMessage& m = _messages.at(index.row());
    switch (role) {
    case RoleRole: return m.role;
    case ContentRole:
    case Qt::DisplayRole: return m.content;
    case FromUserRole: return m.role == QLatin1String("user");
    default: return {};
    }
}

QHash<int, QByteArray> ClaudeMessagesModel::roleNames() const {
    return {{RoleRole, "role"}, {ContentRole, "content"}, {FromUserRole, "fromUser"}};
}

void ClaudeMessagesModel::append(const ClaudeMessage& message) {
    const int row = int(_messages.size());
    // The insertion is announced before the append, so views receive the new last row.
    beginInsertRows({}, row, row);
    _messages.append(message);
    endInsertRows();
}

void ClaudeMessagesModel::clear() {
    // An already empty list skips the reset, so views are not reset for nothing.
    if (_messages.isEmpty()) return;
    beginResetModel();
    _messages.clear();
    endResetModel();
}

ClaudeChatController::ClaudeChatController(ClaudeClient& client, ClaudeSettingsNotifier& settings, QObject* parent)
    : QObject(parent), _client(client), _settings(settings) {}

bool ClaudeChatController::canRetry() const {
    // True only when the last failed request left the user's message unanswered, e.g. error set
    // and messages [user].
    return !_sending && !_error.isEmpty() && !_messages.messages().isEmpty() &&
           _messages.messages().last().role == QLatin1String("user");
}

void ClaudeChatController::send(const QString& text) {
    fireAndForget(sendNow(text));
}
void ClaudeChatController::retry() {
    fireAndForget(retryNow());
}
void ClaudeChatController::saveKey(const QString& text) {
    fireAndForget(saveKeyNow(text));
}

void ClaudeChatController::clear() {
    // Bumping the generation makes a running _request drop its reply, and clearing _sending allows
    // a new send before that request ends.
    ++_generation;
    _messages.clear();
    _sending = false;
    _error.clear();
    emit stateChanged();
}

QCoro::Task<> ClaudeChatController::sendNow(QString text) {
    text = text.trimmed();
    // Blank text and sends during a running request are ignored.
    if (text.isEmpty() || _sending) co_return;
    _messages.append({QStringLiteral("user"), text});
    emit conversationGrew();
    co_await _request();
}

QCoro::Task<> ClaudeChatController::retryNow() {
    if (!canRetry()) co_return;
    co_await _request();
}

QCoro::Task<> ClaudeChatController::_request() {
    _sending = true;
    _error.clear();
    emit stateChanged();
    // Captured before the awaits and compared after them to detect a clear() in between.
    const int generation = _generation;
    QPointer<ClaudeChatController> alive(this);
    QString reply, failure;
    try {
        const QString key = co_await _settings.readKey();
        // The full list is sent, including the user message just appended.
        reply = co_await _client.send(key, _messages.messages());
    } catch (const ClaudeException& e) {
        failure = e.message();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!alive || generation != _generation) co_return;
    if (failure.isEmpty()) {
        _messages.append({QStringLiteral("assistant"), reply});
        emit conversationGrew();
    } else {
        _error = failure;
    }
    _sending = false;
    emit stateChanged();
}

QCoro::Task<> ClaudeChatController::saveKeyNow(QString text) {
    if (_savingKey) co_return;
    _savingKey = true;
    emit stateChanged();
    QPointer<ClaudeChatController> alive(this);
    try {
        co_await _settings.setKey(text);
    } catch (...) {
        ErrorLog::instance().warn(QStringLiteral("ClaudeChat"), QStringLiteral("Could not store the Anthropic key"),
                                  describeException(std::current_exception()));
        // The coroutine may resume after the controller was deleted, so members are touched only
        // while alive.
        if (alive) _error = QStringLiteral("Could not store the key: ") + describeException(std::current_exception());
    }
    if (!alive) co_return;
    _savingKey = false;
    emit stateChanged();
}

} // namespace quorlin
