// Realtime transcription socket events on arbitrary bytes: decoding never crashes or throws, `other` carries
// no text, an error always has a message, and a text is bounded by the input (every text is a decoded JSON
// string, a fixed fallback or the JSON form of a member).
#include "data/speech/realtime/realtime_event.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using namespace quorlin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const RealtimeEvent event = decodeRealtimeEvent(message);
    switch (event.kind) {
    case RealtimeEventKind::other: FUZZ_CHECK(event.text.isEmpty()); break;
    case RealtimeEventKind::error:
    case RealtimeEventKind::failed: FUZZ_CHECK(!event.text.trimmed().isEmpty()); break;
    case RealtimeEventKind::delta:
    case RealtimeEventKind::completed: break;
    }
    // The JSON form of a member may be longer than its source: a raw control character becomes \u001c.
    FUZZ_CHECK(event.text.size() <= 6 * qsizetype(size) + 32);
    // Decoding is a pure function of the text.
    const RealtimeEvent again = decodeRealtimeEvent(message);
    FUZZ_CHECK(again.kind == event.kind && again.text == event.text);
    return 0;
}
