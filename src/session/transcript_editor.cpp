#include "session/transcript_editor.h"

#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"
#include "session/live_text_merge.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <array>

namespace quorlin {

using transcript_text::ecmaTrimmed;
using transcript_text::ecmaTrimmedEnd;
using transcript_text::isEcmaSpace;

namespace {

bool isBlankText(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), isEcmaSpace);
}

// Markers are consumed by the session before text reaches the box; one that slips through would be an
// invisible character inside a note, so it counts as a word gap.
QString withoutMarkers(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), isTranscriptMarker)) return text;
    QString out = text;
    for (QChar& c : out)
        if (isTranscriptMarker(c)) c = u' ';
    return out;
}

// The breaks among the white space that trimming removes at the end and at the start of a text. (The
// shared break-run functions stop at white space other than blanks, such as a no-break space, and the
// trimming would then drop the breaks behind it.)
QString trailingBreaks(const QString& text) {
    return allBreaks(text.mid(ecmaTrimmedEnd(text).size()));
}
QString leadingBreaks(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isEcmaSpace(text[i])) ++i;
    return allBreaks(text.left(i));
}

bool endsWithGap(const QString& text) {
    return !text.isEmpty() && isEcmaSpace(text.back());
}
bool startsWithGap(const QString& text) {
    return !text.isEmpty() && isEcmaSpace(text.front());
}

QString bodyTailForTrace(const QString& body) {
    return body.size() <= 40 ? body : QStringLiteral("…") + body.right(40);
}
QString chunkHeadForTrace(const QString& chunk) {
    return chunk.size() <= 40 ? chunk : chunk.left(40) + QStringLiteral("…");
}

bool isAsciiUpper(QChar c) {
    return c.unicode() >= u'A' && c.unicode() <= u'Z';
}
bool isAsciiLower(QChar c) {
    return c.unicode() >= u'a' && c.unicode() <= u'z';
}

// The words that an engine capitalises at a chunk start although the sentence before goes on.
bool isContinuationWord(const QString& lower) {
    static const QSet<QString> words = {
        "the",     "an",        "and",      "but",       "or",        "nor",          "so",       "yet",
        "for",     "it",        "its",      "he",        "his",       "she",          "her",      "they",
        "their",   "them",      "we",       "our",       "us",        "you",          "your",     "this",
        "that",    "these",     "those",    "there",     "then",      "here",         "thus",     "which",
        "who",     "whom",      "whose",    "when",      "where",     "while",        "because",  "if",
        "as",      "though",    "although", "since",     "unless",    "until",        "before",   "after",
        "whether", "to",        "of",       "in",        "on",        "at",           "by",       "with",
        "from",    "into",      "about",    "over",      "under",     "through",      "within",   "upon",
        "however", "therefore", "moreover", "meanwhile", "otherwise", "nevertheless", "instead",  "also",
        "still",   "just",      "now"};
    return words.contains(lower);
}

// A chunk that starts with a capitalised function word, with that first letter lowered; else nothing.
std::optional<QString> lowercaseContinuationWord(const QString& chunk) {
    if (chunk.size() < 2 || !isAsciiUpper(chunk[0]) || !isAsciiLower(chunk[1])) return std::nullopt;
    qsizetype end = 1;
    while (end < chunk.size() && isAsciiLower(chunk[end])) ++end;
    // "Andrew" is not "And": the word must end where its lower-case letters end.
    if (end < chunk.size() && chunk[end].isLetterOrNumber()) return std::nullopt;
    if (!isContinuationWord(chunk.left(end).toLower())) return std::nullopt;
    QString out = chunk;
    out[0] = out[0].toLower();
    return out;
}

// After an ellipsis every ordinary word continues the sentence; "I" and acronyms keep their capitals.
QString lowercaseContinuation(const QString& chunk) {
    if (chunk.size() < 2 || !transcript_text::isAsciiLetter(chunk[0]) ||
        !transcript_text::isAsciiLetter(chunk[1]))
        return chunk;
    if (isAsciiLower(chunk[0]) || isAsciiUpper(chunk[1])) return chunk;
    QString out = chunk;
    out[0] = out[0].toLower();
    return out;
}

