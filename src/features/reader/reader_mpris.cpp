/*
 * Exposes the reader controller to desktop media controls over D-Bus. The constructor attaches the
 * root and player adaptors, exports this object, claims the service name and subscribes to the
 * controller's two change signals. On each signal, _announce recomputes status, metadata and
 * capabilities, compares them with the values last sent, and emits one PropertiesChanged signal
 * that carries only what differs. The player adaptor passes its method calls straight to the
 * controller and reads its properties live from it.
 */
#include "features/reader/reader_mpris.h"

#include "data/diagnostics/error_log.h"
#include "features/reader/reader_controller.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace quorlin {

namespace {

// An object path element from a recording id (letters, digits and underscores only).
QString trackElement(const QString& id) {
    // D-Bus path elements allow only ASCII letters, digits and underscores, so any other character
    // becomes an underscore. That includes non-ASCII letters, which isLetterOrNumber alone would
    // accept; "ab-c9" gives "ab_c9". An empty id would make an empty element, hence "none".
    QString out;
    for (QChar c : id) out += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QChar('_');
    return out.isEmpty() ? QStringLiteral("none") : out;
}

} // namespace

ReaderMpris::ReaderMpris(ReaderController& reader, QDBusConnection bus, QObject* parent)
    : QObject(parent), _reader(reader), _bus(std::move(bus)) {
    // Both adaptors are children of this object, so they are destroyed with it; they exist before
    // registration so the exported object carries both interfaces.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    // Without a bus, _registered stays false and no signals are connected, so nothing is ever
    // announced.
    if (!_bus.isConnected()) return;
    if (!_bus.registerObject(QString::fromUtf8(kPath), this, QDBusConnection::ExportAdaptors)) {
        ErrorLog::instance().info("Reader", QStringLiteral("Media controls unavailable: the player object could not be registered"));
        return;
    }
    // When the name is already owned elsewhere, this fails and _registered stays false, which
    // silences _announce even though the object path is still exported.
    _registered = _bus.registerService(QString::fromUtf8(kService));
    if (!_registered)
        ErrorLog::instance().info("Reader", QStringLiteral("Media controls unavailable: ") + _bus.lastError().message());
    // Seeds the caches so the first _announce reports only real changes; _lastCanGoNext and
    // _lastCanPlay start false instead, so a true value is reported on the first signal.
    _lastStatus = playbackStatus();
    _lastMetadata = metadata();
    connect(&_reader, &ReaderController::stateChanged, this, &ReaderMpris::_announce);
    connect(&_reader, &ReaderController::availabilityChanged, this, &ReaderMpris::_announce);
}

ReaderMpris::~ReaderMpris() {
    // Mirrors the constructor: the service name is released only when it was claimed.
    if (!_bus.isConnected()) return;
    if (_registered) _bus.unregisterService(QString::fromUtf8(kService));
    _bus.unregisterObject(QString::fromUtf8(kPath));
}

QString ReaderMpris::playbackStatus() const {
    switch (_reader.status()) {
    case ReaderController::Status::playing: return QStringLiteral("Playing");
    case ReaderController::Status::paused: return QStringLiteral("Paused");
    case ReaderController::Status::idle: break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap ReaderMpris::metadata() const {
    QVariantMap out;
    const ReaderQueueItem* item = _reader.current();
    // When no item is current, or the reader is idle, the reserved NoTrack id is the only key
    // sent.
    if (!item || _reader.status() == ReaderController::Status::idle) {
        out.insert(QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return out;
    }
    out.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/quorlin/reader/track/") + trackElement(item->id))));
    out.insert(QStringLiteral("xesam:title"), item->title);
    out.insert(QStringLiteral("xesam:artist"), QStringList{QStringLiteral("Quorlin")});
    out.insert(QStringLiteral("xesam:album"),
               _reader.folderId().isEmpty() ? QStringLiteral("Listening list") : QStringLiteral("Folder"));
    // The controller's index is zero-based, while MPRIS track numbers start at 1.
    out.insert(QStringLiteral("xesam:trackNumber"), _reader.index() + 1);
    return out;
}

void ReaderMpris::_announce() {
    if (!_registered) return;
    QVariantMap changed;
    const QString status = playbackStatus();
    // The assignment both updates the cache and supplies the value inserted.
    if (status != _lastStatus) changed.insert(QStringLiteral("PlaybackStatus"), _lastStatus = status);
    const QVariantMap meta = metadata();
    if (meta != _lastMetadata) changed.insert(QStringLiteral("Metadata"), _lastMetadata = meta);
    const bool canGoNext = _reader.active();
    if (canGoNext != _lastCanGoNext) {
        _lastCanGoNext = canGoNext;
        changed.insert(QStringLiteral("CanGoNext"), canGoNext);
        // CanGoPrevious always equals CanGoNext, as in the adaptor, where both properties read
        // canGoNext.
        changed.insert(QStringLiteral("CanGoPrevious"), canGoNext);
    }
    // Recording blocks reading, so play and pause are offered only with a voice and no running
    // recording; this rule must match MprisPlayerAdaptor::canPlay.
    const bool canPlay = _reader.canPlay() && !_reader.recordingActive();
    if (canPlay != _lastCanPlay) {
        _lastCanPlay = canPlay;
        changed.insert(QStringLiteral("CanPlay"), canPlay);
        changed.insert(QStringLiteral("CanPause"), canPlay);
    }
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromUtf8(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // Arguments follow the PropertiesChanged signature: interface, changed values and an empty
    // list of invalidated names.
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    _bus.send(signal);
}

bool MprisPlayerAdaptor::canGoNext() const {
    return _mpris->reader().active();
}

bool MprisPlayerAdaptor::canPlay() const {
    return _mpris->reader().canPlay() && !_mpris->reader().recordingActive();
}

bool MprisPlayerAdaptor::canPause() const {
    return canPlay();
}

void MprisPlayerAdaptor::Next() {
    _mpris->reader().next();
}
void MprisPlayerAdaptor::Previous() {
    _mpris->reader().previous();
}
void MprisPlayerAdaptor::Pause() {
    _mpris->reader().pause();
}
void MprisPlayerAdaptor::PlayPause() {
    _mpris->reader().playOrToggle();
}
void MprisPlayerAdaptor::Stop() {
    _mpris->reader().stop();
}
void MprisPlayerAdaptor::Play() {
    // An idle reader starts the listening list from the top; otherwise resume continues from the
    // kept place.
    ReaderController& reader = _mpris->reader();
    if (reader.status() == ReaderController::Status::idle)
        reader.playListeningList();
    else
        reader.resume();
}

} // namespace quorlin
