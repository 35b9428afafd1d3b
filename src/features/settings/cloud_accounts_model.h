#pragma once

#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

class AppServices;
class OAuthBase;

// The Settings page's cloud accounts: who is signed in to Microsoft (OneNote) and Google (Google Docs), sign
// in through the browser, cancel a sign-in still waiting for it, sign out. Provider names in the actions are
// "microsoft" and "google". The page attaches it once with `app: App`.
class CloudAccountsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString microsoftStatus READ microsoftStatus NOTIFY changed)
    Q_PROPERTY(QString googleStatus READ googleStatus NOTIFY changed)
    Q_PROPERTY(bool microsoftSignedIn READ microsoftSignedIn NOTIFY changed)
    Q_PROPERTY(bool googleSignedIn READ googleSignedIn NOTIFY changed)
    Q_PROPERTY(bool microsoftWaiting READ microsoftWaiting NOTIFY changed)
    Q_PROPERTY(bool googleWaiting READ googleWaiting NOTIFY changed)
public:
    explicit CloudAccountsModel(QObject* parent = nullptr);
    ~CloudAccountsModel() override;

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once

    QString microsoftStatus() const { return _status(_microsoft); }
    QString googleStatus() const { return _status(_google); }
    bool microsoftSignedIn() const { return _microsoft.email.has_value(); }
    bool googleSignedIn() const { return _google.email.has_value(); }
    bool microsoftWaiting() const;
    bool googleWaiting() const;

    Q_INVOKABLE void signIn(const QString& provider);
    Q_INVOKABLE void signOut(const QString& provider);
    Q_INVOKABLE void cancelSignIn(const QString& provider);

    // Awaitable forms (tests): the text shown.
    QCoro::Task<QString> signInNow(QString provider);
    QCoro::Task<QString> signOutNow(QString provider);
    QCoro::Task<> reload();

signals:
    void appChanged();
    void changed();
    void message(const QString& text);

private:
    struct Account {
        std::optional<QString> email; // nothing: signed out
        bool loaded = false;
    };
    OAuthBase* _auth(const QString& provider) const;
    static QString _status(const Account& account);

    QPointer<AppServices> _app;
    Account _microsoft;
    Account _google;
    UserActions _actions;
};

} // namespace quorlin
