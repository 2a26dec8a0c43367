// The History tab's state and actions.
#include "desktop/history_screen.hpp"

#include "common/strings.hpp"

#include "appmodel/history_texts.hpp"
#include "appmodel/history_view.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/screen_context.hpp"
#include "desktop/shared_history_keys.hpp"

namespace kestrava::desktop {

namespace qt = quicktransfer;

namespace {

// Drives the history list: it reads the store in the background, builds the rows from the result
// and carries out the user's actions on them. Reload reads a snapshot on the pool thread,
// applySnapshot takes it over on this object's thread, and rebuild filters and sorts it into
// rows_. Selection and search live in the shared keys, whose changed signal triggers rebuild, so
// their setters only write there. Row actions go to the engine, and the list follows when a
// reported change starts another read.
constexpr const char* kSortKeys[] = {"historySortNewest", "historySortOldest", "historySortLargest",
                                     "historySortName"};
constexpr std::string_view kRestoreAllAction = "history-restore-all";
// The record's ID follows the colon. The restore-all action has a dash in that place, so it never
// matches this prefix.
constexpr std::string_view kRestoreOneAction = "history-restore:";

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

HistoryScreen::HistoryScreen(ScreenContext& ctx, SharedHistoryKeys& keys, QObject* parent)
    : QObject(parent), ctx_(ctx), keys_(keys) {
  // One reader at a time: a change that arrives while it reads asks for one more read.
  reader_.setMaxThreadCount(1);
  ctx_.onEngineEvents([this](const std::vector<qt::EngineEvent>& events) { onEvents(events); });
  connect(&keys_, &SharedHistoryKeys::changed, this, [this] { rebuild(); });
  // Row texts take the locale from rowState, so the rows are rebuilt; labels and dialog texts have
  // signals of their own and must be announced separately.
  connect(&ctx_, &ScreenContext::languageChanged, this, [this] {
    rebuild();
    emit labelsChanged();
    emit modalsChanged();
  });
  Reload();
}

// A running read still uses the engine and this object, so it has to end before the members go. Qt
// drops a queued applySnapshot call once its receiver is destroyed.
HistoryScreen::~HistoryScreen() { reader_.waitForDone(); }

std::string HistoryScreen::locale() const { return ctx_.language().toStdString(); }

void HistoryScreen::Reload() {
  // The running read may already have passed the place that changed, so its result can't be relied
  // on for this request. Three calls during one read still lead to just one more read.
  if (reading_) {
    readAgain_ = true;
    return;
  }
  reading_ = true;
  EngineLink* engine = &ctx_.engine();
  reader_.start([this, engine] {
    auto snapshot = std::make_shared<HistorySnapshot>(ReadHistorySnapshot(*engine));
    // Queued, so the snapshot is applied on this object's thread; the worker changes no member
    // itself, and the flags need no lock.
    QMetaObject::invokeMethod(this, [this, snapshot] { applySnapshot(snapshot); }, Qt::QueuedConnection);
  });
}

void HistoryScreen::onEvents(const std::vector<qt::EngineEvent>& events) {
  bool reload = false;
  for (const qt::EngineEvent& e : events) {
    if (const auto* h = std::get_if<qt::HistoryChanged>(&e)) {
      reload = true;
      // Only a deletion that did move something to the trash, without an error, offers an undo.
      // The list is read again in either case.
      if (h->operation == "DeleteOrTrash" && h->trashed && h->error.empty())
        ctx_.pushToast(ctx_.t("toastMovedToTrash").toStdString(), ctx_.t("historyBtnRestore").toStdString(),
                       std::string(kRestoreOneAction) + h->id);
    } else if (std::holds_alternative<qt::TransferEnded>(e) || std::holds_alternative<qt::OfferArrived>(e) ||
               std::holds_alternative<qt::SendStateChanged>(e) || std::holds_alternative<qt::OfferWithdrawn>(e) ||
               std::holds_alternative<qt::EventsLost>(e) || std::holds_alternative<qt::SettingsChanged>(e)) {
      // New and finished transfers write records; a new receive folder changes which files resolve.
      reload = true;
    }
  }
  // One read covers the whole batch, however many of its events asked for it.
  if (reload) Reload();
}

void HistoryScreen::applySnapshot(std::shared_ptr<HistorySnapshot> snapshot) {
  // Cleared before the Reload below, which would otherwise only set readAgain_ again and never
  // start a read.
  reading_ = false;
  // The rows still point into the old snapshot here; the model's own shared pointer keeps it alive
  // until rebuild resets them.
  snapshot_ = std::move(snapshot);
  ++loads_;
  rebuild();
  if (readAgain_) {
    readAgain_ = false;
    Reload();
  }
}

HistoryRowState HistoryScreen::rowState() const {
  const HistoryKeys& keys = keys_.get();
  HistoryRowState s;
  s.locale = locale();
  s.inTrash = view_ == 1;
  s.expanded = expanded_;
  s.selectedID = keys.selectedID;
  s.selectedItemID = keys.selectedItemID;
  // The search's expansions stay as the last list computed them.
  s.autoExpanded = autoExpanded_;
  return s;
}

void HistoryScreen::rebuild() {
  // Before the first snapshot there is nothing to list. View, filter and sort are kept in their
  // fields and take effect when it arrives.
  if (!snapshot_) return;
  appmodel::HistoryQuery query{view_, filter_, sort_, keys_.get().searchQuery};
  appmodel::HistoryList list = appmodel::buildHistoryList(snapshot_->listed, snapshot_->trashed, query);
  // Compared before the fields are overwritten. The view labels contain these counts, as in "%1
  // (%2)", and are announced again only when a count differs.
  const bool countsChanged = list.listCount != listCount_ || list.trashCount != trashCount_;
  listCount_ = list.listCount;
  trashCount_ = list.trashCount;
  hasFinished_ = list.hasFinished;
  // Must be stored before the next statement, because rowState() copies it into the state given to
  // the rows.
  autoExpanded_ = std::move(list.autoExpanded);
  rows_.Reset(std::move(list.records), snapshot_, rowState());
  emit changed();
  if (countsChanged) emit labelsChanged();
}

// For changes that leave the list's content and order alone: it skips the query and keeps the same
// rows.
void HistoryScreen::restate() {
  if (!snapshot_) return;
  rows_.Restate(rowState());
}

// sort_ holds the numeric value of the sort enum and is used directly as an index, so kSortKeys
// must keep the enum's order.
QString HistoryScreen::sortLabel() const { return ctx_.t(kSortKeys[sort_]); }

QStringList HistoryScreen::sortLabels() const {
  QStringList labels;
  for (const char* key : kSortKeys) labels.append(ctx_.t(key));
  return labels;
}

QStringList HistoryScreen::viewLabels() const {
  return {QStringLiteral("%1 (%2)").arg(ctx_.t("historyTabList")).arg(listCount_),
          QStringLiteral("%1 (%2)").arg(ctx_.t("historyTabTrash")).arg(trashCount_)};
}

QString HistoryScreen::emptyTitle() const {
  // A query of blanks alone does not count as a search, so the view's own empty text is shown.
  if (!common::TrimSpace(keys_.get().searchQuery).empty()) return ctx_.t("emptySearchTitle");
  return ctx_.t(view_ == 1 ? "emptyTrashTitle" : "emptyHistoryTitle");
}

QString HistoryScreen::emptySubtitle() const {
  if (!common::TrimSpace(keys_.get().searchQuery).empty()) return ctx_.t("emptySearchSubtitle");
  return ctx_.t(view_ == 1 ? "emptyTrashSubtitle" : "emptyHistorySubtitle");
}

QString HistoryScreen::emptyTrashBody() const { return q(appmodel::emptyTrashBody(locale(), trashCount_)); }

QStringList HistoryScreen::deleteChoiceTexts() const {
  const appmodel::DeleteChoiceTexts t = appmodel::deleteChoiceTexts(locale());
  auto s = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); };
  return {s(t.title), s(t.question), s(t.recordOnly), s(t.withFile)};
}

