#pragma once

#include <QString>

#include <memory>

namespace quorlin {

// Encodes 16-bit mono PCM into an AAC-LC file in an MP4 container (".m4a") with FFmpeg: 16 kHz mono at
// 16 kbit/s by default, whatever the input rate (swresample converts). Blocking; callers run it on a worker.
//
// The file is a fragmented MP4: the header (an empty index) goes first and the audio follows in
// self-describing fragments, each written as soon as it is complete. A process killed mid-recording leaves
// a file that plays up to its last whole fragment, instead of one whose index (written only at the end of a
// classic MP4) is missing altogether. The name stays ".m4a" and the type "audio/mp4".
class AacFileEncoder {
public:
    struct Options {
        int outputRate = 16000;
        int bitRate = 16000;
        // Audio collected before a fragment goes to the file; a crash loses at most this much plus the
        // encoder's look-ahead (about 130 ms). Each fragment costs ~100 bytes of index (about 10 % at
        // 16 kbit/s with the default). 0 writes a classic MP4, playable only once finished.
        int fragmentMs = 500;
    };
    AacFileEncoder();
    ~AacFileEncoder(); // abandons an unfinished file (closes it without a trailer)
    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    // Creates the file (replacing any). Throws AudioFileError.
    void open(const QString& path, int inputRate, Options options);
    void open(const QString& path, int inputRate) { open(path, inputRate, Options{}); }
    // Feeds samples; throws AudioFileError when encoding or writing fails.
    void write(const char* pcm, qsizetype bytes);
    // Flushes the encoder, writes the last fragment and the closing index, and closes the file. Throws
    // AudioFileError.
    void finish();
    bool isOpen() const;
    qint64 samplesWritten() const; // at the output rate

private:
    struct State;
    std::unique_ptr<State> _s;
};

} // namespace quorlin
