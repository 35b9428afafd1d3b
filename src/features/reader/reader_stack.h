#pragma once

#include "data/tts/qt_speech_engine.h"
#include "features/reader/reader_controller.h"
#include "features/reader/reader_mpris.h"
#include "features/reader/reader_settings.h"
#include "features/reader/reader_source.h"

#include <QDBusConnection>

#include <memory>

namespace quorlin {

class PreferenceStore;

// The read-aloud service as the application builds it: the Qt voice, the library's queues, the settings,
// the controller and its media-player face on the session bus.
class ReaderStack {
public:
    struct Deps {
        Scheduler& scheduler;
        PreferenceStore& preferences;
        FolderRepository& folders;
        RecordingRepository& recordings;
        std::function<QCoro::Task<>()> endRecording;
        QString forcedEngine; // "flite" or "speechd"; empty chooses
        QDBusConnection bus;
        std::unique_ptr<SpeechEngine> engine; // a test's voice instead of Qt's
    };
    explicit ReaderStack(Deps deps);
    ~ReaderStack();

    ReaderController* controller() { return _controller.get(); }
    SpeechEngine& engine() { return *_engine; }

private:
    std::unique_ptr<SpeechEngine> _engine;
    std::unique_ptr<LibraryReaderSource> _source;
    std::unique_ptr<ReaderSettings> _settings;
    std::unique_ptr<ReaderController> _controller;
    std::unique_ptr<ReaderMpris> _mpris;
};

} // namespace quorlin
