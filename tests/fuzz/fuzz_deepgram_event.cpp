// Decoding of the streaming service's messages on arbitrary bytes.
// 1. Any text decodes without a crash; what is not a JSON object is `other` with nothing in it, and every
//    kind carries only the fields it may carry (words and an audio end only for final transcripts, a text
//    for every error, times that fit a recording).
// 2. The input as the transcript of a well-formed final result comes back unchanged.
#include "data/speech/streaming/deepgram_event.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace quorlin;

namespace {

void checkShape(const QString& text) {
    const DeepgramEvent e = decodeDeepgramEvent(text);
    const DeepgramEvent again = decodeDeepgramEvent(text);
    FUZZ_CHECK(e.kind == again.kind && e.text == again.text && e.type == again.type &&
               e.words.size() == again.words.size() && e.audioEndMs == again.audioEndMs);

    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        FUZZ_CHECK(e.kind == DeepgramEventKind::other);
        FUZZ_CHECK(e.text.isEmpty() && e.type.isEmpty() && e.words.isEmpty() && !e.speechFinal);
    }
    switch (e.kind) {
    case DeepgramEventKind::finalTranscript:
        FUZZ_CHECK(e.audioEndMs >= -1);
        break;
    case DeepgramEventKind::error:
        FUZZ_CHECK(!e.text.trimmed().isEmpty() && !e.type.isEmpty());
        [[fallthrough]];
    default: FUZZ_CHECK(e.words.isEmpty() && e.audioEndMs == -1);
    }
    if (e.kind == DeepgramEventKind::utteranceEnd) FUZZ_CHECK(e.speechFinal);
    if (e.kind == DeepgramEventKind::other) FUZZ_CHECK(e.text.isEmpty() && !e.speechFinal);
    for (const DeepgramWord& w : e.words) {
        FUZZ_CHECK(w.start >= -1000000000000000LL && w.start <= 1000000000000000LL);
        FUZZ_CHECK(w.end >= -1000000000000000LL && w.end <= 1000000000000000LL);
        FUZZ_CHECK(w.speaker >= -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    checkShape(text);

    const QJsonObject alternative{{"transcript", text},
                                  {"words", QJsonArray{QJsonObject{{"word", text}, {"start", 0.5}, {"end", 0.75}}}}};
    const QJsonObject result{{"type", "Results"},
                             {"is_final", true},
                             {"start", 0.25},
                             {"duration", 1.0},
                             {"channel", QJsonObject{{"alternatives", QJsonArray{alternative}}}}};
    const QString wrapped = QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
    const DeepgramEvent e = decodeDeepgramEvent(wrapped);
    FUZZ_CHECK(e.kind == DeepgramEventKind::finalTranscript);
    FUZZ_CHECK(e.text == text);
    FUZZ_CHECK(e.words.size() == 1 && e.words[0].text == text && e.words[0].start == 500 && e.words[0].end == 750);
    FUZZ_CHECK(e.audioEndMs == 1250);
    return 0;
}
