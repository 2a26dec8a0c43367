// The History tab's state and actions: the view, filter, sort and search over the store's
// records, the rows' actions, and the empty-trash and delete-choice confirmations. The records
// are read off the main thread and read again whenever the engine reports a change.
#pragma once

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <set>
#include <memory>
#include <string>

#include "desktop/history_list_model.hpp"
#include "desktop/history_snapshot.hpp"
#include "quicktransfer/engine_events.hpp"

namespace kestrava::desktop {

class ScreenContext;
class SharedHistoryKeys;

class HistoryScreen : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(HistoryController)
  QML_UNCREATABLE("made by the app record")
  Q_PROPERTY(HistoryListModel* rows READ rows CONSTANT)
  Q_PROPERTY(int viewIdx READ viewIdx NOTIFY changed)
  Q_PROPERTY(int filterIdx READ filterIdx NOTIFY changed)
  Q_PROPERTY(int sortIdx READ sortIdx NOTIFY changed)
  Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY changed)
  // Their own signal: a new list for a drop-down or a segmented control builds its entries anew,
  // which a keystroke or a sort change must not pay for.
  Q_PROPERTY(QStringList sortLabels READ sortLabels NOTIFY labelsChanged)
  Q_PROPERTY(QStringList viewLabels READ viewLabels NOTIFY labelsChanged)
  Q_PROPERTY(int listCount READ listCount NOTIFY changed)
  Q_PROPERTY(int trashCount READ trashCount NOTIFY changed)
  Q_PROPERTY(bool hasFinished READ hasFinished NOTIFY changed)
  Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
  Q_PROPERTY(QString emptySubtitle READ emptySubtitle NOTIFY changed)
  Q_PROPERTY(int loads READ loads NOTIFY changed)
  Q_PROPERTY(bool confirmEmptyTrashOpen READ confirmEmptyTrashOpen NOTIFY modalsChanged)
  Q_PROPERTY(QString emptyTrashBody READ emptyTrashBody NOTIFY modalsChanged)
  Q_PROPERTY(bool deleteChoiceOpen READ deleteChoiceOpen NOTIFY modalsChanged)
  Q_PROPERTY(bool deleteChoiceBatch READ deleteChoiceBatch NOTIFY modalsChanged)
  Q_PROPERTY(QString deleteChoiceTargetID READ deleteChoiceTargetID NOTIFY modalsChanged)
  Q_PROPERTY(QString deleteChoiceTargetName READ deleteChoiceTargetName NOTIFY modalsChanged)
  Q_PROPERTY(QStringList deleteChoiceTexts READ deleteChoiceTexts NOTIFY modalsChanged)

 public:
  HistoryScreen(ScreenContext& ctx, SharedHistoryKeys& keys, QObject* parent = nullptr);
  ~HistoryScreen() override;

  HistoryListModel* rows() { return &rows_; }
  int viewIdx() const { return view_; }
  int filterIdx() const { return filter_; }
  int sortIdx() const { return sort_; }
  QString sortLabel() const;
  QStringList sortLabels() const;
  QStringList viewLabels() const;
  int listCount() const { return listCount_; }
  int trashCount() const { return trashCount_; }
  bool hasFinished() const { return hasFinished_; }
  QString emptyTitle() const;
  QString emptySubtitle() const;
  int loads() const { return loads_; }
  bool confirmEmptyTrashOpen() const { return confirmEmptyTrashOpen_; }
  QString emptyTrashBody() const;
  bool deleteChoiceOpen() const { return deleteChoiceOpen_; }
  bool deleteChoiceBatch() const { return deleteChoiceBatch_; }
  QString deleteChoiceTargetID() const { return QString::fromStdString(deleteChoiceTargetID_); }
  QString deleteChoiceTargetName() const { return QString::fromStdString(deleteChoiceTargetName_); }
  // Title, question, record-only and with-file labels in the interface language.
  QStringList deleteChoiceTexts() const;

  // Header.
  Q_INVOKABLE void setView(int index);
  Q_INVOKABLE void setFilter(int index);
  Q_INVOKABLE void setSort(int index);
  Q_INVOKABLE void openSearch();
  Q_INVOKABLE void closeSearch();
  Q_INVOKABLE void setQuery(const QString& query);
  Q_INVOKABLE void trashFinished();
  Q_INVOKABLE void askEmptyTrash();
  // Rows and items.
  Q_INVOKABLE void select(const QString& id);
  Q_INVOKABLE void selectItem(const QString& id, const QString& transferID);
  Q_INVOKABLE void toggleExpanded(const QString& id);
  Q_INVOKABLE void reveal(const QString& id);
  Q_INVOKABLE void openRow(const QString& id);
  Q_INVOKABLE void revealItem(const QString& id, const QString& transferID, const QString& path);
  Q_INVOKABLE void openItem(const QString& id, const QString& transferID, const QString& path);
  Q_INVOKABLE void restore(const QString& id);
  Q_INVOKABLE void deletePermanently(const QString& id);
  Q_INVOKABLE void requestDelete(const QString& id);
  // The confirmations.
  Q_INVOKABLE void confirmEmptyTrash();
  Q_INVOKABLE void closeEmptyTrash();
  Q_INVOKABLE void deleteRecordOnly();
  Q_INVOKABLE void deleteWithFile();
  Q_INVOKABLE void closeDeleteChoice();

  // Reads the store again (off the main thread); the list follows when the answer arrives.
  void Reload();
  // The undo of a "Moved to Trash" toast, by the toast's action id; false for other toasts.
  bool HandleToastAction(const std::string& actionID);

 signals:
  void changed();
  void labelsChanged();
  void modalsChanged();

 private:
  void onEvents(const std::vector<quicktransfer::EngineEvent>& events);
  void applySnapshot(std::shared_ptr<HistorySnapshot> snapshot);
  void rebuild();
  void restate();
  void clearSelection();
  void clearSelectionIf(const std::string& id);
  const quicktransfer::HistoryRecord* findRecord(const std::string& id) const;
  HistoryDiskFacts factsOf(const std::string& id) const;
  HistoryRowState rowState() const;
  std::string locale() const;

  ScreenContext& ctx_;
  SharedHistoryKeys& keys_;
  HistoryListModel rows_;
  QThreadPool reader_;
  bool reading_ = false;
  bool readAgain_ = false;
  std::shared_ptr<HistorySnapshot> snapshot_;
  int loads_ = 0;

  int view_ = 0;
  int filter_ = 0;
  int sort_ = 0;
  std::map<std::string, bool> expanded_;
  std::set<std::string> autoExpanded_;  // by the search, as the last list computed them
  int listCount_ = 0;
  int trashCount_ = 0;
  bool hasFinished_ = false;

  bool confirmEmptyTrashOpen_ = false;
  bool deleteChoiceOpen_ = false;
  bool deleteChoiceBatch_ = false;
  std::string deleteChoiceTargetID_;
  std::string deleteChoiceTargetName_;
};

}  // namespace kestrava::desktop
