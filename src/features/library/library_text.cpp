/*
 * Builds the subtitle and duration text of library rows. Dates are converted to local time and
 * written with one fixed English (US) locale, whatever the system language. The files, session and
 * project-recording subtitles share minutesSeconds and the "MMM d" date.
 */
#include "features/library/library_text.h"

#include <QLocale>

#include <algorithm>

namespace quorlin::librarytext {

namespace {
// Dates read the same whatever the system's language: the app is in English (United States).
const QLocale& english() {
    // Built once on first use and shared by every call.
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}
QString shortDate(const QDateTime& at) {
    return english().toString(at.toLocalTime(), QStringLiteral("MMM d"));
}
} // namespace

// A negative duration counts as zero. Minutes do not wrap at the hour: 65,999 ms gives 65 s,
// "1:05", and 3,725,000 ms gives "62:05".
QString minutesSeconds(qint64 durationMs) {
    const qint64 secs = std::max<qint64>(durationMs, 0) / 1000;
    return QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString filesSubtitle(const QString& projectName, qint64 durationMs, const QDateTime& createdAt) {
    return projectName + QStringLiteral(" · ") + minutesSeconds(durationMs) + QStringLiteral(" · ") +
           shortDate(createdAt);
}

// Example: a start at 9:05 with 125,000 ms ends at 9:07 AM, and 125 s shows as "2 min". With
// 45,000 ms the length shows as "45s".
QString sessionSubtitle(const QDateTime& createdAt, qint64 durationMs) {
    const qint64 ms = std::max<qint64>(durationMs, 0);
    const QDateTime start = createdAt.toLocalTime();
    const QDateTime end = start.addMSecs(ms);
    const qint64 secs = ms / 1000;
    const QString length =
        secs < 60 ? QStringLiteral("%1s").arg(secs) : QStringLiteral("%1 min").arg(secs / 60);
    // The start on the twelve-hour clock without its AM/PM, which only the end shows ("9:05 – 9:07 AM").
    const int hour12 = start.time().hour() % 12 == 0 ? 12 : start.time().hour() % 12;
    const QString startText = QStringLiteral("%1:%2").arg(hour12).arg(start.time().minute(), 2, 10, QLatin1Char('0'));
    return shortDate(start) + QStringLiteral(" · ") + startText +
           QStringLiteral(" – ") + english().toString(end, QStringLiteral("h:mm AP")) + QStringLiteral(" · ") +
           length;
}

QString projectRecordingSubtitle(qint64 durationMs, const QDateTime& createdAt) {
    return minutesSeconds(durationMs) + QStringLiteral(" · ") + shortDate(createdAt);
}

QString providerName(CloudProvider provider) {
    switch (provider) {
    case CloudProvider::oneNote: return QStringLiteral("OneNote");
    case CloudProvider::googleDocs: return QStringLiteral("Google Docs");
    case CloudProvider::none: break;
    }
    return QStringLiteral("Local");
}

QString projectSubtitle(int recordingCount, CloudProvider provider) {
    // Only a count of exactly 1 is singular; 0 gives "0 recordings".
    QString text = recordingCount == 1 ? QStringLiteral("1 recording")
                                       : QStringLiteral("%1 recordings").arg(recordingCount);
    if (provider != CloudProvider::none) text += QStringLiteral(" · ") + providerName(provider);
    return text;
}

} // namespace quorlin::librarytext
