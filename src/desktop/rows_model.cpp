// The rows model's updates: in place where the keys stay, a reset where they do not.
#include "desktop/rows_model.hpp"

namespace kestrava::desktop {

namespace {
// Holds a list of keyed maps and serves it to QML views through roles numbered from one base.
// setRows compares a new list with the held one and then does nothing, changes single rows or
// resets the model. data and roleNames must number the field roles alike, or QML reads the wrong
// field.
constexpr int kRowRole = Qt::UserRole;  // the whole row; the fields follow it
}

RowsModel::RowsModel(QStringList fields, QString keyField, QObject* parent)
    : QAbstractListModel(parent), fields_(std::move(fields)), keyField_(std::move(keyField)) {}

// Compares position by position: the same keys in another order count as different and lead to a
// reset.
bool RowsModel::sameKeys(const QVariantList& rows) const {
  if (rows.size() != rows_.size()) return false;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i].toMap().value(keyField_) != rows_[i].toMap().value(keyField_)) return false;
  }
  return true;
}

bool RowsModel::setRows(QVariantList rows) {
  if (rows == rows_) return false;
  if (!sameKeys(rows)) {
    // Read before the move, while rows_ still has its old size.
    const bool countChanges = rows.size() != rows_.size();
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    if (countChanges) emit countChanged();
    return true;
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows[i] == rows_[i]) continue;
    rows_[i] = rows[i];
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
  return true;
}

int RowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant RowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size()) return {};
  const QVariant& row = rows_[index.row()];
  if (role == kRowRole) return row;
  // With two fields, base + 1 gives field 0, base + 2 gives field 1, and base + 3 is refused
  // below.
  const int field = role - kRowRole - 1;
  if (field < 0 || field >= fields_.size()) return {};
  return row.toMap().value(fields_[field]);
}

QHash<int, QByteArray> RowsModel::roleNames() const {
  QHash<int, QByteArray> names{{kRowRole, QByteArrayLiteral("row")}};
  for (qsizetype i = 0; i < fields_.size(); ++i) {
    names.insert(kRowRole + 1 + static_cast<int>(i), fields_[i].toUtf8());
  }
  return names;
}

}  // namespace kestrava::desktop
