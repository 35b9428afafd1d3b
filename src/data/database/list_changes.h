#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <concepts>
#include <vector>

namespace quorlin {

// The key of a list row: what stays the same while the row's values change (a row id). A row type with an
// `id` member has one; other types declare `QString listKey(const T&)` next to themselves (found by ADL).
template <typename T>
requires requires(const T& row) {
    { row.id } -> std::convertible_to<QString>;
}
const QString& listKey(const T& row) {
    return row.id;
}

template <typename T>
concept KeyedRow = requires(const T& row) {
    { listKey(row) } -> std::convertible_to<QString>;
};

// One step of turning a list into its next version; steps apply in order, each to the result of the previous
// one, as a list model's row signals do. Rows are indices into the list as it is at that step; `source` is an
// index into the new list, which gives the values of inserted and updated rows.
struct ListChange {
    enum class Kind {
        Remove,  // `count` rows at `row`
        Move,    // the row at `row` becomes row `to` (QList::move)
        Reorder, // the rows from `row` on are put in a new order: new row row+i is old row row+order[i]
        Insert,  // `count` rows at `row`, from new[source ...]
        Update,  // `count` rows at `row` (already in their final place) take new[source ...]
    };
    Kind kind = Kind::Update;
    int row = 0;
    int count = 1;
    int to = 0;
    int source = 0;
    QList<int> order;

