/*
 * Implements the transcript text functions as pure functions over QString, with no shared state.
 * Small character tests and splitSentences feed the public repair functions, and rewriteBlankRuns
 * underlies every blank-run tidy step. appendTranscriptChunk joins chunks using the break-run
 * extractors. polishTranscript first removes markers through stripTaskMarkers and tidyMarkerGaps,
 * then polishes each paragraph between U+2029 runs. rewriteBlankRuns, flattenModelBreaks and
 * stripTaskMarkers hand back the input QString itself when they change nothing.
 */
#include "data/transcript/transcript_polish.h"

#include "data/transcript/transcript_text_rules.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace quorlin {
namespace {

using namespace transcript_text;

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isSentenceEnd(QChar c) {
    return c == u'.' || c == u'!' || c == u'?';
}

bool isSentenceCloser(QChar c) {
    return c == u'"' || c == u')' || c == u']' || c == u'\u2019' || c == u'\u201D';
}

bool isSentenceGap(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == kParagraphSep;
}

// A run of blanks or breaks as the break-run functions walk it.
bool isBreakOrBlank(QChar c) {
    return isTranscriptBreak(c) || c == u' ' || c == u'\t' || c == u'\r';
}

// Sentences keep every character, so joining them gives the text back.
QList<QStringView> splitSentences(QStringView text) {
    // Closers and gaps after a sentence end stay with that sentence, and a break ends a sentence
    // on its own. For example, "Hi. Ok\nyes" splits into "Hi. ", "Ok\n" and "yes".
    QList<QStringView> sentences;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (isSentenceEnd(c)) {
            qsizetype j = i + 1;
            while (j < n && isSentenceCloser(text[j]))
                ++j;
            while (j < n && isSentenceGap(text[j]))
                ++j;
            sentences.append(text.mid(start, j - start));
            start = i = j;
        } else if (isTranscriptBreak(c)) {
            sentences.append(text.mid(start, i + 1 - start));
            start = i = i + 1;
        } else {
            ++i;
        }
    }
    if (start < n)
        sentences.append(text.mid(start));
    return sentences;
}

// Lower-cased, then only a-z and 0-9 kept. Full lower-casing matters: U+0130 gives "i" plus a dot.
QString comparisonKey(QStringView text) {
    const QString lower = text.toString().toLower();
    QString key;
    key.reserve(lower.size());
    for (const QChar c : lower)
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            key += c;
    return key;
}

// Rewrites runs of spaces and tabs: replace(i, j) gives the new text for the run [i, j), or nothing to keep
// it. Untouched stretches are copied in bulk, and an unchanged text is returned without a copy.
template <typename Replace> QString rewriteBlankRuns(const QString& text, Replace replace) {
    QString out;
    bool changed = false;
    qsizetype copied = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!isBlank(text[i]))
            continue;
        qsizetype j = i;
        while (j < n && isBlank(text[j]))
            ++j;
        const std::optional<QStringView> replacement = replace(i, j);
        // A replacement equal to the run counts as no change, so collapsing single spaces with
        // minRun 1 builds no new string.
        if (replacement && *replacement != QStringView(text).mid(i, j - i)) {
            if (!changed)
                out.reserve(n);
            changed = true;
            out.append(QStringView(text).mid(copied, i - copied));
            out.append(*replacement);
            copied = j;
        }
        // Jumps to the run's last blank, so the loop's ++i lands on the first character after it.
        i = j - 1;
    }
    if (!changed)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

// Runs of at least minRun spaces or tabs become one space.
QString collapseBlankRuns(const QString& text, qsizetype minRun) {
    // With minRun 2, "a  b\t c" becomes "a b c", while a lone tab stays. With minRun 1, a lone tab
    // becomes a space too.
    return rewriteBlankRuns(text, [minRun](qsizetype i, qsizetype j) {
        return j - i >= minRun ? std::optional<QStringView>(u" ") : std::nullopt;
    });
}

QString dropBlanksBeforeBreaks(const QString& text) {
    // Only a run directly followed by a break is removed; a run at the very end of the text is
    // left alone.
    return rewriteBlankRuns(text, [&text](qsizetype, qsizetype j) {
        return j < text.size() && isTranscriptBreak(text[j]) ? std::optional<QStringView>(QStringView())
                                                             : std::nullopt;
    });
}

QString dropBlanksAfterBreaks(const QString& text) {
    // Only a run directly preceded by a break is removed; a run at the very start of the text is
    // left alone.
    return rewriteBlankRuns(text, [&text](qsizetype i, qsizetype) {
        return i > 0 && isTranscriptBreak(text[i - 1]) ? std::optional<QStringView>(QStringView())
                                                       : std::nullopt;
    });
}

