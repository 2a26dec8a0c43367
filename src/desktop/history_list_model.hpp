// The rows of the history list for a virtualised view: the records the screen shows, with each
// row's texts made only when the view asks for a visible row.
#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desktop/history_snapshot.hpp"

namespace kestrava::desktop {

// What a row's look depends on besides its record.
struct HistoryRowState {
  std::string locale;
  bool inTrash = false;
  std::set<std::string> autoExpanded;
  std::map<std::string, bool> expanded;  // the user's toggles
  std::string selectedID;
  std::string selectedItemID;
};

class HistoryListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the history screen")
 public:
  enum Role {
    RecordIdRole = Qt::UserRole + 1,
    TitleRole,
    KindRole,
    DetailRole,
    PillTextRole,
    PillToneRole,
    ErrorTextRole,
    HasFilesRole,
    RowPathRole,
    ActiveRole,
    MultiRole,
    ExpandedRole,
    SelectedRole,
    ItemCountRole,
    ItemsRole,
    ResumableRole,
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A new list: the rows in sight update in place. `records` point into `snapshot`, which the
  // model keeps.
  void Reset(std::vector<const quicktransfer::HistoryRecord*> records, std::shared_ptr<const HistorySnapshot> snapshot,
             HistoryRowState state);
  // Selection or expansion changed: the shown rows update in place.
  void Restate(HistoryRowState state);

  const std::vector<const quicktransfer::HistoryRecord*>& Records() const { return records_; }
  bool IsExpanded(const quicktransfer::HistoryRecord& r) const;

 private:
  std::vector<const quicktransfer::HistoryRecord*> records_;
  std::shared_ptr<const HistorySnapshot> snapshot_;
  HistoryRowState state_;
};

}  // namespace kestrava::desktop
