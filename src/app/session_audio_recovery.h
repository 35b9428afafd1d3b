#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace quorlin {

class RecordingRepository;

// What the previous runs left in the recordings folder when they ended without finishing a recording (a kill,
// a crash, a power cut, a quit that ran out of time): session audio whose header still says zero bytes, and
// session audio no row names. Found at start, before anything records, and repaired in the background: header
// sizes fixed to the audio the file really holds, and a row (no text yet, so it is listed and can be
// transcribed) for a file no row names. A file that a row names, trashed or not, never gets a second row.

// The session audio of every engine: the on-device recognizer's file (ondevice_*), the streaming engines'
// live captures (deepgram_*, realtime_*) and the chunked upload's segments (seg_*). Note slices cut from them
// and upload copies are not session audio.
bool isSessionAudioName(const QString& fileName);

// The session audio files in `recordingsDir`, oldest first. Read once at start: files a recording of this run
// creates later are never in the list.
QStringList listSessionAudio(const QString& recordingsDir);

struct SessionAudioRecovery {
    int headersRepaired = 0;
    int rowsAdded = 0;
};

// Repairs the listed files and gives a row to each one no row names, in the project `projectId` yields.
// Files with no audio after the header get no row. Failures are logged per file; the others go on.
QCoro::Task<SessionAudioRecovery> recoverSessionAudio(QStringList files, RecordingRepository& recordings,
                                                      std::function<QCoro::Task<QString>()> projectId);

} // namespace quorlin
