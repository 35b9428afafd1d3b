#pragma once

#include "core/scheduler.h"
#include "data/database/watched_query.h"
#include "data/repositories/project.h"
#include "data/rows/folder_membership_row.h"
#include "data/rows/recording.h"
#include "data/transcript/speaker_turns.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

#include <memory>
#include <optional>

namespace quorlin {

class AppServices;
class RecordingCardActions;
class Transcriber;

// One recording's detail page: it watches the row by id and holds what the page edits and runs.
//
//   RecordingDetailModel { app: App; recordingId: "r1" }
//
// Title and transcript fields save themselves one second after the last change (and when the page goes), when
// their trimmed text differs from what was last saved; an empty title keeps the stored one. A change of the row
// from elsewhere (sync, a retry) reaches a field only while the field holds no unsaved edit. A retry of a failed
// transcription goes through Whisper when an OpenAI key is available, else through the on-device engine on the
// stored audio. Deleting moves the row to the trash with the cards' own action; `recordingLeft` follows once the row is
// out of the live list.
class RecordingDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString recordingId READ recordingId WRITE setRecordingId NOTIFY appChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY statusChanged)

    Q_PROPERTY(QString heading READ heading NOTIFY recordingChanged)
    Q_PROPERTY(QString metaText READ metaText NOTIFY recordingChanged)
    Q_PROPERTY(QString projectId READ projectId NOTIFY recordingChanged)
    Q_PROPERTY(bool listen READ listen NOTIFY recordingChanged)
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY recordingChanged)
    Q_PROPERTY(QString titleText READ titleText WRITE setTitleText NOTIFY titleTextChanged)
    Q_PROPERTY(QString transcriptText READ transcriptText WRITE setTranscriptText NOTIFY transcriptTextChanged)
    // True for two seconds after each save.
    Q_PROPERTY(bool savedShown READ savedShown NOTIFY savedShownChanged)

    Q_PROPERTY(bool hasAudio READ hasAudio NOTIFY recordingChanged)
    // The local file to play; "" when there is none on this device.
    Q_PROPERTY(QString audioFile READ audioFile NOTIFY recordingChanged)
    Q_PROPERTY(QString audioError READ audioError NOTIFY recordingChanged)
    // {speaker: "Speaker 1", start: "· 0:05", startMs, endMs, text}, shown with more than one speaker.
    Q_PROPERTY(QVariantList speakerTurns READ speakerTurns NOTIFY recordingChanged)

    Q_PROPERTY(bool showRetry READ showRetry NOTIFY recordingChanged)
    Q_PROPERTY(bool retrying READ retrying NOTIFY retryChanged)
    Q_PROPERTY(QString retryError READ retryError NOTIFY retryChanged)
    // Which engine a retry uses, as the page says it.
    Q_PROPERTY(bool retryUsesWhisper READ retryUsesWhisper NOTIFY retryChanged)
    Q_PROPERTY(QString retryText READ retryText NOTIFY retryChanged)

    // {id, name} of the folders holding the recording, by name.
    Q_PROPERTY(QVariantList folders READ folders NOTIFY foldersChanged)
    // {id, name} of the live folders that do not hold it yet, by name.
    Q_PROPERTY(QVariantList folderChoices READ folderChoices NOTIFY foldersChanged)
    // {id, name, current} of every project.
    Q_PROPERTY(QVariantList projects READ projects NOTIFY projectsChanged)
