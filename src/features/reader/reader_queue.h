#pragma once

#include "data/rows/folder_membership_row.h"
#include "data/rows/folder_row.h"
#include "data/rows/recording.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorlin {

// One recording in the reader's queue.
struct ReaderQueueItem {
    QString id;
    QString title; // the recording's title, or "Untitled recording"
    QString text;  // the transcript, trimmed
    QString audioPath;
    QString audioKey;
    // The first live folder found holding the recording (the now-playing page's "in <folder>" chip).
    QString folderId;
    QString folderName;

    bool mayHaveAudio() const { return !audioPath.isEmpty() || !audioKey.isEmpty(); }
    bool operator==(const ReaderQueueItem&) const = default;
};

namespace readerqueue {

inline constexpr auto kUntitled = "Untitled recording";
inline constexpr auto kLoopAnnouncement =
    "Reached the end of the available recording. Restarting from the beginning.";

// A recording is read when its transcript has words: this build speaks every item (it does not play the
// recording's own audio), so a recording with audio but no text yet has nothing to read.
bool hasReadableText(const Recording& recording);
ReaderQueueItem itemFrom(const Recording& recording);

// What is spoken for an item: the title, with a full stop unless it already ends a sentence, a line feed and
// the text; the title alone when there is no text, the text alone when there is no title.
QString utterance(const ReaderQueueItem& item);

// The utterance in pieces of at most about `maxChars` characters, cut after sentence ends and line breaks (a
// longer sentence after a comma or a space): the reader speaks one piece at a time, so a pause keeps its place
// and the first words sound quickly. Pieces are trimmed; none is empty.
QStringList speechPieces(const QString& text, int maxChars = 320);

// The listening list: first the recordings of each auto-listen folder's tree (folders by lower-cased name,
// recordings in folder order), then every other listened recording, newest first. `listened` holds the live
// recordings whose listen flag is set; only those with text are queued, each once.
QList<ReaderQueueItem> listeningQueue(const QList<FolderRow>& liveFolders,
                                      const QList<FolderMembershipRow>& memberships,
                                      const QList<Recording>& listened);

// A folder read aloud: the recordings of its tree in folder order (each folder entered once, so a cycle
// ends), those among `recordings` that have text; the listen flag does not matter.
QList<ReaderQueueItem> folderQueue(const QList<FolderMembershipRow>& memberships,
                                   const QList<Recording>& recordings, const QString& folderId);

// Fills each item's folder (the first live placement in membership order).
void addPlacements(QList<ReaderQueueItem>& items, const QList<FolderRow>& liveFolders,
                   const QList<FolderMembershipRow>& memberships);

// The playing folders as the listening list shows and reads them: the auto-listen folders that no other
// auto-listen folder holds (a playing folder inside a playing folder is part of that tree), by lower-cased
// name. Folders that hold each other in a loop count as held only by one that comes first.
QList<FolderRow> playingFolders(const QList<FolderRow>& liveFolders, const QList<FolderMembershipRow>& memberships);

} // namespace readerqueue
} // namespace quorlin
