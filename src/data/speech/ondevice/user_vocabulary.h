#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace quorlin {

// Words of the user's own library for the on-device decoder: every word of the project and folder names, and
// the words that recur in the notes (at least `minNoteCount` times). Lower case, letters and inner
// apostrophes only (anything else splits words), two to 32 characters; the most frequent first (names
// before notes), at most `limit`. Whether the dictionary already knows a word is the decoder's business.
QStringList userVocabulary(const QStringList& names, const QStringList& noteTexts, int minNoteCount = 3,
                           int limit = 300);

class AppDatabase;

// userVocabulary over the library: the names of the live projects and folders and the transcripts of the
// latest 500 live recordings. Throws what the database throws.
QStringList libraryVocabulary(AppDatabase& db);

// Pronunciations in the acoustic model's phone set ("K EH S T R AH L"), from flite's letter-to-sound
// rules through its `t2p` tool (Debian package flite), one run for all words. Words it could not
// pronounce are left out; an empty result when the tool is missing or fails.
QHash<QString, QString> pronounceWords(const QStringList& words);

// Maps a `t2p` phone line for one word ("pau k eh1 s t r ax l pau") to model phones; empty when a phone
// has no counterpart.
QString modelPhonesOf(const QString& flitePhones);

} // namespace quorlin
