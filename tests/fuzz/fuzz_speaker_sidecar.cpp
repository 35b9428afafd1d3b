// Speaker sidecar codec and turn building on arbitrary bytes.
// 1. The input as a sidecar file: decoding never crashes, and whatever decodes encodes and decodes back
//    to the same turns.
// 2. The input as a stream of diarised words: the turns built from them are well formed, slice within
//    their window and survive the codec.
#include "data/transcript/speaker_turns.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace quorlin;

namespace {

void checkRoundTrip(const QList<SpeakerTurn>& turns) {
    const QString json = encodeSpeakerSidecar(turns);
    const auto back = decodeSpeakerSidecar(json);
    FUZZ_CHECK(back.has_value() && *back == turns);
}

QList<DeepgramWord> wordsFrom(const uint8_t* data, size_t size) {
    QList<DeepgramWord> words;
    qint64 clock = 0;
    size_t i = 0;
    while (i + 4 <= size && words.size() < 4096) {
        DeepgramWord w;
        w.speaker = int(int8_t(data[i])) % 4; // -3..3: negative speakers must be skipped
        w.start = clock + int(int8_t(data[i + 1])) * 40;
        w.end = w.start + data[i + 2] * 20;
        const size_t units = data[i + 3] % 8;
        i += 4;
        for (size_t k = 0; k < units && i + 2 <= size; ++k, i += 2)
            w.text += QChar(char16_t(data[i] | (data[i + 1] << 8)));
        clock = w.end;
        words.append(w);
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto decoded = decodeSpeakerSidecar(bytes)) {
        qsizetype textChars = 0;
        for (const SpeakerTurn& t : *decoded)
            textChars += t.text.size();
        FUZZ_CHECK(textChars <= qsizetype(size));
        checkRoundTrip(*decoded);
    }

    QList<SpeakerTurn> turns;
    appendWordsToTurns(turns, wordsFrom(data, size));
    for (const SpeakerTurn& t : turns)
        FUZZ_CHECK(t.speaker >= 0 && !t.text.isEmpty());
    FUZZ_CHECK(distinctSpeakers(turns) <= turns.size());
    checkRoundTrip(turns);

    const qint64 from = size > 0 ? data[0] * 50 : 0;
    const qint64 to = from + (size > 1 ? data[1] * 200 : 0);
    for (const SpeakerTurn& t : sliceTurns(turns, from, to)) {
        FUZZ_CHECK(t.start >= 0 && t.end <= to - from);
        FUZZ_CHECK(t.start <= t.end);
    }
    return 0;
}
