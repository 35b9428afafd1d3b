/*
 * Holds the ECMAScript-style white-space helpers (trim, simplify, split into words), the surrogate
 * checks that prepare subjects for PCRE2, and the pattern rewriting and compiling used by the
 * command rules. The trim helpers and regexSubject return the input string itself when there is
 * nothing to change. The transcript polish functions and the voice command matchers call these
 * helpers.
 */
#include "data/transcript/transcript_text_rules.h"

#include <QtGlobal>

namespace quorlin::transcript_text {

QString ecmaTrimmed(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isEcmaSpace(text[begin])) ++begin;
    while (end > begin && isEcmaSpace(text[end - 1])) --end;
    // Text with nothing to trim is returned as it is rather than as a new mid() result.
    return (begin == 0 && end == text.size()) ? text : text.mid(begin, end - begin);
}

QString ecmaTrimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && isEcmaSpace(text[end - 1])) --end;
    return end == text.size() ? text : text.left(end);
}

QString ecmaSimplified(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool blankPending = false;
    for (const QChar c : text) {
        if (isEcmaSpace(c)) {
            // Only a character after the pending space writes the space out, so leading and
            // trailing white space both vanish. For example, "  a \t b  " becomes "a b".
            blankPending = !out.isEmpty();
            continue;
        }
        if (blankPending) {
            out += u' ';
            blankPending = false;
        }
        out += c;
    }
    return out;
}

QStringList ecmaWords(QStringView text) {
    QStringList words;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && isEcmaSpace(text[i])) ++i;
        const qsizetype start = i;
        while (i < n && !isEcmaSpace(text[i])) ++i;
        // Skipping all white space before each word means an empty or all-blank text yields an
        // empty list.
        if (i > start) words.append(text.mid(start, i - start).toString());
    }
    return words;
}

QString regexSubject(const QString& text) {
    const qsizetype n = text.size();
    QString copy;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate()) continue;
        // A valid high-low pair is stepped over whole, so its low half is never taken for a lone
        // surrogate.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // The copy is made lazily, only at the first unpaired surrogate, so valid text costs no
        // allocation.
        if (copy.isNull()) copy = text;
        copy[i] = QChar(QChar::ReplacementCharacter);
    }
    return copy.isNull() ? text : copy;
}

bool hasUnpairedSurrogate(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!c.isSurrogate()) continue;
        if (!(c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())) return true;
        ++i;
    }
    return false;
}

QString asciiCaseless(QStringView pattern) {
    QString out;
    out.reserve(pattern.size() * 3);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // An escape pair is copied unchanged, so "\b" stays a word boundary. For example,
        // "a\\b[0-9]" becomes "[aA]\\b[0-9]".
        if (c == u'\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
            continue;
        }
        if (inClass) {
            Q_ASSERT(!isAsciiLetter(c)); // letters inside classes would need both cases spelled out
            inClass = c != u']';
            out += c;
            continue;
        }
        if (c == u'[') {
            inClass = true;
            out += c;
        } else if (isAsciiLetter(c)) {
            out += u'[';
            out += c.toLower();
            out += c.toUpper();
            out += u']';
        } else {
            out += c;
        }
    }
    return out;
}

QRegularExpression compilePattern(const QString& pattern) {
    QRegularExpression re(pattern);
    if (!re.isValid())
        qFatal("invalid transcript pattern %s: %s", qPrintable(pattern), qPrintable(re.errorString()));
    // optimize() compiles the pattern now instead of at its first match.
    re.optimize();
    return re;
}

} // namespace quorlin::transcript_text