// Length of the ellipsis that ends `text` (three or more full stops, or one "…"), 0 when there is none.
qsizetype trailingEllipsis(const QString& text) {
    if (text.endsWith(QChar(0x2026))) return 1;
    qsizetype dots = 0;
    while (dots < text.size() && text[text.size() - 1 - dots] == u'.') ++dots;
    return dots >= 3 ? dots : 0;
}

TranscriptEditor::Selection clampTo(TranscriptEditor::Selection sel, qsizetype size) {
    if (!sel.valid()) return {};
    const int top = int(size);
    return {std::min(sel.base, top), std::min(sel.extent, top)};
}

} // namespace

TranscriptEditor::TranscriptEditor(const Clock& clock, SessionTrace trace, QObject* parent)
    : QObject(parent), _clock(clock), _traceSink(std::move(trace)), _sectionStart(clock.now()) {}

QString TranscriptEditor::text() const {
    QString out;
    for (const QString& section : _sections) {
        out += section;
        out += kParagraphSep;
    }
    return out + _box;
}

bool TranscriptEditor::consumeUserEditFlag() {
    return std::exchange(_userEdit, false);
}

void TranscriptEditor::reset() {
    const bool hadSections = !_sections.isEmpty();
    _sections.clear();
    _sectionStart = _clock.now();
    _lastEngineText.clear();
    _userEdit = false;
    _userTouched = false;
    const bool boxWasEmpty = _box.isEmpty();
    _write({}, {0, 0});
    if (hadSections && boxWasEmpty) emit textChanged();
    _bumpRevision();
}

void TranscriptEditor::onUserChanged(const QString& text) {
    if (_writing || text == _box) return;
    onUserChanged(text, -2, -2);
}

void TranscriptEditor::onUserChanged(const QString& text, int selectionBase, int selectionExtent) {
    if (_writing) return;
    const bool changed = text != _box;
    // -2 (from the one-argument form) carries the current selection through the user's edit.
    const Selection next =
        selectionBase == -2 ? _mapThroughEdit(_sel, _box, text) : Selection{selectionBase, selectionExtent};
    if (changed) {
        _box = text;
        _userEdit = true;
        _userTouched = true;
    }
    const Selection clamped = _clamped(next);
    const bool selChanged = clamped != _sel;
    _sel = clamped;
    if (changed) emit textChanged();
    if (selChanged) emit selectionChanged();
}

void TranscriptEditor::setSelection(int base, int extent) {
    if (_writing) return;
    const Selection next = _clamped({base, extent});
    if (next == _sel) return;
    _sel = next;
    emit selectionChanged();
}

void TranscriptEditor::onSttSnapshot(const QString& rawSnapshot) {
    const QString snapshot = withoutMarkers(rawSnapshot);
    if (snapshot == _lastEngineText) return;
    // Once the user typed in this section (or the box holds more than the engine last wrote), only the
    // engine's new words go in, behind the user's, on every later snapshot of the section too.
    const bool userWordsInBox = _userTouched || _box != _lastEngineText;
    if (userWordsInBox) {
        QString delta = sttWordDelta(_lastEngineText, snapshot);
        // One gap between the user's text and the engine's words: none doubled, none missing (the delta
        // of a first snapshot has no space in front).
        if (_box.isEmpty() || endsWithGap(_box)) {
            qsizetype lead = 0;
            while (lead < delta.size() && delta[lead] == u' ') ++lead;
            delta.remove(0, lead);
        } else if (!delta.isEmpty() && !startsWithGap(delta)) {
            delta.prepend(u' ');
        }
        const QString result = _box + delta;
        _trace(QStringLiteral("append"), {{QStringLiteral("delta"), delta}, {QStringLiteral("result"), result}});
        if (!delta.isEmpty()) _writeAndSync(result, _box.size());
        _userTouched = true;
    } else {
        _userTouched = false;
        _trace(QStringLiteral("replace"), {{QStringLiteral("text"), snapshot}});
        // A caret the user placed inside the text stays there; one at the end follows the text.
        const QString old = _box;
        const bool atEnd = !_sel.valid() || (_sel.collapsed() && _sel.extent >= old.size());
        _write(snapshot, atEnd ? Selection{int(snapshot.size()), int(snapshot.size())}
                               : _mapThroughEdit(_sel, old, snapshot));
    }
    // The user's words stay protected until the section ends: clearing the flag here would let the next
    // snapshot replace them.
    _lastEngineText = snapshot;
}

