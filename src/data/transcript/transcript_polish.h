#pragma once

#include "data/transcript/transcript_markers.h"
#include "data/transcript/voice_commands.h"

#include <QString>

namespace quorlin {

// Pure text functions between the speech engines and the recording session: they undo typical model
// faults, join chunks without losing breaks and give a finished transcript its final form.

// Replaces the line breaks that the model put in itself (with the blanks around them) by one space.
QString flattenModelBreaks(const QString& text);

// Collapses a run of five or more equal sentences (compared on letters and digits, ignoring case; only
// sentences with at least six of them) to its last sentence: the model sometimes loops on one sentence.
QString collapseRepeats(const QString& text);

// True when the text is nothing but the prompt (or a part of it) that the model echoed back.
bool isPromptEcho(const QString& text, const QString& prompt);

// True when a part of a dictation carries text or a break and so is worth keeping.
bool keepDictationPart(const QString& text);

// Removes punctuation (apostrophes inside words stay) and tidies the spaces it leaves behind.
QString stripPunctuation(const QString& text);

// Turns the private-use markers into spaces and tidies the result; kParagraphSep stays.
QString stripTaskMarkers(const QString& text);

// Collapses blank runs and removes blanks at the ends and around breaks.
QString tidyMarkerGaps(const QString& text);

// The breaks (line feeds and paragraph separators) among the blanks at the end, at the start, anywhere.
QString trailingBreakRun(const QString& text);
QString leadingBreakRun(const QString& text);
QString allBreaks(const QString& text);

// Appends a chunk to the running transcript: one space between words, and every break of the joint kept
// exactly once however much white space surrounds it.
QString appendTranscriptChunk(const QString& transcript, const QString& chunk);

// The final form of a transcript: markers removed, each paragraph trimmed, capitalised and ending in a full
// stop. Trailing breaks are kept so that later chunks still start on a new line or paragraph.
QString polishTranscript(const QString& text);

} // namespace quorlin
