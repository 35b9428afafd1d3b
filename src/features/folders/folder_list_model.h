#pragma once

#include "data/database/keyed_list_model.h"
#include "data/repositories/folder_graph.h"
#include "features/shared/library.h"

#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

class FolderState;

// One folder as a folder list shows it: name, badge (member folders plus items), contents description and
// the listen flag.
struct FolderListRow {
    QString id;
    QString name;
    int total = 0;
    QString description;
    bool listening = false;
    bool operator==(const FolderListRow&) const = default;
};

FolderListRow folderListRow(const FolderRow& folder, const FolderCounts& counts);

// The Folders screen's list: the top-level folders in the order the sidebar shows them (by name, then the
// user's order), following the folder state, so a folder created, renamed, filed elsewhere or deleted here or
// on another device shows without reopening the screen.
class FolderListModel : public KeyedListModelOf<FolderListRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    enum Role { FolderIdRole = FirstRole, NameRole, TotalRole, DescriptionRole, ListeningRole };

    explicit FolderListModel(QObject* parent = nullptr);
    explicit FolderListModel(Library& library, QObject* parent = nullptr);
    ~FolderListModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once

    bool loading() const { return _loading; }
    QString error() const { return _error; }

signals:
    void libraryChanged();
    void loadingChanged();
    void errorChanged();

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const FolderListRow& row, int role) const override;

private:
    void _rebuild();

    QPointer<Library> _library;
    FolderState* _state = nullptr;
    bool _loading = true;
    QString _error;
};

} // namespace quorlin
