/*
 * Checks how a keyed list model goes from one list to the next: unique keys must give inserts,
 * removals, moves and changes without a reset, and repeated keys give one reset. A small model of
 * key and text pairs drives a mirror that edits its own copy from the signals alone. When that
 * copy ends up equal to the model, the signals described the change correctly and in a usable
 * order. A mirror starts empty, so it must be filled by hand before a change to existing rows.
 */
#include "Quorvel/views/kit/KeyedListModel.hpp"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Rows of a key and a text.
class Rows : public KeyedListModel {
public:
    using Row = std::pair<int, std::string>;

    // The number identifies a row and the text is its content. Going from {2, "b"} to {2, "B"}
    // changes a row, while going to {5, "b"} removes one row and inserts another.
    void set(std::vector<Row> next) {
        updateRows(rows_, std::move(next), [](const Row& row) { return row.first; });
    }
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override {
        // The list is flat, so a valid parent, which is itself a row, has no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        const Row& row = rows_[static_cast<std::size_t>(index.row())];
        // Key and text are joined, as in "1:a", so a comparison notices a wrong row even where the
        // texts agree.
        return QString::fromStdString(std::to_string(row.first) + ":" + row.second);
    }

private:
    std::vector<Row> rows_;
};

// What a view sees, kept up to date only by the model's signals.
struct Mirror {
    // The handlers capture this, so a Mirror must stay where it was built and must live as long as
    // the model emits signals.
    explicit Mirror(Rows& model) : model(model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            // Going upwards puts each text at its final index. The text is read during the signal,
            // so the model must already hold the new rows by then.
            for (int row = first; row <= last; ++row) shown.insert(shown.begin() + row, text(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            // The signal's last row is included in the range but the end given to erase is not,
            // hence the added one.
            shown.erase(shown.begin() + first, shown.begin() + last + 1);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int first, int, const QModelIndex&, int destination) {
                             const QString moved = shown[static_cast<std::size_t>(first)];
                             shown.erase(shown.begin() + first);
                             // The destination is counted before the row is taken out. Moving row
                             // 0 to 3 in a, b, c, d first leaves b, c, d, so the row goes in at 2,
                             // giving b, c, a, d. A move upwards needs no shift. One row is
                             // handled per signal.
                             shown.insert(shown.begin() + (destination > first ? destination - 1 : destination), moved);
                         });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             for (int row = from.row(); row <= to.row(); ++row)
                                 shown[static_cast<std::size_t>(row)] = text(row);
                             // Counts signals, not rows: one signal spanning three rows adds one.
                             ++changes;
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
    QString text(int row) const { return model.data(model.index(row), Qt::DisplayRole).toString(); }
    std::vector<QString> expected() const {
        std::vector<QString> texts;
        for (int row = 0; row < model.rowCount(); ++row) texts.push_back(text(row));
        return texts;
    }

    Rows& model;
    std::vector<QString> shown;
    int changes = 0;
    int resets = 0;
};

TEST(KeyedListModel, TakesEachNewListRowByRow) {
    using Row = Rows::Row;
    struct Case {
        const char* name;
        std::vector<Row> before;
        std::vector<Row> after;
        // Expected dataChanged signals, which come from keys present in both lists with different
        // texts; inserted, removed and moved rows add none.
        int changes;
    };
    // In "everything at once" keys 2 and 4 go, 5 and 6 arrive, 3 moves ahead of 1, and 3 also
    // turns from "c" to "C", which is the single change.
    for (const Case& c : std::vector<Case>{
             {"one row changed", {{1, "a"}, {2, "b"}, {3, "c"}}, {{1, "a"}, {2, "B"}, {3, "c"}}, 1},
             {"nothing changed", {{1, "a"}, {2, "b"}}, {{1, "a"}, {2, "b"}}, 0},
             {"inserted at both ends", {{2, "b"}}, {{1, "a"}, {2, "b"}, {3, "c"}}, 0},
             {"removed runs", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}}, {{1, "a"}, {4, "d"}}, 0},
             {"moved up and down",
              {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}},
              {{4, "d"}, {2, "b"}, {3, "c"}, {1, "a"}},
              0},
             {"everything at once",
              {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}},
              {{5, "e"}, {3, "C"}, {1, "a"}, {6, "f"}},
              1},
             {"emptied", {{1, "a"}, {2, "b"}}, {}, 0},
         }) {
        Rows model;
        // Attached before the first list so that it follows both updates. In this mode it logs
        // inconsistencies as warnings and lets the test go on.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        model.set(c.before);
        Mirror mirror(model);
        // The mirror was connected after the first list was set, so it saw none of those signals
        // and takes the starting rows directly.
        mirror.shown = mirror.expected();
        model.set(c.after);
        EXPECT_EQ(model.rows(), c.after) << c.name;
        EXPECT_EQ(mirror.shown, mirror.expected()) << c.name;
        EXPECT_EQ(mirror.changes, c.changes) << c.name;
        EXPECT_EQ(mirror.resets, 0) << c.name;
    }
}

TEST(KeyedListModel, RowsWithoutUniqueKeysAreTakenWhole) {
    Rows model;
    model.set({{1, "a"}});
    Mirror mirror(model);
    // Key 1 now occurs twice, so rows can't be matched by key. The list is replaced in one reset,
    // and both rows are kept.
    model.set({{1, "a"}, {1, "again"}});
    EXPECT_EQ(mirror.resets, 1);
    EXPECT_EQ(model.rowCount(), 2);
}

}  // namespace
}  // namespace quorvel