QString trimBlanks(const QString& text, bool atStart, bool atEnd) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (atStart && begin < end && isBlank(text[begin]))
        ++begin;
    while (atEnd && end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString breaksIn(QStringView run) {
    QString breaks;
    for (const QChar c : run)
        if (isTranscriptBreak(c))
            breaks += c;
    return breaks;
}

QString polishParagraph(const QString& paragraph) {
    // The steps run in this order: trim, make every blank run one space, upper-case the pronoun,
    // capitalise the first character, capitalise after sentence ends, then add the full stop. t is
    // never empty after this check, so t.back() below is valid.
    QString t = ecmaTrimmed(paragraph);
    if (t.isEmpty())
        return t;
    t = collapseBlankRuns(t, 1);
    const qsizetype n = t.size();
    for (qsizetype i = 0; i < n; ++i) // a lone lower-case "i" is the pronoun
        if (t[i] == u'i' && (i == 0 || !isAsciiWordChar(t[i - 1])) &&
            (i + 1 == n || !isAsciiWordChar(t[i + 1])))
            t[i] = u'I';
    const QString first = t.left(1).toUpper(); // full mapping: may grow ("\u00DF" gives "SS")
    if (first.size() == 1)
        t[0] = first[0];
    else
        t.replace(0, 1, first);
    // Only ASCII a-z is raised here. For example, "ok. so" becomes "Ok. So".
    for (qsizetype i = 0; i + 1 < t.size(); ++i) { // capital after ".", "!" or "?" and white space
        if (!isSentenceEnd(t[i]) || !isEcmaSpace(t[i + 1]))
            continue;
        qsizetype j = i + 1;
        while (j < t.size() && isEcmaSpace(t[j]))
            ++j;
        if (j < t.size() && t[j] >= u'a' && t[j] <= u'z')
            t[j] = QChar(t[j].unicode() - u'a' + u'A');
        // Resumes at the first character after the white space, so that character is not examined
        // again as a sentence end.
        i = j - 1;
    }
    // "Done!" stays as it is and "done" gets a full stop. A text ending in a closing quote also
    // gets one, because only ".", "!" and "?" count as an end.
    if (!isSentenceEnd(t.back()))
        t += u'.';
    return t;
}

} // namespace

QString flattenModelBreaks(const QString& text) {
    auto isLineEnd = [](QChar c) { return c == u'\r' || c == u'\n'; };
    const qsizetype n = text.size();
    QString out;
    qsizetype done = 0;
    // out stays null until the first line end is found, so out.isNull() tells whether anything has
    // been rewritten.
    for (qsizetype i = 0; i < n; ++i) {
        if (!isLineEnd(text[i]))
            continue;
        qsizetype start = i;
        // Backing up stops at done, so text already copied to out is never cut again. For example,
        // "a  \r\n\n  b" becomes "a b".
        while (start > done && isBlank(text[start - 1]))
            --start;
        qsizetype end = i;
        while (end < n && isLineEnd(text[end]))
            ++end;
        while (end < n && isBlank(text[end]))
            ++end;
        if (out.isNull())
            out.reserve(n);
        out.append(QStringView(text).mid(done, start - done));
        out += u' ';
        done = end;
        i = end - 1;
    }
    if (out.isNull())
        return text;
    out.append(QStringView(text).mid(done));
    return out;
}

QString collapseRepeats(const QString& text) {
    const QList<QStringView> sentences = splitSentences(text);
    QList<QString> keys;
    keys.reserve(sentences.size());
    for (const QStringView s : sentences)
        keys.append(comparisonKey(s));
    QString out;
    out.reserve(text.size());
    const qsizetype n = sentences.size();
    for (qsizetype i = 0; i < n;) {
        // A sentence with a key under six characters, such as "Yes.", is never collapsed however
        // often it repeats.
        if (keys[i].size() >= 6) {
            qsizetype j = i + 1;
            while (j < n && keys[j] == keys[i])
                ++j;
            // Six copies of "Thank you." become the last copy alone, which also keeps that copy's
            // trailing gap or break. Four copies are kept unchanged.
            if (j - i >= 5) {
                out.append(sentences[j - 1]);
                i = j;
                continue;
            }
        }
        out.append(sentences[i++]);
    }
    return out;
}

bool isPromptEcho(const QString& text, const QString& prompt) {
    const QString textKey = comparisonKey(text);
    const QString promptKey = comparisonKey(prompt);
    // A text whose key has fewer than 12 letters and digits is never taken for an echo.
    if (promptKey.isEmpty() || textKey.size() < 12)
        return false;
    if (textKey == promptKey || promptKey.contains(textKey))
        return true;
    // This catches a text that is the prompt said several times in a row, since every
    // non-overlapping occurrence is removed.
    return QString(textKey).remove(promptKey).isEmpty(); // one left-to-right pass, not repeated
}

bool keepDictationPart(const QString& text) {
    // A part made only of blanks and a line break is kept for its break, while "   " is dropped.
    return !ecmaTrimmed(text).isEmpty() || text.contains(u'\n') || text.contains(kParagraphSep);
}

