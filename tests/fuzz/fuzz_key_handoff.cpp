// The key hand-off reader on arbitrary file contents: it never crashes, and
// - what it yields carries a trimmed key or a non-empty engine, and the file stays for the importer;
// - when it yields nothing, the file is gone unless it is a JSON object with a member of the wrong type.
#include "data/speech/settings/key_handoff_io.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace quorlin;

namespace {

// readKeyHandoff never suspends on a local file, so the task has finished when this returns.
QCoro::Task<> readInto(QString path, std::optional<HandoffImport>& out, bool& done) {
    out = co_await readKeyHandoff(path);
    done = true;
}

bool hasWronglyTypedMember(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    for (const char* name : {"openai_api_key", "engine", "whisper_model"}) {
        const QJsonValue v = doc.object().value(QLatin1String(name));
        if (!v.isUndefined() && !v.isString()) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(kKeyHandoffFileName);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(bytes);
    }

    std::optional<HandoffImport> result;
    bool done = false;
    readInto(path, result, done);
    FUZZ_CHECK(done);

    if (result) {
        FUZZ_CHECK(QFile::exists(path));
        FUZZ_CHECK(result->openAiKey == result->openAiKey.trimmed());
        FUZZ_CHECK(!result->openAiKey.isEmpty() || (result->engine && !result->engine->isEmpty()));
    } else if (QFile::exists(path)) {
        FUZZ_CHECK(hasWronglyTypedMember(bytes));
    }
    QFile::remove(path);
    return 0;
}
