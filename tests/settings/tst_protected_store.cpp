/*
 * Tests KeychainProtectedStore against a scripted in-memory keychain, with a
 * PrivateFileProtectedStore behind it as the fallback. FakeKeychain logs every call and answers
 * from a hash. It fails with its default outcome or with queued outcomes, taking one per call.
 * Setting holdProbe suspends the probe read until released is emitted. Each test builds a fresh
 * store through makeStore, and init gives every test function and data row its own file. The tests
 * cover: the single probe that picks the keychain or the file, later errors being thrown instead
 * of causing a switch, keys left in the file moving into the keychain, calls made before the probe
 * waiting for it, and broken files being renamed aside.
 */
#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/protected_store.h"
#include "support/run_sync.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;
using Outcome = KeychainBackend::Outcome;

namespace {

// A keychain in memory whose answers the test sets: a default outcome for every call, or a failure queued
// for the next calls. Holding the gate keeps the probe waiting until the test releases it.
class FakeKeychain final : public QObject, public KeychainBackend {
    Q_OBJECT
public:
    QHash<QString, QString> values;
    Outcome answer = Outcome::Ok; // anything but Ok makes every call fail this way
    // Queued outcomes are used front first, one per call, and override answer. A queued Ok lets
    // that one call succeed even when answer is a failure.
    QList<Outcome> nextFailures;
    // Holds entries such as "read key" and "write key" in call order, so tests can check which
    // calls reached the keychain.
    QStringList calls;
    bool holdProbe = false;

    // Only the probe key waits on the gate. The failure check comes after the wait, so a queued
    // failure applies to the probe's own answer.
    QCoro::Task<Result> read(const QString& key) override {
        calls << "read " + key;
        if (holdProbe && key == KeychainProtectedStore::kProbeKey)
            co_await qCoro(this, &FakeKeychain::released);
        if (auto failed = _failure()) co_return *failed;
        if (!values.contains(key)) co_return Result{Outcome::NotFound, {}, "not found"};
        co_return Result{Outcome::Ok, values.value(key), {}};
    }
    QCoro::Task<Result> write(const QString& key, const QString& value) override {
        calls << "write " + key;
        if (auto failed = _failure()) co_return *failed;
        values.insert(key, value);
        co_return Result{};
    }
    QCoro::Task<Result> remove(const QString& key) override {
        calls << "remove " + key;
        if (auto failed = _failure()) co_return *failed;
        // Removing an absent key reports NotFound rather than success.
        co_return values.remove(key) ? Result{} : Result{Outcome::NotFound, {}, "not found"};
    }

signals:
    void released();

private:
    // Picks the next outcome. For example, with nextFailures {Ok, Failed} the first call passes,
    // the second fails with "Access denied", and later calls fall back to answer. NoService gets a
    // different message from every other failure.
    std::optional<Result> _failure() {
        Outcome o = answer;
        if (!nextFailures.isEmpty()) o = nextFailures.takeFirst();
        if (o == Outcome::Ok) return std::nullopt;
        return Result{o, {}, o == Outcome::NoService ? "The name is not activatable" : "Access denied"};
    }
};

// Creates the parent folders first, since each test's file sits in its own folder that does not
// exist yet. A failed open ends the helper through QVERIFY.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Returns an empty hash when the file is missing or does not parse to an object. A value that is
// not a string becomes an empty string.
QHash<QString, QString> fileKeys(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QHash<QString, QString> out;
    const QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = obj.begin(); it != obj.end(); ++it) out.insert(it.key(), it->toString());
    return out;
}

// These coroutines take their arguments by value, so the values stay alive across suspension. They
// report through pointers, which lets the test poll the results once the event loop has run them.
QCoro::Task<> readInto(ProtectedStore* store, QString key, std::optional<QString>* out) {
    *out = co_await store->read(key);
}

QCoro::Task<> writeAndMark(ProtectedStore* store, QString key, QString value, bool* done) {
    co_await store->write(key, value);
    *done = true;
}

bool logHas(const QString& text) {
    for (const LogEntry& e : ErrorLog::instance().entries())
        if (e.message.contains(text)) return true;
    return false;
}

} // namespace

class TestProtectedStore : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _file;
    FakeKeychain* _keychain = nullptr;

    // The store takes ownership of the fake. _keychain stays valid only as long as the returned
    // store does.
    std::unique_ptr<KeychainProtectedStore> makeStore() {
        auto keychain = std::make_unique<FakeKeychain>();
        _keychain = keychain.get();
        return std::make_unique<KeychainProtectedStore>(std::move(keychain),
                                                        std::make_unique<PrivateFileProtectedStore>(_file));
    }

