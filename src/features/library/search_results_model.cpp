/*
 * Turns the search text and the screen's filters into a watched recording search and keeps its
 * rows and status in step with it. Every input setter ends in _restart, which does nothing until
 * the QML component is complete and a library is attached. Once both hold, _restart either refuses
 * the text with a message or builds a SearchFilter, follows the search's watched query and
 * connects its settled and failed signals. _onResult and _onFailed then set the active, loading
 * and message state through _setState, which is the only place stateChanged is emitted.
 */
#include "features/library/search_results_model.h"

#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "data/search/search_markup.h"
#include "features/library/library_text.h"
#include "features/shared/card/recording_card.h"

namespace quorlin {

namespace {
constexpr auto kTag = "Search";

// The field's own kind wins over the screen. For example, kind "notes" on the meetings screen
// gives notes. With kind "", dictation gives notes, meetings gives meetings, and any other screen
// ("files", "project") searches all.
LibraryListScope scopeOf(const QString& screen, const QString& kind) {
    if (kind == QLatin1String("notes")) return LibraryListScope::notes;
    if (kind == QLatin1String("meetings")) return LibraryListScope::meetings;
    if (screen == QLatin1String("dictation")) return LibraryListScope::notes;
    if (screen == QLatin1String("meetings")) return LibraryListScope::meetings;
    return LibraryListScope::all;
}
} // namespace

SearchResultsModel::SearchResultsModel(QObject* parent) : KeyedListModelOf(parent) {}

// _screen is set directly rather than through setScreen, so no filterChanged is emitted.
// setLibrary's _restart returns early because _complete is still false, so the search runs once,
// from componentComplete.
SearchResultsModel::SearchResultsModel(Library& library, const QString& screen, QObject* parent)
    : SearchResultsModel(parent) {
    _screen = screen;
    setLibrary(&library);
    componentComplete();
}

SearchResultsModel::~SearchResultsModel() = default;

void SearchResultsModel::setLibrary(Library* library) {
    // The library attaches once: a second library, or null, is ignored.
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
    _restart();
}

void SearchResultsModel::setText(const QString& text) {
    if (text == _text) return;
    _text = text;
    // New text starts again at one page, so a page count grown by showMore for an earlier text
    // does not carry over.
    _limit = kPage;
    emit textChanged();
    _restart();
}

// Each filter setter ignores an unchanged value, resets the limit to kPage, emits filterChanged
// and restarts the search.
#define QUORLIN_SEARCH_SETTER(name, member)                                                                   \
    void SearchResultsModel::name(const QString& value) {                                                    \
        if (value == member) return;                                                                          \
        member = value;                                                                                       \
        _limit = kPage;                                                                                       \
        emit filterChanged();                                                                                 \
        _restart();                                                                                           \
    }
QUORLIN_SEARCH_SETTER(setScreen, _screen)
QUORLIN_SEARCH_SETTER(setProjectId, _projectId)
QUORLIN_SEARCH_SETTER(setFolderId, _folderId)
QUORLIN_SEARCH_SETTER(setKind, _kind)
QUORLIN_SEARCH_SETTER(setFilterProjectId, _filterProjectId)
#undef QUORLIN_SEARCH_SETTER

void SearchResultsModel::setLimit(int limit) {
    // The limit is at least 1. showMore grows it by a page, for example 20 to 40, and this setter
    // does not reset it.
    limit = qMax(1, limit);
    if (limit == _limit) return;
    _limit = limit;
    emit filterChanged();
    _restart();
}

void SearchResultsModel::componentComplete() {
    // QML calls this after the declared properties are set. Until then each setter's _restart is a
    // no-op, so the initial values start one search rather than one per property.
    _complete = true;
    _restart();
}

void SearchResultsModel::_setState(bool active, bool loading, const QString& message) {
    // stateChanged fires only when one of the three values changes; more() is read on the same
    // signal.
    if (active == _active && loading == _loading && message == _message) return;
    _active = active;
    _loading = loading;
    _message = message;
    emit stateChanged();
}

void SearchResultsModel::_restart() {
    if (!_complete || !_library) return;
    const search::MatchQuery match = search::buildMatchQuery(_text);
    if (!match.searchable()) {
        // No query is followed and the rows are emptied, so no earlier results stay under a
        // refusal message.
        follow(nullptr);
        setRows({});
        // Something typed that holds no letter or digit says so; blank is no search at all.
        const bool typed = !_text.trimmed().isEmpty();
        // A refusal from buildMatchQuery wins over the generic prompt. Blank text leaves active
        // false with no message.
        _setState(typed, false,
                  !match.refusal.isEmpty() ? match.refusal
                  : typed                  ? QStringLiteral("Type a word to search: letters or digits.")
                                           : QString());
        return;
    }
    SearchFilter filter;
    filter.scope = scopeOf(_screen, _kind);
    // A project page searches its project; elsewhere the field's project filter may narrow the search.
    filter.projectId = _screen == QLatin1String("project") ? _projectId : _filterProjectId;
    filter.folderId = _folderId;
    // The search asks for the current page count; more() turns true once count() reaches this
    // limit.
    filter.limit = _limit;
    try {
        RecordingSearch search = _library->recordings().search();
        follow(search.watch(match, filter));
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not search the library"), QString::fromUtf8(e.what()));
        _setState(true, false, QString::fromUtf8(e.what()));
        return;
    }
    // Loading stays true until the followed query settles or fails.
    _setState(true, true, QString());
    connect(query(), &WatchedQueryBase::settled, this, &SearchResultsModel::_onResult);
    connect(query(), &WatchedQueryBase::failed, this, &SearchResultsModel::_onFailed);
}

void SearchResultsModel::_onResult() {
    // A settled signal without a result is ignored.
    if (!query() || !query()->hasResult()) return;
    // A result clears the repair flag, so a later damaged index can ask for another rebuild.
    _repairAsked = false;
    // The text is simplified for the message, so "  cat   dog " shows as "cat dog".
    _setState(true, false, count() == 0 ? QStringLiteral("No recordings match “%1”.").arg(_text.simplified()) : QString());
}

void SearchResultsModel::_onFailed(const QString& error) {
    ErrorLog::instance().error(kTag, QStringLiteral("A search failed"), error);
    // A rebuild is asked for at most once until a result arrives; a second damage failure before
    // then gets the generic message.
    if (RecordingSearch::isDamage(error) && !_repairAsked && _library) {
        // A damaged index is rebuilt; the watched search runs again once the rebuilt index commits.
        _repairAsked = true;
        _library->recordings().search().repairIndex();
        _setState(true, true, QStringLiteral("The search index is being rebuilt…"));
        return;
    }
    _setState(true, false, QStringLiteral("The search could not be run. Try again, or restart the app."));
}

QHash<int, QByteArray> SearchResultsModel::_roles() const {
    return {{RecordingIdRole, "recordingId"}, {TitleRole, "title"},         {TitleHtmlRole, "titleHtml"},
            {SnippetHtmlRole, "snippetHtml"}, {SubtitleRole, "subtitle"},   {ProjectIdRole, "projectId"},
            {CardRole, "card"}};
}

QVariant SearchResultsModel::_rowData(const SearchHit& hit, int role) const {
    const Recording& row = hit.recording;
    switch (role) {
    case RecordingIdRole: return row.id;
    // DisplayRole and TitleRole give the same title.
    case Qt::DisplayRole:
    case TitleRole: return row.displayTitle();
    case TitleHtmlRole: return search::markedToHtml(hit.markedTitle);
    case SnippetHtmlRole: return search::markedToHtml(hit.markedSnippet);
    case SubtitleRole: return librarytext::filesSubtitle(row.projectName, row.durationMs, row.createdAt);
    case ProjectIdRole: return row.projectId;
    // The card carries the same subtitle as SubtitleRole.
    case CardRole: return recordingcard::cardData(row, librarytext::filesSubtitle(row.projectName, row.durationMs, row.createdAt));
    }
    return {};
}

QStringList SearchResultsModel::ids() const {
    // The ids follow the row order of the results.
    QStringList out;
    for (const SearchHit& h : rows()) out << h.recording.id;
    return out;
}

} // namespace quorlin
