#pragma once

namespace quorlin {

// The version of the library schema this program writes, kept in PRAGMA user_version. A file with a higher
// version was written by a newer program and is refused before anything is written to it.
inline constexpr int kLibrarySchemaVersion = 11;

} // namespace quorlin
