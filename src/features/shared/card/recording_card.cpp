/*
 * Turns a stored Recording row into the same SessionUnit and QVariantMap shape that session unit
 * cards use, so one delegate and one detail sheet can show both. cardData builds on unitData and
 * adds the fields only a row has. unitFromData turns such a map back into a unit.
 */
#include "features/shared/card/recording_card.h"

#include "features/home/screen/home_text.h"
#include "session/session_units_model.h"

#include <QHash>

#include <algorithm>

namespace quorlin::recordingcard {

// Example: a row with an unknown kind and 90 000 ms is below 120 000, so it becomes a dictation,
// while 120 000 ms or more becomes a meeting. Known kinds ignore the duration.
SessionUnitType unitType(const QString& kind, qint64 durationMs) {
    if (kind == QLatin1String("task")) return SessionUnitType::task;
    if (kind == QLatin1String("meeting")) return SessionUnitType::meeting;
    if (kind == QLatin1String("dictation")) return SessionUnitType::dictation;
    return durationMs < kMeetingMinMs ? SessionUnitType::dictation : SessionUnitType::meeting;
}

QString destinationLabel(const QString& replacement, bool linkedToOneNote, const QString& pageLabel,
                         const QString& projectName, SessionUnitType type) {
    if (!replacement.isEmpty()) return replacement;
    // For a linked project the short page label wins. An empty label falls back to the project
    // name, even if that name is blank.
    if (linkedToOneNote) {
        const QString page = hometext::shortDestinationLabel(pageLabel);
        return page.isEmpty() ? projectName : page;
    }
    if (!projectName.trimmed().isEmpty()) return projectName;
    return SessionUnitsModel::kindLabel(type);
}

int unitIdFor(const QString& rowId) {
    // Never 0 and never positive: the session's ids start at 0 and only grow.
    const int hash = int(qHash(rowId) & 0x3fffffff);
    // Masking to 30 bits keeps the hash in 0..1073741823, so -1 - hash lies in -1073741824..-1 and
    // cannot overflow int.
    return -1 - hash;
}

SessionUnit unitFromRecording(const Recording& recording) {
    SessionUnit unit;
    unit.id = unitIdFor(recording.id);
    unit.type = unitType(recording.kind, recording.durationMs);
    unit.text = recording.transcript;
    unit.startedAt = recording.createdAt;
    // A negative duration counts as zero, so the end is never before the start.
    unit.endedAt = recording.createdAt.addMSecs(std::max<qint64>(recording.durationMs, 0));
    unit.closed = true;
    unit.rowId = recording.id;
    unit.audioPath = recording.audioPath;
    return unit;
}

// body is the display form of the text, and large is judged on that display form rather than the
// raw text.
QVariantMap unitData(const SessionUnit& unit) {
    const QString body = hometext::displayText(unit.text);
    return {
        {QStringLiteral("unitId"), unit.id},
        {QStringLiteral("type"), sessionUnitTypeName(unit.type)},
        {QStringLiteral("kindLabel"), SessionUnitsModel::kindLabel(unit.type)},
        {QStringLiteral("text"), unit.text},
        {QStringLiteral("body"), body},
        {QStringLiteral("startedAt"), unit.startedAt},
        {QStringLiteral("endedAt"), unit.endedAt},
        {QStringLiteral("stamp"), hometext::creationStamp(unit.startedAt)},
        {QStringLiteral("open"), unit.isOpen()},
        {QStringLiteral("rowId"), unit.rowId},
        {QStringLiteral("audioPath"), unit.audioPath},
        {QStringLiteral("large"), hometext::isLargeText(body)},
    };
}

QVariantMap cardData(const Recording& recording, const QString& replacementLabel) {
    const SessionUnit unit = unitFromRecording(recording);
    QVariantMap data = unitData(unit);
    // The row's own creation time is the card's stamp, whatever the kind.
    data.insert(QStringLiteral("title"), recording.title);
    data.insert(QStringLiteral("showTitle"),
                hometext::showsTitleLine(unit.type, recording.title, data.value("body").toString()));
    data.insert(QStringLiteral("listen"), recording.listen);
    data.insert(QStringLiteral("pending"), false);
    // linkedToOneNote is passed as false, so a row's destination can only be the replacement, the
    // project name or the kind label.
    data.insert(QStringLiteral("destination"),
                destinationLabel(replacementLabel, false, {}, recording.projectName, unit.type));
    return data;
}

// A missing unitId reads as -1. The unit counts as closed exactly when the map carries a valid end
// time, so a map made from an open unit comes back open.
SessionUnit unitFromData(const QVariantMap& data) {
    SessionUnit unit;
    unit.id = data.value(QStringLiteral("unitId"), -1).toInt();
    unit.type = sessionUnitTypeFromName(data.value(QStringLiteral("type")).toString())
                    .value_or(SessionUnitType::dictation);
    unit.text = data.value(QStringLiteral("text")).toString();
    unit.startedAt = data.value(QStringLiteral("startedAt")).toDateTime();
    unit.endedAt = data.value(QStringLiteral("endedAt")).toDateTime();
    unit.closed = unit.endedAt.isValid();
    unit.rowId = data.value(QStringLiteral("rowId")).toString();
    unit.audioPath = data.value(QStringLiteral("audioPath")).toString();
    return unit;
}

} // namespace quorlin::recordingcard
