#pragma once

#include <QString>
#include <QStringList>

namespace quorlin::search {

// How typed words match: the last word also matches longer words it begins ("meet" finds "meeting"), every
// word does, or none does. Quoted phrases always match as typed.
enum class PrefixMode { lastWord, everyWord, none };

inline constexpr int kMaxQueryChars = 10000; // what the search field accepts
inline constexpr int kMaxTerms = 32;         // words and phrases in one search
inline constexpr int kMaxTermChars = 256;    // one word or phrase

// What the user typed, turned into a full-text MATCH expression that is always valid and only ever means
// "these words": every word and every phrase goes in as a quoted string, so AND, OR, NOT, NEAR, *, ^, :,
// parentheses and a leading "-" are searched as text (the tokenizer drops what is not a letter or a digit).
// The only syntax a user has is the double quote: "exact phrase". An unclosed quote runs to the end.
//
// `expression` is empty when nothing searchable was typed (blank, or only punctuation); `refusal` then
// says why a non-empty text cannot be searched (too long, too many words, a word too long). The expression
// goes to SQLite as a bound parameter, never into SQL text.
struct MatchQuery {
    QString expression;
    QString refusal;
    QStringList terms; // the words and phrases kept, as the tokenizer will see them (normalized, NFC)
    bool searchable() const { return !expression.isEmpty(); }
};

MatchQuery buildMatchQuery(const QString& typed, PrefixMode mode = PrefixMode::lastWord);

// True for a character the index's tokenizer keeps inside words (letters, digits, private use).
bool isWordCharacter(char32_t c);

} // namespace quorlin::search
