#pragma once

#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

// What a recording card does on its own, whatever list shows it: the listening-list toggle, the default
// delete (to the trash, "Moved to Trash"), and the dragging flag the folder rows light up for while a card's
// drag handle is dragged. A card declares it with the library: `RecordingCardActions { library: App.library }`.
class RecordingCardActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
public:
    explicit RecordingCardActions(QObject* parent = nullptr);

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once

    Q_INVOKABLE void setListen(const QString& recordingId, bool listen);
    Q_INVOKABLE void moveToTrash(const QString& recordingId);
    Q_INVOKABLE void setDragging(bool dragging);

    // Awaitable forms; each returns the text shown and never throws.
    QCoro::Task<QString> setListenNow(QString recordingId, bool listen);
    QCoro::Task<QString> moveToTrashNow(QString recordingId);

signals:
    void libraryChanged();
    void message(const QString& text);

private:
    QPointer<Library> _library;
    UserActions _actions;
};

} // namespace quorlin