void TranscriptEditor::appendFinalChunk(const QString& rawChunk) {
    const QString chunk = withoutMarkers(rawChunk);
    const QString trimmed = ecmaTrimmed(chunk);
    QString body = ecmaTrimmedEnd(_box);
    const bool caretInsideText = _sel.collapsed() && _sel.extent < body.size();

    if (caretInsideText) {
        if (!trimmed.isEmpty())
            _insertFinalAtCaret(chunk, _sel.extent);
        else
            _insertBreaksAtCaret(chunk, _sel.extent);
        return;
    }

    if (trimmed.isEmpty()) {
        const QString breaks = trailingBreaks(_box) + allBreaks(chunk);
        if (!body.isEmpty() && !breaks.isEmpty()) _writeAndSync(body + breaks, body.size());
        return;
    }

    if (isBlankText(_box)) {
        _sectionStart = _clock.now();
        _bumpRevision();
    }

    QString separator = trailingBreaks(_box) + leadingBreaks(chunk);
    const QString tail = trailingBreaks(chunk);
    QString piece = trimmed;
    const qsizetype appendFrom = body.size();
    if (body.isEmpty()) {
        separator.clear();
    } else if (separator.isEmpty()) {
        if (const auto seam = smoothSeam(body, trimmed)) {
            _trace(QStringLiteral("smooth_seam"), {{QStringLiteral("bodyTail"), bodyTailForTrace(body)},
                                                   {QStringLiteral("chunkHead"), chunkHeadForTrace(trimmed)}});
            body = seam->body;
            piece = seam->chunk;
        }
        separator = QStringLiteral(" ");
    }
    _writeAndSync(body + separator + piece + tail, appendFrom);
}

void TranscriptEditor::_insertFinalAtCaret(const QString& chunk, qsizetype offset) {
    const QString& text = _box;
    const qsizetype n = text.size();
    if (offset > 0 && offset < n && !isEcmaSpace(text[offset - 1]) && !isEcmaSpace(text[offset])) {
        while (offset < n && !isEcmaSpace(text[offset])) ++offset;
    }
    const QString before = text.left(offset);
    const QString after = text.mid(offset);
    // The chunk's own leading and trailing breaks stand in for the spaces around it.
    const QString lead = leadingBreaks(chunk);
    const QString tail = trailingBreaks(chunk);
    QString inserted = lead.isEmpty() && !before.isEmpty() && !endsWithGap(before) ? QStringLiteral(" ") : lead;
    inserted += ecmaTrimmed(chunk);
    inserted += tail.isEmpty() && !after.isEmpty() && !startsWithGap(after) ? QStringLiteral(" ") : tail;
    const int caret = int(before.size() + inserted.size());
    _lastEngineText = before + inserted + after;
    _userTouched = false;
    _write(_lastEngineText, {caret, caret});
    _trace(QStringLiteral("insert_at_caret"),
           {{QStringLiteral("at"), qlonglong(offset)}, {QStringLiteral("chunk"), ecmaTrimmed(chunk)}});
}

// A spoken line or paragraph break while the caret is inside the text goes where the words after it will
// go: at the caret (at the end of a word the caret is in), with the blanks around it removed.
void TranscriptEditor::_insertBreaksAtCaret(const QString& chunk, qsizetype offset) {
    const QString breaks = allBreaks(chunk);
    if (breaks.isEmpty()) return;
    const QString& text = _box;
    const qsizetype n = text.size();
    if (offset > 0 && offset < n && !isEcmaSpace(text[offset - 1]) && !isEcmaSpace(text[offset])) {
        while (offset < n && !isEcmaSpace(text[offset])) ++offset;
    }
    qsizetype from = offset;
    while (from > 0 && transcript_text::isBlank(text[from - 1])) --from;
    qsizetype to = offset;
    while (to < n && transcript_text::isBlank(text[to])) ++to;
    const QString before = text.left(from);
    const int caret = int(before.size() + breaks.size());
    _lastEngineText = before + breaks + text.mid(to);
    _userTouched = false;
    _write(_lastEngineText, {caret, caret});
    _trace(QStringLiteral("insert_at_caret"),
           {{QStringLiteral("at"), qlonglong(offset)}, {QStringLiteral("chunk"), breaks}});
}

