#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

// The boundary between the program and its FFmpeg plugin. FFmpeg's libraries (about 90 shared objects with
// their dependencies) are mapped only when a recording first needs AAC encoding or resampling, not at
// start-up. Only this header is shared by both sides; nothing throws across it: failures come back as
// message texts, and the program side turns them into its own errors.
namespace quorlin::media {

inline constexpr int kApiVersion = 1;
inline constexpr char kEntryPoint[] = "quorlinMediaCodecs";

enum class SampleFormat { UInt8, Int16, Int32, Float };

class AacEncoder {
public:
    virtual ~AacEncoder() = default; // an unfinished file is closed playable up to its last fragment
    // Each returns "" on success, else what failed (names the file).
    virtual QString open(const QString& path, int inputRate, int outputRate, int bitRate, int fragmentMs) = 0;
    virtual QString write(const char* pcm, qsizetype bytes) = 0; // 16-bit mono at the input rate
    virtual QString finish() = 0;
    virtual qint64 samplesWritten() const = 0; // at the output rate
};

// Interleaved audio of any rate, channel count and format in, 16-bit mono out.
class Resampler {
public:
    virtual ~Resampler() = default;
    virtual QByteArray convert(const char* data, qsizetype bytes) = 0; // keeps a partial frame for next time
    virtual QByteArray flush() = 0;
};

class Codecs {
public:
    virtual std::unique_ptr<AacEncoder> newAacEncoder() = 0;
    // Nothing when the format cannot be converted; `error` then says why.
    virtual std::unique_ptr<Resampler> newResampler(int inRate, int inChannels, SampleFormat inFormat,
                                                    int outRate, QString* error) = 0;

protected:
    ~Codecs() = default; // owned by the plugin for the life of the process
};

// The plugin's one exported function: its codecs, or null when it speaks another version of this header.
using EntryPoint = Codecs* (*)(int apiVersion);

// The program side: loads the plugin on first call (thread-safe) and yields its codecs. Throws
// MediaPluginMissing with a message for the user when the plugin cannot be loaded.
Codecs& codecs();

class MediaPluginMissing : public std::runtime_error {
public:
    explicit MediaPluginMissing(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace quorlin::media
