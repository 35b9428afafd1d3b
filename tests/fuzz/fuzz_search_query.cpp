// The search query builder on arbitrary typed text: it never throws, its expression is either empty (with or
// without a refusal) or a MATCH expression that SQLite's full-text engine accepts, with highlight and snippet,
// in every prefix mode. The highlight renderer always gives balanced bold tags and no other markup.
// First byte: bit 0 set = the rest is raw UTF-16LE (reaches unpaired surrogates and NUL), else UTF-8.
#include "data/database/sqlite_connection.h"
#include "data/search/search_markup.h"
#include "data/search/search_query.h"
#include "fuzz_check.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace quorlin;

namespace {

QString decodeInput(const uint8_t* data, size_t size) {
    if (size == 0) return QString();
    if (data[0] & 1) {
        const size_t units = (size - 1) / 2;
        QString text(qsizetype(units), Qt::Uninitialized);
        for (size_t i = 0; i < units; ++i)
            text[qsizetype(i)] = QChar(char16_t(data[1 + 2 * i] | (data[2 + 2 * i] << 8)));
        return text;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
}

SqliteConnection& index() {
    static std::unique_ptr<SqliteConnection> db = [] {
        auto conn = SqliteConnection::open(QStringLiteral(":memory:"));
        conn->execute(QStringLiteral("CREATE VIRTUAL TABLE s USING fts5(title, transcript, "
                                     "tokenize='unicode61 remove_diacritics 2')"));
        conn->execute(QStringLiteral("INSERT INTO s VALUES ('Café <b>', 'naïve résumé fish & chips 東京 x-ray AND OR')"));
        return conn;
    }();
    return *db;
}

// Bold tags balanced and never nested; every other '<' escaped.
bool wellFormed(const QString& html) {
    bool open = false;
    for (qsizetype i = 0; i < html.size(); ++i) {
        if (html.at(i) != QLatin1Char('<')) continue;
        if (html.mid(i, 3) == QLatin1String("<b>")) {
            if (open) return false;
            open = true;
        } else if (html.mid(i, 4) == QLatin1String("</b>")) {
            if (!open) return false;
            open = false;
        } else {
            return false;
        }
    }
    return !open;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString typed = decodeInput(data, size);
    for (auto mode : {search::PrefixMode::lastWord, search::PrefixMode::everyWord, search::PrefixMode::none}) {
        const search::MatchQuery q = search::buildMatchQuery(typed, mode);
        FUZZ_CHECK(!(q.searchable() && !q.refusal.isEmpty()));
        if (!q.searchable()) continue;
        FUZZ_CHECK(q.terms.size() <= search::kMaxTerms);
        try {
            const SqlRows rows = index().getAll(
                QStringLiteral("SELECT highlight(s, 0, char(2), char(3)), snippet(s, 1, char(2), char(3), '…', 8) "
                               "FROM s WHERE s MATCH ? ORDER BY bm25(s, 10.0, 1.0)"),
                {q.expression});
            for (const SqlRow& row : rows)
                FUZZ_CHECK(wellFormed(search::markedToHtml(row.value(0).toString())) &&
                           wellFormed(search::markedToHtml(row.value(1).toString())));
        } catch (const DatabaseException& e) {
            std::fprintf(stderr, "rejected: %s\n", e.detail().toUtf8().constData());
            FUZZ_CHECK(false);
        }
    }
    FUZZ_CHECK(wellFormed(search::markedToHtml(typed)));
    return 0;
}
