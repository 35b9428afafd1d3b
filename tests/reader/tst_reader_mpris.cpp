// The reader as a desktop media player on a private D-Bus session bus the test starts and stops: media keys
// (PlayPause, Next) drive it, and its PlaybackStatus and Metadata say what it reads.

#include "core/scheduler.h"
#include "fakes/fake_reader_source.h"
#include "fakes/fake_speech_engine.h"
#include "fakes/private_bus.h"
#include "features/reader/reader_controller.h"
#include "features/reader/reader_mpris.h"

#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusArgument>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Starts a private dbus-daemon and exposes one ReaderController through ReaderMpris on its own
// connection, then drives it from a second connection as a desktop would. The controller runs over
// a fake voice and a fake two-item queue. property and metadata read the player's properties
// through the standard Properties.Get call, and call invokes a Player method and requires a normal
// reply. The slots share one reader and run in declaration order, so each starts where the
// previous one left off: the media-key slot ends with Stop, and the last slot restores the voice.
const QString kPlayer = "org.mpris.MediaPlayer2.Player";
}

// Collects the player's PropertiesChanged announcements.
class ChangeListener : public QObject {
    Q_OBJECT
public:
    // Only Player-interface change maps, in arrival order; announcements on other interfaces are
    // dropped.
    QList<QVariantMap> changes;
public slots:
    void onChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == kPlayer) changes << changed;
    }
};

class TestReaderMpris : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivateBus> _bus;
    ManualTime _time;
    std::unique_ptr<FakeSpeechEngine> _engine;
    std::unique_ptr<FakeReaderSource> _source;
    std::unique_ptr<ReaderController> _reader;
    std::unique_ptr<ReaderMpris> _mpris;
    // Starts unnamed and unconnected; initTestCase replaces it with the client connection.
    QDBusConnection _client{QString()};

    // Reads one property through Properties.Get and unwraps the QDBusVariant. An error reply gives
    // an invalid QVariant, so the caller's comparison fails instead of reading missing arguments.
    QVariant property(const QString& interface, const QString& name) {
        QDBusMessage call = QDBusMessage::createMethodCall(ReaderMpris::kService, ReaderMpris::kPath,
                                                           "org.freedesktop.DBus.Properties", "Get");
        call << interface << name;
        // The player answers from this same thread, so the blocking call must keep processing
        // events while it waits.
        QDBusMessage reply = _client.call(call, QDBus::BlockWithGui, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) return {};
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    QVariantMap metadata() {
        const QVariant v = property(kPlayer, "Metadata");
        QVariantMap out;
        // Metadata comes back as a D-Bus dictionary still in marshalled form, so it is read out
        // with the streaming operator.
        v.value<QDBusArgument>() >> out;
        return out;
    }
    void call(const QString& method) {
        QDBusMessage m = QDBusMessage::createMethodCall(ReaderMpris::kService, ReaderMpris::kPath, kPlayer, method);
        const QDBusMessage reply = _client.call(m, QDBus::BlockWithGui, 10000);
        // A failure here returns only from this helper, not from the slot.
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }

private slots:
    void initTestCase() {
        _bus = std::make_unique<PrivateBus>();
        QVERIFY2(!_bus->address.isEmpty(), "dbus-daemon did not start");
        _engine = std::make_unique<FakeSpeechEngine>(_time);
        _source = std::make_unique<FakeReaderSource>();
        _source->items = {queueItem("rec-1", "First text.", "Morning notes"), queueItem("rec-2", "Second text.", "Call with Ana")};
        ReaderController::Deps deps;
        deps.engine = _engine.get();
        deps.source = _source.get();
        deps.scheduler = &_time;
        _reader = std::make_unique<ReaderController>(std::move(deps));
        // The player gets its own connection and the client another, so calls travel through the
        // daemon as between processes.
        _mpris = std::make_unique<ReaderMpris>(*_reader, _bus->connect("service"));
        QVERIFY(_mpris->registered());
        _client = _bus->connect("client");
        QVERIFY(_client.interface()->isServiceRegistered(ReaderMpris::kService));
    }
    void cleanupTestCase() {
        // The player is dropped before the reader it was built over, and both before the bus they
        // use.
        _mpris.reset();
        _reader.reset();
        _bus.reset();
    }

    void identifiesItself() {
        QCOMPARE(property("org.mpris.MediaPlayer2", "Identity").toString(), QString("Quorlin"));
        QCOMPARE(property(kPlayer, "PlaybackStatus").toString(), QString("Stopped"));
        QCOMPARE(metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
                 QString("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    }

    // PlayPause from stopped plays the listening list; Next moves on; PlayPause pauses; each change is
    // announced.
    void mediaKeysDriveTheReader() {
        ChangeListener listener;
        QVERIFY(_client.connect(ReaderMpris::kService, ReaderMpris::kPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged", &listener, SLOT(onChanged(QString, QVariantMap, QStringList))));
        call("PlayPause");
        QTRY_COMPARE(_reader->statusName(), QString("playing"));
        QCOMPARE(property(kPlayer, "PlaybackStatus").toString(), QString("Playing"));
        QVariantMap meta = metadata();
        QCOMPARE(meta.value("xesam:title").toString(), QString("Morning notes"));
        // Object path elements allow only letters, digits and underscores, so the id rec-1 appears
        // as rec_1 in the track id.
        QCOMPARE(meta.value("mpris:trackid").value<QDBusObjectPath>().path(), QString("/org/quorlin/reader/track/rec_1"));
        QVERIFY(property(kPlayer, "CanGoNext").toBool());

        call("Next");
        QCOMPARE(_reader->currentId(), QString("rec-2"));
        QCOMPARE(metadata().value("xesam:title").toString(), QString("Call with Ana"));
        // Next starts the second item at once; the fake voice speaks its title with a full stop as
        // the first piece.
        QCOMPARE(_engine->speakingNow(), QString("Call with Ana."));

        call("PlayPause");
        QCOMPARE(_reader->statusName(), QString("paused"));
        QCOMPARE(property(kPlayer, "PlaybackStatus").toString(), QString("Paused"));
        QVERIFY(!_engine->speaking());

        QTRY_VERIFY(!listener.changes.isEmpty());
        // Announcements arrive asynchronously; the last one must carry the paused status.
        QTRY_COMPARE(listener.changes.last().value("PlaybackStatus").toString(), QString("Paused"));
        bool sawTitle = false;
        for (const QVariantMap& change : std::as_const(listener.changes))
            if (change.contains("Metadata")) sawTitle = true;
        QVERIFY(sawTitle);

        // Stop leaves the reader idle, which MPRIS reports as Stopped, so the next slot begins
        // from rest.
        call("Stop");
        QCOMPARE(_reader->statusName(), QString("idle"));
        QCOMPARE(property(kPlayer, "PlaybackStatus").toString(), QString("Stopped"));
    }

    void noVoiceMeansNoPlay() {
        _engine->setAvailable(false);
        QVERIFY(!property(kPlayer, "CanPlay").toBool());
        call("PlayPause");
        QCOMPARE(_reader->statusName(), QString("idle"));
        // Availability is restored, so the shared engine ends the run able to speak.
        _engine->setAvailable(true);
        QVERIFY(property(kPlayer, "CanPlay").toBool());
    }
};

QTEST_GUILESS_MAIN(TestReaderMpris)
#include "tst_reader_mpris.moc"