QString stripPunctuation(const QString& text) {
    if (text.isEmpty())
        return text;
    auto isRemoved = [](QChar c) {
        switch (c.unicode()) {
        case u'.':
        case u',':
        case u';':
        case u':':
        case u'!':
        case u'?':
        case u'"':
        case u'(':
        case u')':
        case u'[':
        case u']':
        case u'{':
        case u'}':
        case u'\u2026':
        case u'\u2014':
        case u'\u2013':
        case u'\u201C':
        case u'\u201D':
        case u'\u00AB':
        case u'\u00BB':
            return true;
        default:
            return false;
        }
    };
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text)
        if (!isRemoved(c))
            kept += c;
    // An apostrophe goes unless it stands inside a word (letter or digit before, or a letter after).
    QString out;
    out.reserve(kept.size());
    const qsizetype n = kept.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = kept[i];
        // In "say ' now" the apostrophe goes, and the double space it leaves is collapsed further
        // down. In "it's" the apostrophe stays.
        if (c == u'\'' || c == u'\u2019') {
            const bool wordBefore = i > 0 && (isAsciiLetter(kept[i - 1]) || isAsciiDigit(kept[i - 1]));
            const bool letterAfter = i + 1 < n && isAsciiLetter(kept[i + 1]);
            if (!wordBefore && !letterAfter)
                continue;
        }
        out += c;
    }
    // Leading blanks are kept, because only the end is trimmed. Single tabs are kept too, because
    // only runs of two or more blanks collapse.
    out = collapseBlankRuns(out, 2);
    out = dropBlanksBeforeBreaks(out);
    return trimBlanks(out, false, true);
}

QString stripTaskMarkers(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), isTranscriptMarker))
        return text;
    QString spaced = text;
    // A space rather than removal keeps the words on both sides of a marker apart, so that "milk",
    // a marker and "call" become "milk call".
    for (QChar& c : spaced)
        if (isTranscriptMarker(c))
            c = u' ';
    return tidyMarkerGaps(spaced);
}

QString tidyMarkerGaps(const QString& text) {
    // Runs are collapsed first, so that each side of a break has at most one run for the two drop
    // steps to remove.
    QString out = collapseBlankRuns(text, 2);
    out = dropBlanksBeforeBreaks(out);
    out = dropBlanksAfterBreaks(out);
    return trimBlanks(out, true, true);
}

QString trailingBreakRun(const QString& text) {
    qsizetype i = text.size();
    while (i > 0 && isBreakOrBlank(text[i - 1]))
        --i;
    return breaksIn(QStringView(text).mid(i));
}

QString leadingBreakRun(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isBreakOrBlank(text[i]))
        ++i;
    return breaksIn(QStringView(text).left(i));
}

QString allBreaks(const QString& text) {
    return breaksIn(text);
}

QString appendTranscriptChunk(const QString& transcript, const QString& chunk) {
    // body and core are trimmed of all ECMAScript white space, while the break runs look only at
    // blanks, "\r", "\n" and U+2029. For example, "Hello\n  " plus "  world" gives "Hello" + "\n"
    // + "world".
    const QString body = ecmaTrimmedEnd(transcript);
    const QString core = ecmaTrimmed(chunk);
    if (!core.isEmpty()) {
        QString joint = trailingBreakRun(transcript) + leadingBreakRun(chunk);
        // The first text of an empty transcript gets neither a space nor a break in front of it.
        if (body.isEmpty())
            joint.clear();
        else if (joint.isEmpty())
            joint = QStringLiteral(" ");
        return body + joint + core + trailingBreakRun(chunk);
    }
    // A chunk of white space alone only adds its breaks. With an empty body the transcript is
    // returned unchanged, so a transcript never starts with a break.
    const QString breaks = trailingBreakRun(transcript) + allBreaks(chunk);
    if (!body.isEmpty() && !breaks.isEmpty())
        return body + breaks;
    return transcript;
}

QString polishTranscript(const QString& text) {
    const QString stripped = stripTaskMarkers(text);
    QString out;
    out.reserve(stripped.size() + 16);
    const qsizetype n = stripped.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n;) {
        if (stripped[i] != kParagraphSep) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && stripped[j] == kParagraphSep)
            ++j;
        out += polishParagraph(stripped.mid(start, i - start));
        out.append(QStringView(stripped).mid(i, j - i));
        start = i = j;
    }
    out += polishParagraph(stripped.mid(start));
    // This trim also removes separators at the ends, because U+2029 is ECMAScript white space. The
    // trailing break run of the stripped text is then added back once.
    out = ecmaTrimmed(out);
    if (out.isEmpty())
        return QString();
    out += trailingBreakRun(stripped);
    return out;
}

} // namespace quorlin
