#include "data/repositories/recording_repository.h"

#include "data/database/replicated_schema.h"
#include "data/database/sqlite_connection.h"
#include "data/rows/recording_row.h"
#include "data/rows/row_support.h"
#include "data/transcript/speaker_turns.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorlin {

namespace {

const QSet<QString> kWatchedTables{QStringLiteral("recordings"), QStringLiteral("projects")};

// Every list reads the row and its project's name; the inner join leaves out recordings without a project.
const QString kSelectJoined = QStringLiteral("SELECT r.*, p.name AS project_name FROM recordings r "
                                             "JOIN projects p ON p.id = r.project_id ");

QString listSql(const QString& where, const QString& orderBy) {
    return kSelectJoined + QStringLiteral("WHERE ") + where + QStringLiteral(" ORDER BY ") + orderBy;
}

const QString kNewestFirst = QStringLiteral("r.created_at DESC, r.id");
const QString kOldestFirst = QStringLiteral("r.created_at ASC, r.id");

// Coroutines use these named texts: QStringLiteral is a lambda, which g++ 12 mishandles inside a coroutine.
const QString kTrashWhere = QStringLiteral("r.deleted_at IS NOT NULL AND r.deleted_at > ?");
const QString kTrashOrder = QStringLiteral("r.deleted_at DESC, r.id");
const QString kExpiredWithAudio = QStringLiteral(
    "SELECT id, audio_path FROM recordings "
    "WHERE deleted_at IS NOT NULL AND deleted_at < ? AND audio_path != '' ORDER BY deleted_at, id");
// The purge and the sweep re-check the trash state and the path they read in the statement that clears it.
const QString kTrashedAudioPathById =
    QStringLiteral("SELECT coalesce(audio_path, '') FROM recordings WHERE id = ? AND deleted_at IS NOT NULL");
const QString kStillTrashedWithPath =
    QStringLiteral("id = ? AND deleted_at IS NOT NULL AND coalesce(audio_path, '') = ?");
const QString kStillExpiredWithPath =
    QStringLiteral("id = ? AND deleted_at IS NOT NULL AND deleted_at < ? AND audio_path = ?");

QVariant secs(const QDateTime& t) {
    return QVariant(qlonglong(t.toSecsSinceEpoch()));
}

// Runs on the file worker. Deletes only a regular file, and with an audio folder set, only one inside it.
void removeFileIfAllowed(const QString& path, const QString& audioDir) {
    const QFileInfo file(path);
    if (!file.exists() || !file.isFile()) return;
    if (!audioDir.isEmpty()) {
        const QString dir = QFileInfo(audioDir).canonicalFilePath();
        if (dir.isEmpty() || !file.canonicalFilePath().startsWith(dir + QLatin1Char('/'))) return;
    }
    QFile::remove(path); // a file that cannot be deleted stays behind; the row no longer points to it anyway
}

// The audio file and what was made from it: the speaker sidecar, the record of stretches a live engine never
// transcribed ("<audio>.untranscribed.json") and, for a WAV recording, the AAC copy made for upload (same folder,
// same base name).
QStringList recordingFiles(const QString& audioPath) {
    QStringList files{audioPath, speakerSidecarPath(audioPath), audioPath + QLatin1String(".untranscribed.json")};
    const QFileInfo audio(audioPath);
    if (audio.suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0)
        files << audio.dir().filePath(audio.completeBaseName() + QLatin1String(".m4a"));
    return files;
}

// Rows decode in query order; a row that does not decode may be left out, so the joined columns are matched
// by walking the raw rows alongside.
template <typename Fn> void forEachJoined(const SqlRows& rows, const QList<RecordingRow>& parsed, Fn&& fn) {
    const int idColumn = rows.columnIndex(u"id");
    qsizetype raw = 0;
    for (const RecordingRow& row : parsed) {
        if (parsed.size() != rows.size())
            while (raw < rows.size() && rows.at(raw).value(idColumn).toString() != row.id) ++raw;
        if (raw >= rows.size()) return;
        fn(row, rows.at(raw));
        ++raw;
    }
}

// ---- the home screen's unit pages ----

// A unit's start as sessionUnitsFromRecordings works it out: a meeting row is written when the meeting opens,
// a note or task row when it closes.
const QString kUnitStartMs = QStringLiteral(
    "(CASE WHEN r.kind = 'meeting' THEN r.created_at * 1000 ELSE r.created_at * 1000 - coalesce(r.duration_ms, 0) END)");

// What QString::trimmed() removes, for SQLite's trim(): a quiet recording counts as without transcript by the
// same rule the Qt side uses.
const QString& whiteSpaceChars() {
    static const QString chars = [] {
        QString out;
        for (char32_t c = 0; c <= 0xFFFF; ++c)
            if (QChar::isSpace(c)) out.append(QChar(char16_t(c)));
        return out;
    }();
    return chars;
}

QString idsJson(const QSet<QString>& ids) {
    QJsonArray array;
    for (const QString& id : ids) array.append(id);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The WHERE clause of the stored units and its parameters, in order.
std::pair<QString, QVariantList> storedUnitsWhere(const StoredUnitsFilter& filter) {
    QString where = QStringLiteral(
        "r.deleted_at IS NULL AND r.kind IN ('dictation', 'task', 'meeting') AND r.created_at >= 0 "
        "AND (r.transcript != '' OR (r.audio_path != '' AND r.created_at >= ?)) "
        "AND NOT (r.id IN (SELECT value FROM json_each(?)) AND trim(r.transcript, ?) = '') "
        "AND r.id NOT IN (SELECT value FROM json_each(?))");
    QVariantList params{secs(filter.pendingCutoff), idsJson(filter.quietIds), whiteSpaceChars(),
                        idsJson(filter.excludedIds)};
    if (filter.after) {
        where += QStringLiteral(" AND (%1 < ? OR (%1 = ? AND r.id < ?))").arg(kUnitStartMs);
        params << qlonglong(filter.after->startMs) << qlonglong(filter.after->startMs) << filter.after->id;
    }
    if (filter.notAfter) {
        where += QStringLiteral(" AND (%1 > ? OR (%1 = ? AND r.id >= ?))").arg(kUnitStartMs);
        params << qlonglong(filter.notAfter->startMs) << qlonglong(filter.notAfter->startMs) << filter.notAfter->id;
    }
    return {where, params};
}

// The recordings view's columns with the transcript replaced by `transcriptSql`.
QString columnsWithTranscript(const QString& transcriptSql) {
    QStringList columns{QStringLiteral("r.id")};
    for (const QString& name : replicated::findTable(QStringLiteral("recordings"))->columnNames())
        columns << (name == u"transcript" ? transcriptSql + QStringLiteral(" AS transcript") : QStringLiteral("r.") + name);
    return columns.join(QStringLiteral(", "));
}

// One row more than `limit`: it tells whether another page follows.
std::pair<QString, QVariantList> unitsPageQuery(const StoredUnitsFilter& filter, int limit, int textChars) {
    auto [where, whereParams] = storedUnitsWhere(filter);
    const QString sql = QStringLiteral("SELECT %1, length(r.transcript) > ? AS text_cut, %2 AS unit_start_ms, "
                                       "p.name AS project_name FROM recordings r "
                                       "JOIN projects p ON p.id = r.project_id WHERE %3 "
                                       "ORDER BY unit_start_ms DESC, r.id DESC LIMIT ?")
                            .arg(columnsWithTranscript(QStringLiteral("substr(r.transcript, 1, ?)")), kUnitStartMs,
                                 where);
    QVariantList params{textChars, textChars};
    params << whereParams << limit + 1;
    return {sql, params};
}

} // namespace

const QStringList& RecordingRepository::unitKinds() {
    static const QStringList kinds{QStringLiteral("dictation"), QStringLiteral("task"),
                                   QStringLiteral("meeting")};
    return kinds;
}

RecordingRepository::RecordingRepository(AppDatabase& db, const Clock& clock, QString audioDir)
    : _db(db), _clock(clock), _audioDir(std::move(audioDir)) {}

RecordingRepository::~RecordingRepository() {
    _files.waitForDone();
}

// ---- titles and models ----

QString RecordingRepository::_deriveTitle(const QString& transcript) {
    // The white space of the text functions, not PCRE's ASCII \s: paragraph separators and no-break spaces
    // are white space in a transcript.
    const QString title = transcript_text::ecmaSimplified(transcript);
    if (title.size() <= kDerivedTitleLength) return title;
    qsizetype cut = kDerivedTitleLength;
    if (title[cut - 1].isHighSurrogate() && title[cut].isLowSurrogate()) --cut; // never half a character
    return title.left(cut) + QChar(0x2026);
}

QList<Recording> RecordingRepository::_toModels(const SqlRows& rows) {
    const QList<RecordingRow> parsed = RecordingRow::fromRows(rows);
    const int nameColumn = rows.columnIndex(u"project_name");
    QList<Recording> out;
    out.reserve(parsed.size());
    forEachJoined(rows, parsed, [&](const RecordingRow& row, const SqlRow& raw) {
        out.append(Recording::fromRow(row, nameColumn < 0 ? QString() : raw.value(nameColumn).toString()));
    });
    return out;
}

QList<TrashedRecording> RecordingRepository::_toTrashed(const SqlRows& rows) {
    const QList<RecordingRow> parsed = RecordingRow::fromRows(rows);
    const int nameColumn = rows.columnIndex(u"project_name");
    QList<TrashedRecording> out;
    out.reserve(parsed.size());
    forEachJoined(rows, parsed, [&](const RecordingRow& row, const SqlRow& raw) {
        const QString name = nameColumn < 0 ? QString() : raw.value(nameColumn).toString();
        out.append({Recording::fromRow(row, name), row.deletedAt.value_or(QDateTime())});
    });
    return out;
}

qint64 RecordingRepository::_trashCutoffSecs() const {
    return _clock.nowSecs() - kTrashRetentionSecs;
}

// ---- writes ----

void RecordingRepository::_requireProject(const QString& projectId) {
    if (!_db.getOptional(QStringLiteral("SELECT 1 FROM projects WHERE id = ?"), {projectId}))
        throw ValidationException(QStringLiteral("project_id"), QString::fromUtf8(kMissingProjectMessage));
}

Recording RecordingRepository::insert(const QString& audioPath, qint64 durationMs, const QString& projectId,
                                      const QString& transcript, const NewRecordingOptions& options) {
    const QString polished = polishTranscript(transcript);
    const QString given = options.title.value_or(QString()).trimmed();

    RecordingsCompanion values = RecordingsCompanion::insert(projectId, audioPath);
    values.id = generateId();
    values.transcript = polished;
    values.durationMs = durationMs;
    values.kind = options.kind;
    values.title = given.isEmpty() ? _deriveTitle(polished) : given;
    values.createdAt = options.createdAt.value_or(_clock.now());
    QString id;
    _db.writeTransaction([&] {
        _requireProject(projectId);
        id = _db.insert(values);
    });

    // Read back so the model is exactly what is stored.
    const QList<Recording> models =
        _toModels(_db.getAll(kSelectJoined + QStringLiteral("WHERE r.id = ?"), {id}));
    if (models.isEmpty())
        throw DatabaseException(QStringLiteral("The new recording could not be read back."), id);
    return models.first();
}

QString RecordingRepository::updateTranscript(const QString& id, const QString& transcript,
                                              const TranscriptUpdate& update) {
    const QString polished = polishTranscript(transcript);
    RecordingsCompanion change;
    change.transcript = polished;
    change.title = update.title ? *update.title : _deriveTitle(polished);
    if (update.audioPath) change.audioPath = *update.audioPath;
    if (update.durationMs) change.durationMs = *update.durationMs;
    change.updatedAt = _clock.now();
    _db.update(change, id);
    return polished;
}

void RecordingRepository::setTitle(const QString& id, const QString& title) {
    RecordingsCompanion change;
    change.title = title;
    change.updatedAt = _clock.now();
    _db.update(change, id);
}

bool RecordingRepository::replaceGeneratedTitle(const QString& id, const QString& title,
                                                const std::optional<QString>& expected) {
    bool stored = false;
    _db.writeTransaction([&] {
        const std::optional<SqlRow> row = _db.getOptional(
            QStringLiteral("SELECT title, transcript FROM recordings WHERE id = ? AND deleted_at IS NULL"), {id});
        if (!row) return;
        const QString current = row->value(0).toString();
        const bool generatedFor = expected ? current == *expected
                                           : current.trimmed().isEmpty() || current == _deriveTitle(row->value(1).toString());
        if (!generatedFor || current == title) return;
        RecordingsCompanion change;
        change.title = title;
        change.updatedAt = _clock.now();
        stored = _db.update(change, id) > 0;
    });
    return stored;
}

std::optional<QString> RecordingRepository::currentTitle(const QString& id) {
    const std::optional<SqlRow> row =
        _db.getOptional(QStringLiteral("SELECT title FROM recordings WHERE id = ? AND deleted_at IS NULL"), {id});
    if (!row) return std::nullopt;
    return row->value(0).toString();
}

void RecordingRepository::setDuration(const QString& id, qint64 durationMs) {
    RecordingsCompanion change;
    change.durationMs = durationMs;
    change.updatedAt = _clock.now();
    _db.update(change, id);
}

qint64 RecordingRepository::setUnknownDurationOf(const QString& audioPath, qint64 durationMs) {
    RecordingsCompanion change;
    change.durationMs = durationMs;
    change.updatedAt = _clock.now();
    return _db.updateWhere(change, QStringLiteral("audio_path = ? AND (duration_ms IS NULL OR duration_ms = 0)"),
                           {audioPath});
}

void RecordingRepository::attachAudio(const QString& audioPath, const QString& id) {
    RecordingsCompanion change;
    change.audioPath = audioPath;
    change.updatedAt = _clock.now();
    _db.update(change, id);
}

void RecordingRepository::saveSummary(const QString& id, const SummaryRecord& summary) {
    const QDateTime now = _clock.now();
    RecordingsCompanion change;
    change.summary = summary.text;
    change.summaryKeyIdeasJson = encodeStringList(summary.keyIdeas);
    change.summaryActionsJson = encodeStringList(summary.actions);
    change.summaryModel = summary.model;
    change.summaryGeneratedAt = now;
    change.updatedAt = now;
    _db.update(change, id);
}

void RecordingRepository::setListen(std::optional<bool> listen, const QString& id) {
    RecordingsCompanion change;
    change.listen = listen;
    change.updatedAt = _clock.now();
    _db.update(change, id);
}

void RecordingRepository::moveToProject(const QString& id, const QString& projectId) {
    RecordingsCompanion change;
    change.projectId = projectId;
    change.updatedAt = _clock.now();
    _db.writeTransaction([&] {
        _requireProject(projectId);
        _db.update(change, id);
    });
}

bool RecordingRepository::moveToTrash(const QString& id) {
    const QDateTime now = _clock.now();
    RecordingsCompanion change;
    change.deletedAt = now;
    change.updatedAt = now;
    // Trashing again would restart the retention of an entry that is already counting down.
    return _db.updateWhere(change, QStringLiteral("id = ? AND deleted_at IS NULL"), {id}) > 0;
}

TrashMove RecordingRepository::moveToTrashReporting(const QString& id) {
    if (moveToTrash(id)) return TrashMove::moved;
    const std::optional<SqlRow> trashed = _db.getOptional(
        QStringLiteral("SELECT 1 FROM recordings WHERE id = ? AND deleted_at IS NOT NULL AND deleted_at > ?"),
        {id, _trashCutoffSecs()});
    return trashed ? TrashMove::alreadyInTrash : TrashMove::gone;
}

void RecordingRepository::restore(const QString& id) {
    RecordingsCompanion change;
    change.deletedAt = std::optional<QDateTime>();
    change.updatedAt = _clock.now();
    _db.update(change, id);
}

// ---- trash ----

QCoro::Task<> RecordingRepository::_removeRecordingFiles(QString audioPath) {
    if (audioPath.isEmpty()) co_return;
    auto job = [files = recordingFiles(audioPath), dir = _audioDir] {
        for (const QString& file : files) removeFileIfAllowed(file, dir);
    };
    co_await _files.run(std::move(job));
}

std::optional<QString> RecordingRepository::_purgeRow(const QString& id) {
    std::optional<QString> formerPath;
    _db.writeTransaction([&] {
        const std::optional<SqlRow> row = _db.getOptional(kTrashedAudioPathById, {id});
        if (!row) return;
        const QString path = row->value(0).toString();
        const QDateTime now = _clock.now();
        // Gone for good means the words too: the tombstone keeps only what sync needs to find the row.
        RecordingsCompanion change;
        change.audioPath = QString();
        change.transcript = QString();
        change.title = QString();
        change.summary = QString();
        change.summaryKeyIdeasJson = encodeStringList({});
        change.summaryActionsJson = encodeStringList({});
        change.summaryModel = QString();
        change.summaryGeneratedAt = std::optional<QDateTime>();
        change.updatedAt = now;
        change.deletedAt = now.addSecs(-kPurgeBackdateSecs);
        if (_db.updateWhere(change, kStillTrashedWithPath, {id, path}) > 0) formerPath = path;
    });
    return formerPath;
}

QCoro::Task<> RecordingRepository::purgeNow(QString id) {
    const std::optional<QString> formerPath = _purgeRow(id);
    if (formerPath) co_await _removeRecordingFiles(*formerPath);
}

QCoro::Task<int> RecordingRepository::emptyTrash() {
    const QVariantList params{_trashCutoffSecs()};
    const QList<Recording> entries = co_await _readList(kTrashWhere, params, kTrashOrder);
    int purged = 0;
    for (const Recording& r : entries) {
        const std::optional<QString> formerPath = _purgeRow(r.id);
        if (!formerPath) continue;
        ++purged;
        co_await _removeRecordingFiles(*formerPath);
    }
    co_return purged;
}

QCoro::Task<int> RecordingRepository::sweepTrash() {
    const QVariantList params{_trashCutoffSecs()};
    auto outcome = co_await _db.readInBackground(kExpiredWithAudio, params);
    if (!outcome.value) throw DatabaseException(outcome.error);
    int swept = 0;
    for (const SqlRow& row : *outcome.value) {
        const QString id = row.value(0).toString();
        const QString path = row.value(1).toString();
        RecordingsCompanion change;
        change.audioPath = QString();
        change.updatedAt = _clock.now();
        const QVariantList where{id, _trashCutoffSecs(), path};
        if (_db.updateWhere(change, kStillExpiredWithPath, where) == 0)
            continue; // restored, trashed again or given other audio since the list was read
        ++swept;
        co_await _removeRecordingFiles(path);
    }
    co_return swept;
}

// ---- watched queries ----

std::unique_ptr<RecordingRepository::ListQuery> RecordingRepository::watchAll() {
    return _db.watch<QList<Recording>>(listSql(QStringLiteral("r.deleted_at IS NULL"), kNewestFirst), {},
                                       kWatchedTables, &RecordingRepository::_toModels);
}

std::unique_ptr<RecordingRepository::ListQuery> RecordingRepository::watchListening() {
    return _db.watch<QList<Recording>>(listSql(QStringLiteral("r.deleted_at IS NULL AND r.listen = 1"), kNewestFirst),
                                       {}, kWatchedTables, &RecordingRepository::_toModels);
}

std::unique_ptr<RecordingRepository::ListQuery>
RecordingRepository::watchForProject(const QString& projectId) {
    return _db.watch<QList<Recording>>(
        listSql(QStringLiteral("r.deleted_at IS NULL AND r.project_id = ?"), kNewestFirst), {projectId},
        kWatchedTables, &RecordingRepository::_toModels);
}

std::unique_ptr<RecordingRepository::ListQuery> RecordingRepository::watchByIds(const QStringList& ids) {
    const QString idsJson = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    return _db.watch<QList<Recording>>(
        listSql(QStringLiteral("r.deleted_at IS NULL AND r.id IN (SELECT value FROM json_each(?))"), kNewestFirst),
        {idsJson}, kWatchedTables, &RecordingRepository::_toModels);
}

std::unique_ptr<RecordingRepository::SingleQuery> RecordingRepository::watchById(const QString& id) {
    auto toSingle = [](const SqlRows& rows) -> std::optional<Recording> {
        const QList<Recording> models = _toModels(rows);
        if (models.isEmpty()) return std::nullopt;
        return models.first();
    };
    // One row by key: small enough to run inline, so the first result is there at once.
    return _db.watch<std::optional<Recording>>(
        kSelectJoined + QStringLiteral("WHERE r.id = ? AND r.deleted_at IS NULL"), {id}, kWatchedTables,
        toSingle, WatchedQueryBase::Mode::Inline);
}

std::unique_ptr<RecordingRepository::TrashQuery> RecordingRepository::watchTrashed() {
    // The cut-off moves with the clock: it is read before every run, on this thread.
    auto params = [this] { return QVariantList{_trashCutoffSecs()}; };
    return std::make_unique<TrashQuery>(_db, listSql(kTrashWhere, kTrashOrder), params, kWatchedTables,
                                        &RecordingRepository::_toTrashed);
}

std::unique_ptr<RecordingRepository::CountQuery>
RecordingRepository::watchTrashCount(WatchedQueryBase::Mode mode) {
    auto params = [this] { return QVariantList{_trashCutoffSecs()}; };
    auto count = [](const SqlRows& rows) { return rows.isEmpty() ? 0 : rows.at(0).value(0).toInt(); };
    return std::make_unique<CountQuery>(
        _db,
        QStringLiteral("SELECT count(*) FROM recordings r JOIN projects p ON p.id = r.project_id WHERE ") +
            kTrashWhere,
        params, kWatchedTables, count, mode);
}

std::unique_ptr<RecordingRepository::IdsQuery>
RecordingRepository::watchLiveIds(WatchedQueryBase::Mode mode) {
    auto ids = [](const SqlRows& rows) {
        QSet<QString> out;
        out.reserve(rows.size());
        for (const SqlRow& row : rows) out.insert(row.value(0).toString());
        return out;
    };
    return _db.watch<QSet<QString>>(
        QStringLiteral("SELECT r.id FROM recordings r JOIN projects p ON p.id = r.project_id "
                       "WHERE r.deleted_at IS NULL"),
        {}, kWatchedTables, ids, mode);
}

// ---- one-off queries ----

QCoro::Task<QList<Recording>> RecordingRepository::_readList(QString where, QVariantList params,
                                                             QString orderBy) {
    auto outcome = co_await _db.readInBackground(listSql(where, orderBy), params);
    if (!outcome.value) throw DatabaseException(outcome.error);
    co_return _toModels(*outcome.value);
}

QCoro::Task<QList<Recording>> RecordingRepository::pendingTranscriptions() {
    return _readList(QStringLiteral("r.deleted_at IS NULL AND r.transcript = '' AND r.audio_path != ''"), {},
                     kOldestFirst);
}

QCoro::Task<QSet<QString>> RecordingRepository::knownAudioPaths() {
    auto outcome = co_await _db.readInBackground(
        QStringLiteral("SELECT DISTINCT audio_path FROM recordings WHERE audio_path IS NOT NULL AND audio_path != ''"),
        {});
    if (!outcome.value) throw DatabaseException(outcome.error);
    QSet<QString> paths;
    for (const SqlRow& row : *outcome.value) paths.insert(row.value(0).toString());
    co_return paths;
}

QCoro::Task<QList<Recording>> RecordingRepository::untitledMeetings() {
    return _readList(QStringLiteral("r.deleted_at IS NULL AND r.kind = 'meeting' AND r.transcript != '' "
                                    "AND r.title LIKE ?"),
                     {QString::fromUtf8(kPlaceholderMeetingTitle)}, kNewestFirst);
}

QCoro::Task<QList<Recording>> RecordingRepository::unitsSince(QDateTime since, QDateTime pendingCutoff) {
    return _readList(QStringLiteral("r.deleted_at IS NULL AND r.kind IN ('dictation', 'task', 'meeting') "
                                    "AND r.created_at >= ? "
                                    "AND (r.transcript != '' OR (r.audio_path != '' AND r.created_at >= ?))"),
                     {secs(since), secs(pendingCutoff)}, kOldestFirst);
}

QCoro::Task<StoredUnitsPage> RecordingRepository::unitsPage(StoredUnitsFilter filter, int limit, int textChars) {
    const auto [sql, params] = unitsPageQuery(filter, limit, textChars);
    auto outcome = co_await _db.readInBackground(sql, params);
    if (!outcome.value) throw DatabaseException(outcome.error);
    SqlRows& rows = *outcome.value;

    StoredUnitsPage page;
    page.more = rows.size() > limit;
    QList<Recording> all = _toModels(rows);
    const int idColumn = rows.columnIndex(u"id");
    const int cutColumn = rows.columnIndex(u"text_cut");
    const int startColumn = rows.columnIndex(u"unit_start_ms");
    QSet<QString> onPage;
    for (const SqlRow& row : rows) {
        if (onPage.size() == limit) break;
        const QString id = row.value(idColumn).toString();
        onPage.insert(id);
        if (row.value(cutColumn).toInt() != 0) page.partialIds.insert(id);
        // The cursor follows the raw rows, so a row that does not decode is not read again and again.
        page.last = UnitPageCursor{row.value(startColumn).toLongLong(), id};
    }
    for (Recording& r : all)
        if (onPage.contains(r.id)) page.rows.append(std::move(r));
    co_return page;
}

std::unique_ptr<RecordingRepository::UnitCountsQuery>
RecordingRepository::watchUnitCounts(const StoredUnitsFilter& filter) {
    auto [where, params] = storedUnitsWhere(filter);
    auto counts = [](const SqlRows& rows) {
        UnitKindCounts out{0, 0, 0};
        for (const SqlRow& row : rows) {
            const QString kind = row.value(0).toString();
            const int index = kind == u"task" ? 1 : kind == u"meeting" ? 2 : 0;
            out[index] += row.value(1).toInt();
        }
        return out;
    };
    return _db.watch<UnitKindCounts>(
        QStringLiteral("SELECT r.kind, count(*) FROM recordings r JOIN projects p ON p.id = r.project_id "
                       "WHERE %1 GROUP BY r.kind")
            .arg(where),
        params, kWatchedTables, counts);
}

namespace {
// Rows selected with `text_cut` (their transcript was cut) into the rows and the ids of the cut ones.
StoredUnitRows toUnitRows(const SqlRows& rows, QList<Recording> models) {
    StoredUnitRows out;
    const int idColumn = rows.columnIndex(u"id");
    const int cutColumn = rows.columnIndex(u"text_cut");
    for (const SqlRow& row : rows)
        if (row.value(cutColumn).toInt() != 0) out.cutIds.insert(row.value(idColumn).toString());
    out.rows = std::move(models);
    return out;
}
} // namespace

std::unique_ptr<RecordingRepository::UnitRowsQuery> RecordingRepository::watchUnitRowsByIds(const QStringList& ids,
                                                                                            int textChars) {
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
    return _db.watch<StoredUnitRows>(
        QStringLiteral("SELECT %1, length(r.transcript) > ? AS text_cut, p.name AS project_name FROM recordings r "
                       "JOIN projects p ON p.id = r.project_id "
                       "WHERE r.deleted_at IS NULL AND r.id IN (SELECT value FROM json_each(?)) ORDER BY ")
                .arg(columnsWithTranscript(QStringLiteral("substr(r.transcript, 1, ?)"))) +
            kNewestFirst,
        {textChars, textChars, json}, kWatchedTables,
        [](const SqlRows& rows) { return toUnitRows(rows, _toModels(rows)); });
}

std::unique_ptr<RecordingRepository::UnitRowsQuery>
RecordingRepository::watchStoredUnits(const StoredUnitsFilter& filter, int textChars) {
    auto [where, whereParams] = storedUnitsWhere(filter);
    const QString sql = QStringLiteral("SELECT %1, length(r.transcript) > ? AS text_cut, p.name AS project_name "
                                       "FROM recordings r JOIN projects p ON p.id = r.project_id WHERE %2 "
                                       "ORDER BY %3 DESC, r.id DESC")
                            .arg(columnsWithTranscript(QStringLiteral("substr(r.transcript, 1, ?)")), where,
                                 kUnitStartMs);
    QVariantList params{textChars, textChars};
    params << whereParams;
    return _db.watch<StoredUnitRows>(sql, params, kWatchedTables,
                                     [](const SqlRows& rows) { return toUnitRows(rows, _toModels(rows)); });
}

// ---- library lists ----

std::unique_ptr<RecordingRepository::ListQuery>
RecordingRepository::watchLibraryList(const LibraryListFilter& filter) {
    // Synced rows may carry NULL in the kind and the duration: they read as a plain recording of no length.
    static const QString kNotTask = QStringLiteral("COALESCE(r.kind, '') != 'task'");
    static const QString kMeeting = QStringLiteral(
        "(COALESCE(r.kind, '') = 'meeting' OR (COALESCE(r.kind, '') NOT IN ('dictation', 'task') "
        "AND COALESCE(r.duration_ms, 0) >= 120000))");
    // A session's own recording (the row its recorder writes for the whole audio or a segment of it, with no
    // kind) holds the same words as the notes, tasks and meetings the session wrote while it ran. Notes and
    // Meetings list those units; the session's recording stays in Files. A unit belongs to it when the unit
    // began between the recording's start and its end (a second of slack each way: times are whole seconds); a
    // note or task row is written when it closes, possibly after the stop while the engine drains, and a
    // meeting row when it opens. The loose bounds on u.created_at let the index find the candidates.
    static const QString kSessionRecording = QStringLiteral(
        "(COALESCE(r.kind, '') = '' AND EXISTS (SELECT 1 FROM recordings u "
        "WHERE u.kind IN ('dictation', 'task', 'meeting') "
        "AND u.created_at BETWEEN r.created_at - 1 AND r.created_at + COALESCE(r.duration_ms, 0) / 1000 + 86400 "
        "AND (CASE WHEN u.kind = 'meeting' THEN u.created_at * 1000 "
        "ELSE u.created_at * 1000 - COALESCE(u.duration_ms, 0) END) "
        "BETWEEN r.created_at * 1000 - 1000 AND r.created_at * 1000 + COALESCE(r.duration_ms, 0) + 1000 "
        "AND u.id != r.id AND (u.transcript != '' OR u.audio_path != '')))");
    // The unary plus keeps SQLite from picking the index on deleted_at (nearly every row is live) and sorting
    // the whole table: walking the creation-order index gives a page at the cost of its rows.
    QString where = QStringLiteral("+r.deleted_at IS NULL AND ") + kNotTask;
    QVariantList params;
    switch (filter.scope) {
    case LibraryListScope::all: break;
    case LibraryListScope::notes: where += QStringLiteral(" AND NOT ") + kMeeting + QStringLiteral(" AND NOT ") + kSessionRecording; break;
    case LibraryListScope::meetings: where += QStringLiteral(" AND ") + kMeeting + QStringLiteral(" AND NOT ") + kSessionRecording; break;
    case LibraryListScope::project:
        where += QStringLiteral(" AND +r.project_id = ?");
        params << filter.projectId;
        break;
    }
    // Oldest first is the exact reverse of newest first, ties included.
    static const QString kOldestFirstReversed = QStringLiteral("r.created_at ASC, r.id DESC");
    QString sql = listSql(where, filter.oldestFirst ? kOldestFirstReversed : kNewestFirst);
    if (filter.textChars > 0) {
        sql = QStringLiteral("SELECT %1, p.name AS project_name FROM recordings r JOIN projects p ON p.id = r.project_id "
                             "WHERE %2 ORDER BY %3")
                  .arg(columnsWithTranscript(QStringLiteral("substr(r.transcript, 1, ?)")), where,
                       filter.oldestFirst ? kOldestFirstReversed : kNewestFirst);
        params.prepend(filter.textChars);
    }
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        params << filter.limit;
    }
    auto query = _db.watch<QList<Recording>>(sql, params, kWatchedTables, &RecordingRepository::_toModels);
    if (filter.limit > 0) return query;
    if (filter.oldestFirst)
        query->followRows(QStringLiteral("recordings"), [](const Recording& a, const Recording& b) {
            return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id > b.id;
        });
    else
        query->followRows(QStringLiteral("recordings"), [](const Recording& a, const Recording& b) {
            return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id;
        });
    return query;
}

} // namespace quorlin