public:
    enum class Status { Loading, Found, NotFound, Failed };
    Q_ENUM(Status)

    static constexpr qint64 kSaveDelayMs = 1000;
    static constexpr qint64 kSavedShownMs = 2000;
    static constexpr auto kNoAudioHere = "Audio isn’t available on this device yet — check the connection and try again.";
    static constexpr auto kTranscribed = "Transcribed ✓";
    static constexpr auto kEmptyResult = "Transcription came back empty.";

    explicit RecordingDetailModel(QObject* parent = nullptr);
    // For tests: `transcriber` replaces the on-device engine of the retry.
    RecordingDetailModel(AppServices& app, const QString& recordingId, Transcriber* onDevice = nullptr,
                         QObject* parent = nullptr);
    ~RecordingDetailModel() override; // saves pending edits

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once, with the id
    QString recordingId() const { return _id; }
    void setRecordingId(const QString& id); // set once

    Status status() const { return _status; }
    QString error() const { return _error; }
    QString heading() const;
    QString metaText() const;
    QString projectId() const { return _row ? _row->projectId : QString(); }
    bool listen() const { return _row && _row->listen; }
    qint64 durationMs() const { return _row ? _row->durationMs : 0; }
    QString titleText() const { return _titleText; }
    void setTitleText(const QString& text);
    QString transcriptText() const { return _transcriptText; }
    void setTranscriptText(const QString& text);
    bool savedShown() const { return _savedShown; }
    bool hasAudio() const;
    QString audioFile() const { return _audioFile; }
    QString audioError() const;
    QVariantList speakerTurns() const;
    bool showRetry() const;
    bool retrying() const { return _retrying; }
    QString retryError() const { return _retryError; }
    bool retryUsesWhisper() const;
    QString retryText() const;
    QVariantList folders() const { return _folders; }
    QVariantList folderChoices() const { return _folderChoices; }
    QVariantList projects() const { return _projects; }

    // The page title: the row's title, unless it is empty or a segment's ("Segment 2 · 10:15"); then the kind
    // and the creation date ("Meeting · Mar 4, 2026 · 10:15 AM").
    static QString headingFor(const Recording& row);
    // "Task", "Meeting", "Note"; a row of another kind is a note under two minutes, else a meeting.
    static QString kindLabel(const QString& kind, qint64 durationMs);
    static QString dateText(const QDateTime& at); // "MMM d, y · h:mm a"
    // The player's clock: two-digit minutes within the hour and two-digit seconds ("05:00" at 65 minutes).
    Q_INVOKABLE static QString clockText(qint64 ms);
    // The transcript as the field shows it (a paragraph break as a blank line) and back.
    static QString fieldText(const QString& stored);
    static QString storedText(const QString& field);
    // A speaker turn's start: whole minutes and two-digit seconds ("12:05").
    static QString turnStartText(qint64 ms);

    Q_INVOKABLE void saveNow(); // saves pending edits at once
    Q_INVOKABLE void toggleListen();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void moveToProject(const QString& projectId);
    Q_INVOKABLE void fileInto(const QString& folderId);
    Q_INVOKABLE void deleteRecording();

    // Awaitable forms; each returns the text shown and never throws.
    QCoro::Task<QString> retryNow();
    QCoro::Task<QString> moveToProjectNow(QString projectId);
    QCoro::Task<QString> fileIntoNow(QString folderId);
    QCoro::Task<QString> deleteNow();

signals:
    void appChanged();
    void statusChanged();
    void recordingChanged();
    void titleTextChanged();
    void transcriptTextChanged();
    void savedShownChanged();
    void retryChanged();
    void foldersChanged();
    void projectsChanged();
    void message(const QString& text);
    // The recording left the live list after this page deleted it (the pager drops the page).
    void recordingLeft();

private:
    void _attach();
    void _onRow();
    void _scheduleSave();
    void _save();
    void _readSpeakers();
    void _updateFolders();
    void _updateProjects();
    void _setStatus(Status status, const QString& error = {});
    static QString _fieldTitle(const QString& stored);

    QPointer<AppServices> _app;
    QString _id;
    Transcriber* _onDeviceOverride = nullptr;
    std::unique_ptr<Transcriber> _onDevice;
    UserActions _actions;
    RecordingCardActions* _cardActions = nullptr;
    std::unique_ptr<WatchedQuery<std::optional<Recording>>> _watch;
    std::unique_ptr<WatchedQuery<QList<FolderMembershipRow>>> _placements;
    std::unique_ptr<WatchedQuery<QList<Project>>> _projectList;
    std::optional<Recording> _row;
    Status _status = Status::Loading;
    QString _error;

    QString _titleText, _transcriptText;
    QString _savedTitle, _savedTranscript; // trimmed, as last saved or read
    bool _ownWrite = false; // the next row change is the echo of our own save
    TimerHandle _saveTimer, _savedTimer;
    bool _savedShown = false;

    QString _audioFile;
    QList<SpeakerTurn> _turns;
    bool _retrying = false;
    QString _retryError;
    bool _deleting = false;
    QVariantList _folders, _folderChoices, _projects;
};

} // namespace quorlin
