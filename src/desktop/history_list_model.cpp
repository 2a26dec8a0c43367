// History rows for the list view.
#include "desktop/history_list_model.hpp"

#include <QDateTime>
#include <QVariantMap>

#include <algorithm>

#include "appmodel/history_texts.hpp"
#include "appmodel/history_view.hpp"
#include "common/format_bytes.hpp"
#include "desktop/item_kind_role.hpp"

namespace kestrava::desktop {

namespace qt = quicktransfer;

namespace {
// Serves history records to a list view and makes each value only when data() is asked for it.
// Reset takes a new set of record pointers together with the snapshot that owns them, while
// Restate swaps only the state around the same records. Every value comes from three parts that
// have to fit together: the record, the snapshot's disk facts found by record ID, and the row
// state with locale, selection and expansion.
QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

// The list is flat, so a valid parent, which would be a row, has no children.
int HistoryListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

// A record with fewer than two items has nothing to unfold and is never expanded, whatever the
// sets say. After that the automatic expansion wins over the user's toggle: an ID in autoExpanded
// is open even if expanded holds false for it. An ID in neither is closed.
bool HistoryListModel::IsExpanded(const qt::HistoryRecord& r) const {
  if (r.Items.size() < 2) return false;
  if (state_.autoExpanded.contains(r.ID)) return true;
  auto it = state_.expanded.find(r.ID);
  return it != state_.expanded.end() && it->second;
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const qt::HistoryRecord& r = *records_[static_cast<std::size_t>(index.row())];
  // The lookup sits in a lambda so that only the role that needs disk facts pays for it. No
  // snapshot or no entry gives default facts.
  auto facts = [&]() -> HistoryDiskFacts {
    if (!snapshot_) return {};
    auto it = snapshot_->facts.find(r.ID);
    return it == snapshot_->facts.end() ? HistoryDiskFacts{} : it->second;
  };
  switch (role) {
    case RecordIdRole: return q(r.ID);
    case TitleRole: return q(appmodel::historyRowTitle(state_.locale, r));
    case KindRole: return ItemKindRole(appmodel::historyRowKind(r));
    case DetailRole:
      return q(appmodel::historyRowDetail(state_.locale, r, {}, QDateTime::currentMSecsSinceEpoch()));
    case PillTextRole:
      if (state_.inTrash)
        return q(appmodel::historyTrashDaysLeft(state_.locale, r, QDateTime::currentMSecsSinceEpoch()));
      return q(appmodel::historyStateBadge(state_.locale, r.State, r.UnknownState).label);
    case PillToneRole:
      if (state_.inTrash) return appmodel::kToneWarning;
      return appmodel::historyStateBadge(state_.locale, r.State, r.UnknownState).tone;
    case ErrorTextRole: return q(r.ErrorMessage);
    case HasFilesRole:
      for (const qt::HistoryItem& i : r.Items)
        if (i.Kind != qt::ItemKind::kText) return true;
      return false;
    case RowPathRole: return q(facts().rowPath);
    case ActiveRole: return qt::Active(r.State);
    case ResumableRole:
      return appmodel::historyRecordResumable(r, QDateTime::currentMSecsSinceEpoch(), state_.inTrash);
    case MultiRole: return r.Items.size() >= 2;
    case ExpandedRole: return IsExpanded(r);
    // The row counts as selected only while none of its items is, so a row and its item are never
    // both marked.
    case SelectedRole: return state_.selectedID == r.ID && state_.selectedItemID.empty();
    case ItemCountRole: return static_cast<int>(r.Items.size());
    case ItemsRole: {
      // A closed row returns an empty list before any item map is built; Restate therefore has to
      // announce ItemsRole along with ExpandedRole.
      if (!IsExpanded(r)) return QVariantList{};
      QVariantList items;
      items.reserve(static_cast<qsizetype>(r.Items.size()));
      for (std::size_t i = 0; i < r.Items.size(); ++i) {
        const qt::HistoryItem& it = r.Items[i];
        items.append(QVariantMap{
            {"index", static_cast<int>(i)},
            {"transferId", q(it.TransferID)},
            {"name", q(it.Name)},
            {"kind", q(it.KindText())},  // as the file names it, also a kind this version lacks
            {"sizeText", q(common::FormatBytes(it.SizeBytes))},
            {"savedPath", q(it.SavedPath)},
            {"selected", state_.selectedID == r.ID && !state_.selectedItemID.empty() &&
                             state_.selectedItemID == it.TransferID},
        });
      }
      return items;
    }
  }
  return {};
}

QHash<int, QByteArray> HistoryListModel::roleNames() const {
  return {
      {RecordIdRole, "recordId"}, {TitleRole, "title"},       {KindRole, "kind"},
      {DetailRole, "detail"},     {PillTextRole, "pillText"}, {PillToneRole, "pillTone"},
      {ErrorTextRole, "errorText"}, {HasFilesRole, "hasFiles"}, {RowPathRole, "rowPath"},
      {ActiveRole, "active"},     {MultiRole, "multi"},       {ExpandedRole, "expanded"},
      {SelectedRole, "selected"}, {ItemCountRole, "itemCount"}, {ItemsRole, "items"},
      {ResumableRole, "resumable"},
  };
}

void HistoryListModel::Reset(std::vector<const qt::HistoryRecord*> records,
                             std::shared_ptr<const HistorySnapshot> snapshot, HistoryRowState state) {
  // Rows that stay are changed in place and only the difference in length is removed or
  // inserted, so the view rebinds the rows it shows instead of building them again (building
  // a row costs far more than rebinding one: a keystroke or a sort must stay within a frame).
  const int before = rowCount();
  const int after = static_cast<int>(records.size());
  // Going from 5 rows to 3 removes rows 3 to 4 here and later reports rows 0 to 2 as changed. The
  // old records are cut while the old snapshot is still held, so a view that reads during
  // endRemoveRows finds valid pointers.
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    records_.resize(static_cast<std::size_t>(after));
    endRemoveRows();
  }
  // Going from 2 rows to 5 announces rows 2 to 4. The new records have to be stored between the
  // begin and end calls, since rowCount() reads their number.
  if (after > before) beginInsertRows({}, before, after - 1);
  records_ = std::move(records);
  // This may free the old snapshot, so the old pointers must be replaced first, and no signal may
  // go out between these assignments.
  snapshot_ = std::move(snapshot);
  state_ = std::move(state);
  if (after > before) endInsertRows();
  const int kept = std::min(before, after);
  // No roles are named, which tells the view that any of them may have changed: a kept row can now
  // show another record.
  if (kept > 0) emit dataChanged(index(0), index(kept - 1));
}

void HistoryListModel::Restate(HistoryRowState state) {
  state_ = std::move(state);
  // Only the roles that follow from selection and expansion are announced. A changed locale or
  // inTrash touches other roles too and has to go through Reset.
  if (!records_.empty())
    emit dataChanged(index(0), index(rowCount() - 1), {ExpandedRole, SelectedRole, ItemsRole});
}

}  // namespace kestrava::desktop
