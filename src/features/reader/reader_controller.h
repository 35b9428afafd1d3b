#pragma once

#include "core/scheduler.h"
#include "data/database/keyed_list_model.h"
#include "features/reader/reader_queue.h"
#include "features/reader/reader_settings.h"
#include "features/reader/reader_source.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <functional>

namespace quorlin {

class SpeechEngine;

// The reader's queue as a list for the now-playing pager: id, title, text.
class ReaderQueueModel : public KeyedListModelOf<ReaderQueueItem> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The reader's queue")
public:
    enum Role { IdRole = FirstRole, TitleRole, TextRole, FolderIdRole, FolderNameRole };
    explicit ReaderQueueModel(QObject* parent = nullptr) : KeyedListModelOf(parent) {}

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const ReaderQueueItem& row, int role) const override;
};

// Reads the listening list or a folder aloud, one recording after another, one piece (about a sentence) at
// a time: pausing stops the voice and keeps the piece, so resuming goes on from the sentence that was being
// read. At the end of the queue it says so and starts again from the top of a freshly read queue.
//
// The queue follows the library while it plays: a recording that is deleted, emptied or taken off the list
// while it is read gives way to the one after it; new ones join where the queue's order puts them.
//
// Recording comes first: nothing starts reading while a recording runs, and a recording that starts pauses
// the reader (its place is kept). Without a voice or a sound output nothing starts, and `unavailableReason`
// says why; the screens disable their play controls then.
class ReaderController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("App.reader")
    Q_PROPERTY(Status status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString statusName READ statusName NOTIFY stateChanged)
    Q_PROPERTY(bool active READ active NOTIFY stateChanged)
    Q_PROPERTY(int index READ index NOTIFY stateChanged)
    Q_PROPERTY(int total READ total NOTIFY stateChanged)
    Q_PROPERTY(QString currentId READ currentId NOTIFY stateChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY stateChanged)
    Q_PROPERTY(QString folderId READ folderId NOTIFY stateChanged)
    // The one recording being read on its own page ("" while reading a list or a folder).
    Q_PROPERTY(QString singleId READ singleId NOTIFY stateChanged)
    Q_PROPERTY(bool announcing READ announcing NOTIFY stateChanged)
    Q_PROPERTY(quorlin::ReaderQueueModel* queue READ queue CONSTANT)
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY availabilityChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY availabilityChanged)
    Q_PROPERTY(QString voiceDescription READ voiceDescription NOTIFY availabilityChanged)
    Q_PROPERTY(QStringList voiceNames READ voiceNames NOTIFY availabilityChanged)
    Q_PROPERTY(QString currentVoice READ currentVoice NOTIFY availabilityChanged)
    Q_PROPERTY(bool recordingActive READ recordingActive NOTIFY stateChanged)
    // True once the voice has been looked for (canPlay and unavailableReason mean something from then on).
    Q_PROPERTY(bool voiceChecked READ voiceChecked NOTIFY availabilityChanged)
    Q_PROPERTY(quorlin::ReaderSettings* settings READ settings CONSTANT)
