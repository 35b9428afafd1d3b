#pragma once

// Audio made at test time (speech from espeak-ng + sox, or synthetic signals) and an ffprobe reader.

#include "data/audio/wav_encoder.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <random>

namespace quorlin::test {

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Full-range pseudo-random samples: any lost, repeated or shifted byte shows in a comparison.
inline QByteArray noisePcm(int samples, unsigned seed = 7) {
    std::mt19937 rng(seed);
    QByteArray b(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(rng() & 0xffff), b.data() + 2 * i);
    return b;
}

inline QByteArray tonePcm(int samples, int rate, double hz, double amplitude, int channels = 1) {
    QByteArray b(samples * 2 * channels, '\0');
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            qToLittleEndian<qint16>(qint16(amplitude * std::sin(2 * M_PI * hz * i / rate)),
                                    b.data() + 2 * (i * channels + c));
    return b;
}

// Spoken English as 16 kHz mono 16-bit PCM, or empty when espeak-ng or sox is missing.
inline QByteArray speechPcm16k(const QString& text) {
    if (QStandardPaths::findExecutable("espeak-ng").isEmpty() ||
        QStandardPaths::findExecutable("sox").isEmpty())
        return {};
    QTemporaryDir dir;
    const QString raw = dir.filePath("speech.wav"), pcm = dir.filePath("speech.raw");
    if (QProcess::execute("espeak-ng", {"-v", "en-us", "-s", "150", "-w", raw, text}) != 0)
        return {};
    if (QProcess::execute("sox", {raw, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t",
                                  "raw", pcm}) != 0)
        return {};
    return readBytes(pcm);
}

// ffprobe's view of the first audio stream and the container: codec_name, profile, sample_rate, channels,
// bit_rate, duration (stream), format_duration, format_name.
inline QMap<QString, QString> probeAudio(const QString& path) {
    QProcess p;
    p.start("ffprobe",
            {"-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=codec_name,profile,sample_rate,channels,bit_rate,duration:format=duration,format_name",
             "-of", "json", path});
    p.waitForFinished(30000);
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    QMap<QString, QString> out;
    const QJsonArray streams = root.value("streams").toArray();
    const QJsonObject stream = streams.isEmpty() ? QJsonObject() : streams[0].toObject();
    for (auto it = stream.begin(); it != stream.end(); ++it)
        out.insert(it.key(), it.value().toVariant().toString());
    const QJsonObject format = root.value("format").toObject();
    out.insert("format_duration", format.value("duration").toString());
    out.insert("format_name", format.value("format_name").toString());
    return out;
}

// Kill moments for the crash tests: `count` rows of a "killAfterMs" column between `lo` and `hi` ms of audio,
// fresh each run and replayable with QUORLIN_CRASH_SEED=<seed>.
inline void addKillMoments(int lo, int hi, int count = 3) {
    QTest::addColumn<int>("killAfterMs");
    bool fixed = false;
    quint32 seed = qEnvironmentVariable("QUORLIN_CRASH_SEED").toUInt(&fixed);
    if (!fixed) seed = QRandomGenerator::system()->generate();
    qInfo("kill moments from seed %u (replay with QUORLIN_CRASH_SEED=%u)", seed, seed);
    QRandomGenerator rng(seed);
    for (int i = 0; i < count; ++i) {
        const int ms = rng.bounded(lo, hi);
        QTest::addRow("kill at %d ms of audio", ms) << ms;
    }
}

// Reads a child's "<prefix> <number>" progress lines until the number reaches `target` or the child ends; yields
// the last number read. The kill moment is counted in the child's own progress, not in wall time, so a slow
// machine (or a sanitizer build) kills at the same point of the recording, and the test never sleeps.
inline qint64 readProgressUntil(QProcess& child, const QByteArray& prefix, qint64 target, qint64 last = 0) {
    const auto readLines = [&] {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line.startsWith(prefix)) last = line.mid(prefix.size()).toLongLong();
        }
    };
    readLines();
    while (last < target && child.state() == QProcess::Running) {
        child.waitForReadyRead(10000);
        readLines();
    }
    return last;
}

} // namespace quorlin::test
