#pragma once

#include "data/repositories/project.h"
#include "session/session_units.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

// The texts and small rules of the home screen's cards, level meter and controls, as pure functions so that
// the cards, the pickers and the library lists that reuse them agree, and tests check them without a window.
namespace hometext {

// A unit's text as a card shows it: each paragraph separator becomes a blank line, spaces and tabs around
// line breaks go, and the whole is trimmed.
QString displayText(const QString& text);
// A unit's text as its inline editor holds it: each paragraph separator becomes a blank line (a text field
// would show it as a plain line break and give it back as one), white space at the end goes.
QString editableText(const QString& text);
// The editor's text as the unit stores it: each blank line between two lines is a paragraph separator again.
QString fromEditableText(const QString& text);
// "Mar 4 · 9:05 AM": 12-hour clock, hour not zero-filled, midnight and noon shown as 12.
QString creationStamp(const QDateTime& at);
// "m:ss" in whole minutes and two-digit seconds; negative durations show as "0:00".
QString duration(qint64 ms);
// The part of a cloud page label after its last "›", trimmed ("Work › Notes" → "Notes").
QString shortDestinationLabel(const QString& pageLabel);
// Where notes go: a OneNote project by its short page label (its name when the label is empty), another
// project by its name, "This device" when there is no named project.
QString noteDestinationLabel(const Project* project);
// Where tasks go: the short form of the tasks page label, or "Tasks".
QString tasksDestinationLabel(const QString& tasksPageLabel);
QString destinationLabel(SessionUnitType type, const QString& noteLabel, const QString& tasksLabel);
// Notes of a project linked to OneNote are drawn as white pages whatever the theme.
bool usesPageLook(const Project* project);
// "1,234 words", "1 word": the text split at white space.
int wordCount(const QString& text);
QString wordCountText(const QString& text);

// Whether a card shows its row's title above the body: never for tasks, blank titles or "Segment …" titles,
// nor when the body already begins with it (lower case, white space collapsed, "…" removed, the first 200
// characters of the body).
bool showsTitleLine(SessionUnitType type, const QString& title, const QString& body);

// How a unit card shows its body.
enum class BodyTier { pending, collapsed, editor, plain };
// The transcript is still being made: no text yet, but audio.
bool isPending(const QString& text, const QString& audioPath);
// More than 600 characters or 15 line breaks.
bool isLargeText(const QString& text);
BodyTier bodyTier(const QString& text, const QString& rowId, const QString& audioPath, bool editorEngaged);
QString bodyTierName(BodyTier tier); // "pending", "collapsed", "editor", "plain"
// The first 15 lines of a large text.
QString firstLines(const QString& text, int lines = 15);

// The record control's mode: "off" unless recording, "commands" while only commands are heard, else "dictate".
QString recordMode(bool recording, bool commandListening);

// The level meter: each level is scaled by 2.2, clamped to 0..1 and pushed in on the right, dropping the
// oldest of the 28 bars.
inline constexpr int kLevelBars = 28;
QList<qreal> pushLevel(QList<qreal> bars, qreal level);

// The microphone status line under the meter.
enum class MicStatus { waiting, active, lost };
MicStatus micStatus(bool micLost, bool signalSeen);
QString micStatusText(MicStatus status);

// The microphone picker's icon for a device label (Material icon names): the Bluetooth words first, so that a
// "USB headset" shows as Bluetooth, then wired headphones, then USB, else a microphone.
QString inputDeviceIcon(const QString& label);

} // namespace hometext

// The same rules for QML: `HomeText.creationStamp(date)`.
class HomeText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString displayText(const QString& text) const { return hometext::displayText(text); }
    Q_INVOKABLE QString editableText(const QString& text) const { return hometext::editableText(text); }
    Q_INVOKABLE QString creationStamp(const QDateTime& at) const { return hometext::creationStamp(at); }
    Q_INVOKABLE QString duration(double ms) const { return hometext::duration(qint64(ms)); }
    Q_INVOKABLE QString wordCountText(const QString& text) const { return hometext::wordCountText(text); }
    Q_INVOKABLE QString firstLines(const QString& text) const { return hometext::firstLines(text); }
    Q_INVOKABLE QString recordMode(bool recording, bool commandListening) const {
        return hometext::recordMode(recording, commandListening);
    }
    Q_INVOKABLE QString micStatusText(bool micLost, bool signalSeen) const {
        return hometext::micStatusText(hometext::micStatus(micLost, signalSeen));
    }
    Q_INVOKABLE QString micStatus(bool micLost, bool signalSeen) const;
    Q_INVOKABLE QString inputDeviceIcon(const QString& label) const { return hometext::inputDeviceIcon(label); }
};

} // namespace quorlin
