#pragma once

#include "data/rows/recording.h"
#include "session/session_units.h"

#include <QVariantMap>

namespace quorlin::recordingcard {

// The card of one stored recording, as the library lists show it, follows the unit card's rules with these
// differences: the kind comes from the row (a row of no unit kind is a note under two minutes, else a
// meeting), the destination is the list's replacement label or where the row was filed, and the card is
// never pending.
inline constexpr qint64 kMeetingMinMs = 120'000;
SessionUnitType unitType(const QString& kind, qint64 durationMs);

// The replacement label when given; else a project linked to OneNote by its short page label (its name when
// the label is empty); else the project name stored with the row when it is not blank; else the kind label.
QString destinationLabel(const QString& replacement, bool linkedToOneNote, const QString& pageLabel,
                         const QString& projectName, SessionUnitType type);

// A unit for the detail sheet made from a stored row: closed, spanning creation to creation + duration, with
// a negative id derived from the row id so that it never equals an id of the session's units list.
int unitIdFor(const QString& rowId);
SessionUnit unitFromRecording(const Recording& recording);

// What a card delegate reads, by name: unitId, type, kindLabel, text, body, startedAt, endedAt, stamp, open,
// rowId, audioPath, title, showTitle, listen, pending, large, destination (the label without the arrow).
QVariantMap cardData(const Recording& recording, const QString& replacementLabel = {});

// The same names for a unit of the session (the detail sheet's fallback, given by the card that opens it).
QVariantMap unitData(const SessionUnit& unit);
// The unit the map describes (missing fields stay empty; an unknown type is a note).
SessionUnit unitFromData(const QVariantMap& data);

} // namespace quorlin::recordingcard
