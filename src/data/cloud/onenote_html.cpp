/*
 * Turns transcript text into the HTML fragments the OneNote writer sends, and builds the small
 * texts that go with them. Every piece of text passes through htmlEscape. paragraphsHtml and
 * softLinesHtml split text on the paragraph separator and line feeds, then trim and escape each
 * line before wrapping it in styled paragraphs or joining the lines with entity breaks. textDelta
 * works out what live writing still has to send. The share-link functions test a link's host
 * against configurable fragments before encoding the link.
 */
#include "data/cloud/onenote_html.h"

#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_text_rules.h"

#include <QUrl>

namespace quorlin::onenote {

namespace tt = transcript_text;

QString htmlEscape(const QString& text) {
    QString out;
    // Reserves an eighth more than the input, which leaves room for a few entities without
    // regrowing.
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A valid high-low pair is copied whole and the index skips past the low half, so the
        // surrogate test below only ever sees unpaired halves.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) continue;
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') continue;
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

namespace {
// The inner text is inserted as it stands, so callers must pass text that is already escaped.
QString paragraph(const QString& inner) {
    return QStringLiteral("<p style=\"%1\">%2</p>").arg(QLatin1String(kParagraphStyle), inner);
}
QString blankParagraph() {
    // The non-breaking space gives the otherwise empty paragraph content, so it still takes up a
    // line.
    return paragraph(QStringLiteral("&nbsp;"));
}

// Each line is trimmed before it is escaped, so indentation and trailing spaces never reach the
// page.
QString linesHtml(const QString& piece, const QString& joiner) {
    QStringList lines;
    for (const QString& line : piece.split('\n')) lines << htmlEscape(tt::ecmaTrimmed(line));
    return lines.join(joiner);
}
} // namespace

QString paragraphsHtml(const QString& raw) {
    // Separators at both ends are counted before trimming removes them, so they still come out as
    // blank paragraphs. The trailing bound stops an all-separator string from being counted twice:
    // three separators give leading 3 and trailing 0.
    int leading = 0;
    while (leading < raw.size() && raw[leading] == kParagraphSep) ++leading;
    int trailing = 0;
    while (trailing < raw.size() - leading && raw[raw.size() - 1 - trailing] == kParagraphSep) ++trailing;
    const QString text = tt::ecmaTrimmed(raw);
    QString out;
    if (text.isEmpty()) {
        // With no text and no separators, a placeholder shows instead. Text made only of
        // separators gives one blank paragraph per separator.
        if (leading == 0) return paragraph(QStringLiteral("<i>(listening…)</i>"));
        for (int i = 0; i < leading; ++i) out += blankParagraph();
        return out;
    }
    for (int i = 0; i < leading; ++i) out += blankParagraph();
    qsizetype pos = 0;
    // Each run between separators becomes one paragraph, with <br/> between its lines, and each
    // separator after the run adds a blank paragraph. For example, "a", two separators, then "b"
    // gives the paragraph a, two blank paragraphs, then the paragraph b.
    while (pos < text.size()) {
        qsizetype sep = text.indexOf(kParagraphSep, pos);
        if (sep < 0) sep = text.size();
        const QString piece = tt::ecmaTrimmed(text.mid(pos, sep - pos));
        if (!piece.isEmpty()) out += paragraph(linesHtml(piece, QStringLiteral("<br/>")));
        pos = sep;
        while (pos < text.size() && text[pos] == kParagraphSep) {
            out += blankParagraph();
            ++pos;
        }
    }
    for (int i = 0; i < trailing; ++i) out += blankParagraph();
    return out;
}

namespace {
// Keeps only ASCII letters and digits of the lowercased word, so "Hello," and "hello" compare
// equal. Words made only of other characters all reduce to an empty string.
QString comparable(const QString& word) {
    QString out;
    for (const QChar c : word.toLower())
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) out += c;
    return out;
}
} // namespace

QString textDelta(const QString& previous, const QString& next) {
    // When the text shrank, nothing is sent. When the new text simply extends the old one, only
    // the added suffix is sent.
    if (previous.isEmpty()) return next;
    if (next.size() < previous.size()) return {};
    if (next.startsWith(previous)) return next.mid(previous.size());
    // Otherwise the words are compared in order, ignoring case and punctuation, and the words
    // after the first mismatch are sent. For example, "hello world" followed by "Hello, world
    // today" gives i = 2 and sends "today".
    const QStringList before = tt::ecmaWords(tt::ecmaTrimmed(previous));
    const QStringList after = tt::ecmaWords(tt::ecmaTrimmed(next));
    qsizetype i = 0;
    while (i < before.size() && i < after.size() && comparable(before[i]) == comparable(after[i])) ++i;
    return after.mid(i).join(' ');
}

QString friendlyTime(const QDateTime& time) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = time.date();
    const QTime t = time.time();
    // Hour 0 becomes 12 AM and hour 13 becomes 1 PM; minutes are zero-padded to two digits.
    const int hour12 = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1 %2, %3 · %4:%5 %6")
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.day())
        .arg(d.year())
        .arg(hour12)
        .arg(t.minute(), 2, 10, QChar('0'))
        .arg(t.hour() < 12 ? QLatin1String("AM") : QLatin1String("PM"));
}

QString base36Micros(const QDateTime& time) {
    // Milliseconds are multiplied by 1000, so the microsecond value always ends in three decimal
    // zeros; base 36 uses lowercase letters.
    return QString::number(time.toMSecsSinceEpoch() * 1000, 36);
}

QString rule() {
    return QString(40, QChar(0x2500));
}

QString softLinesHtml(const QString& text) {
    QString lines = text;
    // Paragraph separators become line feeds first, so a snippet stays in one paragraph with soft
    // line breaks.
    lines.replace(kParagraphSep, QChar('\n'));
    return linesHtml(tt::ecmaTrimmed(lines), QStringLiteral("&#x2028;"));
}

QStringList defaultShareHosts() {
    return {QStringLiteral("onedrive."), QStringLiteral("onenote."), QStringLiteral("1drv.ms"),
            QStringLiteral("sharepoint.com")};
}

bool isMicrosoftShareLink(const QString& link, const QStringList& hostFragments) {
    const QUrl url(link.trimmed());
    // Only http or https links with a non-empty host qualify; the link is trimmed before it is
    // parsed.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    for (QString fragment : hostFragments) {
        fragment = fragment.trimmed().toLower();
        if (fragment.isEmpty()) continue;
        // Fragments are trimmed and lowercased. "onedrive." matches onedrive.live.com by prefix
        // and a.onedrive.live.com through ".onedrive."; "sharepoint.com" matches
        // team.sharepoint.com but not notsharepoint.com.
        if (fragment.endsWith('.')) {
            if (host.startsWith(fragment) || host.contains('.' + fragment)) return true;
        } else if (host == fragment || host.endsWith('.' + fragment)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> encodeOneNoteShareToken(const QString& link, const QStringList& hostFragments) {
    if (!isMicrosoftShareLink(link, hostFragments)) return std::nullopt;
    // The same trimmed text that passed the host test is encoded as UTF-8 with the URL-safe
    // alphabet.
    return "u!" + QString::fromLatin1(link.trimmed().toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                       QByteArray::OmitTrailingEquals));
}

} // namespace quorlin::onenote
