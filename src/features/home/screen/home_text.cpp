/*
 * Pure text rules behind the home screen's cards, level meter and microphone controls. They take
 * plain values (unit text, row ids, labels, levels) and return strings, flags or enum tiers. The
 * transforms around the paragraph separator (displayText, editableText, fromEditableText) are the
 * bridge between stored unit text and what a card or text field shows. bodyTier builds on
 * isPending and isLargeText to choose how a card's body is drawn. The HomeText QML singleton at
 * the end forwards to these same functions, adding only an enum-to-name mapping for the microphone
 * status.
 */
#include "features/home/screen/home_text.h"

#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_text_rules.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace quorlin::hometext {

namespace {
constexpr QChar kParagraph(0x2029);

// Lower case, "…" removed, white space collapsed: how a title and the start of a body are compared.
QString comparable(QString text) {
    // "…" is removed before lower-casing and collapsing, so "Buy milk…" and "buy  milk" both
    // compare as "buy milk".
    text.remove(QChar(0x2026));
    return text.toLower().simplified();
}

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const char* word) { return text.contains(QLatin1String(word)); });
}
} // namespace

QString displayText(const QString& text) {
    QString out = text;
    out.replace(kParagraph, QStringLiteral("\n\n"));
    static const QRegularExpression aroundBreak(QStringLiteral("[ \\t]*\\n[ \\t]*"));
    out.replace(aroundBreak, QStringLiteral("\n"));
    return out.trimmed();
}

QString editableText(const QString& text) {
    QString out = text;
    out.replace(kParagraph, QStringLiteral("\n\n"));
    // Only the end is stripped, unlike displayText, so leading blank lines the user typed survive
    // in the editor.
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1).isSpace()) --end;
    out.truncate(end);
    return out;
}

QString fromEditableText(const QString& text) {
    QString out = text;
    // Pairs are replaced left to right, so three line breaks become one separator followed by a
    // single line break.
    out.replace(QStringLiteral("\n\n"), QString(kParagraph));
    return out;
}

QString creationStamp(const QDateTime& at) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // An invalid time gives an empty stamp rather than indexing the month table with an unusable
    // month.
    if (!at.isValid()) return {};
    const QDateTime local = at.toLocalTime();
    const int hour = local.time().hour();
    // Hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM; the minute is zero-filled to two
    // digits, so 9:05 stays "9:05".
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1 %2 · %3:%4 %5")
        .arg(QLatin1String(months[local.date().month() - 1]))
        .arg(local.date().day())
        .arg(hour12)
        .arg(local.time().minute(), 2, 10, QChar('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString duration(qint64 ms) {
    // Negative input is clamped to zero before dividing. Minutes are not wrapped into hours:
    // 3,725,000 ms is 3725 s, shown as "62:05".
    const qint64 secs = std::max<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QChar('0'));
}

QString shortDestinationLabel(const QString& pageLabel) {
    const qsizetype arrow = pageLabel.lastIndexOf(QChar(0x203A));
    // With no "›" the whole label is returned, only trimmed.
    return (arrow < 0 ? pageLabel : pageLabel.mid(arrow + 1)).trimmed();
}

QString noteDestinationLabel(const Project* project) {
    if (project && project->cloudProvider == CloudProvider::oneNote) {
        const QString page = shortDestinationLabel(project->cloudPageLabel);
        // An empty short page label falls back to the project's name as it is, without the
        // blank-name check applied below.
        return page.isEmpty() ? project->name : page;
    }
    if (project && !project->name.trimmed().isEmpty()) return project->name;
    return QStringLiteral("This device");
}

QString tasksDestinationLabel(const QString& tasksPageLabel) {
    const QString label = shortDestinationLabel(tasksPageLabel);
    return label.isEmpty() ? QStringLiteral("Tasks") : label;
}

QString destinationLabel(SessionUnitType type, const QString& noteLabel, const QString& tasksLabel) {
    switch (type) {
    case SessionUnitType::task: return tasksLabel;
    case SessionUnitType::meeting: return QStringLiteral("Meetings");
    case SessionUnitType::dictation: break;
    }
    // Dictation, and any type not matched above, goes to the notes destination.
    return noteLabel;
}

bool usesPageLook(const Project* project) {
    return project && project->cloudProvider == CloudProvider::oneNote;
}

int wordCount(const QString& text) {
    // The paragraph separator between notes splits too.
    return int(transcript_text::ecmaWords(text).size());
}

QString wordCountText(const QString& text) {
    const int n = wordCount(text);
    QString digits = QString::number(n);
    // Commas are inserted from the right so earlier positions stay valid: "1234567" gets one at
    // index 4, then at index 1, giving "1,234,567".
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QChar(','));
    return digits + (n == 1 ? QStringLiteral(" word") : QStringLiteral(" words"));
}

