/*
 * Turns text that the index marked with kMatchOpen and kMatchClose into escaped StyledText, or
 * into plain text. markedToHtml walks the text once with one flag for an open bold run, so a
 * repeated open or a stray close adds no tag, and a run still open at the end is closed there;
 * markedToPlain only strips both markers.
 */
#include "data/search/search_markup.h"

namespace quorlin::search {

namespace {
bool isBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2029) || c == QChar(0x2028);
}
} // namespace

QString markedToHtml(const QString& marked) {
    QString out;
    out.reserve(marked.size() + 32);
    bool open = false;
    for (const QChar c : marked) {
        switch (c.unicode()) {
        case kMatchOpen:
            if (!open) out += QLatin1String("<b>");
            open = true;
            continue;
        case kMatchClose:
            if (open) out += QLatin1String("</b>");
            open = false;
            continue;
        case '&': out += QLatin1String("&amp;"); continue;
        case '<': out += QLatin1String("&lt;"); continue;
        case '>': out += QLatin1String("&gt;"); continue;
        case '"': out += QLatin1String("&quot;"); continue;
        case '\'': out += QLatin1String("&#39;"); continue;
        default: break;
        }
        // Breaks and any other control character become one blank each, so "a\r\nb" turns into "a
        // b".
        if (isBreak(c)) out += QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control) out += QLatin1Char(' ');
        else out += c;
    }
    if (open) out += QLatin1String("</b>");
    return out;
}

QString markedToPlain(const QString& marked) {
    QString out = marked;
    out.remove(QChar(kMatchOpen));
    out.remove(QChar(kMatchClose));
    return out;
}

} // namespace quorlin::search
