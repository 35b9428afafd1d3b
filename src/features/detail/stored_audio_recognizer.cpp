#include "features/detail/stored_audio_recognizer.h"

#include "data/speech/ondevice/ondevice_speech_error.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <vector>

namespace quorlin {

namespace {

// Finds the "fmt " and "data" chunks of a RIFF/WAVE file; leaves the file at the start of the samples and
// returns how many bytes they take, or -1 when the file is not 16 kHz mono 16-bit PCM.
qint64 seekToSamples(QFile& file) {
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") return -1;
    bool formatOk = false;
    while (true) {
        const QByteArray head = file.read(8);
        if (head.size() != 8) return -1;
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + 4);
        if (head.startsWith("fmt ")) {
            const QByteArray fmt = file.read(size);
            if (fmt.size() < 16) return -1;
            const auto* p = fmt.constData();
            formatOk = qFromLittleEndian<quint16>(p) == 1 && qFromLittleEndian<quint16>(p + 2) == 1
                       && qFromLittleEndian<quint32>(p + 4) == 16000 && qFromLittleEndian<quint16>(p + 14) == 16;
        } else if (head.startsWith("data")) {
            if (!formatOk) return -1;
            // A recording cut short by a crash may say 0 or more than the file holds: read what is there.
            const qint64 left = file.size() - file.pos();
            return (size == 0 || size > left) ? left : size;
        } else if (!file.seek(file.pos() + size + (size & 1))) {
            return -1;
        }
        if (size & 1) file.read(1);
    }
}

} // namespace

StoredAudioRecognizer::StoredAudioRecognizer(SphinxDecoderOptions options) : _options(std::move(options)) {}

QString StoredAudioRecognizer::recognizeFile(const SphinxDecoderOptions& options, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OnDeviceSpeechError(QStringLiteral("The recording’s audio file could not be read."));
    qint64 left = seekToSamples(file);
    if (left < 0) throw OnDeviceSpeechError(QString::fromUtf8(kUnsupportedMessage));

    std::unique_ptr<SphinxDecoder> decoder = SphinxDecoder::open(options);
    QStringList parts;
    auto keep = [&parts](const QString& words) {
        if (!words.trimmed().isEmpty()) parts << words.trimmed();
    };
    constexpr qint64 kBlockBytes = 3200; // 100 ms
    std::vector<qint16> samples(kBlockBytes / 2);
    while (left >= 2) {
        const QByteArray block = file.read(std::min(left, kBlockBytes));
        if (block.size() < 2) break;
        left -= block.size();
        const qsizetype count = block.size() / 2;
        for (qsizetype i = 0; i < count; ++i)
            samples[size_t(i)] = qFromLittleEndian<qint16>(block.constData() + 2 * i);
        const SphinxDecoder::Step step = decoder->feed(samples.data(), count);
        if (step.ended) keep(step.words);
    }
    keep(decoder->finish());
    return parts.join(' ');
}

QCoro::Task<QString> StoredAudioRecognizer::transcribe(QString, QString, QString path, TranscribeOptions) {
    // Errors cross the thread as text: QFuture would wrap a std::exception into QUnhandledException. (No
    // structured binding of the awaited result: g++ 12 destroys the coroutine's copies twice with one.)
    QFuture<std::pair<QString, QString>> future =
        QtConcurrent::run([options = _options, path]() -> std::pair<QString, QString> {
            try {
                return {recognizeFile(options, path), {}};
            } catch (const OnDeviceSpeechError& e) {
                return {{}, e.message()};
            } catch (const std::exception& e) {
                return {{}, QString::fromUtf8(e.what())};
            }
        });
    std::pair<QString, QString> outcome = co_await future;
    if (!outcome.second.isEmpty()) throw OnDeviceSpeechError(outcome.second);
    co_return outcome.first;
}

} // namespace quorlin
