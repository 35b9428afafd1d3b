#pragma once

#include <QString>
#include <QStringList>

namespace quorlin {

// The word-level merge rule for engines that deliver the whole running text again and again (the platform
// recognizer's snapshots, the open meeting or task text): once the user has typed into such a text, only
// the engine's new words are appended behind the user's words.

// Trimmed and split at runs of white space; no empty pieces.
QStringList splitTranscriptWords(const QString& text);

// The word in lower case with everything outside a-z and 0-9 removed; words of other characters only all
// share the empty key.
QString transcriptWordKey(const QString& word);

// The words of `current` beyond the ones `previous` already had, compared by key position by position.
// Yields `current` unchanged when `previous` is empty and "" when nothing is new; otherwise the new words
// joined by single spaces, with one space in front when `previous` does not end with a space. An engine
// that revised an earlier word gets everything from that word on appended again.
QString sttWordDelta(const QString& previous, const QString& current);

} // namespace quorlin