public:
    enum class Status { idle, playing, paused };
    Q_ENUM(Status)

    static constexpr qint64 kGapMs = 450; // silence between two recordings
    static constexpr auto kNothingInList = "Nothing to play in the listening list yet.";
    static constexpr auto kNothingInFolder = "Nothing to read in this folder yet";
    static constexpr auto kStopRecordingFirst = "Stop recording to read aloud";

    struct Deps {
        SpeechEngine* engine = nullptr;
        // Readies the engine before the first utterance (chooses it, checks the sound output).
        std::function<QCoro::Task<>()> prepareEngine;
        ReaderSource* source = nullptr;
        Scheduler* scheduler = nullptr;
        ReaderSettings* settings = nullptr;
        // Ends a running recording ("Play all" while recording); none in tests that do not record.
        std::function<QCoro::Task<>()> endRecording;
    };
    explicit ReaderController(Deps deps, QObject* parent = nullptr);
    ~ReaderController() override;

    Status status() const { return _status; }
    QString statusName() const;
    bool active() const { return _status != Status::idle && !_items.isEmpty(); }
    int index() const { return _index; }
    int total() const { return int(_items.size()); }
    const QList<ReaderQueueItem>& items() const { return _items; }
    const ReaderQueueItem* current() const;
    QString currentId() const;
    QString currentTitle() const;
    QString folderId() const { return _single ? QString() : _folderId; }
    QString singleId() const { return _single ? currentId() : QString(); }
    bool announcing() const { return _announcing; }
    // Which piece of the current item is (or was last) spoken, of how many.
    int piece() const { return _piece; }
    int pieceCount() const { return int(_pieces.size()); }
    ReaderQueueModel* queue() { return &_queueModel; }
    ReaderSettings* settings() const { return _settings; }
    bool canPlay() const;
    QString unavailableReason() const;
    QString voiceDescription() const;
    QStringList voiceNames() const;
    QString currentVoice() const;
    bool recordingActive() const { return _recordingActive; }
    bool voiceChecked() const { return _voiceChecked; }
    // Looks for the voice now (a screen with play controls opens), without speaking.
    Q_INVOKABLE void prepareVoice();
    QCoro::Task<> prepareVoiceNow();

    // Yield how many recordings were queued: 0 while recording, without a voice, or with nothing to read.
    QCoro::Task<int> startListeningList();
    QCoro::Task<int> startFolder(QString folderId);
    // One recording from its page: read once, then the reader stops (no end-of-queue loop).
    QCoro::Task<int> startRecording(QString recordingId);

    // From the screens: end a running recording first, then start; say so when there is nothing to read.
    Q_INVOKABLE void playListeningList();
    Q_INVOKABLE void playFolder(const QString& folderId);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void jumpTo(int index);
    Q_INVOKABLE void togglePlayPause();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    // Starts the listening list when idle, else toggles (the desktop's media keys).
    Q_INVOKABLE void playOrToggle();
    // The recording page's read-aloud button: stop while this recording is read, go on while it is paused,
    // else read it from the top.
    Q_INVOKABLE void toggleRecording(const QString& recordingId);

    // Awaitable forms of the two play actions; yield the text shown ("" when reading started).
    QCoro::Task<QString> playListeningListNow();
    QCoro::Task<QString> playFolderNow(QString folderId);

    // The recording controller's phase: a recording that starts pauses the reader.
    void setRecordingActive(bool recording);

signals:
    void stateChanged();
    void availabilityChanged();
    void message(const QString& text);

private:
    QCoro::Task<int> _start(QString folderId);
    void _publish();
    void _speakCurrent(int fromPiece);
    void _sayPiece();
    void _onFinished();
    void _onFailed(const QString& message);
    void _advance();
    void _moveTo(int index);
    void _announceEnd();
    void _loopFromStart();
    void _onSourceChanged();
    void _cancelGap();
    void _applySettings();

    SpeechEngine& _engine;
    std::function<QCoro::Task<>()> _prepareEngine;
    ReaderSource& _source;
    Scheduler& _scheduler;
    ReaderSettings* _settings;
    std::function<QCoro::Task<>()> _endRecording;
    UserActions _actions;
    ReaderQueueModel _queueModel;

    Status _status = Status::idle;
    QList<ReaderQueueItem> _items;
    int _index = 0;
    QString _folderId;
    QStringList _pieces;
    int _piece = 0;
    bool _itemDone = false;   // the current item was read to its end (waiting for the gap or paused there)
    bool _single = false;     // one recording from its page
    bool _announcing = false; // the end-of-queue announcement is (or was, when paused) being spoken
    bool _speaking = false;   // an utterance of ours is in the engine
    bool _recordingActive = false;
    bool _voiceChecked = false;
    quint64 _startGeneration = 0;
    TimerHandle _gap;
};

} // namespace quorlin
