#pragma once
// A library of generated recordings for benchmarks: written straight into the internal tables, as a device
// receiving its library from sync would, so nothing is queued for upload.

#include "data/database/sync_database.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <algorithm>

namespace quorlin::bench {

inline QString transcriptOf(int i, int bytes) {
    QString t = QStringLiteral("Recording %1: ").arg(i);
    while (t.size() < bytes) t += QStringLiteral("the quick brown fox jumps over the lazy dog ");
    t.truncate(bytes);
    return t;
}

inline const QString kRecordingColumns = QStringLiteral(
    "id, project_id, title, audio_path, audio_key, transcript, duration_ms, created_at, summary, "
    "summary_key_ideas_json, summary_actions_json, summary_generated_at, summary_model, kind, listen, "
    "listen_excluded, updated_at, deleted_at");

inline QVariantList recordingValues(int i, const QString& transcript) {
    return {QStringLiteral("rec-%1").arg(i),
            QStringLiteral("proj-1"),
            QStringLiteral("Title %1").arg(i),
            QStringLiteral("/home/user/Documents/recordings/rec-%1.wav").arg(i),
            QString(),
            transcript,
            qlonglong(60000 + i),
            qlonglong(1700000000 + i),
            QString(),
            QStringLiteral("[]"),
            QStringLiteral("[]"),
            QVariant(),
            QString(),
            QStringLiteral("dictation"),
            QVariant(),
            QVariant(),
            QVariant(),
            QVariant()};
}

inline QString marks(int n) {
    QStringList m;
    for (int i = 0; i < n; ++i) m << QStringLiteral("?");
    return m.join(QStringLiteral(", "));
}

// `count` live recordings in one project, with transcripts of `transcriptBytes` characters.
inline void fill(SyncDatabase& db, int count, int transcriptBytes = 2048) {
    // As a device receiving its library from sync: straight into the internal table, nothing queued.
    db.execute(
        "INSERT INTO projects (id, name, is_default, created_at) VALUES ('proj-1', 'Inbox', 1, 1700000000)");
    const QString sql =
        QStringLiteral("INSERT INTO ps_data__recordings (%1) VALUES (%2)").arg(kRecordingColumns, marks(18));
    for (int start = 0; start < count; start += 10000) {
        db.writeTransaction([&] {
            for (int i = start; i < std::min(count, start + 10000); ++i)
                db.execute(sql, recordingValues(i, transcriptOf(i, transcriptBytes)));
        });
    }
}

} // namespace quorlin::bench
