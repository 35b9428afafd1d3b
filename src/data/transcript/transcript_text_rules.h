#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

// Character rules shared by the transcript text functions. The command patterns were designed for a
// JavaScript-style regex engine; Qt's engine (PCRE2) differs in \s, case folding and subject validation,
// so the differences that matter are pinned down here once.
namespace quorlin::transcript_text {

// JavaScript white space: WhiteSpace and LineTerminator (includes U+00A0, U+FEFF, U+2028, U+2029 and the
// Zs spaces, but not U+0085). QChar::isSpace differs in both directions, so it is not used.
constexpr bool isEcmaSpace(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    return u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 ||
           u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// Word characters for \b: ASCII letters, digits and underscore only.
constexpr bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

constexpr bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

constexpr bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
} // space or tab

QString ecmaTrimmed(const QString& text);
QString ecmaTrimmedEnd(const QString& text);
// Trimmed, with every run of white space inside replaced by one blank (U+0020).
QString ecmaSimplified(const QString& text);
// The words of a transcript: the pieces between runs of white space, none empty. Every word split of
// transcript text goes through this, so a no-break, ideographic or line-separator space splits everywhere.
QStringList ecmaWords(QStringView text);

// PCRE2 rejects a subject with an unpaired surrogate (the match then silently fails). This returns the
// text with each unpaired surrogate replaced by U+FFFD: same length, and like the surrogate it is neither
// a word character, white space nor part of any pattern here, so match positions carry over unchanged.
QString regexSubject(const QString& text);
bool hasUnpairedSurrogate(QStringView text);

// Rewrites every ASCII letter outside escapes and character classes as a [xX] class. The patterns are
// case-insensitive for ASCII only: PCRE2's caseless mode in UTF mode would also let U+017F match "s" and
// U+212A match "k", which the original dialect does not.
QString asciiCaseless(QStringView pattern);

// Compiles a pattern that is known to be valid; an invalid one is a programming error.
QRegularExpression compilePattern(const QString& pattern);

} // namespace quorlin::transcript_text
