/*
 * Reads a queue of recordings aloud through the speech engine, and ReaderQueueModel exposes that
 * queue to QML. Each start goes through _start, and a generation counter makes any start overtaken
 * by a newer start, a stop or a recording give up after its awaits. Speaking is split into pieces:
 * _speakCurrent splits the current item, _sayPiece says one piece, and _onFinished says the next
 * one. After the last piece a scheduled gap runs _advance. At the end of a list the loop
 * announcement is spoken and the queue is reloaded from the start. The _speaking, _announcing and
 * _itemDone flags tell resume where to carry on. _onSourceChanged fits the queue to library
 * changes without losing the place.
 */
#include "features/reader/reader_controller.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/tts/speech_engine.h"

namespace quorlin {

namespace {
constexpr auto kTag = "Reader";
}

QHash<int, QByteArray> ReaderQueueModel::_roles() const {
    return {{IdRole, "recordingId"},
            {TitleRole, "title"},
            {TextRole, "text"},
            {FolderIdRole, "folderId"},
            {FolderNameRole, "folderName"}};
}

QVariant ReaderQueueModel::_rowData(const ReaderQueueItem& row, int role) const {
    switch (role) {
    case IdRole: return row.id;
    case TitleRole: return row.title;
    case TextRole: return row.text;
    case FolderIdRole: return row.folderId;
    case FolderNameRole: return row.folderName;
    }
    return {};
}

// The engine, source and scheduler are dereferenced, so those deps must be set; settings may be
// null. The settings are applied now, and again whenever availability or the settings change.
ReaderController::ReaderController(Deps deps, QObject* parent)
    : QObject(parent), _engine(*deps.engine), _prepareEngine(std::move(deps.prepareEngine)), _source(*deps.source),
      _scheduler(*deps.scheduler), _settings(deps.settings), _endRecording(std::move(deps.endRecording)),
      _actions(this, QString::fromUtf8(kTag), [this](const QString& text) { emit message(text); }) {
    connect(&_engine, &SpeechEngine::finished, this, &ReaderController::_onFinished);
    connect(&_engine, &SpeechEngine::failed, this, &ReaderController::_onFailed);
    connect(&_engine, &SpeechEngine::availabilityChanged, this, [this] {
        _applySettings();
        emit availabilityChanged();
    });
    connect(&_source, &ReaderSource::changed, this, &ReaderController::_onSourceChanged);
    if (_settings) connect(_settings, &ReaderSettings::changed, this, &ReaderController::_applySettings);
    _applySettings();
}

ReaderController::~ReaderController() {
    // The pending gap is cancelled so no _advance runs. The engine is disconnected before stop, so
    // a finished or failed signal from the stop is not handled during destruction.
    _cancelGap();
    _engine.disconnect(this);
    if (_speaking) _engine.stop();
}

void ReaderController::_applySettings() {
    if (!_settings) return;
    _engine.setRate(_settings->rate());
    // The rate is always set. The voice is set only when one is chosen and it differs from the
    // engine's current voice.
    if (!_settings->voice().isEmpty() && _engine.voiceName() != _settings->voice()) _engine.setVoice(_settings->voice());
}

QString ReaderController::statusName() const {
    switch (_status) {
    case Status::idle: return QStringLiteral("idle");
    case Status::playing: return QStringLiteral("playing");
    case Status::paused: return QStringLiteral("paused");
    }
    return {};
}

const ReaderQueueItem* ReaderController::current() const {
    // The result is null when the index is out of range, for example index 0 once stop has emptied
    // the items.
    return _index >= 0 && _index < _items.size() ? &_items[_index] : nullptr;
}

QString ReaderController::currentId() const {
    const ReaderQueueItem* item = current();
    return item ? item->id : QString();
}

QString ReaderController::currentTitle() const {
    const ReaderQueueItem* item = current();
    return item ? item->title : QString();
}

bool ReaderController::canPlay() const {
    return _engine.available();
}

QString ReaderController::unavailableReason() const {
    return _engine.available() ? QString() : _engine.unavailableReason();
}

QString ReaderController::voiceDescription() const {
    // With no engine at all, the reason it is unavailable is shown. Otherwise the text is "Voice
    // (Engine)", or just the engine name when there is no voice.
    if (!_engine.available() && _engine.engineName().isEmpty()) return _engine.unavailableReason();
    const QString voice = _engine.voiceName();
    const QString engine = _engine.engineName();
    if (voice.isEmpty()) return engine;
    return voice + QStringLiteral(" (") + engine + ')';
}

QString ReaderController::currentVoice() const {
    return _engine.voiceName();
}

QStringList ReaderController::voiceNames() const {
    return _engine.voiceNames();
}

void ReaderController::_publish() {
    // The queue rows are copied into the model before stateChanged, so QML reads the new queue
    // with the new state.
    _queueModel.setRows(_items);
    emit stateChanged();
}

// ---- starting ----

QCoro::Task<> ReaderController::prepareVoiceNow() {
    // The engine is prepared on every call, but the settings are applied only on the first.
    if (_prepareEngine) co_await _prepareEngine();
    if (!_voiceChecked) {
        _voiceChecked = true;
        _applySettings();
    }
    emit availabilityChanged();
}

void ReaderController::prepareVoice() {
    fireAndForget(prepareVoiceNow());
}

QCoro::Task<int> ReaderController::startListeningList() {
    return _start(QString());
}

QCoro::Task<int> ReaderController::startFolder(QString folderId) {
    return _start(std::move(folderId));
}

QCoro::Task<int> ReaderController::startRecording(QString recordingId) {
    // The prefix marks a single recording; _start sets _single from it.
    return _start(QString::fromUtf8(ReaderSource::kRecordingPrefix) + recordingId);
}

void ReaderController::toggleRecording(const QString& recordingId) {
    // Tapping the single recording being read stops it, and tapping it while paused resumes it;
    // any other case starts it.
    if (_single && currentId() == recordingId && _status == Status::playing) {
        stop();
        return;
    }
    if (_single && currentId() == recordingId && _status == Status::paused) {
        resume();
        return;
    }
    // The instance and the id are lambda parameters rather than captures. The lambda object is a
    // temporary, while its parameters are copied into the coroutine frame.
    _actions.start(QStringLiteral("Could not read the recording"), [](ReaderController* self, QString id) -> QCoro::Task<QString> {
        if (self->_recordingActive) co_return QString::fromUtf8(kStopRecordingFirst);
        const int queued = co_await self->startRecording(id);
        // An empty result means the start worked; any other text is shown to the user.
        if (queued > 0) co_return QString();
        if (!self->_engine.available()) co_return self->_engine.unavailableReason();
        co_return QStringLiteral("Nothing to read in this recording yet");
    }(this, recordingId));
}

QCoro::Task<int> ReaderController::_start(QString folderId) {
    if (_recordingActive) co_return 0;
    // Each start, each stop and each recording start bumps the counter. For example, start A takes
    // 5 and start B takes 6 while A awaits open; A then sees 6 and returns 0 without touching any
    // state.
    const quint64 generation = ++_startGeneration;
    co_await prepareVoiceNow();
    if (generation != _startGeneration || _recordingActive) co_return 0;
    if (!_engine.available()) {
        emit availabilityChanged();
        co_return 0;
    }
    QList<ReaderQueueItem> items = co_await _source.open(folderId);
    if (generation != _startGeneration || _recordingActive) co_return 0;
    // Only after the new list is in hand does the old reading stop, so a start that is overtaken
    // leaves the current reading alone.
    _cancelGap();
    if (_speaking) _engine.stop();
    _speaking = false;
    _announcing = false;
    _folderId = folderId;
    _single = folderId.startsWith(QLatin1String(ReaderSource::kRecordingPrefix));
    // For an empty queue the source is closed and the state goes idle. The 0 returned becomes a
    // message in the callers.
    if (items.isEmpty()) {
        _source.close();
        _items.clear();
        _index = 0;
        _status = Status::idle;
        _publish();
        co_return 0;
    }
    _items = std::move(items);
    _index = 0;
    _status = Status::playing;
    _speakCurrent(0);
    _publish();
    const int count = int(_items.size());
    co_return count;
}

QCoro::Task<QString> ReaderController::playListeningListNow() {
    // A recording is ended first when a callback for that is given; if it is still active
    // afterwards, its message wins.
    if (_recordingActive && _endRecording) co_await _endRecording();
    const int queued = co_await startListeningList();
    if (queued > 0) co_return QString();
    if (_recordingActive) co_return QString::fromUtf8(kStopRecordingFirst);
    if (!_engine.available()) co_return _engine.unavailableReason();
    co_return QString::fromUtf8(kNothingInList);
}

QCoro::Task<QString> ReaderController::playFolderNow(QString folderId) {
    if (_recordingActive && _endRecording) co_await _endRecording();
    const int queued = co_await startFolder(folderId);
    if (queued > 0) co_return QString();
    if (_recordingActive) co_return QString::fromUtf8(kStopRecordingFirst);
    if (!_engine.available()) co_return _engine.unavailableReason();
    co_return QString::fromUtf8(kNothingInFolder);
}

void ReaderController::playListeningList() {
    _actions.start(QStringLiteral("Could not read the listening list"), playListeningListNow());
}

void ReaderController::playFolder(const QString& folderId) {
    _actions.start(QStringLiteral("Could not read the folder"), playFolderNow(folderId));
}

void ReaderController::playOrToggle() {
    // When idle, the listening list is played; otherwise play and pause are toggled.
    if (_status == Status::idle)
        playListeningList();
    else
        togglePlayPause();
}

// ---- speaking ----

void ReaderController::_speakCurrent(int fromPiece) {
    _cancelGap();
    _announcing = false;
    _itemDone = false;
    const ReaderQueueItem* item = current();
    _pieces = item ? readerqueue::speechPieces(readerqueue::utterance(*item)) : QStringList();
    // The start piece is clamped to the pieces. For example, 5 with 3 pieces gives 2, and with no
    // pieces it gives 0.
    _piece = qBound(0, fromPiece, qMax(0, int(_pieces.size()) - 1));
    // An item with nothing to say counts as done. The advance is scheduled at 0 ms rather than
    // called directly, so the call returns before the next item starts.
    if (_pieces.isEmpty()) {
        _speaking = false;
        _itemDone = true;
        _gap = _scheduler.singleShot(0, this, [this] { _advance(); });
        return;
    }
    _sayPiece();
}

void ReaderController::_sayPiece() {
    // Setting the flag lets _onFinished and _onFailed act on this piece.
    _speaking = true;
    _engine.say(_pieces.at(_piece));
}

void ReaderController::_onFinished() {
    // A finish that arrives when no piece is being said, for example after a stop, is ignored.
    if (!_speaking) return;
    _speaking = false;
    // Paused mid-piece, _piece is left unchanged, so resume says the same piece again.
    if (_status != Status::playing) return;
    if (_announcing) {
        _loopFromStart();
        return;
    }
    if (_piece + 1 < _pieces.size()) {
        ++_piece;
        _sayPiece();
        return;
    }
    _itemDone = true;
    // After the last piece the reader waits kGapMs before the next item. _itemDone makes a resume
    // during the gap move to the next item.
    _gap = _scheduler.singleShot(kGapMs, this, [this] { _advance(); });
}

void ReaderController::_onFailed(const QString& text) {
    if (!_speaking) return;
    // A failure pauses reading, and resume tries the same piece again.
    _speaking = false;
    ErrorLog::instance().warn(kTag, QStringLiteral("Speech failed"), text);
    if (_status == Status::playing) {
        _status = Status::paused;
        _publish();
    }
    emit availabilityChanged();
    emit message(QStringLiteral("Reading paused: ") + text);
}

void ReaderController::_advance() {
    if (_status != Status::playing || _items.isEmpty()) return;
    if (_index + 1 < _items.size()) {
        ++_index;
        _speakCurrent(0);
        _publish();
        return;
    }
    // A single recording stops at its end; a list announces its end and loops.
    if (_single) {
        stop();
        return;
    }
    _announceEnd();
}

void ReaderController::_announceEnd() {
    _cancelGap();
    _announcing = true;
    _itemDone = false;
    // The announcement is the only piece. A resume during it starts the announcement again,
    // because resume checks _announcing first.
    _pieces = QStringList{QString::fromUtf8(readerqueue::kLoopAnnouncement)};
    _piece = 0;
    _sayPiece();
    emit stateChanged();
}

void ReaderController::_loopFromStart() {
    _announcing = false;
    // The queue is reloaded from the source so the next loop reflects changes to the list. An
    // empty result stops reading.
    QList<ReaderQueueItem> items = _source.current();
    if (items.isEmpty()) {
        stop();
        return;
    }
    _items = std::move(items);
    _index = 0;
    _speakCurrent(0);
    _publish();
}

void ReaderController::_cancelGap() {
    _gap.cancel();
}

// ---- controls ----

void ReaderController::next() {
    if (_items.isEmpty() || _status == Status::idle) return;
    // next wraps from the last item to the first, and previous wraps from the first to the last.
    _moveTo(_index + 1 < _items.size() ? _index + 1 : 0);
}

void ReaderController::previous() {
    if (_items.isEmpty() || _status == Status::idle) return;
    _moveTo(_index > 0 ? _index - 1 : int(_items.size()) - 1);
}

void ReaderController::jumpTo(int index) {
    // Jumping to the current item is ignored.
    if (_status == Status::idle || index < 0 || index >= _items.size() || index == _index) return;
    _moveTo(index);
}

void ReaderController::_moveTo(int index) {
    _index = index;
    // Moving stops the piece being said, and the new item starts from its first piece.
    if (_speaking) _engine.stop();
    _speaking = false;
    if (_recordingActive) {
        // Only the place moves; reading goes on from there once the recording is over.
        _cancelGap();
        _announcing = false;
        _itemDone = false;
        // The pieces are prepared now, so a later resume says the new item's first piece.
        _pieces = readerqueue::speechPieces(readerqueue::utterance(_items[_index]));
        _piece = 0;
        _status = Status::paused;
        _publish();
        return;
    }
    _status = Status::playing;
    _speakCurrent(0);
    _publish();
}

void ReaderController::togglePlayPause() {
    if (_status == Status::playing)
        pause();
    else if (_status == Status::paused)
        resume();
}

void ReaderController::pause() {
    if (_status != Status::playing) return;
    _cancelGap();
    if (_speaking) _engine.stop();
    _speaking = false;
    _status = Status::paused;
    _publish();
}

void ReaderController::resume() {
    // Resume carries on by state: during the announcement it repeats it, after a finished item it
    // advances, with no pieces it speaks the item from its start, and otherwise it repeats the
    // current piece.
    if (_status != Status::paused || _items.isEmpty()) return;
    if (_recordingActive) {
        emit message(QString::fromUtf8(kStopRecordingFirst));
        return;
    }
    if (!_engine.available()) {
        emit message(_engine.unavailableReason());
        return;
    }
    _status = Status::playing;
    if (_announcing) {
        _announceEnd();
    } else if (_itemDone) {
        _advance();
    } else if (_pieces.isEmpty()) {
        _speakCurrent(0);
    } else {
        _sayPiece();
    }
    _publish();
}

void ReaderController::stop() {
    // The bump makes a start still awaiting drop out rather than begin after the stop.
    ++_startGeneration;
    _cancelGap();
    if (_speaking) _engine.stop();
    _speaking = false;
    _announcing = false;
    _itemDone = false;
    _pieces.clear();
    _piece = 0;
    _items.clear();
    _index = 0;
    _folderId.clear();
    _single = false;
    _status = Status::idle;
    _source.close();
    _publish();
}

void ReaderController::setRecordingActive(bool recording) {
    if (recording == _recordingActive) return;
    _recordingActive = recording;
    // A recording pauses reading; when the recording ends, reading stays paused.
    if (recording) {
        ++_startGeneration; // a start still on its way does not begin under the recording
        pause();
    }
    emit stateChanged();
}

// ---- the library changed under the queue ----

void ReaderController::_onSourceChanged() {
    // An idle reader has no queue to fit.
    if (_status == Status::idle) return;
    QList<ReaderQueueItem> fresh = _source.current();
    const ReaderQueueItem* was = current();
    // With no current item, the fresh list is taken from its top.
    if (!was) {
        _items = std::move(fresh);
        _index = 0;
        _publish();
        return;
    }
    const QString id = was->id;
    const QString oldUtterance = readerqueue::utterance(*was);
    int found = -1;
    for (int i = 0; i < fresh.size(); ++i)
        if (fresh[i].id == id) {
            found = i;
            break;
        }
    if (found >= 0) {
        _items = std::move(fresh);
        _index = found;
        // Edited text is split again. An empty result falls back to the title as one piece, and
        // the place is clamped: piece 4 with 3 new pieces becomes 2.
        if (!_announcing && readerqueue::utterance(_items[_index]) != oldUtterance) {
            // The text was edited: later pieces come from the new text, from the same place on.
            _pieces = readerqueue::speechPieces(readerqueue::utterance(_items[_index]));
            if (_pieces.isEmpty()) _pieces = QStringList{_items[_index].title};
            _piece = qMin(_piece, int(_pieces.size()) - 1);
        }
        _publish();
        return;
    }
    // The recording being read left the queue (deleted, emptied, taken off the list): the one that took its
    // place is read next, from its beginning.
    if (fresh.isEmpty()) {
        stop();
        emit message(QStringLiteral("Nothing left to read"));
        return;
    }
    const int at = _index;
    _items = std::move(fresh);
    // During the announcement only the index is clamped, because the loop reloads the queue
    // anyway.
    if (_announcing) {
        _index = qMin(at, int(_items.size()) - 1);
        _publish();
        return;
    }
    if (_speaking) _engine.stop();
    _speaking = false;
    _cancelGap();
    // The index stays where it was, so the item that slid into place is read next. For example, if
    // c is removed while reading index 2 of [a, b, c, d], d at index 2 is read from its start.
    // When paused, its pieces are only prepared.
    if (at < _items.size()) {
        _index = at;
        if (_status == Status::playing) {
            _speakCurrent(0);
        } else {
            _pieces = readerqueue::speechPieces(readerqueue::utterance(_items[_index]));
            _piece = 0;
            _itemDone = false;
        }
    } else {
        // It was the last one: the end of the queue is reached.
        _index = int(_items.size()) - 1;
        // When paused, _itemDone makes resume call _advance, which announces the end from the last
        // item.
        _itemDone = true;
        if (_status == Status::playing) _announceEnd();
    }
    _publish();
}

} // namespace quorlin
