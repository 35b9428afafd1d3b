// The single-instance channel: a second launch hands its requests to the running app over a local socket of
// the same user, in the versioned line protocol.

#include "data/desktop/instance_channel.h"
#include "support/test_env.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace quorlin;
using namespace quorlin::test;

// Lets a QVariant hold an InstanceRequest, so the spies below can store the requested signal's
// argument and value<InstanceRequest>() can read it back.
Q_DECLARE_METATYPE(quorlin::InstanceRequest)

namespace {

// Writes `bytes` as a peer would and collects what the server answered until it hung up.
QByteArray talk(const QString& name, const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(name);
    // A connection that fails within 5 s comes back as the text "not connected", which no expected
    // answer equals, so the comparison fails instead of hanging.
    if (!socket.waitForConnected(5000)) return "not connected";
    socket.write(bytes);
    socket.flush();
    QByteArray answer;
    // Loops until the server closes the connection, because the answer is only complete once the
    // server has hung up.
    while (socket.state() == QLocalSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::AllEvents); // the server is on this loop
        // The 10 ms wait only paces the loop; the events processed above are what let the server
        // read the request and write back.
        socket.waitForReadyRead(10);
        answer += socket.readAll();
    }
    // Bytes that arrived together with the hang-up are still buffered after the state changes, so
    // one last read collects them.
    return answer + socket.readAll();
}

} // namespace

class TestInstanceChannel : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Counter behind freshName: successive calls give instance-1, instance-2 and so on inside the
    // temporary directory, so no test meets a socket file that another test left.
    int _n = 0;
    QString freshName() { return _dir.filePath(QString("instance-%1").arg(++_n)); }

