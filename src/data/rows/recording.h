#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace quorlin {

struct RecordingRow;

// A stored recording as the screens and services see it: the row joined with its project's name. It leaves
// out the bookkeeping columns (summary_generated_at, updated_at, deleted_at).
struct Recording {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString projectId MEMBER projectId)
    Q_PROPERTY(QString projectName MEMBER projectName)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString displayTitle READ displayTitle)
    Q_PROPERTY(QString audioPath MEMBER audioPath)
    Q_PROPERTY(QString transcript MEMBER transcript)
    Q_PROPERTY(qint64 durationMs MEMBER durationMs)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
    Q_PROPERTY(QString audioKey MEMBER audioKey)
    Q_PROPERTY(QString summary MEMBER summary)
    Q_PROPERTY(QStringList summaryKeyIdeas MEMBER summaryKeyIdeas)
    Q_PROPERTY(QStringList summaryActions MEMBER summaryActions)
    Q_PROPERTY(QString summaryModel MEMBER summaryModel)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(bool listen MEMBER listen)
    Q_PROPERTY(bool listenExcluded MEMBER listenExcluded)

public:
    QString id;
    QString projectId;
    QString projectName;
    QString title;
    QString audioPath;
    QString transcript;
    qint64 durationMs = 0;
    QDateTime createdAt;
    QString audioKey;
    QString summary;
    QStringList summaryKeyIdeas;
    QStringList summaryActions;
    QString summaryModel;
    QString kind; // "dictation", "task", "meeting" for session units; empty otherwise
    bool listen = false;
    bool listenExcluded = false;

    // The title, or "Untitled recording" when it is empty or only white space.
    QString displayTitle() const;

    bool operator==(const Recording&) const = default;

    // Damaged list columns read as empty lists; an absent listen flag reads as false.
    static Recording fromRow(const RecordingRow& row, const QString& projectName);
};

// An entry of the trash: the recording and when it was moved there (its deleted_at).
struct TrashedRecording {
    Recording recording;
    QDateTime trashedAt;

    bool operator==(const TrashedRecording&) const = default;
};

} // namespace quorlin

Q_DECLARE_METATYPE(quorlin::Recording)
