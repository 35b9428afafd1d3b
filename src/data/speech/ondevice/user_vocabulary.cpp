#include "data/speech/ondevice/user_vocabulary.h"

#include "data/database/app_database.h"

#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace quorlin {

namespace {

constexpr qsizetype kMinLength = 2;
constexpr qsizetype kMaxLength = 32;

// Runs of letters and apostrophes; a run with a letter outside a to z is dropped (the model is US English,
// and its dictionary spells words in ASCII), as are apostrophes at a word's edges.
QStringList wordsOf(const QString& text) {
    QStringList out;
    QString current;
    bool ascii = true;
    auto flush = [&] {
        while (current.endsWith(u'\'')) current.chop(1);
        while (current.startsWith(u'\'')) current.remove(0, 1);
        if (ascii && current.size() >= kMinLength && current.size() <= kMaxLength) out << current;
        current.clear();
        ascii = true;
    };
    for (const QChar c : text) {
        if (c.isLetter() || c == u'\'' || c == QChar(0x2019)) {
            const QChar l = c == QChar(0x2019) ? QChar(u'\'') : c.toLower();
            ascii = ascii && (l == u'\'' || (l >= u'a' && l <= u'z'));
            current += l;
        } else {
            flush();
        }
    }
    flush();
    return out;
}

} // namespace

QStringList userVocabulary(const QStringList& names, const QStringList& noteTexts, int minNoteCount, int limit) {
    QStringList out;
    QSet<QString> seen;
    auto take = [&](const QString& w) {
        if (out.size() < limit && !seen.contains(w)) {
            seen.insert(w);
            out << w;
        }
    };
    QHash<QString, int> nameCounts;
    for (const QString& name : names)
        for (const QString& w : wordsOf(name)) ++nameCounts[w];
    QHash<QString, int> noteCounts;
    for (const QString& text : noteTexts)
        for (const QString& w : wordsOf(text)) ++noteCounts[w];

    auto byCount = [](const QHash<QString, int>& counts, int atLeast) {
        QList<std::pair<QString, int>> list;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() >= atLeast) list.append({it.key(), it.value()});
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        return list;
    };
    for (const auto& [w, n] : byCount(nameCounts, 1)) take(w);
    for (const auto& [w, n] : byCount(noteCounts, std::max(1, minNoteCount))) take(w);
    return out;
}

QStringList libraryVocabulary(AppDatabase& db) {
    QStringList names, notes;
    for (const char* sql : {"SELECT name FROM projects WHERE deleted_at IS NULL",
                            "SELECT name FROM folders WHERE deleted_at IS NULL"})
        for (const SqlRow& row : db.getAll(QString::fromLatin1(sql))) names << row.value(0).toString();
    for (const SqlRow& row : db.getAll(QStringLiteral("SELECT transcript FROM recordings WHERE deleted_at IS NULL "
                                                      "ORDER BY created_at DESC LIMIT 500")))
        notes << row.value(0).toString();
    return userVocabulary(names, notes);
}

QString modelPhonesOf(const QString& flitePhones) {
    static const QSet<QString> kModelPhones = {
        "AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH", "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY",
        "JH", "K",  "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V",  "W",
        "Y",  "Z",  "ZH"};
    QStringList phones;
    for (QString p : flitePhones.split(u' ', Qt::SkipEmptyParts)) {
        if (p == QLatin1String("pau")) continue;
        while (!p.isEmpty() && p.back().isDigit()) p.chop(1); // stress marks
        p = p.toUpper();
        if (p == QLatin1String("AX")) p = QStringLiteral("AH");
        else if (p == QLatin1String("AXR")) p = QStringLiteral("ER");
        if (!kModelPhones.contains(p)) return {};
        phones << p;
    }
    return phones.join(u' ');
}

namespace {

// The phone line of `text` split at flite's phrase pauses; nothing when the tool fails.
std::optional<QStringList> t2pPhrases(const QString& tool, const QString& text) {
    QProcess p;
    p.start(tool, {text});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    QStringList phrases;
    for (const QString& chunk : QString::fromUtf8(p.readAllStandardOutput()).split(QStringLiteral("pau")))
        if (!chunk.trimmed().isEmpty()) phrases << chunk.simplified();
    return phrases;
}

} // namespace

QHash<QString, QString> pronounceWords(const QStringList& words) {
    QHash<QString, QString> out;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("t2p"));
    if (tool.isEmpty()) return out;
    // The words are letters and apostrophes only, and reach the tool as one argument, not through a shell.
    QStringList clean;
    for (const QString& w : words)
        if (!w.isEmpty() && std::all_of(w.begin(), w.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || c == u'\'';
            }))
            clean << w;
    if (clean.isEmpty()) return out;
    auto keep = [&out](const QString& word, const QString& phoneLine) {
        const QString phones = modelPhonesOf(phoneLine);
        if (!phones.isEmpty()) out.insert(word, phones);
    };
    // One phrase per word: flite pauses between phrases, which splits the phone line back into words.
    const auto all = t2pPhrases(tool, clean.join(QStringLiteral(", ")));
    if (all && all->size() == clean.size()) {
        for (qsizetype i = 0; i < clean.size(); ++i) keep(clean[i], all->at(i));
        return out;
    }
    // A word that flite split or read as a phrase of its own would shift every later word: one run each.
    for (const QString& w : clean)
        if (const auto one = t2pPhrases(tool, w); one && !one->isEmpty()) keep(w, one->join(u' '));
    return out;
}

} // namespace quorlin
