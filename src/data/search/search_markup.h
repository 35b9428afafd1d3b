#pragma once

#include <QString>

namespace quorlin::search {

// The index marks matched words with these two control characters (highlight() and snippet() in SQL), which
// no typed or spoken text holds; markedToHtml() turns them into bold and escapes everything else.
inline constexpr char16_t kMatchOpen = 0x02;
inline constexpr char16_t kMatchClose = 0x03;

// Rich text for a Qt Quick Text in StyledText format: the text escaped (&, <, >, quotes), line and paragraph
// breaks as blanks, and only the marked words in <b>...</b>. Markers are taken as pairs in order, so the
// result is always well formed whatever the text holds.
QString markedToHtml(const QString& marked);

// The same text without markers.
QString markedToPlain(const QString& marked);

} // namespace quorlin::search
