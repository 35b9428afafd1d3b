// Transcript text functions on arbitrary text: no crash, no hang, bounded output and the promised shape.
// First byte: bit 0 set = the rest is raw UTF-16LE (reaches unpaired surrogates and NUL), else UTF-8.
// The text is also cut in two at a point taken from the second byte for the two-argument functions.
#include "data/transcript/transcript_polish.h"
#include "fuzz_check.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace quorlin;

namespace {

QString decodeInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return QString();
    if (data[0] & 1) {
        const size_t units = (size - 1) / 2;
        QString text(qsizetype(units), Qt::Uninitialized);
        for (size_t i = 0; i < units; ++i)
            text[qsizetype(i)] = QChar(char16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8)));
        return text;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
}

bool hasMarker(const QString& text) { return std::any_of(text.cbegin(), text.cend(), isTranscriptMarker); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = decodeInput(data, size);
    const qsizetype n = text.size();

    const QString commands = applyVoiceCommands(text);
    FUZZ_CHECK(commands.size() <= n);
    FUZZ_CHECK(containsVoiceCommand(text) == (commands != text));

    FUZZ_CHECK(flattenModelBreaks(text).size() <= n);
    FUZZ_CHECK(collapseRepeats(text).size() <= n);

    const QString plain = stripPunctuation(text);
    FUZZ_CHECK(plain.size() <= n);
    FUZZ_CHECK(stripPunctuation(plain) == plain);

    const QString stripped = stripTaskMarkers(text);
    FUZZ_CHECK(stripped.size() <= n && !hasMarker(stripped));
    const QString tidy = tidyMarkerGaps(text);
    FUZZ_CHECK(tidy.size() <= n && tidyMarkerGaps(tidy) == tidy);

    const QString breaks = allBreaks(text);
    FUZZ_CHECK(trailingBreakRun(text).size() <= breaks.size() && leadingBreakRun(text).size() <= breaks.size());

    // Polishing runs again whenever a stored transcript is updated, so it must be stable.
    const QString polished = polishTranscript(text);
    FUZZ_CHECK(polished.size() <= 4 * n + 4 && !hasMarker(polished));
    FUZZ_CHECK(polishTranscript(polished) == polished);

    const QString afterCommands = polishTranscript(commands);
    FUZZ_CHECK(afterCommands.size() <= 4 * n + 4);

    const CommandOpenerSplit split = splitTrailingCommandOpener(text);
    if (split.opener.isEmpty()) {
        FUZZ_CHECK(split.before == text);
    } else {
        FUZZ_CHECK(text.startsWith(split.before) && split.before.size() + split.opener.size() <= n);
        FUZZ_CHECK(text.indexOf(split.opener, split.before.size()) >= 0);
    }
    if (const auto unit = matchTrailingUnitCommand(text))
        FUZZ_CHECK(isTranscriptMarker(unit->marker) && !unit->phrase.isEmpty() && text.contains(unit->phrase));
    matchesPlayListeningCommand(text);
    keepDictationPart(text);

    const qsizetype cut = size > 1 ? qsizetype(data[1]) * n / 256 : 0;
    const QString head = text.left(cut);
    const QString tail = text.mid(cut);
    FUZZ_CHECK(appendTranscriptChunk(head, tail).size() <= n + 1);
    isPromptEcho(head, tail);
    isPromptEcho(tail, head);
    return 0;
}
