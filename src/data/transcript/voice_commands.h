#pragma once

#include "data/transcript/transcript_markers.h"

#include <QString>

#include <optional>

namespace quorlin {

// Spoken commands ("new paragraph", "new task", "send this to Claude", ...) become marker characters.
// Matching ignores ASCII case; a command right after a determiner ("the next line", "my new task") stays
// ordinary words. Each command swallows the spaces and tabs around it and its trailing punctuation.
QString applyVoiceCommands(const QString& text);

// True when applyVoiceCommands would change the text (false for empty text).
bool containsVoiceCommand(const QString& text);

struct CommandOpenerSplit {
    QString before; // the text before the held-back opener (the untouched input when there is none)
    QString opener; // e.g. "new", "press shift", "the next"; empty when the text does not end in one
};

// Splits off a trailing word that could start a command ("... call mum new") so that a streaming recorder
// can hold it back and prefix it to the next result, where the rest of the command may arrive.
CommandOpenerSplit splitTrailingCommandOpener(const QString& text);

struct TrailingUnitCommand {
    QChar marker;   // the marker the command stands for
    QString phrase; // the command words as spoken, without trailing punctuation
};

// A note, task or meeting command at the very end of the text (trailing white space ignored).
std::optional<TrailingUnitCommand> matchTrailingUnitCommand(const QString& text);

// True for requests like "play my listening list" or "start listening".
bool matchesPlayListeningCommand(const QString& text);

} // namespace quorlin
