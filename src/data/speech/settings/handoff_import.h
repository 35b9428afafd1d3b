#pragma once

#include <QString>

#include <optional>

namespace quorlin {

// What a key hand-off file from the desktop yielded.
struct HandoffImport {
    QString openAiKey;                   // trimmed; may be empty
    std::optional<QString> engine;       // an engine id as written, or nothing
    std::optional<QString> whisperModel; // or nothing
};

} // namespace quorlin
