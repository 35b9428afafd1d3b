#pragma once

#include "data/database/keyed_list_model.h"
#include "data/rows/recording.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

#include <memory>

namespace quorlin {

class RecordingCardActions;

// The list of one library screen: Files ("files": every recording but tasks), Notes ("dictation"), Meetings
// ("meetings") or one project ("project" with `projectId`), newest or oldest first, from the recording
// repository's followed library query, so saves, edits, trashing, restores and synced rows show by
// themselves. The order is remembered per screen ("library_sort_<screen>" in the preferences).
//
// A page declares it: `LibraryRecordingsModel { library: App.library; screen: "dictation" }`; it starts once
// the declaration is complete. Moving to the trash goes through the recording card's own action and hides
// the row at once; the row comes back when that fails.
class LibraryRecordingsModel : public KeyedListModelOf<Recording>, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(QString projectId READ projectId WRITE setProjectId NOTIFY projectIdChanged)
    Q_PROPERTY(QString sortMode READ sortMode WRITE setSortMode NOTIFY sortModeChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    // CardRole: the recording card's fields (recordingcard::cardData) with the subtitle as its label.
    enum Role { RecordingIdRole = FirstRole, TitleRole, SubtitleRole, ProjectIdRole, CardRole };
    static constexpr auto kNewestFirst = "newest";
    static constexpr auto kOldestFirst = "oldest";

    explicit LibraryRecordingsModel(QObject* parent = nullptr);
    // Starts at once (tests).
    LibraryRecordingsModel(Library& library, const QString& screen, const QString& projectId = {},
                           QObject* parent = nullptr);
    ~LibraryRecordingsModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once
    QString screen() const { return _screen; }
    void setScreen(const QString& screen);
    QString projectId() const { return _projectId; }
    void setProjectId(const QString& projectId);
    QString sortMode() const { return _sortMode; }
    // "newest" or "oldest"; anything else is newest. Stored for the screen; the list re-reads in that order.
    void setSortMode(const QString& mode);
    bool loading() const { return _loading; }
    QString error() const { return _error; }

    static QString preferenceKey(const QString& screen) { return QStringLiteral("library_sort_") + screen; }
    QString subtitleOf(const Recording& row) const;

    // The listed ids in their order (what the pager pages through).
    Q_INVOKABLE QStringList ids() const;
    Q_INVOKABLE void moveToTrash(const QString& recordingId);
    Q_INVOKABLE void moveToProject(const QString& recordingId, const QString& projectId);

    // Awaitable forms; each returns the text shown and never throws.
    QCoro::Task<QString> moveToTrashNow(QString recordingId);
    QCoro::Task<QString> moveToProjectNow(QString recordingId, QString projectId);
    QCoro::Task<QString> setSortModeNow(QString mode); // "" or the failure shown

    void classBegin() override {}
    void componentComplete() override;

signals:
    void libraryChanged();
    void screenChanged();
    void projectIdChanged();
    void sortModeChanged();
    void loadingChanged();
    void errorChanged();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const Recording& row, int role) const override;

private:
public:
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

private:
    void _start();
    void _follow();
    void _followPages();
    void _setError(const QString& error);
    void _onResult();

    QPointer<Library> _library;
    QString _screen = QStringLiteral("files");
    QString _projectId;
    QString _sortMode = QString::fromLatin1(kNewestFirst);
    bool _complete = false;
    bool _started = false;
    bool _loading = true;
    QString _error;
    UserActions _actions;
    std::unique_ptr<RecordingCardActions> _card;
    QSet<QString> _inFlight; // hidden while their move to the trash runs, until the watched list drops them
    int _limit = 0;          // rows of the pages read so far
    bool _fetching = false;  // a page is being read
};

} // namespace quorlin
