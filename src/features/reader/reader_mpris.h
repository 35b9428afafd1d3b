/*
 * Declares the D-Bus side of the reader. ReaderMpris holds the connection and the registration
 * state, and computes the MPRIS playback status and metadata from the controller. Two
 * QDBusAbstractAdaptor subclasses publish the org.mpris.MediaPlayer2 and
 * org.mpris.MediaPlayer2.Player interfaces on that object. The player adaptor keeps only a pointer
 * back to ReaderMpris and reads through it to the controller. Features the reader lacks, such as
 * seeking, rate, volume, raising, quitting and a track list, get fixed values and empty slots so
 * clients see complete interfaces.
 */
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace quorlin {

class ReaderController;

// The reader as a desktop media player (MPRIS 2 on the session bus: org.mpris.MediaPlayer2.quorlin at
// /org/mpris/MediaPlayer2), so media keys and the desktop's media controls play, pause and skip. Property
// changes are announced with org.freedesktop.DBus.Properties.PropertiesChanged, as MPRIS clients expect.
class ReaderMpris : public QObject {
    Q_OBJECT
public:
    // The bus name desktop clients search for; only one process can own it at a time.
    static constexpr auto kService = "org.mpris.MediaPlayer2.quorlin";
    // The object path the MPRIS specification fixes for every player.
    static constexpr auto kPath = "/org/mpris/MediaPlayer2";

    ReaderMpris(ReaderController& reader, QDBusConnection bus, QObject* parent = nullptr);
    ~ReaderMpris() override;

    // Whether the service name is ours (false without a session bus, or when another program holds it).
    bool registered() const { return _registered; }

    // Lets the adaptors reach the controller for property reads and commands.
    ReaderController& reader() const { return _reader; }
    QString playbackStatus() const;
    QVariantMap metadata() const;

private:
    void _announce();

    // Held by reference and never owned: the controller must outlive this object, because adaptor
    // calls dereference it.
    ReaderController& _reader;
    QDBusConnection _bus;
    bool _registered = false;
    // The last PlaybackStatus, Metadata and capability values sent; _announce compares against
    // these so unchanged properties are not re-sent.
    QString _lastStatus;
    QVariantMap _lastMetadata;
    bool _lastCanGoNext = false;
    bool _lastCanPlay = false;
};

class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
public:
    explicit MprisRootAdaptor(ReaderMpris* parent) : QDBusAbstractAdaptor(parent) {}
    // Quit and Raise are unsupported: both report false and their slots below do nothing.
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    // No TrackList interface is exported, so the track ids in metadata only tell items apart.
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("Quorlin"); }
    QString desktopEntry() const { return QStringLiteral("quorlin"); }
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }
public slots:
    void Raise() {}
    void Quit() {}
};

class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(bool CanGoNext READ canGoNext)
    Q_PROPERTY(bool CanGoPrevious READ canGoNext)
    Q_PROPERTY(bool CanPlay READ canPlay)
    Q_PROPERTY(bool CanPause READ canPause)
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ canControl)
public:
    explicit MprisPlayerAdaptor(ReaderMpris* parent) : QDBusAbstractAdaptor(parent), _mpris(parent) {}
    QString playbackStatus() const { return _mpris->playbackStatus(); }
    QVariantMap metadata() const { return _mpris->metadata(); }
    // Rate is fixed at 1.0 and writes are ignored; MinimumRate and MaximumRate share this getter,
    // so the allowed range is exactly 1.0.
    double rate() const { return 1.0; }
    void setRate(double) {}
    double volume() const { return 1.0; }
    void setVolume(double) {}
    // Position stays 0 and CanSeek false, so Seek and SetPosition are accepted and ignored.
    qlonglong position() const { return 0; }
    bool canGoNext() const;
    bool canPlay() const;
    bool canPause() const;
    bool canSeek() const { return false; }
    // MPRIS clients treat the other Can* flags as meaningful only while CanControl is true.
    bool canControl() const { return true; }
public slots:
    void Next();
    void Previous();
    void Pause();
    void PlayPause();
    void Stop();
    void Play();
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

private:
    // Non-owning: this is the QObject parent, which outlives the adaptor.
    ReaderMpris* _mpris;
};

} // namespace quorlin
