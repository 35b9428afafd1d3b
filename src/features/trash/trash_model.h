#pragma once

#include "data/database/keyed_list_model.h"
#include "data/rows/recording.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

inline const QString& listKey(const TrashedRecording& row) {
    return row.recording.id;
}

// The Trash screen's list: recordings trashed within the retention, most recently trashed first, from the
// recording repository's watched trash query. Restoring or deleting forever hides the row at once; the row
// stays hidden until the watched list drops it, and comes back if the operation fails.
class TrashModel : public KeyedListModelOf<TrashedRecording> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    // CardRole: the recording card's fields (recordingcard::cardData), with the subtitle as its label.
    enum Role { RecordingIdRole = FirstRole, TitleRole, SubtitleRole, CardRole };
    static constexpr int kRetentionDays = 30;

    explicit TrashModel(QObject* parent = nullptr);
    explicit TrashModel(Library& library, QObject* parent = nullptr);
    ~TrashModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once

    bool loading() const { return _loading; }
    QString error() const { return _error; }

    // "Deleted Mar 4 · 12 days left": days left = 30 minus the whole days since deletion, within 0..30.
    static QString subtitle(const QDateTime& trashedAt, const QDateTime& now);

    Q_INVOKABLE void restore(const QString& recordingId);
    Q_INVOKABLE void deleteForever(const QString& recordingId);
    Q_INVOKABLE void emptyTrash();

    // Awaitable forms; each returns the text shown and never throws.
    QCoro::Task<QString> restoreNow(QString recordingId);
    QCoro::Task<QString> deleteForeverNow(QString recordingId);
    QCoro::Task<QString> emptyTrashNow();

signals:
    void libraryChanged();
    void loadingChanged();
    void errorChanged();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const TrashedRecording& row, int role) const override;

private:
    void _onResult();
    ActionFailure _showOnFailure(const QString& id, const QString& message);
    static void _detach(QCoro::Task<QString> action);

    QPointer<Library> _library;
    UserActions _actions;
    QSet<QString> _inFlight; // hidden while their restore or purge runs, until the watched list drops them
    bool _loading = true;
    QString _error;
};

} // namespace quorlin
