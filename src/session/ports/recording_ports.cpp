/*
 * Implements the do-nothing services the recording controller falls back on when a port is not
 * supplied, and RecordingPorts::withDefaults, which fills the gaps. Each null method only logs at
 * debug level under the quorlin.recording.ports category. The coroutines finish at once, both
 * finalize calls yield false and both title calls yield no title, so callers take their fallback
 * paths.
 */
#include "session/ports/recording_ports.h"

#include <QLoggingCategory>

namespace quorlin {

namespace {
Q_LOGGING_CATEGORY(lcRecordingPorts, "quorlin.recording.ports")
} // namespace

QCoro::Task<> NullRecordingSyncPause::pauseForRecording() {
    qCDebug(lcRecordingPorts) << "no sync engine: nothing to pause for the recording";
    co_return;
}

void NullRecordingSyncPause::resumeAfterRecording() {
    qCDebug(lcRecordingPorts) << "no sync engine: nothing to resume after the recording";
}

QCoro::Task<> NullLiveCloudDocument::begin(LiveCloudStart start) {
    qCDebug(lcRecordingPorts) << "no live cloud append: not opening a live block for project"
                              << start.project.id;
    co_return;
}

void NullLiveCloudDocument::enqueueTranscript(const QString& text, bool) {
    qCDebug(lcRecordingPorts) << "no live cloud append: skipped" << text.size() << "characters";
}

void NullLiveCloudDocument::newSection() {
    qCDebug(lcRecordingPorts) << "no live cloud append: skipped a section break";
}

QCoro::Task<bool> NullLiveCloudDocument::finalize(QString polished) {
    qCDebug(lcRecordingPorts) << "no live cloud append: nothing finalised (" << polished.size()
                              << "characters)";
    // false tells the caller that nothing reached a document; the controller then turns to the
    // batch queue, but only when it has a row.
    co_return false;
}

QCoro::Task<bool> NullLiveCloudDocument::finalizeSuperseded(QString polished) {
    qCDebug(lcRecordingPorts) << "no live cloud append: nothing finalised for a superseded recording ("
                              << polished.size() << "characters)";
    co_return false;
}

QCoro::Task<> NullCloudBatchQueue::enqueueAndDrain(QDateTime, Project project, QString recordingId, QString) {
    qCDebug(lcRecordingPorts) << "no cloud batch queue: recording" << recordingId << "not appended to project"
                              << project.id;
    co_return;
}

void NullTaskPageSync::sendTask(const QString& text) {
    qCDebug(lcRecordingPorts) << "no tasks page: a task of" << text.size() << "characters was not sent";
}

QCoro::Task<std::optional<QString>> NullTitleGenerator::generateSnipTitle(QString, QString text) {
    qCDebug(lcRecordingPorts) << "no title service: no title for a note of" << text.size() << "characters";
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NullTitleGenerator::generateMeetingTitle(QString, QString text) {
    qCDebug(lcRecordingPorts) << "no title service: no title for a meeting of" << text.size() << "characters";
    co_return std::nullopt;
}

QCoro::Task<AssistantSendOutcome> NullAssistantInbox::send(QString text) {
    qCDebug(lcRecordingPorts) << "no assistant inbox: a text of" << text.size() << "characters was not sent";
    // ok stays false, and the message is what the home screen shows to the user.
    co_return AssistantSendOutcome{false,
                                   QStringLiteral("The assistant inbox is not available in this build.")};
}

RecordingPorts RecordingPorts::withDefaults() const {
    // Works on a copy, so the ports it is called on keep their empty slots; slots already set are
    // kept as given and shared with the copy.
    RecordingPorts p = *this;
    if (!p.syncPause) p.syncPause = std::make_shared<NullRecordingSyncPause>();
    if (!p.liveCloud) p.liveCloud = std::make_shared<NullLiveCloudDocument>();
    if (!p.cloudQueue) p.cloudQueue = std::make_shared<NullCloudBatchQueue>();
    if (!p.taskSync) p.taskSync = std::make_shared<NullTaskPageSync>();
    if (!p.titles) p.titles = std::make_shared<NullTitleGenerator>();
    if (!p.assistant) p.assistant = std::make_shared<NullAssistantInbox>();
    // The platform's null hooks are defined inline in the header and do nothing.
    if (!p.platform) p.platform = std::make_shared<NullRecordingPlatformHooks>();
    return p;
}

} // namespace quorlin