private slots:
    // _dir is shared by the whole run, so the test function name and the data tag keep every
    // case's file separate.
    void init() {
        _file = _dir.filePath(QString("private-%1/secrets.json").arg(QTest::currentTestFunction()) +
                              QTest::currentDataTag());
    }

    // A NotFound probe means the service answered. A refused access (Failed) still counts as a
    // working keychain, and only NoService selects the file.
    void probeDecidesOnce_data() {
        QTest::addColumn<Outcome>("probe");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("service answers") << Outcome::NotFound << false;
        QTest::newRow("service refuses access") << Outcome::Failed << false;
        QTest::newRow("no service") << Outcome::NoService << true;
    }
    void probeDecidesOnce() {
        QFETCH(Outcome, probe);
        QFETCH(bool, fallback);
        auto store = makeStore();
        QSignalSpy changed(store.get(), &ProtectedStore::backendChanged);
        // For the NotFound row an Ok is queued. The fake then answers NotFound by itself, because
        // the probe key is not in values.
        _keychain->nextFailures = {probe == Outcome::NotFound ? Outcome::Ok : probe};
        runSync(store->start());
        // A second start neither probes again nor emits backendChanged a second time.
        runSync(store->start());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(store->usingFallback(), fallback);
        QCOMPARE(store->property("usingFallback").toBool(), fallback);
        QCOMPARE(store->backendDescription().contains(_file), fallback);
        QCOMPARE(logHas("No system keychain found; keys and tokens are kept unencrypted in " + _file),
                 fallback);

        runSync(store->write("api_key", "value-123456"));
        QCOMPARE(runSync(store->read("api_key")), std::optional<QString>("value-123456"));
        QCOMPARE(fileKeys(_file).contains("api_key"), fallback);
        QCOMPARE(_keychain->values.contains("api_key"), !fallback);
        // In fallback the keychain saw only the probe read. The later write and read went to the
        // file.
        if (fallback) QCOMPARE(_keychain->calls, QStringList{"read quorlin-keychain-probe"});
        QCOMPARE(changed.size(), 1);
    }

    void transientErrorRaisesAndNeverSwitches_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<Outcome>("failure");
        for (const QString op : {"read", "write", "remove"}) {
            QTest::addRow("%s, access denied", qPrintable(op)) << op << Outcome::Failed;
            QTest::addRow("%s, service gone", qPrintable(op)) << op << Outcome::NoService;
        }
    }
    // The failure is queued after start, so it hits the operation under test and not the probe. A
    // Failed or NoService result after the probe throws ProtectedStoreException.
    void transientErrorRaisesAndNeverSwitches() {
        QFETCH(QString, op);
        QFETCH(Outcome, failure);
        auto store = makeStore();
        _keychain->values.insert("session", "kept-in-keychain");
        runSync(store->start());

        _keychain->nextFailures = {failure};
        if (op == "read") QVERIFY_THROWS_EXCEPTION(ProtectedStoreException, runSync(store->read("session")));
        if (op == "write")
            QVERIFY_THROWS_EXCEPTION(ProtectedStoreException,
                                     runSync(store->write("session", "newer-value")));
        if (op == "remove")
            QVERIFY_THROWS_EXCEPTION(ProtectedStoreException, runSync(store->remove("session")));

        // The keychain is still the store: nothing went to the file, and the keychain's value still reads.
        QVERIFY(!store->usingFallback());
        // The file is never created, so no failed call fell through to the fallback.
        QVERIFY(!QFile::exists(_file));
        QCOMPARE(runSync(store->read("session")), std::optional<QString>("kept-in-keychain"));
        runSync(store->write("token", "written-after-error"));
        QCOMPARE(_keychain->values.value("token"), QString("written-after-error"));
        QVERIFY(!QFile::exists(_file));
    }

    void keysLeftInTheFileMoveIntoTheKeychain() {
        // A run without a keychain wrote a newer session to the file; the keychain still has the old one.
        writeFile(_file, "{\"session\":\"newer-from-file\",\"other\":\"only-in-file\"}");
        auto store = makeStore();
        _keychain->values = {{"session", "older-in-keychain"}, {"keychain_only", "value-kc-only"}};
        // The move of one key fails at start: it is still read from the file, then moved on that read.
        _keychain->nextFailures = {Outcome::Ok, Outcome::Failed};
        runSync(store->start());
        QVERIFY(!store->usingFallback());
        // The second keychain call during start failed, so one of the two file keys could not be
        // moved and stays in the file.
        QCOMPARE(fileKeys(_file).size(), 1);

        // While the file still holds a key, its value wins over the keychain's older copy, and
        // that read moves it into the keychain. After the reads the file is empty.
        QCOMPARE(runSync(store->read("session")), std::optional<QString>("newer-from-file"));
        QCOMPARE(runSync(store->read("other")), std::optional<QString>("only-in-file"));
        QCOMPARE(runSync(store->read("keychain_only")), std::optional<QString>("value-kc-only"));
        QCOMPARE(_keychain->values.value("session"), QString("newer-from-file"));
        QCOMPARE(_keychain->values.value("other"), QString("only-in-file"));
        QVERIFY(fileKeys(_file).isEmpty());

        // Removing a key removes every copy: it never comes back from the other store.
        runSync(store->remove("session"));
        QCOMPARE(runSync(store->read("session")), std::optional<QString>());
        QVERIFY(!_keychain->values.contains("session") && !fileKeys(_file).contains("session"));
    }

    // start is never called here. The first read or write starts the probe itself, and the other
    // call waits on the same probe.
    void callsBeforeTheProbeEndsWaitForIt() {
        auto store = makeStore();
        _keychain->holdProbe = true;
        _keychain->values.insert("a", "value-aaaaaa");
        std::optional<QString> readA;
        bool wrote = false;
        auto first = readInto(store.get(), "a", &readA);
        auto second = writeAndMark(store.get(), "b", "value-bbbbbb", &wrote);
        // Both calls are suspended, and the only keychain call so far is the probe, which is held
        // at the gate.
        QVERIFY(!store->decided());
        QCOMPARE(_keychain->calls, QStringList{"read quorlin-keychain-probe"});
        emit _keychain->released();
        // QTRY_VERIFY runs the event loop until both coroutines finish once the gate is released.
        // The count below shows the probe still ran only once.
        QTRY_VERIFY(wrote && readA.has_value());
        QCOMPARE(*readA, QString("value-aaaaaa"));
        QCOMPARE(_keychain->calls.count("read quorlin-keychain-probe"), 1);
        QCOMPARE(_keychain->values.value("b"), QString("value-bbbbbb"));
    }

    // The rows cover: truncated JSON, an array at top level, a value that is an object instead of
    // text, and non-JSON bytes. The last row is given an explicit length so that all of its bytes
    // are written.
    void corruptKeyFileIsMovedAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut short") << QByteArray("{\"openai_api_key\":\"sk-abcdef");
        QTest::newRow("not an object") << QByteArray("[\"sk-abcdef\"]");
        QTest::newRow("value not text") << QByteArray("{\"openai_api_key\":{\"v\":\"sk-abcdef\"}}");
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage", 9);
    }
    // Reading from a broken file gives an absent value. The file is renamed to the path plus
    // ".corrupt-" and the clock's stamp, and both paths are logged. A later write starts a new
    // file that holds only the new key.
    void corruptKeyFileIsMovedAside() {
        QFETCH(QByteArray, content);
        writeFile(_file, content);
        ManualTime time(QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6)));
        PrivateFileProtectedStore store(_file, &time);
        QCOMPARE(runSync(store.read("openai_api_key")), std::optional<QString>());
        const QString aside = _file + ".corrupt-20260203-040506";
        QFile moved(aside);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        QVERIFY(logHas(_file) && logHas(aside));

        runSync(store.write("deepgram_api_key", "dg-value-123"));
        QCOMPARE(fileKeys(_file), (QHash<QString, QString>{{"deepgram_api_key", "dg-value-123"}}));

        // A second broken file in the same second keeps the first copy.
        writeFile(_file, "{");
        QCOMPARE(runSync(store.read("deepgram_api_key")), std::optional<QString>());
        QVERIFY(QFile::exists(aside + "-2"));
        // seek(0) is needed because the earlier readAll left moved at the end of the file.
        QVERIFY(moved.seek(0));
        QCOMPARE(moved.readAll(), content);
    }
};

QTEST_GUILESS_MAIN(TestProtectedStore)
#include "tst_protected_store.moc"
