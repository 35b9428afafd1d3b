/*
 * Builds the reader's parts in dependency order: the voice, the library source and the settings,
 * then the controller holding pointers to all of them, then the media-player face on the
 * controller.
 */
#include "features/reader/reader_stack.h"

#include <QJSEngine>

namespace quorlin {

ReaderStack::ReaderStack(Deps deps) {
    ReaderController::Deps reader;
    // A supplied engine is used as given and gets no prepare hook; only the Qt engine made here
    // has one.
    if (deps.engine) {
        _engine = std::move(deps.engine);
    } else {
        auto qt = std::make_unique<QtSpeechEngine>(deps.scheduler, QtSpeechEngine::Options{deps.forcedEngine, {}});
        QtSpeechEngine* engine = qt.get();
        reader.prepareEngine = [engine]() { return engine->prepare(); };
        _engine = std::move(qt);
    }
    _source = std::make_unique<LibraryReaderSource>(deps.folders, deps.recordings);
    _settings = std::make_unique<ReaderSettings>(&deps.preferences);
    reader.engine = _engine.get();
    reader.source = _source.get();
    reader.scheduler = &deps.scheduler;
    reader.settings = _settings.get();
    reader.endRecording = std::move(deps.endRecording);
    _controller = std::make_unique<ReaderController>(std::move(reader));
    // C++ ownership keeps QML's garbage collector from deleting objects these unique_ptrs own.
    QJSEngine::setObjectOwnership(_controller.get(), QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(_settings.get(), QJSEngine::CppOwnership);
    _mpris = std::make_unique<ReaderMpris>(*_controller, deps.bus);
}

ReaderStack::~ReaderStack() {
    // The media-player face goes before the controller it refers to, and the controller before the
    // engine, source and settings it points to.
    _mpris.reset();
    _controller.reset();
}

} // namespace quorlin
