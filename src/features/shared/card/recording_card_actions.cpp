/*
 * Actions on a library recording card: the listen toggle, moving to trash, and the drag state.
 * Work runs through UserActions, whose texts are re-emitted as message(). The void forms detach
 * the awaitable Now forms.
 */
#include "features/shared/card/recording_card_actions.h"

#include "core/async.h"
#include "data/repositories/recording_repository.h"
#include "features/folders/folder_state.h"
#include "features/shared/trash_action.h"


namespace quorlin {

namespace {
constexpr auto kTag = "RecordingCard";

void detach(QCoro::Task<QString> action) {
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(action)));
}
} // namespace

RecordingCardActions::RecordingCardActions(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

// Only the first non-null library attaches; later calls and null are ignored.
void RecordingCardActions::setLibrary(Library* library) {
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
}

QCoro::Task<QString> RecordingCardActions::setListenNow(QString recordingId, bool listen) {
    // The library is held through a QPointer, so a library destroyed before the task runs is
    // skipped, as is an empty id.
    auto work = [](QPointer<Library> library, QString id, bool on) -> QCoro::Task<QString> {
        if (library && !id.isEmpty()) library->recordings().setListen(on, id);
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not change the listening list"),
                        work(_library, std::move(recordingId), listen));
}

QCoro::Task<QString> RecordingCardActions::moveToTrashNow(QString recordingId) {
    // Without a library or an id, an already-finished task with empty text is returned, so callers
    // can still await it.
    if (!_library || recordingId.isEmpty()) return []() -> QCoro::Task<QString> { co_return QString(); }();
    QPointer<Library> library = _library;
    return trashaction::moveToTrash(
        _actions, [library]() -> RecordingRepository& { return library->recordings(); }, std::move(recordingId));
}

void RecordingCardActions::setListen(const QString& recordingId, bool listen) {
    detach(setListenNow(recordingId, listen));
}

void RecordingCardActions::moveToTrash(const QString& recordingId) {
    detach(moveToTrashNow(recordingId));
}

void RecordingCardActions::setDragging(bool dragging) {
    // With no library attached, the drag state is not passed on at all.
    if (!_library) return;
    try {
        _library->folderState().setDraggingRecording(dragging);
    } catch (const std::exception&) {
        // No library: no folder rows to light up either.
    }
}

} // namespace quorlin
