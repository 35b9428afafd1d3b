// The live note box editor bound to a real TextArea the way the home screen binds it: the engine writes
// while the user types and moves the caret, and neither the text nor the caret is lost on either side.
#include "core/scheduler.h"
#include "session/transcript_editor.h"
#include "support/test_env.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace quorlin;

namespace {

// A window that takes the editor as a required property. On boxWritten the TextArea copies the
// editor's text only if it differs, which avoids a needless text change, and reapplies the
// editor's selection when selectionStart is non-negative. Every text change reports the text and
// selection to onUserChanged, and every caret move reports to setSelection. selectionBase returns
// the end opposite the caret, so the anchor of a backward selection is kept.
const char* kBoxQml = R"(
import QtQuick
import QtQuick.Controls

Window {
    id: window
    required property QtObject editor
    width: 400; height: 300; visible: true

    TextArea {
        id: area
        objectName: "area"
        anchors.fill: parent

        function selectionBase() { return cursorPosition === selectionStart ? selectionEnd : selectionStart }

        Connections {
            target: window.editor
            function onBoxWritten() {
                if (area.text !== window.editor.boxText) area.text = window.editor.boxText
                if (window.editor.selectionStart >= 0)
                    area.select(window.editor.selectionStart, window.editor.selectionEnd)
            }
        }
        onTextChanged: window.editor.onUserChanged(text, selectionBase(), cursorPosition)
        onCursorPositionChanged: window.editor.setSelection(selectionBase(), cursorPosition)
    }
}
)";

// Fields are destroyed in reverse order, so the window goes first, then the QML engine, then the
// editor. This means the QML bindings to the editor are gone before the editor is destroyed. time
// is declared before editor because the editor is built from it.
struct Box {
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    TranscriptEditor editor{time, {}};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* area = nullptr;

    // Returns false when the QML has errors (they are logged), when the area is missing, when the
    // window never appears, or when the area lacks focus. type() sends key clicks to the window,
    // and only the focused item receives them.
    bool open() {
        QQmlComponent component(&engine);
        component.setData(kBoxQml, QUrl("qrc:/test/LiveBox.qml"));
        // editor is a required property, so it must be supplied at creation or the component fails
        // to create.
        QObject* root = component.createWithInitialProperties({{"editor", QVariant::fromValue(&editor)}});
        if (!root) {
            qWarning() << component.errors();
            return false;
        }
        window.reset(qobject_cast<QQuickWindow*>(root));
        area = window->findChild<QQuickItem*>("area");
        if (!area || !QTest::qWaitForWindowExposed(window.get())) return false;
        window->requestActivate();
        area->forceActiveFocus();
        return area->hasActiveFocus();
    }
    QString shown() const { return area->property("text").toString(); }
    int caret() const { return area->property("cursorPosition").toInt(); }
    void moveCaret(int pos) { area->setProperty("cursorPosition", pos); }
    void type(const QString& keys) {
        // Sends one key click per character, converted to Latin-1, so only Latin-1 text can be
        // typed this way.
        for (const QChar c : keys) QTest::keyClick(window.get(), c.toLatin1());
    }
};

} // namespace

class TestTranscriptEditorBinding : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::isolateHome(); }

    // Traces inserting at the caret. In "one two" with the caret at 3, "big" goes in as " big",
    // giving "one big two" with the caret at 7. Typing " mine" there gives caret 12. "more" then
    // lands at 12, giving caret 17.
    void engineWritesWhileTheUserTypes() {
        Box box;
        QVERIFY(box.open());
        box.editor.appendFinalChunk("one two");
        QCOMPARE(box.shown(), QString("one two"));
        QCOMPARE(box.caret(), 7);

        // Moving the caret fires onCursorPositionChanged, which is how the editor learns the new
        // position.
        box.moveCaret(3);
        QCOMPARE(box.editor.cursorPosition(), 3);
        box.editor.appendFinalChunk("big");
        QCOMPARE(box.shown(), QString("one big two"));
        QCOMPARE(box.caret(), 7);
        QVERIFY(!box.editor.consumeUserEditFlag()); // the area's echo of the engine text is not the user's

        box.type(" mine");
        QCOMPARE(box.editor.boxText(), QString("one big mine two"));
        QCOMPARE(box.editor.cursorPosition(), 12);
        QVERIFY(box.editor.consumeUserEditFlag());

        box.editor.appendFinalChunk("more");
        QCOMPARE(box.shown(), QString("one big mine more two"));
        QCOMPARE(box.caret(), 17);
        box.type("!");
        QCOMPARE(box.editor.boxText(), QString("one big mine more! two"));

        box.moveCaret(int(box.shown().size()));
        box.editor.appendFinalChunk("End.");
        QCOMPARE(box.shown(), QString("one big mine more! two End."));
        QCOMPARE(box.caret(), int(box.shown().size()));

        box.editor.appendParagraphBreak();
        // A paragraph break clears the box, and the next chunk starts a new note with no leading
        // space, so the caret ends at 9.
        QCOMPARE(box.shown(), QString());
        box.editor.appendFinalChunk("Next note");
        QCOMPARE(box.shown(), QString("Next note"));
        QCOMPARE(box.caret(), 9);
    }

    // Snapshots extend around the user's typing. With "hello there" shown, the snapshot "hello
    // world" adds " world" after the typed words, giving caret 17. The later snapshot's changes to
    // words already shown (the capital and the comma) are not applied, and only " again." is
    // appended. The caret stays at 5 because the addition lies after it.
    void snapshotsWhileTheUserTypes() {
        Box box;
        QVERIFY(box.open());
        box.editor.onSttSnapshot("hello");
        QCOMPARE(box.caret(), 5);
        box.type(" there");
        box.editor.onSttSnapshot("hello world");
        QCOMPARE(box.shown(), QString("hello there world"));
        QCOMPARE(box.caret(), 17);
        box.moveCaret(5);
        box.editor.onSttSnapshot("Hello, world again.");
        QCOMPARE(box.shown(), QString("hello there world again."));
        QCOMPARE(box.caret(), 5);
        QCOMPARE(box.editor.boxText(), box.shown());
    }
};

QTEST_MAIN(TestTranscriptEditorBinding)
#include "tst_transcript_editor_binding.moc"