void HistoryScreen::setView(int index) {
  if (index == view_ || index < 0 || index > 1) return;
  view_ = index;
  // The selected record belongs to the view being left. view_ is set first so that a rebuild set
  // off by the keys already uses the new view; the call below is still needed, as clearSelection
  // does nothing when nothing was selected.
  clearSelection();
  rebuild();
}

void HistoryScreen::setFilter(int index) {
  if (index == filter_ || index < 0 || index > 2) return;
  filter_ = index;
  rebuild();
}

void HistoryScreen::setSort(int index) {
  const int sort = static_cast<int>(appmodel::historySortFromIndex(index));
  if (sort == sort_) return;
  sort_ = sort;
  rebuild();
}

void HistoryScreen::openSearch() {
  HistoryKeys keys = keys_.get();
  keys.searchOpen = true;
  keys_.set(keys);
}

void HistoryScreen::closeSearch() {
  HistoryKeys keys = keys_.get();
  keys.searchOpen = false;
  // Closing also drops the query; otherwise the list would stay filtered with no search field to
  // show why.
  keys.searchQuery.clear();
  keys_.set(keys);
}

void HistoryScreen::setQuery(const QString& query) {
  HistoryKeys keys = keys_.get();
  keys.searchQuery = query.toStdString();
  keys_.set(keys);
}

