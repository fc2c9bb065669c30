#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <QAbstractListModel>

namespace quorvel {

// A list model that takes each new list of rows row by row, matched by a key: rows whose key is gone
// are removed, new ones inserted, moved ones moved, and rows that differ reported as changed. A view
// keeps its scroll position, its current row and its delegates through writes to other rows.
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Makes `rows` equal to `next`. `keyOf` gives a row's key, which is unique within a list; rows
    // compare with ==.
    template <class Row, class KeyOf>
    void updateRows(std::vector<Row>& rows, std::vector<Row> next, KeyOf keyOf);
};

template <class Row, class KeyOf>
void KeyedListModel::updateRows(std::vector<Row>& rows, std::vector<Row> next, KeyOf keyOf) {
    using Key = std::decay_t<decltype(keyOf(next.front()))>;
    const auto takeChanged = [&](std::size_t at) {
        if (rows[at] == next[at]) return;
        rows[at] = std::move(next[at]);
        const QModelIndex changed = index(static_cast<int>(at));
        emit dataChanged(changed, changed);
    };
    // The usual write: the same rows in the same order, some of them changed.
    if (rows.size() == next.size() &&
        std::equal(rows.begin(), rows.end(), next.begin(),
                   [&](const Row& row, const Row& wanted) { return keyOf(row) == keyOf(wanted); })) {
        for (std::size_t at = 0; at < rows.size(); ++at) takeChanged(at);
        return;
    }
    std::unordered_set<Key> wanted;
    wanted.reserve(next.size());
    for (const Row& row : next) {
        if (!wanted.insert(keyOf(row)).second) {
            // Not keyed after all: nothing to match by.
            beginResetModel();
            rows = std::move(next);
            endResetModel();
            return;
        }
    }

    // Removals first, from the end, a run at a time.
    for (std::size_t end = rows.size(); end > 0;) {
        if (wanted.contains(keyOf(rows[end - 1]))) {
            --end;
            continue;
        }
        std::size_t begin = end - 1;
        while (begin > 0 && !wanted.contains(keyOf(rows[begin - 1]))) --begin;
        beginRemoveRows({}, static_cast<int>(begin), static_cast<int>(end - 1));
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end));
        endRemoveRows();
        end = begin;
    }

    // Every row left is wanted; the new list is built up in place, front to back.
    std::unordered_set<Key> present;
    present.reserve(rows.size());
    for (const Row& row : rows) present.insert(keyOf(row));
    for (std::size_t at = 0; at < next.size(); ++at) {
        const Key key = keyOf(next[at]);
        if (!present.contains(key)) {
            std::size_t end = at + 1;
            while (end < next.size() && !present.contains(keyOf(next[end]))) ++end;
            beginInsertRows({}, static_cast<int>(at), static_cast<int>(end - 1));
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at),
                        std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(at)),
                        std::make_move_iterator(next.begin() + static_cast<std::ptrdiff_t>(end)));
            endInsertRows();
            at = end - 1;
            continue;
        }
        if (!(keyOf(rows[at]) == key)) {
            const auto from = static_cast<std::size_t>(
                std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(at) + 1, rows.end(),
                             [&](const Row& row) { return keyOf(row) == key; }) -
                rows.begin());
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(at));
            std::rotate(rows.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(from),
                        rows.begin() + static_cast<std::ptrdiff_t>(from) + 1);
            endMoveRows();
        }
        takeChanged(at);
    }
}

}  // namespace quorvel
