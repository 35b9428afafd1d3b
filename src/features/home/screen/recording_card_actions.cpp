/*
 * Card actions on a stored recording, for QML: the listening flag, moving the recording to the
 * trash and lighting up folder rows while it is dragged. Each action has a Now form returning a
 * task, which runs its work through UserActions with a failure text. The void Q_INVOKABLE forms
 * hand that task to detach so QML does not await it. Text reported by UserActions is re-emitted as
 * the message signal. Every action does nothing until a library is attached.
 */
#include "features/home/screen/recording_card_actions.h"

#include "core/async.h"
#include "data/repositories/recording_repository.h"
#include "features/folders/folder_state.h"

#include <stdexcept>

namespace quorlin {

namespace {
constexpr auto kTag = "RecordingCard";

void detach(QCoro::Task<QString> action) {
    // The wrapping coroutine owns the action task and awaits it, so a QML call can start the
    // action and return without keeping the task itself.
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(action)));
}
} // namespace

RecordingCardActions::RecordingCardActions(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

void RecordingCardActions::setLibrary(Library* library) {
    // The library attaches once: later calls and null are ignored.
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
}

QCoro::Task<QString> RecordingCardActions::setListenNow(QString recordingId, bool listen) {
    // The work lambda captures nothing and takes the library and id by value, so the coroutine
    // keeps its own copies. The QPointer turns null if the library is destroyed while the action
    // is pending.
    auto work = [](QPointer<Library> library, QString id, bool on) -> QCoro::Task<QString> {
        if (library && !id.isEmpty()) library->recordings().setListen(on, id);
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not change the listening list"),
                        work(_library, std::move(recordingId), listen));
}

QCoro::Task<QString> RecordingCardActions::moveToTrashNow(QString recordingId) {
    auto work = [](QPointer<Library> library, QString id) -> QCoro::Task<QString> {
        if (!library || id.isEmpty()) co_return QString();
        // Nothing moved means the recording is gone or already in the trash: not "Moved to Trash".
        if (!library->recordings().moveToTrash(id))
            throw std::runtime_error("This recording is no longer in the library.");
        co_return QStringLiteral("Moved to Trash");
    };
    return _actions.run(QStringLiteral("Could not delete a recording"), work(_library, std::move(recordingId)),
                        ActionFailure{QStringLiteral("Couldn’t delete — try again"), {}});
}

void RecordingCardActions::setListen(const QString& recordingId, bool listen) {
    detach(setListenNow(recordingId, listen));
}

void RecordingCardActions::moveToTrash(const QString& recordingId) {
    detach(moveToTrashNow(recordingId));
}

void RecordingCardActions::setDragging(bool dragging) {
    // Without a library there is nothing to tell; exceptions thrown by the folder state are
    // swallowed so a drag never fails.
    if (!_library) return;
    try {
        _library->folderState().setDraggingRecording(dragging);
    } catch (const std::exception&) {
        // No library: no folder rows to light up either.
    }
}

} // namespace quorlin
