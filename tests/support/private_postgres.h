#pragma once

#include <QProcess>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace quorlin::test {

// A PostgreSQL 15 server of the test's own: a fresh cluster in a temporary folder, reached over a unix socket
// in that folder only (no TCP port). When the test runs as root the server runs as "nobody", since PostgreSQL
// refuses root. The server gets SIGQUIT when this object goes away, when the test process dies (parent-death
// signal), and its folder is removed; nothing of it outlives the test.
class PrivatePostgres {
public:
    PrivatePostgres();
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    // Creates the cluster and starts the server; throws std::runtime_error with the server's log on failure.
    void start();
    // Immediate stop (SIGQUIT), as a crash would; start() again reuses the same folder (crash recovery).
    void stop();
    bool isRunning() const;

    // libpq connection string for the database "postgres" as the cluster's superuser.
    QString connectionString() const;
    QString socketDir() const;
    qint64 serverPid() const;

private:
    void _run(const QString& program, const QStringList& args);
    void _prepareChild(QProcess& process) const;

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QProcess> _server;
    bool _initialized = false;
};

} // namespace quorlin::test
