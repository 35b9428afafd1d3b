/*
 * Exposes the Microsoft and Google sign-in state to the Settings page and runs sign-in and
 * sign-out through the user-action runner, built with a callback that emits message(). After
 * setApp() attaches the services, each provider's accountChanged starts reload(), which asks both
 * providers for their account e-mail and stores the answers marked as loaded; status texts stay
 * empty until then. Waiting flags are read straight from the providers, with their changes
 * forwarded through changed(). The invokable actions start the awaitable *Now forms and drop the
 * text they return.
 */
#include "features/settings/cloud_accounts_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "data/cloud/cloud_errors.h"
#include "data/cloud/cloud_services.h"

namespace quorlin {

namespace {
constexpr const char* kTag = "CloudAccounts";
// Turns a text-yielding task into a plain one for fireAndForget; the text is not used here.
QCoro::Task<> dropText(QCoro::Task<QString> action) {
    co_await std::move(action);
}
} // namespace

CloudAccountsModel::CloudAccountsModel(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

CloudAccountsModel::~CloudAccountsModel() = default;

void CloudAccountsModel::setApp(AppServices* app) {
    // Attaches once: a second call or a null pointer is ignored, so connections are never made
    // twice.
    if (_app || !app) return;
    _app = app;
    for (OAuthBase* auth : {&app->cloud().microsoft(), &app->cloud().google()}) {
        connect(auth, &OAuthBase::accountChanged, this, [this] { fireAndForget(reload()); });
        connect(auth, &OAuthBase::signInPendingChanged, this, &CloudAccountsModel::changed);
    }
    emit appChanged();
    fireAndForget(reload());
}

OAuthBase* CloudAccountsModel::_auth(const QString& provider) const {
    // Before attaching, or for a name other than "microsoft" or "google", there is no provider and
    // callers do nothing.
    if (!_app) return nullptr;
    if (provider == QLatin1String("microsoft")) return &_app->cloud().microsoft();
    if (provider == QLatin1String("google")) return &_app->cloud().google();
    return nullptr;
}

bool CloudAccountsModel::microsoftWaiting() const {
    return _app && _app->cloud().microsoft().signInPending();
}
bool CloudAccountsModel::googleWaiting() const {
    return _app && _app->cloud().google().signInPending();
}

QString CloudAccountsModel::_status(const Account& account) {
    // Before the first reload the status is empty rather than "Not signed in".
    if (!account.loaded) return {};
    if (!account.email) return QStringLiteral("Not signed in");
    // An account with an empty address still counts as signed in.
    return account.email->isEmpty() ? QStringLiteral("Signed in") : "Signed in as " + *account.email;
}

QCoro::Task<> CloudAccountsModel::reload() {
    // The model may be destroyed while the providers answer; self is checked before any member is
    // touched.
    QPointer<CloudAccountsModel> self(this);
    OAuthBase* microsoft = _auth("microsoft");
    OAuthBase* google = _auth("google");
    if (!microsoft || !google) co_return;
    std::optional<QString> m, g;
    try {
        // Asked in turn: if Microsoft's query throws, Google is never asked and both show signed
        // out; if only Google's throws, Microsoft's answer is kept.
        m = co_await microsoft->currentAccountEmail();
        g = co_await google->currentAccountEmail();
    } catch (const std::exception&) {
        // The key store could not be read; the accounts show as signed out until the next change.
    }
    if (!self) co_return;
    // Marked loaded even after a failure, so the page shows "Not signed in" instead of nothing.
    _microsoft = {m, true};
    _google = {g, true};
    emit changed();
}

void CloudAccountsModel::signIn(const QString& provider) {
    fireAndForget(dropText(signInNow(provider)));
}
void CloudAccountsModel::signOut(const QString& provider) {
    fireAndForget(dropText(signOutNow(provider)));
}

void CloudAccountsModel::cancelSignIn(const QString& provider) {
    if (OAuthBase* auth = _auth(provider)) auth->cancelSignIn();
}

QCoro::Task<QString> CloudAccountsModel::signInNow(QString provider) {
    OAuthBase* auth = _auth(provider);
    if (!auth) co_return QString();
    auto work = [](OAuthBase* auth) -> QCoro::Task<QString> {
        // A CloudAuthException's user text becomes the returned text; other exceptions reach
        // _actions.run, which is given the failure text built below.
        try {
            const StoredToken token = co_await auth->signInInteractively();
            const QString name = auth->settings().displayName;
            co_return token.accountEmail.isEmpty() ? "Signed in to " + name
                                                   : "Signed in to " + name + " as " + token.accountEmail;
        } catch (const CloudAuthException& e) {
            co_return e.userText();
        }
    };
    // The display name is read before the work starts, for the failure text.
    co_return co_await _actions.run("Sign-in to " + auth->settings().displayName + " failed", work(auth));
}

QCoro::Task<QString> CloudAccountsModel::signOutNow(QString provider) {
    OAuthBase* auth = _auth(provider);
    if (!auth) co_return QString();
    auto work = [](OAuthBase* auth) -> QCoro::Task<QString> {
        co_await auth->signOut();
        co_return "Signed out of " + auth->settings().displayName;
    };
    co_return co_await _actions.run("Sign-out of " + auth->settings().displayName + " failed", work(auth));
}

} // namespace quorlin
