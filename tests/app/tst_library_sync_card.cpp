/*
 * Drives the settings screen's library-sync card through a real root window against a local sync
 * backend on a private Postgres, typing credentials as key clicks and checking that a change made
 * before sign-in reaches the server. initTestCase builds all shared state once. Manual time is
 * both clock and scheduler, the backend gets one user, the app services point at it, and the
 * window opens on the settings route. The single test slot relies on that setup and walks through
 * signed-out, wrong password, signed-in and signed-out again, in that order, saving screenshots
 * along the way. cleanupTestCase tears down the engine, then the services, then the backend.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "app/startup.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "core/theme_mode.h"
#include "data/backend/backend_client.h"
#include "data/database/app_database.h"
#include "data/database/upload_queue.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/sync/sync_engine.h"
#include "fakes/sync_backend.h"
#include "support/private_postgres.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Imports the app's statically linked QML module so the root window can resolve its types.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using namespace quorlin::test;

// The Settings screen's library-sync card on the real root window, signing in to the loopback backend with
// the keyboard and uploading the library's changes.
class TestLibrarySyncCard : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Given to the services as both clock and scheduler.
    ManualTime _time{QDateTime::fromSecsSinceEpoch(1900000000)};
    PrivatePostgres _postgres;
    std::unique_ptr<SyncBackend> _backend;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;

    // Walks the whole item tree depth-first and gathers every match, hidden ones included;
    // visibleItem then takes the first visible one or returns null, so the same helper both finds
    // items and proves they are gone.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    QQuickItem* visibleItem(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // Gives an empty string while the item is hidden, so QTRY_COMPARE on it keeps polling until
    // the item shows.
    QString text(const QString& name) {
        QQuickItem* item = visibleItem(name);
        return item ? item->property("text").toString() : QString();
    }
    // Aims to put the item a third of the way down the flickable, clamped to the scrollable range:
    // with content 2000 high, a view 800 high and the item at 1900, the target 1633 is clamped to
    // 1200.
    void scrollTo(QQuickItem* item) {
        QQuickItem* flick = visibleItem("settingsFlick");
        QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal most = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
        flick->setProperty("contentY", std::clamp(y - flick->height() / 3, 0.0, most));
    }
    // Waits for a fresh frame swap first, so the grab shows the latest theme, size or scroll
    // change rather than the previous frame.
    void save(const QString& name) {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/" + name + ".png"));
    }
    SyncEngine* sync() { return _services->syncEngine(); }
    // Each character is sent as its Latin-1 key, which the focused field receives.
    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(_window, c.toLatin1());
    }

private slots:
    void initTestCase() {
        isolateHome();
        _postgres.start();
        // The backend reads manual time, so the server and the app share one clock.
        _backend = std::make_unique<SyncBackend>(_postgres.connectionString(), &_time);
        QVERIFY(_backend->listen());
        _backend->addUser("ada@example.com", "correct-horse");
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        overrides.clock = &_time;
        overrides.scheduler = &_time;
        // The settings file path does not exist; the documents folder, backend URL and public key
        // come from the listed entries.
        _services = std::make_unique<AppServices>(
            AppConfig::load("/nonexistent", {"QUORLIN_DOCUMENTS_DIR=" + _documents.path(),
                                             "QUORLIN_SUPABASE_URL=" + _backend->baseUrl(),
                                             "QUORLIN_SUPABASE_ANON_KEY=" + _backend->publicKey(),
                                             "QUORLIN_POWERSYNC_URL=http://127.0.0.1:9"}),
            std::move(overrides));
        _services->theme()->setForced("light");
        // The backend is started and awaited before the window loads, so the card first appears
        // with a ready backend.
        startBackend(_services->backend());
        QVERIFY(runSync(_services->backend().whenReady()));
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _services->router()->push("/settings");
        QTRY_VERIFY(visibleItem("librarySyncSection"));
    }

    // Any warning raised from the app's QML resources fails the running test.
    void init() { QTest::failOnWarning(QRegularExpression("qrc:/Quorlin/")); }

    void signInUploadAndSignOut() {
        scrollTo(visibleItem("librarySyncSection"));
        QVERIFY(visibleItem("syncEmail") && visibleItem("syncPassword"));
        // Sign-in stays disabled while both fields are empty.
        QVERIFY(!visibleItem("syncSignIn")->isEnabled());
        save("settings-sync-signed-out-1280x800-light");

        // A wrong password: the server's own message, the form stays.
        visibleItem("syncEmail")->forceActiveFocus();
        // Spaces around the address; the account line later shows it without them.
        type("  ada@example.com ");
        QTest::keyClick(_window, Qt::Key_Tab);
        type("wrong");
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(text("syncError"), QString("Invalid login credentials"));
        save("settings-sync-error-1280x800-light");

        // A library change made before signing in is uploaded once signed in.
        _services->database().syncDatabase().execute(
            "insert into projects (id, name, created_at) values ('0b6f1c0e-6c1a-4b1e-9a57-3f4c1a2b3c4d', 'Work', 1)");
        // Typing appends to the field, so the wrong password is cleared before the right one is
        // typed.
        visibleItem("syncPassword")->setProperty("text", QString());
        visibleItem("syncPassword")->forceActiveFocus();
        type("correct-horse");
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(text("syncAccount"), QString("Signed in as ada@example.com"));
        QTRY_COMPARE(text("syncPending"), QString("Every change on this device is uploaded."));
        QCOMPARE(text("syncStatus"), QString("Connected"));
        // Counting rows on the server proves the project inserted before sign-in was uploaded.
        QTRY_COMPARE(_backend->query("select count(*) from public.projects where name = 'Work'").value()->toInt(), 1);
        // Four screenshots: each theme at a wide and a narrow width.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                scrollTo(visibleItem("librarySyncSection"));
                save(QString("settings-sync-signed-in-%1x800-%2").arg(width).arg(theme));
            }
        _services->theme()->setForced("light");

        // Clicks 10 pixels inside the sign-out button's top-left corner.
        QTest::mouseClick(_window, Qt::LeftButton, {},
                          visibleItem("syncSignOut")->mapToScene(QPointF(10, 10)).toPoint());
        QTRY_VERIFY(visibleItem("syncSignIn"));
        QVERIFY(sync()->accountEmail().isEmpty());
        // Nothing local went with the session.
        QCOMPARE(_services->database().syncDatabase().getAll("select id from projects where name = 'Work'").size(), 1);
    }

    // The engine goes first so no QML still refers to the services, and the services go before the
    // backend they talk to.
    void cleanupTestCase() {
        _engine.reset();
        _services.reset();
        _backend.reset();
    }
};

QTEST_MAIN(TestLibrarySyncCard)
#include "tst_library_sync_card.moc"
