/*
 * Word-level text helpers: splitting a text at white space, a comparison key per word, and the
 * delta between two snapshots of an engine's running text, found by comparing word keys position
 * by position.
 */
#include "session/live_text_merge.h"

#include "data/transcript/transcript_text_rules.h"

namespace quorlin {

using transcript_text::isEcmaSpace;

QStringList splitTranscriptWords(const QString& text) {
    return transcript_text::ecmaWords(text);
}

QString transcriptWordKey(const QString& word) {
    QString key;
    key.reserve(word.size());
    for (const QChar c : word.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) key.append(c);
    }
    return key;
}

// Example: previous "Hello world" and current "hello, world again" share the keys hello and world,
// so the delta is " again", with a leading space because previous does not end in one.
QString sttWordDelta(const QString& previous, const QString& current) {
    if (previous.isEmpty()) return current;
    const QStringList before = splitTranscriptWords(previous);
    const QStringList now = splitTranscriptWords(current);
    qsizetype same = 0;
    const qsizetype shorter = std::min(before.size(), now.size());
    while (same < shorter && transcriptWordKey(before[same]) == transcriptWordKey(now[same])) ++same;
    if (now.size() <= same) return {};
    QString delta = now.mid(same).join(u' ');
    if (!previous.endsWith(u' ')) delta.prepend(u' ');
    return delta;
}

} // namespace quorlin