void TranscriptEditor::appendParagraphBreak() {
    if (!isBlankText(_box)) {
        _sections.append(ecmaTrimmedEnd(_box));
        _emptyBox();
    }
    _sectionStart = _clock.now();
    _bumpRevision();
}

QString TranscriptEditor::takeCurrentSection() {
    const QString taken = _box;
    _emptyBox();
    _sectionStart = _clock.now();
    _bumpRevision();
    return taken;
}

void TranscriptEditor::_emptyBox() {
    _lastEngineText.clear();
    _userTouched = false;
    _write({}, {0, 0});
}

std::optional<TranscriptEditor::Seam> TranscriptEditor::smoothSeam(const QString& body, const QString& chunk) {
    const QString b = ecmaTrimmedEnd(body);
    if (b.isEmpty()) return std::nullopt;
    if (const qsizetype ellipsis = trailingEllipsis(b)) {
        const QString lead = b.left(b.size() - ellipsis);
        const QString before = ecmaTrimmedEnd(lead);
        // An ellipsis that opens a line is not a seam: removing it would take the break with it.
        if (before.isEmpty() || endsSentence(before) || !allBreaks(lead.mid(before.size())).isEmpty())
            return std::nullopt;
        return Seam{before, lowercaseContinuation(chunk)};
    }
    if (endsSentence(b)) return std::nullopt;
    if (auto lowered = lowercaseContinuationWord(chunk)) return Seam{b, *lowered};
    return std::nullopt;
}

bool TranscriptEditor::endsSentence(const QString& text) {
    static constexpr std::array<char16_t, 7> closers = {u')', u'"', u'\u201C', u'\u201D', u'\u2018', u'\u2019', u']'};
    qsizetype i = text.size();
    while (i > 0 && std::find(closers.begin(), closers.end(), text[i - 1].unicode()) != closers.end()) --i;
    if (i == 0) return false;
    const QChar last = text[i - 1];
    return last == u'.' || last == u'!' || last == u'?';
}

void TranscriptEditor::_bumpRevision() {
    ++_revision;
    emit revisionChanged();
}

void TranscriptEditor::_write(const QString& box, Selection sel) {
    const bool wasWriting = std::exchange(_writing, true);
    const auto restore = qScopeGuard([&] { _writing = wasWriting; });
    const bool textDiffers = box != _box;
    _box = box;
    const Selection clamped = _clamped(sel);
    const bool selDiffers = clamped != _sel;
    _sel = clamped;
    if (!textDiffers && !selDiffers) return;
    if (textDiffers) emit textChanged();
    if (selDiffers) emit selectionChanged();
    emit boxWritten();
}

void TranscriptEditor::_writeAndSync(const QString& box, qsizetype appendFrom) {
    const QString old = _box;
    Selection next;
    if (_sel.collapsed() && _sel.extent >= appendFrom) {
        // The caret was where the text was added (at the end, perhaps behind trailing blanks): it follows the
        // new end, or the next chunk would be inserted in front of this one.
        next = {int(box.size()), int(box.size())};
    } else {
        next = _mapThroughEdit(_sel, old, box);
    }
    _lastEngineText = box;
    _userTouched = false;
    _write(box, next);
}

TranscriptEditor::Selection TranscriptEditor::_mapThroughEdit(Selection sel, const QString& before,
                                                                  const QString& after) const {
    if (!sel.valid()) return sel;
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    if (prefix > 0 && prefix < before.size() && before[prefix - 1].isHighSurrogate()) --prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    if (suffix > 0 && suffix < before.size() && before[before.size() - suffix].isLowSurrogate()) --suffix;
    const qsizetype oldChangeEnd = before.size() - suffix;
    const qsizetype shift = after.size() - before.size();
    // Offsets before the change stay, offsets after it move with the text, offsets inside a replaced part go
    // to its start.
    auto map = [&](int pos) -> int {
        if (pos <= prefix) return pos;
        if (pos >= oldChangeEnd) return int(pos + shift);
        return int(prefix);
    };
    return clampTo({map(sel.base), map(sel.extent)}, after.size());
}

TranscriptEditor::Selection TranscriptEditor::_clamped(Selection sel) const {
    return clampTo(sel, _box.size());
}

void TranscriptEditor::_trace(const QString& event, const TraceFields& fields) const {
    if (_traceSink) _traceSink(QStringLiteral("EDITOR"), event, fields);
}

} // namespace quorlin
