#pragma once

#include "data/database/keyed_list_model.h"
#include "data/repositories/recording_search.h"
#include "features/shared/library.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>

namespace quorlin {

// The results of the search field of a library screen: the best matches for `text` among the recordings the
// screen lists (`screen` as LibraryRecordingsModel has it: "files", "dictation", "meetings", "project" with
// `projectId`; a folder page sets `folderId`), narrowed by the field's own filters (`kind`: "" for the screen's
// own, "notes", "meetings"; `filterProjectId`, `filterFolderId`). Rows are the recording cards of the library
// lists with the matched words in bold (`titleHtml`, `snippetHtml`: the text escaped, only the matches bold).
// The watched search follows the library and the index, so a result that changes, is trashed or arrives
// through sync shows without searching again. The query runs on the background reader.
//
// `message` says what the field shows instead of rows: why a text cannot be searched, that nothing matched, or
// why the search failed. `active` is true while something searchable is typed.
class SearchResultsModel : public KeyedListModelOf<SearchHit>, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString screen READ screen WRITE setScreen NOTIFY filterChanged)
    Q_PROPERTY(QString projectId READ projectId WRITE setProjectId NOTIFY filterChanged)
    Q_PROPERTY(QString folderId READ folderId WRITE setFolderId NOTIFY filterChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY filterChanged)
    Q_PROPERTY(QString filterProjectId READ filterProjectId WRITE setFilterProjectId NOTIFY filterChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY filterChanged)
    Q_PROPERTY(bool active READ active NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool more READ more NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
public:
    enum Role { RecordingIdRole = FirstRole, TitleRole, TitleHtmlRole, SnippetHtmlRole, SubtitleRole, ProjectIdRole, CardRole };
    static constexpr int kPage = 20; // a snippet costs a pass over its transcript: the best few first

    explicit SearchResultsModel(QObject* parent = nullptr);
    SearchResultsModel(Library& library, const QString& screen, QObject* parent = nullptr); // starts at once (tests)
    ~SearchResultsModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library);
    QString text() const { return _text; }
    void setText(const QString& text);
    QString screen() const { return _screen; }
    void setScreen(const QString& screen);
    QString projectId() const { return _projectId; }
    void setProjectId(const QString& id);
    QString folderId() const { return _folderId; }
    void setFolderId(const QString& id);
    QString kind() const { return _kind; }
    void setKind(const QString& kind);
    QString filterProjectId() const { return _filterProjectId; }
    void setFilterProjectId(const QString& id);
    int limit() const { return _limit; }
    void setLimit(int limit);

    bool active() const { return _active; }
    bool loading() const { return _loading; }
    bool more() const { return _active && !_loading && count() >= _limit; }
    QString message() const { return _message; }

    Q_INVOKABLE QStringList ids() const;
    Q_INVOKABLE void showMore() { setLimit(_limit + kPage); }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void libraryChanged();
    void textChanged();
    void filterChanged();
    void stateChanged();

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const SearchHit& row, int role) const override;

private:
    void _restart();
    void _onResult();
    void _onFailed(const QString& error);
    void _setState(bool active, bool loading, const QString& message);

    QPointer<Library> _library;
    QString _text;
    QString _screen = QStringLiteral("files");
    QString _projectId;
    QString _folderId;
    QString _kind;
    QString _filterProjectId;
    int _limit = kPage;
    bool _complete = false;
    bool _active = false;
    bool _loading = false;
    bool _repairAsked = false;
    QString _message;
};

} // namespace quorlin
