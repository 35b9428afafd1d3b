#pragma once

#include "core/clock.h"
#include "session/session_trace.h"

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorlin {

// The buffer behind the live note box. The engine writes into it (final chunks of the cloud engines, running
// snapshots of the platform recognizer) while the user may type into the same box; neither loses words, and
// the caret stays where the user put it. One recording's dictation is split into sections, one per note:
// the box holds the open note, closed notes are the finished sections.
//
// Binding a TextArea: on `boxWritten` assign `boxText` when it differs from the area's text, then
// `select(selectionStart, selectionEnd)`. Hand every change of the area's text to
// `onUserChanged(text, selectionStart, selectionEnd)` and every caret move to `setSelection`. Both are
// ignored while the editor itself writes, which is when the area's own change signals for the editor's
// text arrive (`boxWritten` is emitted inside the write), so the area resetting its caret on a new text
// never moves the editor's caret. The user's own typing emits `textChanged` but not `boxWritten`, so the
// area is never re-selected in the middle of a key press.
//
// Selections are offsets into the box text: a base and an extent (the caret is the extent), both -1 when
// there is none.
class TranscriptEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString boxText READ boxText NOTIFY textChanged)
    Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(int cursorPosition READ cursorPosition NOTIFY selectionChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QDateTime sectionStart READ sectionStart NOTIFY revisionChanged)
    Q_PROPERTY(int finishedSectionCount READ finishedSectionCount NOTIFY revisionChanged)
public:
    struct Selection {
        int base = -1;
        int extent = -1;
        bool valid() const { return base >= 0 && extent >= 0; }
        bool collapsed() const { return valid() && base == extent; }
        int start() const { return valid() ? std::min(base, extent) : -1; }
        int end() const { return valid() ? std::max(base, extent) : -1; }
        bool operator==(const Selection&) const = default;
    };

    // `trace` receives the "EDITOR" lines; by default they go to the format log.
    explicit TranscriptEditor(const Clock& clock, SessionTrace trace = formatLogTrace(), QObject* parent = nullptr);

    // Every finished section followed by a paragraph separator, then the box text.
    QString text() const;
    // The open note: what the live note box shows.
    const QString& boxText() const { return _box; }
    QString currentSection() const { return _box; }
    const QStringList& finishedSections() const { return _sections; }
    int finishedSectionCount() const { return int(_sections.size()); }
    QDateTime sectionStart() const { return _sectionStart; }
    int revision() const { return _revision; }

    Selection selection() const { return _sel; }
    int selectionStart() const { return _sel.start(); }
    int selectionEnd() const { return _sel.end(); }
    int cursorPosition() const { return _sel.extent; }

    // Whether the user changed the text since the last call; clears the flag.
    bool consumeUserEditFlag();

    // Empty box, no sections, a new section start, no engine text, no user flags.
    void reset();

    // The box's new text from the text field. Ignored while the editor writes. Without a selection the
    // current one is carried through the user's edit.
    Q_INVOKABLE void onUserChanged(const QString& text);
    Q_INVOKABLE void onUserChanged(const QString& text, int selectionBase, int selectionExtent);
    // The user moved the caret or changed the selection; clamped to the text. Ignored while the editor writes.
    Q_INVOKABLE void setSelection(int base, int extent);

    // The platform recognizer's whole running text. Replaces the box while it holds only what the engine
    // wrote; once the user's words are in it, only the engine's new words are appended.
    void onSttSnapshot(const QString& snapshot);
    // A final chunk of a cloud engine: appended to the note, or inserted at the caret when the user put the
    // caret inside the text (never inside a word).
    void appendFinalChunk(const QString& chunk);
    // Closes the open note: the box text becomes a finished section and a new section starts.
    void appendParagraphBreak();
    // Yields the box text and empties the box (the note turns into something else); sections stay.
    QString takeCurrentSection();

    // What `appendFinalChunk` does at the seam between the box text and a chunk where an engine ended a chunk
    // with a full stop or an ellipsis although the sentence goes on. Yields the new (body, chunk) or nothing.
    struct Seam {
        QString body;
        QString chunk;
    };
    static std::optional<Seam> smoothSeam(const QString& body, const QString& chunk);
    static bool endsSentence(const QString& text);

signals:
    void textChanged();
    // The editor itself changed the box text or the selection (engine text, a new section, a reset).
    void boxWritten();
    void selectionChanged();
    void revisionChanged();

private:
    void _bumpRevision();
    // Writes the box and the selection as one step, with the change signals, under the writing flag.
    void _write(const QString& box, Selection sel);
    // Engine write: the caret follows the end when it was at (or after) `appendFrom`, the point where the
    // new text was added; otherwise the selection is carried through the edit.
    void _writeAndSync(const QString& box, qsizetype appendFrom);
    void _insertFinalAtCaret(const QString& chunk, qsizetype offset);
    void _insertBreaksAtCaret(const QString& chunk, qsizetype offset);
    void _emptyBox();
    Selection _mapThroughEdit(Selection sel, const QString& before, const QString& after) const;
    Selection _clamped(Selection sel) const;
    void _trace(const QString& event, const TraceFields& fields) const;

    const Clock& _clock;
    SessionTrace _traceSink;
    QString _box;
    Selection _sel{0, 0};
    QStringList _sections;
    QDateTime _sectionStart;
    QString _lastEngineText;
    bool _userEdit = false;
    bool _userTouched = false;
    bool _writing = false;
    int _revision = 0;
};

} // namespace quorlin
