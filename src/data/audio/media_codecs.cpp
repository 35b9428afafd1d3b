#include "data/audio/media_codecs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

#include <mutex>

namespace quorlin::media {

namespace {
constexpr char kPluginName[] = "quorlin_media";

// The plugin sits in lib/ of the build or install folder: beside the program (app), or one or two levels up
// (tests, benchmarks, fuzz replays). QUORLIN_MEDIA_PLUGIN names the file directly.
QStringList candidates() {
    const QString configured = qEnvironmentVariable("QUORLIN_MEDIA_PLUGIN");
    if (!configured.isEmpty())
        return {configured};
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                        : QDir::currentPath();
    QStringList paths;
    for (const char* up : {"lib", "../lib", "../../lib"})
        paths << QDir(appDir).filePath(QString::fromLatin1(up) + "/lib" + kPluginName + ".so");
    return paths;
}

struct Loaded {
    Codecs* codecs = nullptr;
    QString error;
};

Loaded load() {
    QStringList problems;
    for (const QString& path : candidates()) {
        if (!QFile::exists(path)) {
            problems << path + " does not exist";
            continue;
        }
        QLibrary library(path);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        auto entry = reinterpret_cast<EntryPoint>(library.resolve(kEntryPoint));
        if (!entry) {
            problems << library.errorString();
            continue;
        }
        if (Codecs* c = entry(kApiVersion))
            return {c, {}}; // the library stays loaded for the life of the process
        problems << path + " is from another version of Quorlin";
    }
    return {nullptr, "Audio encoding is not available: Quorlin's audio plugin (lib" + QString(kPluginName) +
                         ".so) could not be loaded (" + problems.join("; ") +
                         "). Reinstall Quorlin, or rebuild it with make run."};
}
} // namespace

Codecs& codecs() {
    // Encoders start on worker threads; a failed load is tried again next time (a reinstall may fix it).
    static std::mutex mutex;
    static Codecs* found = nullptr;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!found) {
        const Loaded loaded = load();
        if (!loaded.codecs)
            throw MediaPluginMissing(loaded.error);
        found = loaded.codecs;
    }
    return *found;
}

} // namespace quorlin::media
