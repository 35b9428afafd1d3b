/*
 * Text helpers shared by the logs: two timestamp formats, a one-line printable form of values, and
 * a stderr writer that redacts secrets.
 */
#include "data/diagnostics/log_text.h"

#include "data/diagnostics/secret_redactor.h"

#include <cstdio>

namespace quorlin::logtext {

QString isoLocal(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

QString plainLocal(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

QString visibleForm(const QString& text) {
    constexpr int kLimit = 600;
    QString out;
    out.reserve(text.size());
    // "a\tb\r\n" becomes a, an arrow, b, a backslash, r and the return symbol. Tabs and line feeds
    // turn into single visible symbols, so the result stays on one line.
    for (QChar c : text) {
        if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\n')
            out += QChar(0x23CE);
        else if (c == u'\t')
            out += QChar(0x2192);
        else
            out += c;
    }
    // The count is taken from the original length: a 700-character text with no carriage returns
    // ends in "…(+100 more)".
    if (out.size() > kLimit) {
        out.truncate(kLimit);
        out += QStringLiteral("…(+%1 more)").arg(text.size() - kLimit);
    }
    return out;
}

QString valueForm(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QStringLiteral("null");
    // Text is quoted so that a string reading "null" is not mistaken for a missing value.
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        return '"' + visibleForm(value.toString()) + '"';
    return value.toString();
}

void printConsole(const QString& line) {
    const QByteArray bytes = SecretRedactor::redact(line).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
}

} // namespace quorlin::logtext