private slots:
    void initTestCase() {
        isolateHome();
        qRegisterMetaType<InstanceRequest>();
    }

    // Each row is a single protocol line without its terminator: a lowercase command, optionally
    // followed by a space and a percent-encoded argument. A well-formed but unknown command such
    // as record-start still decodes, while empty, upper-case and control-character lines decode to
    // nothing.
    void protocolLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("argument");
        QTest::newRow("activate") << QByteArray("activate") << true << "activate"
                                  << "";
        // The argument is percent-decoded: the escaped colon, slashes, question mark, equals sign
        // and space come back as the plain link in the last column.
        QTest::newRow("link") << QByteArray("open quorlin%3A%2F%2Fnote%2F1%3Fa%3Db%20c") << true << "open"
                              << "quorlin://note/1?a=b c";
        QTest::newRow("future command") << QByteArray("record-start") << true << "record-start"
                                        << "";
        QTest::newRow("empty") << QByteArray() << false << ""
                               << "";
        QTest::newRow("upper case") << QByteArray("ACTIVATE") << false << ""
                                    << "";
        QTest::newRow("control characters") << QByteArray("act\x01ivate") << false << ""
                                            << "";
    }
    void protocolLines() {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(QString, command);
        QFETCH(QString, argument);
        const std::optional<InstanceRequest> decoded = instance_protocol::decode(line);
        QCOMPARE(decoded.has_value(), valid);
        // Invalid rows stop after the has_value check; their command and argument columns are
        // empty and unused.
        if (!valid) return;
        QCOMPARE(decoded->command, command);
        QCOMPARE(decoded->argument, argument);
        // Round trip: encode ends its line with one terminating character, which chopped(1)
        // removes before decoding again, and the result must equal the first decode.
        QCOMPARE(instance_protocol::decode(instance_protocol::encode(*decoded).chopped(1)), decoded);
    }

    // A second launch (a separate process) reaches the running one, which acts on the request and answers.
    void secondLaunchHandsOverAndTheFirstActs() {
        const QString name = freshName();
        InstanceChannel channel(name);
        QVERIFY(channel.listen());
        QSignalSpy requested(&channel, &InstanceChannel::requested);
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same test binary in its second-launch mode, handled at the top of main, which
        // hands two requests to the socket named here and exits with the Handoff result.
        second.start(QCoreApplication::applicationFilePath(), {"--second-launch", name});
        QVERIFY(second.waitForStarted(10000));
        // The channel runs on this process's event loop, so the loop is pumped while waiting; a
        // plain blocking wait would leave the child's connection unserved.
        while (second.state() == QProcess::Running) {
            QCoreApplication::processEvents();
            second.waitForFinished(10);
        }
        // main returns the Handoff value as the exit code, so this compares the child's handOff
        // result with delivered.
        QCOMPARE(second.exitCode(), int(InstanceChannel::Handoff::delivered));
        // The two requests arrive as separate requested signals, in the order they were sent.
        QCOMPARE(requested.size(), 2);
        QCOMPARE(requested[0][0].value<InstanceRequest>(), (InstanceRequest{"activate", {}}));
        QCOMPARE(requested[1][0].value<InstanceRequest>(), (InstanceRequest{"open", "quorlin://note/7"}));
    }

    // Nobody listening, or only the socket file of a killed run: the launch becomes the running app.
    void noRunningAppMeansThisLaunchRuns() {
        const QString name = freshName();
        // With nothing at the path, handOff returns noneRunning within the 1000 ms given, and the
        // caller is the one that goes on to run.
        QCOMPARE(InstanceChannel::handOff(name, {{"activate", {}}}, 1000),
                 InstanceChannel::Handoff::noneRunning);
        {
            // A file left where the socket was, as after a kill.
            QFile stale(name);
            // Opening for writing creates an ordinary empty file at the socket path; it is closed
            // when the block ends.
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        // A file that accepts no connection is treated the same as no file.
        QCOMPARE(InstanceChannel::handOff(name, {{"activate", {}}}, 1000),
                 InstanceChannel::Handoff::noneRunning);
        InstanceChannel channel(name);
        // listen succeeds even with the leftover file at the path.
        QVERIFY(channel.listen());
    }

    // What the running app turns away without acting: a peer of another user, a greeting of another version,
    // a line that is too long, too many requests. Unknown commands are skipped, the rest acted on.
    void peersAndMessages_data() {
        // sameUser false makes the channel expect another uid; message is all the peer writes;
        // answer is what talk returns; acted is the number of requested signals.
        QTest::addColumn<bool>("sameUser");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("acted");
        // The greeting is the version line a peer sends first; each message below closes with an
        // end line.
        const QByteArray hello = instance_protocol::greeting();
        // A whole, valid message is answered with ok and a line break.
        QTest::newRow("good") << true << hello + "activate\nend\n" << QByteArray("ok\n") << 1;
        // acted counts requested signals, so this row expects one for the unknown command and one
        // for activate.
        QTest::newRow("unknown command skipped") << true << hello + "teleport x\nactivate\nend\n"
                                                 << QByteArray("ok\n") << 2;
        // A refused peer gets no answer at all: the server hangs up and talk returns empty bytes.
        QTest::newRow("another user") << false << hello + "activate\nend\n" << QByteArray() << 0;
        // The same header with another version number: none of the requests after it is acted on.
        QTest::newRow("other version")
            << true << QByteArray("QUORLIN-INSTANCE 2\nactivate\nend\n") << QByteArray() << 0;
        // A single 9000-byte line is more than the channel accepts.
        QTest::newRow("line too long") << true << hello + "open " + QByteArray(9000, 'a') + "\nend\n"
                                       << QByteArray() << 0;
        QByteArray many = hello;
        // Forty requests in one connection are more than the channel accepts.
        for (int i = 0; i < 40; ++i) many += "activate\n";
        QTest::newRow("too many requests") << true << many + "end\n" << QByteArray() << 0;
    }
    void peersAndMessages() {
        QFETCH(bool, sameUser);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, answer);
        QFETCH(int, acted);
        const QString name = freshName();
        InstanceChannel channel(name);
        // The peer is this process, so expecting getuid() + 1 makes its connection look like
        // another user's.
        if (!sameUser) channel.setExpectedUid(getuid() + 1);
        QVERIFY(channel.listen());
        QSignalSpy requested(&channel, &InstanceChannel::requested);
        QSignalSpy refused(&channel, &InstanceChannel::refused);
        QCOMPARE(talk(name, message), answer);
        QCOMPARE(requested.size(), acted);
        // refused fires exactly once when nothing was acted on; a message that was acted on, even
        // partly, emits none.
        QCOMPARE(refused.size(), acted == 0 ? 1 : 0);
    }

    // The app itself: a second launch exits at once and the running one comes to the front; SIGTERM ends the
    // running one (nothing records).
    void secondAppLaunchExitsAndTheFirstComesForward() {
        // The real app binary, one directory above the test binary.
        const QString app = QCoreApplication::applicationDirPath() + "/../quorlin";
        QVERIFY(QFileInfo::exists(app));
        QTemporaryDir home, runtime;
        // Owner-only permissions on the runtime directory, as XDG_RUNTIME_DIR normally has.
        QVERIFY(
            QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Both launches share this environment, so they work out the same socket path and write
        // into the same temporary home.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QUORLIN_DOCUMENTS_DIR", home.filePath("docs"));
        // The socket path the app is expected to listen on.
        const QString socket = runtime.filePath(QString("quorlin-%1.instance").arg(getuid()));
        const QString log = home.filePath("docs/diagnostics/error_log.txt");

        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(app, {});
        QVERIFY(first.waitForStarted(10000));
        while (!QFileInfo::exists(socket) && first.state() == QProcess::Running) first.waitForFinished(20);
        QVERIFY(QFileInfo::exists(socket));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(app, {});
        // The second launch must quit on its own with exit code 0 while the first keeps running.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        auto said = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) &&
                   f.readAll().contains("Another launch brought the window to the front");
        };
        while (!said() && first.state() == QProcess::Running) first.waitForFinished(20);
        QVERIFY(said());

        // terminate() sends SIGTERM; NormalExit with code 0 shows that the app handles the signal
        // and quits by itself rather than being killed by it.
        first.terminate();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

    // The socket's file is reachable by its user only.
    void socketIsTheUsersOnly() {
        const QString name = freshName();
        InstanceChannel channel(name);
        QVERIFY(channel.listen());
        const QFileInfo info(name);
        QVERIFY(info.exists());
        // No group or other read or write bit may be set on the socket file.
        QCOMPARE(info.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // The default socket name carries the uid, so each user's app has its own.
        QVERIFY(InstanceChannel::defaultName().contains(QString::number(getuid())));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Second-launch mode, used by secondLaunchHandsOverAndTheFirstActs: argv[2] is the socket
    // path, and the Handoff result becomes the exit code.
    if (argc >= 3 && QByteArray(argv[1]) == "--second-launch")
        return int(InstanceChannel::handOff(QString::fromLocal8Bit(argv[2]),
                                            {{"activate", {}}, {"open", "quorlin://note/7"}}));
    // Otherwise the binary runs the test slots as usual.
    TestInstanceChannel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instance_channel.moc"
