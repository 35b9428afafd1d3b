#include "features/shared/trash_action.h"

#include "data/repositories/recording_repository.h"

namespace quorlin::trashaction {

namespace {
// The move is one statement on the caller's thread: it runs before the first suspension, while the screen
// that asked (and its repository) is certainly alive.
QCoro::Task<QString> move(std::function<RecordingRepository&()> recordings, QString id,
                          std::function<void()> done) {
    const TrashMove outcome = recordings().moveToTrashReporting(id);
    if (done) done();
    co_return outcome == TrashMove::gone ? QString() : QString::fromUtf8(kMoved);
}
} // namespace

QCoro::Task<QString> moveToTrash(const UserActions& actions, std::function<RecordingRepository&()> recordings,
                                 QString recordingId, std::function<void()> done, std::function<void()> undo) {
    return actions.run(QStringLiteral("Could not move a recording to the trash"),
                       move(std::move(recordings), std::move(recordingId), std::move(done)),
                       ActionFailure{QString::fromUtf8(kFailed), std::move(undo)});
}

} // namespace quorlin::trashaction
