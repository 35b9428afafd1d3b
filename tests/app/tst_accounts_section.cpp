/*
 * Drives the Settings page's cloud accounts on the real root window through a sign-in and sign-out
 * and through a sign-in cancelled while waiting. It checks the status and action texts, the
 * messages from the cloudAccounts object and the token in the protected store. initTestCase points
 * every provider URL and both client ids at a loopback identity provider through the environment
 * list. It also makes the test the http URL handler, so each browser hop in a sign-in goes to
 * PlayingBrowser. Screenshots are saved after the section is scrolled into view.
 */
#include "../cloud/cloud_test_rig.h"
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "core/theme_mode.h"
#include "data/cloud/cloud_services.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "fakes/oauth_provider_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDesktopServices>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using namespace quorlin::test;

// The Settings page's cloud accounts on the real root window; the system browser is played by the test
// (QDesktopServices hands http links to it) against a loopback identity provider.
class TestAccountsSection : public QObject {
    Q_OBJECT
    OAuthProviderServer _idp;
    // Answers the identity provider's pages; its mode decides whether sign-in completes or is held
    // waiting.
    PlayingBrowser _browser;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Every message the accounts object emitted, kept for the whole run, so later checks use
    // contains.
    QStringList _messages;

    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    QQuickItem* item(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QString text(const QString& name) {
        // A missing or hidden item reads as an empty string.
        return item(name) ? item(name)->property("text").toString() : QString();
    }
    // The button is activated by focusing it and sending Space, so no screen position is involved.
    void press(const QString& name) {
        QQuickItem* button = item(name);
        QVERIFY(button);
        button->forceActiveFocus();
        QTest::keyClick(_window, Qt::Key_Space);
    }
    void showSection() {
        QQuickItem* flick = item("settingsFlick");
        QQuickItem* section = item("accountsSection");
        QVERIFY(flick && section);
        QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
        // Scrolls the section's top to 40 pixels below the top of the view, clamped at 0. A
        // section at y=900 in the content gives contentY 860, and one at y=20 gives 0.
        flick->setProperty("contentY", std::max(0.0, section->mapToItem(content, QPointF(0, 0)).y() - 40));
    }
    void save(const QString& name) {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
        // Waits for a fresh frame first, so the saved image shows the latest theme, width and
        // scroll.
        QVERIFY(_window->grabWindow().save(screenshotDir() + "/" + name + ".png"));
    }

public slots:
    // Must be a slot, because setUrlHandler calls it by name for each http URL the app opens.
    void openUrl(const QUrl& url) { _browser.open(url); }
    void onMessage(const QString& text) { _messages << text; }

private slots:
    void initTestCase() {
        isolateHome();
        QVERIFY(_idp.listen());
        QDesktopServices::setUrlHandler("http", this, "openUrl");
        QStringList env;
        // All Microsoft and Google endpoints point at the one loopback server, and both client ids
        // are its id.
        for (const char* key : {"MICROSOFT_LOGIN_URL", "GRAPH_BASE_URL", "GOOGLE_ACCOUNTS_URL",
                                "GOOGLE_OAUTH_URL", "GOOGLE_APIS_URL"})
            env << QString("QUORLIN_%1=%2").arg(key, _idp.baseUrl());
        env << "QUORLIN_MICROSOFT_CLIENT_ID=" + _idp.clientId << "QUORLIN_GOOGLE_CLIENT_ID=" + _idp.clientId;
        ServiceOverrides overrides;
        // In-memory stores keep preferences and tokens out of the real home and settings.
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        _services = std::make_unique<AppServices>(AppConfig::load("/nonexistent", env), std::move(overrides));
        _services->theme()->setForced("light");
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _services->router()->push("/settings", {});
        QTRY_VERIFY(item("accountsSection"));
        QObject* accounts = item("accountsSection")->findChild<QObject*>("cloudAccounts");
        QVERIFY(accounts);
        // String-based connect, since the accounts object is found at runtime only as a QObject.
        connect(accounts, SIGNAL(message(QString)), this, SLOT(onMessage(QString)));
    }
    // Each test fails on any warning that mentions the app's own QML files.
    void init() { QTest::failOnWarning(QRegularExpression("qrc:/Quorlin/")); }

    void signInAndOut() {
        QTRY_COMPARE(text("microsoftStatus"), QString("Not signed in"));
        QCOMPARE(text("googleStatus"), QString("Not signed in"));
        QCOMPARE(text("microsoftAction"), QString("Sign in"));
        showSection();
        save("settings-accounts-signed-out-1280-light");

        press("microsoftAction");
        QTRY_COMPARE(text("microsoftStatus"), QString("Signed in as ada@example.test"));
        QCOMPARE(text("microsoftAction"), QString("Sign out"));
        QTRY_VERIFY(_messages.contains("Signed in to Microsoft as ada@example.test"));
        // A completed sign-in must leave a token under "cloud_token:microsoft"; after sign-out it
        // must be gone.
        QVERIFY(runSync(_services->protectedStore().read("cloud_token:microsoft")));
        // Screenshots of the signed-in state, in two themes at two widths, four in all; light at
        // 1280 is restored afterwards.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                showSection();
                save(QString("settings-accounts-%1-%2").arg(width).arg(theme));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);

        press("microsoftAction");
        QTRY_COMPARE(text("microsoftStatus"), QString("Not signed in"));
        QVERIFY(_messages.contains("Signed out of Microsoft"));
        QVERIFY(!runSync(_services->protectedStore().read("cloud_token:microsoft")));
    }

    // While the browser has not come back the row says so and offers Cancel.
    void waitingSignInCanBeCancelled() {
        // With hold, the browser does not return to the app, so the row stays in its waiting state
        // until Cancel is pressed.
        _browser.mode = PlayingBrowser::Mode::hold;
        press("googleAction");
        QTRY_VERIFY(text("googleStatus").startsWith("Waiting for the browser"));
        QCOMPARE(text("googleAction"), QString("Cancel"));
        showSection();
        save("settings-accounts-waiting-1280-light");
        press("googleAction");
        QTRY_COMPARE(text("googleStatus"), QString("Not signed in"));
        QTRY_VERIFY(_messages.contains("Sign-in cancelled or failed: sign-in was cancelled"));
        // Restores the mode that lets sign-ins complete.
        _browser.mode = PlayingBrowser::Mode::follow;
    }
};

QTEST_MAIN(TestAccountsSection)
#include "tst_accounts_section.moc"
