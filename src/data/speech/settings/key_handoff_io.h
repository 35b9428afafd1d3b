#pragma once

#include "data/speech/settings/handoff_import.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quorlin {

// The key hand-off file the desktop's phone setup pushes into the phone app's own files folder:
// one compact JSON object {"v":1,"openai_api_key":..,"engine":..,"whisper_model":..,"source":..}.
inline constexpr const char* kKeyHandoffFileName = "quorlin_key_handoff.json";

// Where this build looks for the hand-off file. The desktop receives none: empty.
QString defaultKeyHandoffPath();

// Reads the hand-off file at `path` (empty: there is none). Yields nothing when the file is absent or
// unreadable, is not a JSON object (the file is then deleted), has a value of the wrong type (the file is
// left alone), or carries neither a key nor an engine (deleted). A leading byte-order mark is ignored.
// The key is registered with the log redactor the moment it is read. Never throws.
QCoro::Task<std::optional<HandoffImport>> readKeyHandoff(QString path);

// Deletes the hand-off file if present, ignoring failures.
QCoro::Task<> clearKeyHandoff(QString path);

} // namespace quorlin
