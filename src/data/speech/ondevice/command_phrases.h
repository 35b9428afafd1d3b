#pragma once

#include <QStringList>

namespace quorlin {

// The spoken commands that applyVoiceCommands turns into markers or line breaks (and the listening-list
// request), lower case, one space between words: the phrases the on-device recognizer is taught to hear.
const QStringList& onDeviceCommandPhrases();

// An ARPA trigram model over those phrases: every command word with a tiny unigram probability, and each
// word after its predecessors with the share of the phrases that continue that way. Interpolated with a
// small weight into the dictation model it lifts the second and later words of a command once the first
// was heard ("end" + "task" instead of "and test"), without moving ordinary words.
QByteArray commandPhrasesArpa(const QStringList& phrases);

} // namespace quorlin
