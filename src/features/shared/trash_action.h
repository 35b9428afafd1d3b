#pragma once

#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace quorlin {

class RecordingRepository;

// The one "move to Trash" of every screen (home cards, the unit sheet, recording cards, the sidebar's Trash
// row), so that each says the same thing for the same outcome:
// - the recording moved, or was in the trash already (another list, another device): "Moved to Trash";
// - there is no such recording left (purged, expired, never synced here): nothing is said, the card just goes;
// - the write failed: the screen undoes what it did ahead of the result and says "Couldn’t delete — try again".
// `recordings` is asked for the repository inside the action, so a library that cannot be opened is a failure
// like any other. `done` runs once the recording is in the trash or gone (the screen removes its card); `undo`
// on failure.
namespace trashaction {
inline constexpr auto kMoved = "Moved to Trash";
inline constexpr auto kFailed = "Couldn’t delete — try again";

QCoro::Task<QString> moveToTrash(const UserActions& actions, std::function<RecordingRepository&()> recordings,
                                 QString recordingId,
                                 std::function<void()> done = {}, std::function<void()> undo = {});
} // namespace trashaction

} // namespace quorlin