void HistoryScreen::clearSelection() {
  HistoryKeys keys = keys_.get();
  // With nothing selected the shared keys are not written, which saves a needless round through
  // them.
  if (keys.selectedID.empty() && keys.selectedItemID.empty()) return;
  keys.selectedID.clear();
  keys.selectedItemID.clear();
  keys_.set(keys);
}

// For actions on a single record: a selection on another record stays.
void HistoryScreen::clearSelectionIf(const std::string& id) {
  if (keys_.get().selectedID == id) clearSelection();
}

void HistoryScreen::select(const QString& id) {
  HistoryKeys keys = keys_.get();
  keys.selectedID = id.toStdString();
  // A row and an item are selected through the same two keys, so choosing the row has to clear the
  // item, or the item would stay marked instead.
  keys.selectedItemID.clear();
  keys_.set(keys);
}

void HistoryScreen::selectItem(const QString& id, const QString& transferID) {
  HistoryKeys keys = keys_.get();
  keys.selectedID = id.toStdString();
  keys.selectedItemID = transferID.toStdString();
  keys_.set(keys);
}

void HistoryScreen::toggleExpanded(const QString& id) {
  const qt::HistoryRecord* r = findRecord(id.toStdString());
  if (!r) return;
  // The new value is the opposite of what the row shows, not of a stored entry: a closed row that
  // was never toggled gets true.
  expanded_[r->ID] = !rows_.IsExpanded(*r);
  restate();
}

// Looks in the list first, then in the trash. The pointer leads into snapshot_, so use it at once
// and don't keep it past the next applySnapshot.
const qt::HistoryRecord* HistoryScreen::findRecord(const std::string& id) const {
  if (!snapshot_) return nullptr;
  for (const auto* list : {&snapshot_->listed.records, &snapshot_->trashed.records})
    for (const qt::HistoryRecord& r : *list)
      if (r.ID == id) return &r;
  return nullptr;
}

HistoryDiskFacts HistoryScreen::factsOf(const std::string& id) const {
  if (!snapshot_) return {};
  auto it = snapshot_->facts.find(id);
  return it == snapshot_->facts.end() ? HistoryDiskFacts{} : it->second;
}

void HistoryScreen::reveal(const QString& id) {
  select(id);
  ctx_.showInFolder(q(factsOf(id.toStdString()).rowPath));
}

void HistoryScreen::openRow(const QString& id) { ctx_.openFolder(q(factsOf(id.toStdString()).rowPath)); }

void HistoryScreen::revealItem(const QString& id, const QString& transferID, const QString& path) {
  selectItem(id, transferID);
  ctx_.showInFolder(path);
}

void HistoryScreen::openItem(const QString& id, const QString& transferID, const QString& path) {
  selectItem(id, transferID);
  ctx_.openFolder(path);
}

void HistoryScreen::restore(const QString& id) {
  ctx_.engine().Restore(id.toStdString());
  clearSelectionIf(id.toStdString());
  ctx_.pushToast(ctx_.t("toastRestoredFromTrash").toStdString());
}

void HistoryScreen::deletePermanently(const QString& id) {
  ctx_.engine().Delete(id.toStdString());
  clearSelectionIf(id.toStdString());
}

