#pragma once

#include <QStringList>

namespace quorlin {

// The spoken commands that applyVoiceCommands turns into markers or line breaks (and the listening-list
// request), lower case, one space between words: the phrases the on-device recognizer is taught to hear.
const QStringList& onDeviceCommandPhrases();

// An ARPA trigram model over those phrases: every command word with a tiny unigram probability, and each
// word after its predecessors with the share of the phrases that continue that way. Interpolated with a
// small weight into the dictation model it lifts the second and later words of a command once the first
// was heard ("end" + "task" instead of "and test"), without moving ordinary words. With `atUtteranceEdges`
// a phrase also starts and ends an utterance ("<s> end", "task </s>"), which lifts a command's first word
// when it is spoken on its own, between sentences, or opens one.
// `extraWords` (the user's own words) become unigrams of their own, each about as likely as a common word
// once interpolated, so that the decoder can hear words the dictation model does not know.
QByteArray commandPhrasesArpa(const QStringList& phrases, bool atUtteranceEdges = false,
                              const QStringList& extraWords = {});

} // namespace quorlin
