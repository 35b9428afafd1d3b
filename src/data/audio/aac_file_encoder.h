#pragma once

#include <QString>

#include <memory>

namespace quorlin {

// Encodes 16-bit mono PCM into an AAC-LC file in an MP4 container (".m4a") with FFmpeg: 16 kHz mono at
// 16 kbit/s by default, whatever the input rate (swresample converts). Blocking; callers run it on a worker.
class AacFileEncoder {
public:
    struct Options {
        int outputRate = 16000;
        int bitRate = 16000;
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
    // Flushes the encoder, writes the MP4 index and closes the file. Throws AudioFileError.
    void finish();
    bool isOpen() const;
    qint64 samplesWritten() const; // at the output rate

private:
    struct State;
    std::unique_ptr<State> _s;
};

} // namespace quorlin
