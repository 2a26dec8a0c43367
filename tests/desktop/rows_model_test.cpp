// The rows model's updates: which new lists change rows in place, which replace them all, and
// what QML reads by role.
#include "desktop/rows_model.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrava::desktop {
namespace {

// The two keys match the field names the tests give the model's constructor, so each becomes a
// role.
QVariantMap row(const char* id, const char* label) {
  return QVariantMap{{"id", QString::fromUtf8(id)}, {"label", QString::fromUtf8(label)}};
}

// Tallies of the model's signals. Resets and count changes are kept apart because a reset can
// leave the count as it was, as when "a" gives way to "c".
struct Seen {
  int resets = 0;
  int countChanges = 0;
  std::vector<int> changedRows;
};

TEST(RowsModel, UpdatesInPlaceOnlyWhereTheKeysStay) {
  struct Case {
    const char* name;
    QVariantList before, after;
    bool changed;
    int resets, countChanges;
    std::vector<int> changedRows;
  };
  // Keys are compared by position: in "a row less", "b" moves from row 1 to row 0, so the list
  // resets although that row's content is the same.
  const std::vector<Case> cases = {
      {"the same list", {row("a", "A"), row("b", "B")}, {row("a", "A"), row("b", "B")}, false, 0, 0, {}},
      {"one row's text", {row("a", "A"), row("b", "B")}, {row("a", "A"), row("b", "B2")}, true, 0, 0, {1}},
      {"both rows' texts", {row("a", "A"), row("b", "B")}, {row("a", "A2"), row("b", "B2")}, true, 0, 0, {0, 1}},
      {"a row more", {row("a", "A")}, {row("a", "A"), row("b", "B")}, true, 1, 1, {}},
      {"a row less", {row("a", "A"), row("b", "B")}, {row("b", "B")}, true, 1, 1, {}},
      {"the same count, another key", {row("a", "A")}, {row("c", "A")}, true, 1, 0, {}},
      {"swapped", {row("a", "A"), row("b", "B")}, {row("b", "B"), row("a", "A")}, true, 1, 0, {}},
      {"emptied", {row("a", "A")}, {}, true, 1, 1, {}},
  };
  for (const Case& c : cases) {
    RowsModel model({QStringLiteral("id"), QStringLiteral("label")}, QStringLiteral("id"));
    model.setRows(c.before);
    // Connected only after the first setRows, so that filling the empty model is not tallied.
    Seen seen;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
    QObject::connect(&model, &RowsModel::countChanged, [&] { ++seen.countChanges; });
    // Unrolls each range into row numbers, so one signal for rows 0 to 1 and two signals for one
    // row each both give {0, 1}.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                       for (int r = from.row(); r <= to.row(); ++r) seen.changedRows.push_back(r);
                     });
    // This call must come before the checks on `seen`: the lambdas run directly, while setRows is
    // still emitting.
    EXPECT_EQ(model.setRows(c.after), c.changed) << c.name;
    EXPECT_EQ(seen.resets, c.resets) << c.name;
    EXPECT_EQ(seen.countChanges, c.countChanges) << c.name;
    EXPECT_EQ(seen.changedRows, c.changedRows) << c.name;
    EXPECT_EQ(model.rows(), c.after) << c.name;
    EXPECT_EQ(model.count(), static_cast<int>(c.after.size())) << c.name;
  }
}

TEST(RowsModel, RolesAreTheFieldsAndTheWholeRow) {
  RowsModel model({QStringLiteral("id"), QStringLiteral("label")}, QStringLiteral("id"));
  model.setRows({row("a", "A"), row("b", "B")});
  const QHash<int, QByteArray> names = model.roleNames();
  // The two fields plus "row", which hands out the whole map.
  ASSERT_EQ(names.size(), 3);
  // Roles are looked up by name, so the test does not depend on their numbers; -1 stands for not
  // found.
  int rowRole = -1, labelRole = -1;
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (it.value() == "row") rowRole = it.key();
    if (it.value() == "label") labelRole = it.key();
  }
  ASSERT_NE(rowRole, -1);
  ASSERT_NE(labelRole, -1);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.data(model.index(1), labelRole).toString(), "B");
  EXPECT_EQ(model.data(model.index(0), rowRole).toMap(), row("a", "A"));
  EXPECT_FALSE(model.data(model.index(2), labelRole).isValid()) << "past the end";
  EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid()) << "not a role of the model";
}

}  // namespace
}  // namespace kestrava::desktop
