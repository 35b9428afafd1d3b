#pragma once

#include <QReadWriteLock>
#include <QString>
#include <QStringList>

namespace quorlin {

// Process-wide list of secret values (API keys, tokens). Every text that reaches a log, a trace or the
// console passes through redact(), so a key that slips into a message is never written out.
class SecretRedactor {
public:
    static void add(const QString& secret);
    static void remove(const QString& secret);
    static QString redact(QString text);
    static constexpr int kMinLength = 6; // shorter values would blank out ordinary words
};

} // namespace quorlin
