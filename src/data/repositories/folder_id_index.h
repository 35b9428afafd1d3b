#pragma once

#include <QHash>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace quorlin {

// Flat lookup tables for the folder tree's counts and walks, which look up every membership of a synced tree
// (tens of thousands) on each change. Qt 6.4's QHash keeps no hashes: a lookup compares the key of every entry
// on its probe path, and ids of one length make each comparison read a string from cold memory. These tables
// keep a part of each hash beside the slot, so a lookup reads a string only when it is almost certainly the
// one asked for.

// Ids numbered in the order they were added. The characters of the ids are copied into one block, so that a
// lookup checks its match there rather than in a string somewhere on the heap; `at` gives the id it was given,
// which must outlive the index.
class FolderIdIndex {
public:
    explicit FolderIdIndex(qsizetype expected = 0) {
        _rehash(slotsFor(expected));
        _ids.reserve(size_t(expected));
        _chars.reserve(size_t(expected) * 16);
    }

    // The id's number, added when new.
    int insert(const QString& id) {
        if (2 * (_ids.size() + 1) > _slots.size()) _rehash(_slots.size() * 2);
        const size_t h = hashOf(id);
        for (size_t s = h & _mask;; s = (s + 1) & _mask) {
            Slot& slot = _slots[s];
            if (slot.index < 0) {
                slot = {tagOf(h), int(_ids.size()), quint32(_chars.size()), quint32(id.size())};
                _chars.insert(_chars.end(), id.utf16(), id.utf16() + id.size());
                _ids.push_back(&id);
                return slot.index;
            }
            if (slot.tag == tagOf(h) && _matches(slot, id)) return slot.index;
        }
    }
    // The id's number, or -1.
    int find(QStringView id) const {
        const size_t h = hashOf(id);
        for (size_t s = h & _mask;; s = (s + 1) & _mask) {
            const Slot& slot = _slots[s];
            if (slot.index < 0) return -1;
            if (slot.tag == tagOf(h) && _matches(slot, id)) return slot.index;
        }
    }
    const QString& at(int index) const { return *_ids[size_t(index)]; }
    qsizetype size() const { return qsizetype(_ids.size()); }

private:
    struct Slot {
        quint32 tag = 0;
        int index = -1;
        quint32 offset = 0, length = 0; // of the id's characters
    };
    static size_t slotsFor(qsizetype expected) { return std::bit_ceil(size_t(std::max<qsizetype>(8, 2 * expected))); }
    static size_t hashOf(QStringView id) { return qHash(id, size_t(0x9e3779b9)); }
    static quint32 tagOf(size_t h) { return quint32(h >> (sizeof(size_t) * 8 - 32)); }
    bool _matches(const Slot& slot, QStringView id) const {
        return slot.length == quint32(id.size()) &&
               std::equal(id.utf16(), id.utf16() + id.size(), _chars.data() + slot.offset);
    }
    void _rehash(size_t slotCount) {
        std::vector<Slot> old = std::move(_slots);
        _slots.assign(slotCount, Slot{});
        _mask = slotCount - 1;
        for (const Slot& o : old) {
            if (o.index < 0) continue;
            const size_t h = hashOf(QStringView(_chars.data() + o.offset, qsizetype(o.length)));
            size_t s = h & _mask;
            while (_slots[s].index >= 0) s = (s + 1) & _mask;
            _slots[s] = o;
        }
    }

    std::vector<Slot> _slots;
    std::vector<const QString*> _ids;
    std::vector<char16_t> _chars;
    size_t _mask = 0;
};

// A set of 64-bit keys (any value but the all-ones one).
class FolderKeySet {
public:
    explicit FolderKeySet(qsizetype expected) : _keys(std::bit_ceil(size_t(std::max<qsizetype>(8, 2 * expected))), kEmpty) {
        _mask = _keys.size() - 1;
        _shift = 64 - std::countr_zero(_keys.size());
    }
    // True when the key was not in the set yet.
    bool insert(std::uint64_t key) {
        if (2 * (_size + 1) > _keys.size()) _grow();
        for (size_t s = slotOf(key);; s = (s + 1) & _mask) {
            if (_keys[s] == key) return false;
            if (_keys[s] == kEmpty) {
                _keys[s] = key;
                ++_size;
                return true;
            }
        }
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    size_t slotOf(std::uint64_t key) const {
        return _shift >= 64 ? 0 : size_t((key * 0x9e3779b97f4a7c15ull) >> _shift) & _mask;
    }
    void _grow() {
        std::vector<std::uint64_t> old = std::move(_keys);
        _keys.assign(old.size() * 2, kEmpty);
        _mask = _keys.size() - 1;
        _shift = 64 - std::countr_zero(_keys.size());
        _size = 0;
        for (std::uint64_t k : old)
            if (k != kEmpty) insert(k);
    }

    std::vector<std::uint64_t> _keys;
    size_t _mask = 0;
    int _shift = 64;
    size_t _size = 0;
};

} // namespace quorlin
