/*
 * Turns what a user typed into a full-text MATCH expression, or into a refusal when the text is
 * too long, has too many terms or a term too long. The typed text is first cleaned and composed,
 * then split into bare words and double-quoted phrases. Terms with no word character are dropped.
 * Each kept term is quoted for FTS5, and the prefix mode decides which of them get a trailing "*".
 */
#include "data/search/search_query.h"

#include <QChar>
#include <QStringView>

namespace quorlin::search {

namespace {

struct Term {
    QString text;
    bool phrase = false;
};

bool hasWordCharacter(QStringView text) {
    for (char32_t c : text.toUcs4())
        if (isWordCharacter(c)) return true;
    return false;
}

// Control characters (NUL ends an FTS5 string early), unpaired surrogates and non-characters become blanks;
// the rest is composed (NFC), the form transcripts are stored in, so "e" + combining acute finds "é".
QString cleaned(const QString& typed) {
    QString out;
    out.reserve(typed.size());
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        // A valid surrogate pair is copied whole; only a lone surrogate falls through to become a
        // blank.
        if (c.isHighSurrogate() && i + 1 < typed.size() && typed.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(typed.at(++i));
            continue;
        }
        if (c.isSurrogate() || c.category() == QChar::Other_Control || c.isNonCharacter()) {
            out.append(QLatin1Char(' '));
            continue;
        }
        out.append(c);
    }
    return out.normalized(QString::NormalizationForm_C);
}

bool isBlank(QChar c) {
    return c.isSpace();
}

QList<Term> split(const QString& text) {
    QList<Term> terms;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // An unclosed quote takes the rest of the text as its phrase. simplified() collapses
            // inner blanks, so typing "big  dog gives the phrase "big dog".
            const qsizetype close = text.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype end = close < 0 ? n : close;
            terms.append({text.mid(i + 1, end - i - 1).simplified(), true});
            i = close < 0 ? n : close + 1;
            continue;
        }
        qsizetype end = i;
        while (end < n && !isBlank(text.at(end)) && text.at(end) != QLatin1Char('"')) ++end;
        terms.append({text.mid(i, end - i), false});
        i = end;
    }
    return terms;
}

QString quoted(const QString& text) {
    QString inner = text;
    // Inside an FTS5 string a double quote is written twice.
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

} // namespace

bool isWordCharacter(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

MatchQuery buildMatchQuery(const QString& typed, PrefixMode mode) {
    MatchQuery out;
    // The limit is checked on the raw text before cleaning, counted in UTF-16 units.
    if (typed.size() > kMaxQueryChars) {
        out.refusal = QStringLiteral("The search text is too long: search with at most %L1 characters.")
                          .arg(kMaxQueryChars);
        return out;
    }
    const QString text = cleaned(typed);
    QList<Term> terms;
    for (Term& t : split(text))
        if (hasWordCharacter(t.text)) terms.append(std::move(t));
    if (terms.size() > kMaxTerms) {
        out.refusal = QStringLiteral("Too many words: search with at most %1 words at a time.").arg(kMaxTerms);
        return out;
    }
    for (const Term& t : terms) {
        if (t.text.size() > kMaxTermChars) {
            out.refusal = QStringLiteral("A word or phrase is too long: search with at most %1 characters each.")
                              .arg(kMaxTermChars);
            return out;
        }
    }
    // The last word is a prefix only while it is being typed: a blank or a closing quote after it ends it.
    const bool endsOpen = !text.isEmpty() && !isBlank(text.back());
    QStringList parts;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const Term& t = terms.at(i);
        const bool last = i == terms.size() - 1;
        // In lastWord mode, "team meet" becomes "team" "meet"*, while "team meet " with a trailing
        // blank becomes "team" "meet". A phrase never gets a "*".
        const bool prefix = !t.phrase && (mode == PrefixMode::everyWord || (mode == PrefixMode::lastWord && last && endsOpen));
        parts << quoted(t.text) + (prefix ? QStringLiteral("*") : QString());
        out.terms << t.text;
    }
    // FTS5 reads terms separated by blanks as all required.
    out.expression = parts.join(QLatin1Char(' '));
    return out;
}

} // namespace quorlin::search
