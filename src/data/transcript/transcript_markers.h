#pragma once

#include <QChar>

namespace quorlin {

// Reserved characters that travel inside transcript text from the recorders to the recording session,
// which opens and closes units on them. The private-use ones never reach a stored transcript.
inline constexpr QChar kTaskOpen{u'\uE000'};
inline constexpr QChar kTaskClose{u'\uE001'};
inline constexpr QChar kMeetingOpen{u'\uE002'};
inline constexpr QChar kMeetingClose{u'\uE003'};
inline constexpr QChar kDictationBoundary{u'\uE004'};
inline constexpr QChar kDictationClose{u'\uE005'};
inline constexpr QChar kClaudeSend{u'\uE006'};
inline constexpr QChar kParagraphSep{u'\u2029'};

// One of the seven private-use markers (kParagraphSep is ordinary text).
constexpr bool isTranscriptMarker(QChar c) {
    return c.unicode() >= kTaskOpen.unicode() && c.unicode() <= kClaudeSend.unicode();
}

// A break is a line feed or a paragraph separator.
constexpr bool isTranscriptBreak(QChar c) {
    return c == u'\n' || c == kParagraphSep;
}

} // namespace quorlin