    bool operator==(const ListChange&) const = default;
};
using ListChanges = QList<ListChange>;

namespace listchanges {

// More moves than this become one Reorder: a view handles a relayout at once, while each move costs a pass.
inline constexpr int kMaxMoves = 64;

// The steps that turn a list with keys oldKey(0..oldSize) into one with keys newKey(0..newSize), keys unique
// in each list. `same(i, j)` tells whether old row i and new row j (same key) hold equal values; rows that
// differ get Update steps. Removals come first (from the end), then moves (or one Reorder), then inserts
// (from the start), then updates; runs of neighbouring rows share one step.
//
// Cost: O(n) key comparisons for the common prefix and suffix, plus hashing of the keys between them only, so
// one changed row in a long list costs a walk over the keys and a handful of hash entries.
template <typename OldKey, typename NewKey, typename Same>
ListChanges diff(qsizetype oldSize, qsizetype newSize, OldKey oldKey, NewKey newKey, Same same) {
    using K = ListChange::Kind;
    ListChanges out;
    const int n = int(oldSize), m = int(newSize);
    if (n == 0 && m == 0) return out;
    if (n == 0) {
        out.append({K::Insert, 0, m, 0, 0, {}});
        return out;
    }
    if (m == 0) {
        out.append({K::Remove, 0, n, 0, 0, {}});
        return out;
    }
    int p = 0;
    while (p < n && p < m && oldKey(p) == newKey(p)) ++p;
    int s = 0;
    while (s < n - p && s < m - p && oldKey(n - 1 - s) == newKey(m - 1 - s)) ++s;

    const int newEnd = m - s;
    QHash<QString, int> newPos; // middle keys of the new list -> new index
    newPos.reserve(newEnd - p);
    for (int j = p; j < newEnd; ++j) newPos.insert(newKey(j), j);

    // Old rows that are gone, from the end so that earlier rows keep their numbers.
    std::vector<int> oldOf(size_t(newEnd - p), -1); // new middle index -> old index, -1 for new rows
    std::vector<int> kept;                          // new index of every kept middle row, in old order
    for (int i = n - s - 1; i >= p;) {
        const auto it = newPos.constFind(oldKey(i));
        if (it != newPos.cend()) {
            oldOf[size_t(*it - p)] = i;
            --i;
            continue;
        }
        const int last = i;
        while (i >= p && !newPos.contains(oldKey(i))) --i;
        out.append({K::Remove, i + 1, last - i, 0, 0, {}});
    }
    for (int j = p; j < newEnd; ++j)
        if (oldOf[size_t(j - p)] >= 0) kept.push_back(j);
    std::sort(kept.begin(), kept.end(),
              [&](int a, int b) { return oldOf[size_t(a - p)] < oldOf[size_t(b - p)]; });

    // Kept rows into their new order: the longest run already in order stays, the others move.
    if (!std::is_sorted(kept.begin(), kept.end())) {
        const int k = int(kept.size());
        std::vector<int> tailIdx, prev(size_t(k), -1); // patience sorting for the longest increasing run
        for (int x = 0; x < k; ++x) {
            auto pos = std::lower_bound(tailIdx.begin(), tailIdx.end(), kept[size_t(x)],
                                        [&](int idx, int v) { return kept[size_t(idx)] < v; });
            if (pos != tailIdx.begin()) prev[size_t(x)] = *(pos - 1);
            if (pos == tailIdx.end())
                tailIdx.push_back(x);
            else
                *pos = x;
        }
        std::vector<bool> stays(size_t(k), false);
        for (int x = tailIdx.empty() ? -1 : tailIdx.back(); x >= 0; x = prev[size_t(x)])
            stays[size_t(x)] = true;
        const int movers = k - int(tailIdx.size());
        if (movers > kMaxMoves) {
            std::vector<int> byNew(static_cast<size_t>(k));
            for (int x = 0; x < k; ++x) byNew[size_t(x)] = x;
            std::sort(byNew.begin(), byNew.end(),
                      [&](int a, int b) { return kept[size_t(a)] < kept[size_t(b)]; });
            ListChange reorder{K::Reorder, p, k, 0, 0, {}};
            reorder.order.reserve(k);
            for (int x : byNew) reorder.order.append(x);
            out.append(std::move(reorder));
        } else {
            // Walk the kept rows in new order; a mover goes right after the row that precedes it there, which
            // is already in place. `cur` holds the working order of new indices.
            std::vector<int> cur = kept;
            QHash<int, bool> moving;
            for (int x = 0; x < k; ++x)
                if (!stays[size_t(x)]) moving.insert(kept[size_t(x)], true);
            std::vector<int> inNewOrder = kept;
            std::sort(inNewOrder.begin(), inNewOrder.end());
            for (size_t t = 0; t < inNewOrder.size(); ++t) {
                const int j = inNewOrder[t];
                if (!moving.contains(j)) continue;
                const int from = int(std::find(cur.begin(), cur.end(), j) - cur.begin());
                int to = 0;
                if (t > 0) {
                    const int before =
                        int(std::find(cur.begin(), cur.end(), inNewOrder[t - 1]) - cur.begin());
                    to = before < from ? before + 1 : before;
                }
                if (from == to) continue;
                const int v = cur[size_t(from)];
                cur.erase(cur.begin() + from);
                cur.insert(cur.begin() + to, v);
                out.append({K::Move, p + from, 1, p + to, 0, {}});
            }
        }
    }

    // New rows, from the start: everything before each one is then in its final place.
    for (int j = p; j < newEnd;) {
        if (oldOf[size_t(j - p)] >= 0) {
            ++j;
            continue;
        }
        const int first = j;
        while (j < newEnd && oldOf[size_t(j - p)] < 0) ++j;
        out.append({K::Insert, first, j - first, 0, first, {}});
    }

    // Rows whose values changed, in their final place.
    auto oldIndexOf = [&](int j) { return j < p ? j : j >= newEnd ? j - m + n : oldOf[size_t(j - p)]; };
    for (int j = 0; j < m;) {
        const int i = oldIndexOf(j);
        if (i < 0 || same(i, j)) {
            ++j;
            continue;
        }
        const int first = j;
        for (++j; j < m; ++j) {
            const int i2 = oldIndexOf(j);
            if (i2 < 0 || same(i2, j)) break;
        }
        out.append({K::Update, first, j - first, 0, first, {}});
    }
    return out;
}

// diff() for two lists of keyed rows compared with ==.
template <KeyedRow T> ListChanges diffRows(const QList<T>& before, const QList<T>& after) {
    return diff(
        before.size(), after.size(), [&](int i) -> const QString& { return listKey(before[i]); },
        [&](int j) -> const QString& { return listKey(after[j]); },
        [&](int i, int j) {
            if constexpr (std::equality_comparable<T>)
                return before[i] == after[j];
            else
                return false;
        });
}

// How many of the steps change the rows' structure (all but Update).
int structuralCount(const ListChanges& changes);

} // namespace listchanges
} // namespace quorlin