bool showsTitleLine(SessionUnitType type, const QString& title, const QString& body) {
    // Blank titles and tasks never get a title line; a "Segment " title is tested on its trimmed
    // form.
    if (type == SessionUnitType::task || title.trimmed().isEmpty()) return false;
    if (title.trimmed().startsWith(QStringLiteral("Segment "))) return false;
    QString t = comparable(title);
    // A title made from a whole short note ends with the full stop the note's text has not got yet.
    while (!t.isEmpty() && QStringLiteral(".!?").contains(t.back())) t.chop(1);
    if (t.isEmpty()) return false;
    return !comparable(body.left(200)).startsWith(t);
}

bool isPending(const QString& text, const QString& audioPath) {
    return text.trimmed().isEmpty() && !audioPath.isEmpty();
}

bool isLargeText(const QString& text) {
    // The threshold is 15 line breaks, which means 16 lines.
    return text.size() > 600 || text.count(QChar('\n')) >= 15;
}

BodyTier bodyTier(const QString& text, const QString& rowId, const QString& audioPath, bool editorEngaged) {
    // Order matters: a row still waiting for its transcript is pending even when it has a row id.
    // Otherwise a stored unit (non-empty row id) collapses when its displayed text is large and
    // the editor is not engaged, and gets the editor when it is. Units with no row id are plain.
    if (isPending(text, audioPath)) return BodyTier::pending;
    if (!rowId.isEmpty() && !editorEngaged && isLargeText(displayText(text))) return BodyTier::collapsed;
    if (!rowId.isEmpty()) return BodyTier::editor;
    return BodyTier::plain;
}

QString bodyTierName(BodyTier tier) {
    switch (tier) {
    case BodyTier::pending: return QStringLiteral("pending");
    case BodyTier::collapsed: return QStringLiteral("collapsed");
    case BodyTier::editor: return QStringLiteral("editor");
    case BodyTier::plain: break;
    }
    return QStringLiteral("plain");
}

QString firstLines(const QString& text, int lines) {
    const QStringList all = text.split(QChar('\n'));
    // A text with fewer lines comes back whole; a count of zero gives an empty string.
    return all.mid(0, lines).join(QChar('\n'));
}

QString recordMode(bool recording, bool commandListening) {
    if (!recording) return QStringLiteral("off");
    return commandListening ? QStringLiteral("commands") : QStringLiteral("dictate");
}

QList<qreal> pushLevel(QList<qreal> bars, qreal level) {
    // NaN reads as silence. Example: level 0.3 gives a bar of 0.66, and 0.5 gives 1.1, clamped to
    // 1.
    const qreal v = std::isnan(level) ? 0.0 : std::clamp<qreal>(level * 2.2, 0.0, 1.0);
    bars.append(v);
    while (bars.size() > kLevelBars) bars.removeFirst();
    while (bars.size() < kLevelBars) bars.prepend(0.0);
    return bars;
}

MicStatus micStatus(bool micLost, bool signalSeen) {
    if (!micLost) return MicStatus::active;
    // A lost microphone that has never produced a signal reads as still waiting rather than lost.
    return signalSeen ? MicStatus::lost : MicStatus::waiting;
}

QString micStatusText(MicStatus status) {
    switch (status) {
    case MicStatus::waiting: return QStringLiteral("Listening — waiting for sound");
    case MicStatus::lost: return QStringLiteral("Mic lost — check other apps");
    case MicStatus::active: break;
    }
    return QStringLiteral("Mic active");
}

QString inputDeviceIcon(const QString& label) {
    const QString l = label.toLower();
    // Each test is a substring match on the lower-cased label, so the first matching group wins,
    // and "bt" matches anywhere in the label.
    if (containsAny(l, {"bluetooth", "bt", "headset", "earbuds", "airpods", "buds"}))
        return QStringLiteral("bluetooth");
    if (containsAny(l, {"wired", "headphone", "3.5"})) return QStringLiteral("headphones");
    if (l.contains(QLatin1String("usb"))) return QStringLiteral("usb");
    return QStringLiteral("mic");
}

} // namespace quorlin::hometext

namespace quorlin {

// The same three states as short names for QML to compare against, rather than the display
// sentences.
QString HomeText::micStatus(bool micLost, bool signalSeen) const {
    switch (hometext::micStatus(micLost, signalSeen)) {
    case hometext::MicStatus::waiting: return QStringLiteral("waiting");
    case hometext::MicStatus::lost: return QStringLiteral("lost");
    case hometext::MicStatus::active: break;
    }
    return QStringLiteral("active");
}

} // namespace quorlin
