/*
 * Gives the test process a private home. A function-static temporary directory, kept until the
 * process exits, holds the config, data, cache, runtime and Documents folders, and HOME and the
 * XDG variables point into it. The test-data and screenshot folders come from environment
 * variables, with built-in defaults.
 */
#include "support/test_env.h"

#include <QDir>
#include <QFile>

namespace quorlin::test {

void isolateHome() {
    static QTemporaryDir home;
    const QString root = home.path();
    for (const char* sub : {"config", "data", "cache", "runtime", "Documents"}) QDir(root).mkpath(sub);
    // The runtime folder is made owner-only (0700), the mode the XDG base-directory rules require
    // for XDG_RUNTIME_DIR.
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

QString testDataPath(const QString& relative) {
    return QDir(qEnvironmentVariable("QUORLIN_TEST_DATA", QStringLiteral(QUORLIN_TEST_DATA_DIR))).filePath(relative);
}

QString screenshotDir() {
    const QString dir = qEnvironmentVariable("QUORLIN_SCREENSHOT_DIR", QDir::tempPath() + "/quorlin-screenshots");
    QDir().mkpath(dir);
    return dir;
}

} // namespace quorlin::test
