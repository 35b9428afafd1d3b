#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Text rules of the OneNote writer: the HTML built from transcript text, the text delta of live writing, the
// time texts and the share-link token. Every character of a transcript reaches a page through htmlEscape,
// so no transcript can add markup.
namespace quorlin::onenote {

// "&", "<", ">", '"' and "'" as entities. Characters XML cannot carry (C0 controls other than tab, line feed
// and carriage return; unpaired surrogates; U+FFFE/U+FFFF) are dropped: a page patch holding one is refused
// whole.
QString htmlEscape(const QString& text);

// Live text as paragraphs; U+2029 separates paragraphs, "\n" breaks lines within one.
QString paragraphsHtml(const QString& raw);
inline constexpr const char* kParagraphStyle = "font-family:Arial;font-size:11pt";

// What live writing still has to send when the text grew from `previous` to `next`.
QString textDelta(const QString& previous, const QString& next);

// "Dec 13, 2026 · 9:05 PM", always with English month names.
QString friendlyTime(const QDateTime& time);
// The opening time in microseconds since the epoch, base 36.
QString base36Micros(const QDateTime& time);
// 40 box-drawing rule characters.
QString rule();

// The lines of a snippet or task (separators become line breaks), each trimmed and escaped, joined by
// U+2028 as an entity.
QString softLinesHtml(const QString& text);

// True when the link's host is one of the Microsoft share hosts. A fragment ending in "." is a host-name
// prefix ("onedrive." matches onedrive.live.com); any other is a domain (matches itself and its sub-domains).
bool isMicrosoftShareLink(const QString& link, const QStringList& hostFragments);
// "u!" + base64url(link) without "="; nothing when the link fails the host test.
std::optional<QString> encodeOneNoteShareToken(const QString& link, const QStringList& hostFragments);
QStringList defaultShareHosts();

} // namespace quorlin::onenote
