/*
 * Builds the fixed list of spoken command phrases and writes any phrase list as the text of an
 * ARPA trigram language model. onDeviceCommandPhrases composes the list once and keeps it in a
 * function-local static. commandPhrasesArpa gathers the vocabulary and the bigram and trigram
 * continuations, optionally wrapping each phrase in sentence markers. It then prints each n-gram
 * with the log10 of an even share of its history; extra words get only a unigram line.
 */
#include "data/speech/ondevice/command_phrases.h"

#include <QMap>
#include <QSet>

#include <cmath>

namespace quorlin {

const QStringList& onDeviceCommandPhrases() {
    // Built on the first call only; initialization of a function-local static is thread-safe in
    // C++11 and later.
    static const QStringList phrases = [] {
        QStringList p;
        for (const char* first : {"new", "next"})
            for (const char* second : {"line", "paragraph", "task", "meeting", "note", "dictation"})
                p << QStringLiteral("%1 %2").arg(QLatin1String(first), QLatin1String(second));
        p << "resume note" << "resume dictation" << "new dictating" << "next dictating" << "resume dictating";
        for (const char* first : {"end", "stop"})
            for (const char* second : {"note", "dictation", "dictating"})
                p << QStringLiteral("%1 %2").arg(QLatin1String(first), QLatin1String(second));
        p << "end task" << "end meeting" << "create task" << "create a task";
        p << "press enter" << "shift enter" << "shift return" << "press shift enter" << "press shift return";
        for (const char* object : {"this", "that", "it", "the message"})
            p << QStringLiteral("send %1 to claude").arg(QLatin1String(object));
        p << "send to claude";
        p << "play my listening list" << "start listening";
        return p;
    }();
    return phrases;
}

QByteArray commandPhrasesArpa(const QStringList& phrases, bool atUtteranceEdges, const QStringList& extraWords) {
    // Each n-gram's continuations share its history's probability mass evenly.
    const QString start = QStringLiteral("<s>"), end = QStringLiteral("</s>");
    QSet<QString> vocabulary;
    QMap<QString, QSet<QString>> bigrams;  // history word -> next words
    QMap<QString, QSet<QString>> trigrams; // "w1 w2" -> next words
    for (const QString& phrase : phrases) {
        QStringList words = phrase.split(u' ', Qt::SkipEmptyParts);
        // Blank phrases add nothing. The markers are added after the vocabulary is filled, because
        // they get their own unigram lines.
        if (words.isEmpty()) continue;
        for (const QString& w : words) vocabulary.insert(w);
        if (atUtteranceEdges) {
            words.prepend(start);
            words.append(end);
        }
        // Example: "new line" with edges becomes <s> new line </s>, giving the bigrams <s>→new,
        // new→line and line→</s>, and the trigrams "<s> new"→line and "new line"→</s>.
        for (qsizetype i = 1; i < words.size(); ++i) {
            bigrams[words[i - 1]].insert(words[i]);
            if (i >= 2) trigrams[words[i - 2] + u' ' + words[i - 1]].insert(words[i]);
        }
    }
    // Every trigram history must exist as a bigram, and it does: "w1 w2" came from the same phrase.
    qsizetype nBigrams = 0, nTrigrams = 0;
    // The counts are of continuations, so a word that follows several histories is counted once
    // per history.
    for (const auto& next : bigrams) nBigrams += next.size();
    for (const auto& next : trigrams) nTrigrams += next.size();

    QStringList words(vocabulary.begin(), vocabulary.end());
    words.sort();
    QStringList extra;
    for (const QString& w : extraWords)
        if (!vocabulary.contains(w) && !extra.contains(w) && !w.isEmpty()) extra << w;
    // Example: in the built-in list, "new" is followed by 7 distinct words, so each of those
    // bigrams gets log10(1/7) = -0.8451.
    auto logShare = [](qsizetype n) { return QString::number(std::log10(1.0 / double(n)), 'f', 4); };
    auto sorted = [](const QSet<QString>& s) {
        QStringList l(s.begin(), s.end());
        l.sort();
        return l;
    };

    QString out;
    // The +2 counts the <s> and </s> lines.
    out += QStringLiteral("\\data\\\nngram 1=%1\nngram 2=%2\nngram 3=%3\n\n\\1-grams:\n")
               .arg(words.size() + extra.size() + 2)
               .arg(nBigrams)
               .arg(nTrigrams);
    // A command word on its own is no likelier than in the dictation model: the lift comes only from the
    // bigrams and trigrams below.
    out += QStringLiteral("-99.0000 <s> 0.0000\n-4.0000 </s>\n");
    for (const QString& w : words) out += QStringLiteral("-4.0000 %1 0.0000\n").arg(w);
    // Extra words get a unigram score of -2, higher than the -4 of the phrase words.
    for (const QString& w : extra) out += QStringLiteral("-2.0000 %1 0.0000\n").arg(w);
    out += QStringLiteral("\n\\2-grams:\n");
    // QMap iterates keys in sorted order and each continuation set is sorted, so the same input
    // always gives the same text.
    for (auto it = bigrams.cbegin(); it != bigrams.cend(); ++it)
        for (const QString& w : sorted(it.value()))
            out += QStringLiteral("%1 %2 %3 0.0000\n").arg(logShare(it.value().size()), it.key(), w);
    out += QStringLiteral("\n\\3-grams:\n");
    for (auto it = trigrams.cbegin(); it != trigrams.cend(); ++it)
        for (const QString& w : sorted(it.value()))
            out += QStringLiteral("%1 %2 %3\n").arg(logShare(it.value().size()), it.key(), w);
    out += QStringLiteral("\n\\end\\\n");
    return out.toUtf8();
}

} // namespace quorlin