void HistoryScreen::requestDelete(const QString& id) {
  const qt::HistoryRecord* r = findRecord(id.toStdString());
  if (!r) return;
  // Without live files there is nothing to put in the trash, so the record goes at once and no
  // question is asked.
  if (!factsOf(r->ID).liveFiles) {
    ctx_.engine().DeleteRecordOnly(r->ID);
    clearSelectionIf(r->ID);
    return;
  }
  deleteChoiceBatch_ = false;
  deleteChoiceTargetID_ = r->ID;
  // The dialog names the first item, or the peer when there are no items or the first has no name.
  deleteChoiceTargetName_ = !r->Items.empty() && !r->Items.front().Name.empty() ? r->Items.front().Name : r->PeerName;
  deleteChoiceOpen_ = true;
  emit modalsChanged();
}

void HistoryScreen::trashFinished() {
  if (!snapshot_) return;
  for (const qt::HistoryRecord& r : snapshot_->listed.records) {
    // The first listed record with live files is enough to ask one question for the whole batch.
    // Only when none has any are the finished records cleared straight away.
    if (!factsOf(r.ID).liveFiles) continue;
    deleteChoiceBatch_ = true;
    // A batch has no single target; deleteRecordOnly and deleteWithFile decide by the batch flag
    // before they look at the ID.
    deleteChoiceTargetID_.clear();
    deleteChoiceTargetName_.clear();
    deleteChoiceOpen_ = true;
    emit modalsChanged();
    return;
  }
  ctx_.engine().ClearFinishedRecordsOnly();
  clearSelection();
}

void HistoryScreen::askEmptyTrash() {
  confirmEmptyTrashOpen_ = true;
  emit modalsChanged();
}

void HistoryScreen::confirmEmptyTrash() {
  ctx_.engine().EmptyTrash();  // a failure is not reported: the toast shows all the same
  clearSelection();
  closeEmptyTrash();
  ctx_.pushToast(ctx_.t("toastTrashEmptied").toStdString());
}

void HistoryScreen::closeEmptyTrash() {
  // Closing twice emits nothing the second time.
  if (!confirmEmptyTrashOpen_) return;
  confirmEmptyTrashOpen_ = false;
  emit modalsChanged();
}

void HistoryScreen::deleteRecordOnly() {
  // The ID check in the second branch keeps a call made before any choice was opened from reaching
  // the engine with an empty ID.
  if (deleteChoiceBatch_)
    ctx_.engine().ClearFinishedRecordsOnly();
  else if (!deleteChoiceTargetID_.empty())
    ctx_.engine().DeleteRecordOnly(deleteChoiceTargetID_);
  clearSelection();
  closeDeleteChoice();
}

void HistoryScreen::deleteWithFile() {
  if (deleteChoiceBatch_) {
    ctx_.engine().MoveAllFinishedToTrash();
    // The batch shows its toast here because onEvents makes one only for the DeleteOrTrash
    // operation.
    ctx_.pushToast(ctx_.t("toastMovedToTrash").toStdString(), ctx_.t("historyBtnRestore").toStdString(),
                   std::string(kRestoreAllAction));
  } else if (!deleteChoiceTargetID_.empty()) {
    // Its toast follows when the engine reports that something went to the trash.
    ctx_.engine().DeleteOrTrash(deleteChoiceTargetID_);
  }
  clearSelection();
  closeDeleteChoice();
}

void HistoryScreen::closeDeleteChoice() {
  if (!deleteChoiceOpen_) return;
  // The target fields keep their values; requestDelete and trashFinished set all of them before
  // the dialog opens again.
  deleteChoiceOpen_ = false;
  emit modalsChanged();
}

bool HistoryScreen::HandleToastAction(const std::string& actionID) {
  if (actionID == kRestoreAllAction) {
    ctx_.engine().RestoreAll();
    return true;
  }
  if (actionID.starts_with(kRestoreOneAction)) {
    // What follows the prefix is the record's ID: "history-restore:a1" restores "a1".
    ctx_.engine().Restore(actionID.substr(kRestoreOneAction.size()));
    return true;
  }
  return false;
}

}  // namespace kestrava::desktop
