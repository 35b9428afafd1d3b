#pragma once

#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

class AppServices;
class AssistantServices;
class LlmSettingsNotifier;

// The Settings screen's local-model section: the address and model fields, the connection test, the
// detection on the local network and the switch that allows it. The result of the last test or detection
// stays in `resultText`; saves show a message.
//
//   LlmSettingsModel { app: App }
class LlmSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("app/app_services.h")
    Q_MOC_INCLUDE("data/llm/llm_settings.h")
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(quorlin::LlmSettingsNotifier* settings READ settings NOTIFY appChanged)
    Q_PROPERTY(bool testing READ testing NOTIFY busyChanged)
    Q_PROPERTY(bool detecting READ detecting NOTIFY busyChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY busyChanged)
public:
    static constexpr auto kTestPrompt = "ping";
    static constexpr auto kTestSystem = "Respond with JSON: {\"ok\": true}. No other keys.";
    static constexpr qint64 kTestTimeoutMs = 15000;

    explicit LlmSettingsModel(QObject* parent = nullptr);
    AppServices* app() const { return _app; }
    void setApp(AppServices* app);
    LlmSettingsNotifier* settings() const;
    bool testing() const { return _testing; }
    bool detecting() const { return _detecting; }
    QString resultText() const { return _result; }

    Q_INVOKABLE void saveServerUrl(const QString& text) { _actions.start("save the server address", saveServerUrlNow(text)); }
    Q_INVOKABLE void saveModel(const QString& text) { _actions.start("save the model", saveModelNow(text)); }
    Q_INVOKABLE void testConnection(const QString& url, const QString& model);
    Q_INVOKABLE void detect();
    Q_INVOKABLE void setDiscoveryEnabled(bool on);

    QCoro::Task<QString> saveServerUrlNow(QString text);
    QCoro::Task<QString> saveModelNow(QString text);
    // Both return the result text (also kept in resultText).
    QCoro::Task<QString> testConnectionNow(QString url, QString model);
    QCoro::Task<QString> detectNow();

signals:
    void appChanged();
    void busyChanged();
    void message(const QString& text);
    // Detection found a server: the field shows its address.
    void serverUrlFound(const QString& url);

private:
    AssistantServices* _assistants() const;
    QPointer<AppServices> _app;
    UserActions _actions;
    bool _testing = false;
    bool _detecting = false;
    QString _result;
};

} // namespace quorlin
