/*
 * Keeps a process-wide set of secret strings behind a read-write lock and replaces every
 * occurrence of each one in a text with [redacted].
 */
#include "data/diagnostics/secret_redactor.h"

#include <QSet>

namespace quorlin {

namespace {
// Log writers run on worker threads, so the list is guarded.
QReadWriteLock& lock() {
    static QReadWriteLock l;
    return l;
}
QSet<QString>& secrets() {
    static QSet<QString> s;
    return s;
}
} // namespace

void SecretRedactor::add(const QString& secret) {
    const QString s = secret.trimmed();
    // remove trims too, so "key\n" and "key" name the same entry. Values shorter than six
    // characters are never stored.
    if (s.size() < kMinLength) return;
    QWriteLocker w(&lock());
    secrets().insert(s);
}

void SecretRedactor::remove(const QString& secret) {
    QWriteLocker w(&lock());
    secrets().remove(secret.trimmed());
}

QString SecretRedactor::redact(QString text) {
    QReadLocker r(&lock());
    for (const QString& s : secrets())
        if (text.contains(s)) text.replace(s, QStringLiteral("[redacted]"));
    return text;
}

} // namespace quorlin
