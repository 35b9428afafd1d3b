#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace quorlin::logtext {

// YYYY-MM-DDTHH:MM:SS.mmm local time; three more digits would follow for non-zero microseconds,
// which QDateTime never carries.
QString isoLocal(const QDateTime& t);
// The same with a blank in place of the T, used by the rotation marker.
QString plainLocal(const QDateTime& t);
// CR -> "\r", LF -> U+23CE, TAB -> U+2192, then cut to 600 characters with "…(+N more)".
QString visibleForm(const QString& text);
// null for an absent value, a quoted visible form for text, the default text form otherwise.
QString valueForm(const QVariant& value);
// Writes a line to stderr without passing through Qt's message handler (which feeds the log itself).
void printConsole(const QString& line);

} // namespace quorlin::logtext
