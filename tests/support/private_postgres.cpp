#include "support/private_postgres.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <csignal>
#include <grp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <unistd.h>

namespace quorlin::test {

namespace {
constexpr uid_t kNobody = 65534;
constexpr int kPort = 5432; // only names the socket file: TCP is off
constexpr auto kSuperuser = "quorlin_test";

QString binDir() {
    // Debian keeps the server programs outside PATH.
    for (const char* dir : {"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/16/bin"})
        if (QFile::exists(QString::fromLatin1(dir) + "/postgres")) return QString::fromLatin1(dir);
    throw std::runtime_error("PostgreSQL server programs are missing: run scripts/install-deps.sh "
                             "(it installs postgresql-15)");
}
// Folders of test processes that crashed before they could clean up: their server died with them (parent-death
// signal), so a folder older than any test whose postmaster is gone is removed.
void sweepLeftovers() {
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-3600);
    for (const QFileInfo& dir : QDir("/tmp").entryInfoList({"qpg-*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (dir.lastModified() > cutoff) continue;
        QFile pidFile(dir.filePath() + "/data/postmaster.pid");
        if (pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readLine().trimmed().toLongLong());
            if (pid > 0 && ::kill(pid, 0) == 0) continue;
        }
        QDir(dir.filePath()).removeRecursively();
    }
}
} // namespace

PrivatePostgres::PrivatePostgres() = default;

PrivatePostgres::~PrivatePostgres() {
    stop();
}

void PrivatePostgres::_prepareChild(QProcess& process) const {
    const bool asRoot = geteuid() == 0;
    process.setChildProcessModifier([asRoot] {
        // Runs in the child between fork and exec. The uid change comes first: it clears the parent-death
        // signal, which must outlive the exec so that a killed test never leaves a server behind.
        if (asRoot) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        }
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", _dir->path());
    env.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
}

void PrivatePostgres::_run(const QString& program, const QStringList& args) {
    QProcess p;
    _prepareChild(p);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(
            QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll())).toStdString());
}

void PrivatePostgres::start() {
    if (isRunning()) return;
    const QString bin = binDir();
    if (!_dir) {
        sweepLeftovers();
        // A short path: the socket path must stay under 107 bytes.
        _dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qpg-XXXXXX"));
        if (!_dir->isValid()) throw std::runtime_error("cannot create a folder for PostgreSQL");
        if (geteuid() == 0 && chown(QFile::encodeName(_dir->path()).constData(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot hand the PostgreSQL folder to nobody");
    }
    const QString data = _dir->filePath("data");
    if (!_initialized) {
        _run(bin + "/initdb", {"-D", data, "-U", kSuperuser, "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8",
                               "--no-sync"});
        _initialized = true;
    }
    _server = std::make_unique<QProcess>();
    _prepareChild(*_server);
    // The server's log comes through a pipe: it announces readiness there, and the start waits on its lines.
    _server->setProcessChannelMode(QProcess::MergedChannels);
    _server->start(bin + "/postgres", {"-D", data, "-k", _dir->path(), "-p", QString::number(kPort), "-c",
                                       "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
                                       "-c", "full_page_writes=off", "-c", "max_connections=20"});
    if (!_server->waitForStarted(10000)) throw std::runtime_error("cannot start postgres");

    const QByteArray conninfo = connectionString().toUtf8();
    QElapsedTimer waited;
    waited.start();
    QByteArray log;
    // Each pass waits for the server's next log line ("ready to accept connections" among them), not for
    // time; the bound only turns a server that never comes up into an error.
    while (PQping(conninfo.constData()) != PQPING_OK) {
        if (_server->state() == QProcess::NotRunning || waited.elapsed() > 60000) {
            log += _server->readAll();
            stop();
            throw std::runtime_error(("postgres did not start: " + QString::fromLocal8Bit(log)).toStdString());
        }
        if (_server->waitForReadyRead(1000)) log += _server->readAll();
    }
    // Later lines go to the server's log file in the folder, read whenever the test's event loop runs.
    QFile* file = new QFile(_dir->filePath("server.log"), _server.get());
    if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        file->write(log);
        QProcess* server = _server.get();
        QObject::connect(server, &QProcess::readyRead, file, [server, file] { file->write(server->readAll()); });
    }
}

void PrivatePostgres::stop() {
    if (!_server) return;
    if (_server->state() != QProcess::NotRunning) {
        ::kill(pid_t(_server->processId()), SIGQUIT);
        _server->waitForFinished(30000);
    }
    _server.reset();
}

bool PrivatePostgres::isRunning() const {
    return _server && _server->state() != QProcess::NotRunning;
}

QString PrivatePostgres::socketDir() const {
    return _dir ? _dir->path() : QString();
}

qint64 PrivatePostgres::serverPid() const {
    return _server ? _server->processId() : 0;
}

QString PrivatePostgres::connectionString() const {
    return QStringLiteral("host=%1 port=%2 user=%3 dbname=postgres connect_timeout=10")
        .arg(socketDir())
        .arg(kPort)
        .arg(QString::fromLatin1(kSuperuser));
}

} // namespace quorlin::test
