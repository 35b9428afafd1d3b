#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quorlin::test {

// Points HOME and the XDG folders at a fresh temporary directory for the life of the test process, so
// tests never read or write the user's files. Call once from initTestCase (or use QUORLIN_TEST_MAIN).
void isolateHome();
QString testDataPath(const QString& relative); // tests/data/<relative>
QString screenshotDir();                       // build/screenshots, created on demand

} // namespace quorlin::test
