#pragma once

#include "data/claude/claude_client.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

namespace quorlin {

class ClaudeSettingsNotifier;

// The conversation, oldest first. Roles: role ("user"/"assistant"), content, fromUser.
class ClaudeMessagesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the chat controller")
public:
    enum Role { RoleRole = Qt::UserRole + 1, ContentRole, FromUserRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ClaudeMessage>& messages() const { return _messages; }
    void append(const ClaudeMessage& message);
    void clear();

private:
    QList<ClaudeMessage> _messages;
};

// "Ask Claude": one conversation that lives as long as the application (never stored). One request at a
// time; a failure shows its message under the conversation and keeps the user's message, which retry()
// sends again. The key is read from the protected store for every request.
class ClaudeChatController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the service registry")
    Q_MOC_INCLUDE("data/claude/claude_settings.h")
    Q_PROPERTY(quorlin::ClaudeMessagesModel* messages READ messages CONSTANT)
    Q_PROPERTY(quorlin::ClaudeSettingsNotifier* settings READ settings CONSTANT)
    Q_PROPERTY(bool sending READ sending NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool hasMessages READ hasMessages NOTIFY stateChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY stateChanged)
    Q_PROPERTY(bool savingKey READ savingKey NOTIFY stateChanged)
public:
    ClaudeChatController(ClaudeClient& client, ClaudeSettingsNotifier& settings, QObject* parent = nullptr);

    ClaudeMessagesModel* messages() { return &_messages; }
    ClaudeSettingsNotifier* settings() const { return &_settings; }
    bool sending() const { return _sending; }
    QString error() const { return _error; }
    bool hasMessages() const { return _messages.rowCount() > 0; }
    // After a failure, while the last message is the user's unanswered one.
    bool canRetry() const;
    bool savingKey() const { return _savingKey; }

    Q_INVOKABLE void send(const QString& text);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void saveKey(const QString& text);

    // Awaitable forms (never throw).
    QCoro::Task<> sendNow(QString text);
    QCoro::Task<> retryNow();
    QCoro::Task<> saveKeyNow(QString text);

signals:
    void stateChanged();
    // A reply arrived or a message was added: the list scrolls to its end.
    void conversationGrew();

private:
    QCoro::Task<> _request();

    ClaudeClient& _client;
    ClaudeSettingsNotifier& _settings;
    ClaudeMessagesModel _messages;
    bool _sending = false;
    bool _savingKey = false;
    QString _error;
    int _generation = 0; // a reply to a cleared conversation is dropped
};

} // namespace quorlin
