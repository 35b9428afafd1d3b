/*
 * Reads the one-shot key hand-off file and checks it before anything is taken from it. The file
 * must exist, be at most 64 KiB, parse as a JSON object and have only string values under the
 * three known names. An oversized, malformed or non-object file, and one with neither a key nor an
 * engine, is deleted. A file with wrongly typed values, or one that cannot be opened or read, is
 * left in place. The trimmed key is registered with the log redactor before it is returned.
 */
#include "data/speech/settings/key_handoff_io.h"

#include "data/diagnostics/format_log.h"
#include "data/diagnostics/secret_redactor.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace quorlin {

namespace {

// A real hand-off file is a few hundred bytes; anything this big is not one.
constexpr qint64 kMaxHandoffBytes = 64 * 1024;

void discard(const QString& path, const QString& why) {
    FormatLog::instance().log("HANDOFF", "discarded", {{"err", why}});
    QFile::remove(path); // a failure leaves the file; the next start tries again
}

} // namespace

// The empty path makes readKeyHandoff return nothing at its first check, so no file is ever read
// here.
QString defaultKeyHandoffPath() { return {}; }

QCoro::Task<std::optional<HandoffImport>> readKeyHandoff(QString path) {
    if (path.isEmpty()) co_return std::nullopt;
    QFile file(path);
    // An absent or unopenable file is not deleted, so a later start can try again.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) co_return std::nullopt;
    if (file.size() > kMaxHandoffBytes) {
        file.close();
        discard(path, QStringLiteral("handoff file is too large"));
        co_return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // A read error returns nothing and leaves the file in place; QFile closes it on destruction.
    if (file.error() != QFileDevice::NoError) co_return std::nullopt;
    file.close();

    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);

    QJsonParseError err;
    // The text is re-encoded after the byte-order mark is stripped, so the parser never sees the
    // mark.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        discard(path, err.errorString());
        co_return std::nullopt;
    }
    if (!doc.isObject()) {
        discard(path, QStringLiteral("handoff is not a JSON object"));
        co_return std::nullopt;
    }
    const QJsonObject o = doc.object();
    const auto isTextOrAbsent = [&](const char* name) {
        const QJsonValue v = o.value(QLatin1String(name));
        return v.isUndefined() || v.isString();
    };
    // Only these three names are type-checked; other members such as "v" or "source" may hold
    // anything.
    if (!isTextOrAbsent("openai_api_key") || !isTextOrAbsent("engine") || !isTextOrAbsent("whisper_model")) {
        FormatLog::instance().log("HANDOFF", "wrong_types", {});
        co_return std::nullopt;
    }

    HandoffImport result;
    result.openAiKey = o.value("openai_api_key").toString().trimmed();
    SecretRedactor::add(result.openAiKey);
    if (o.contains("engine")) result.engine = o.value("engine").toString();
    if (o.contains("whisper_model")) result.whisperModel = o.value("whisper_model").toString();

    // A model alone is not enough. For example, {"whisper_model":"x"} is deleted at the next line
    // and yields nothing.
    if (!result.openAiKey.isEmpty() || (result.engine && !result.engine->isEmpty())) co_return result;
    QFile::remove(path);
    co_return std::nullopt;
}

QCoro::Task<> clearKeyHandoff(QString path) {
    if (!path.isEmpty() && QFile::exists(path)) QFile::remove(path);
    co_return;
}

} // namespace quorlin
