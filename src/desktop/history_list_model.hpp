// The rows of the history list for a virtualised view: the records the screen shows, with each
// row's texts made only when the view asks for a visible row.
#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <map>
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
  };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A new list: the rows in sight update in place.
  void Reset(std::vector<quicktransfer::HistoryRecord> records, const std::map<std::string, HistoryDiskFacts>* facts,
             HistoryRowState state);
  // Selection or expansion changed: the shown rows update in place.
  void Restate(HistoryRowState state);

  const std::vector<quicktransfer::HistoryRecord>& Records() const { return records_; }
  bool IsExpanded(const quicktransfer::HistoryRecord& r) const;

 private:
  std::vector<quicktransfer::HistoryRecord> records_;
  const std::map<std::string, HistoryDiskFacts>* facts_ = nullptr;
  HistoryRowState state_;
};

}  // namespace kestrava::desktop
