// The live note box editor under any sequence of engine chunks, recognizer snapshots, user edits, caret moves
// and section changes. After every step: the selection lies inside the text, the full text is the sections
// and the box, and the revision never goes back. An engine chunk appended behind the text keeps every break
// of the box and of the chunk exactly once (when the note had words) and never drops a character of the
// box's words; a snapshot after the user typed only adds behind the user's text.
//
// Input: a stream of steps. Each step is an operation byte, then for text operations a length byte and that
// many bytes, each picking a character from a small alphabet that is rich in what the editor treats
// specially (breaks, blanks, full stops, ellipses, markers, capitals, a lone surrogate).
#include "core/scheduler.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_text_rules.h"
#include "session/transcript_editor.h"
#include "fuzz_check.h"

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace quorlin;

namespace {

constexpr char16_t kAlphabet[] = {
    u'a',    u'b',    u'c',    u' ',    u' ',    u'\n',   u'\u2029', u'\t',   u'\r',   u'.',   u'\u2026',
    u'!',    u'?',    u'"',    u')',    u'\u201D', u'A',  u'T',      u'I',    u'N',    u'h',   u'e',
    u'n',    u'd',    u'\uE000', u'\uE004', u'\uE005', u'\uE006', u'\u00A0', u'\u2028', char16_t(0xD83D), u'0'};
constexpr size_t kAlphabetSize = sizeof(kAlphabet) / sizeof(kAlphabet[0]);

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    QString text() {
        const int n = byte() % 24;
        QString out;
        for (int i = 0; i < n && more(); ++i) out.append(QChar(kAlphabet[byte() % kAlphabetSize]));
        return out;
    }
    int offset() { return int(byte()) - 2; } // -2..253: none, stale and far beyond the text
};

qsizetype countBreaks(const QString& text) {
    qsizetype n = 0;
    for (QChar c : text)
        if (isTranscriptBreak(c)) ++n;
    return n;
}

// The characters of the words, leaving out what the seam rules may remove or change (blanks, full stops
// and ellipses) and letter case.
qsizetype countWordChars(const QString& text) {
    qsizetype n = 0;
    for (QChar c : text)
        if (!c.isSpace() && c != u'.' && c != u'\u2026' && !isTranscriptMarker(c) && c != u'\u2028' &&
            c != u'\uFEFF')
            ++n;
    return n;
}

bool hasMarker(const QString& text) {
    for (QChar c : text)
        if (isTranscriptMarker(c)) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    TranscriptEditor editor(time, {});
    Reader in{data, size};
    bool userWordsSinceEngine = false; // the user typed since the last chunk, section change or reset
    int steps = 0;
    while (in.more() && steps++ < 400) {
        const QString oldBox = editor.boxText();
        const int oldRevision = editor.revision();
        const uint8_t op = in.byte() % 9;
        switch (op) {
        case 0:
        case 1: {
            const QString chunk = in.text();
            editor.appendFinalChunk(chunk);
            const QString box = editor.boxText();
            FUZZ_CHECK(countWordChars(box) >= countWordChars(oldBox));
            if (!hasMarker(oldBox)) FUZZ_CHECK(!hasMarker(box));
            // Into a note with words every break arrives exactly once; into an empty note the chunk's
            // leading breaks (and a break-only chunk) are dropped.
            if (!transcript_text::ecmaTrimmedEnd(oldBox).isEmpty())
                FUZZ_CHECK(countBreaks(box) == countBreaks(oldBox) + countBreaks(chunk));
            else
                FUZZ_CHECK(countBreaks(box) <= countBreaks(oldBox) + countBreaks(chunk));
            userWordsSinceEngine = false;
            break;
        }
        case 2: {
            const QString snapshot = in.text();
            editor.onSttSnapshot(snapshot);
            if (userWordsSinceEngine) FUZZ_CHECK(editor.boxText().startsWith(oldBox));
            break;
        }
        case 3: {
            const int base = in.offset();
            editor.setSelection(base, in.byte() % 2 ? base : in.offset());
            break;
        }
        case 4: {
            const QString typed = in.text();
            editor.onUserChanged(typed);
            if (typed != oldBox) userWordsSinceEngine = true;
            break;
        }
        case 5: {
            const QString typed = oldBox.left(in.byte() % (oldBox.size() + 1)) + in.text();
            const int base = in.offset();
            editor.onUserChanged(typed, base, in.offset());
            FUZZ_CHECK(editor.boxText() == typed);
            if (typed != oldBox) userWordsSinceEngine = true;
            break;
        }
        case 6: {
            const qsizetype sections = editor.finishedSections().size();
            editor.appendParagraphBreak();
            const bool hadWords = !oldBox.trimmed().isEmpty();
            FUZZ_CHECK(editor.finishedSections().size() == sections + (hadWords ? 1 : 0));
            userWordsSinceEngine = false;
            break;
        }
        case 7:
            FUZZ_CHECK(editor.takeCurrentSection() == oldBox);
            FUZZ_CHECK(editor.boxText().isEmpty());
            userWordsSinceEngine = false;
            break;
        case 8:
            if (in.byte() % 8 == 0) {
                editor.reset();
                FUZZ_CHECK(editor.text().isEmpty());
                userWordsSinceEngine = false;
            } else {
                time.advance(in.byte() * 100);
            }
            break;
        }

        const auto sel = editor.selection();
        const int len = int(editor.boxText().size());
        FUZZ_CHECK((sel.base == -1 && sel.extent == -1) ||
                   (sel.base >= 0 && sel.extent >= 0 && sel.base <= len && sel.extent <= len));
        QString full;
        for (const QString& section : editor.finishedSections()) full += section + kParagraphSep;
        FUZZ_CHECK(editor.text() == full + editor.boxText());
        FUZZ_CHECK(editor.revision() >= oldRevision);
    }
    return 0;
}
