// The History tab in process (offscreen) against real engines over loopback: records made by
// real transfers from a second engine, moved to the trash with their files and back, emptied,
// restored and deleted for good; search, sort and the Escape order, driven by keys and clicks.
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/desktop_app.hpp"
#include "desktop/history_screen.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::WaitUntil;

// Drives the History tab by key presses and clicks and checks the result in three places: the
// screen's own state, the visible items found by key, and the files in the receive folder. Tests
// first make records through Receive, which sends files from the phone engine to the window's
// engine and returns the new record's id; that id then forms the keys of the row and its buttons.
// OpenHistory follows, since the items belong to that tab. Changes reach the window after the
// engine has acted, so steps wait on a condition before they click or compare.
class HistoryWindowTest : public windowtest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the lines below would go on with a fixture that is only half built.
    if (HasFatalFailure()) return;
    phone_.engine = std::move(StartPeer("phone").engine);
    ASSERT_NE(phone_.engine, nullptr);
    // Trusted with auto-save on: the phone's transfers are saved without asking.
    ASSERT_TRUE(engine_->TrustPeer(phone_->Identity()->CertSHA256Hex(), "Phone", "Android"));
  }

  HistoryScreen& hist() { return *app_->history(); }
  fs::path Downloads() const { return tmp_ / "desk" / "Downloads"; }

  // Sends these files (name and size) from the phone as one transfer; returns its record id.
  std::string Receive(const std::vector<std::pair<std::string, std::size_t>>& files) {
    // The running number gives every transfer its own source folder, so two calls may use the same
    // file name without one overwriting the other's source.
    const fs::path src = tmp_ / "phone-files" / std::to_string(sent_++);
    fs::create_directories(src);
    std::vector<qt::DraftItem> drafts;
    for (const auto& [name, size] : files) {
      // The content is one letter repeated size times, so the file has exactly the size asked for;
      // the size text and the sort by size depend on it.
      testsupport::WriteFile(src / name, std::string(size, 'k'));
      auto d = qt::PrepareDraftItem((src / name).string());
      // EXPECT is used throughout this helper because gtest's ASSERT macros return void and cannot
      // stand in a function that returns a string.
      EXPECT_TRUE(d.has_value());
      if (d) drafts.push_back(*d);
    }
    // Taken before the send, so that the wait below can tell the new record from earlier ones. The
    // tests make all their records before they trash any, so the list grows by exactly one per
    // call.
    const std::size_t before = engine_->HistoryRecords().size();
    qt::SendHandle send = phone_->Send(qt::SendRequest{drafts, OwnTarget(), "Phone"});
    EXPECT_TRUE(send.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(send.Status()->state, qt::SendState::kCompleted) << send.Status()->error;
    // The sender being done does not mean the window has caught up; returning earlier would let a
    // test read a list without the new row.
    EXPECT_TRUE(WaitUntil([&] { return hist().listCount() == static_cast<int>(before + 1); }));
    return engine_->HistoryRecords().front().ID;
  }

  void OpenHistory() {
    key(Qt::Key_3);
    ASSERT_EQ(app_->activeTab(), "history");
  }

  // Gives the order held by the row model, after search, filter and sort. It says nothing of where
  // rows are drawn, which the sort test checks separately by their y positions.
  std::vector<std::string> ShownIDs() {
    std::vector<std::string> ids;
    for (const qt::HistoryRecord* r : hist().rows()->Records()) ids.push_back(r->ID);
    return ids;
  }

  // Sends one key click per byte to the window, so the text must be plain ASCII, and it lands in
  // whatever field has the focus at that moment.
  void Type(const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(win_, *c);
  }

  // A missing item yields a marker with its key instead of a null dereference, so the comparison
  // fails with a message that tells which item was absent.
  QString Text(const std::string& key) {
    QQuickItem* item = find(key);
    return item ? item->property("text").toString() : QString("<missing " + QString::fromStdString(key) + ">");
  }

  PeerEngine phone_;
  int sent_ = 0;
};

TEST_F(HistoryWindowTest, MoveFinishedToTrashWithFilesAndRestoreFromTheToast) {
  const std::string batch = Receive({{"alpha.txt", 10}, {"beta.txt", 20}, {"gamma.txt", 30}});
  const std::string single = Receive({{"single.bin", 4096}});
  OpenHistory();
  // The labels count records, not files: the batch of three and the single file make 2.
  EXPECT_EQ(hist().viewLabels(), QStringList({"Transfer List (2)", "Trash (0)"}));
  EXPECT_EQ(Text("hist-pill-" + single), "COMPLETED");
  EXPECT_TRUE(Text("hist-detail-" + single).startsWith("4.0 KiB · Received from Phone · "))
      << Text("hist-detail-" + single).toStdString();
  ASSERT_TRUE(fs::exists(Downloads() / "gamma.txt"));

  ASSERT_TRUE(shown("btn-trash-finished"));
  click("btn-trash-finished");
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-delchoice-with-file"); }));
  // Tells the bulk action apart from a single row's trash button, which opens the same choice with
  // this flag false.
  EXPECT_TRUE(hist().deleteChoiceBatch());
  EXPECT_EQ(Text("delete-choice-title"), "Delete Record");
  EXPECT_EQ(Text("delete-choice-question"), "Remove the record only, or move the file to Trash?");
  click("btn-delchoice-with-file");

  // Both counts are awaited together, so the file checks below run only once both records have
  // moved: two records, four files.
  ASSERT_TRUE(WaitUntil([&] { return hist().trashCount() == 2 && hist().listCount() == 0; }));
  for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt", "single.bin"})
    EXPECT_FALSE(fs::exists(Downloads() / name)) << name << " went to the trash with its record";
  EXPECT_FALSE(shown("btn-delchoice-with-file"));
  EXPECT_EQ(app_->toastText(), "Moved to Trash");
  EXPECT_EQ(app_->toastActionLabel(), "Restore");
  EXPECT_TRUE(WaitUntil([&] { return shown("hist-empty"); }));
  EXPECT_EQ(hist().emptyTitle(), "No Transfers Yet");

  ASSERT_TRUE(WaitUntil([&] { return shown("toast-action"); }));
  click("toast-action");
  // One press of the toast's action must bring back everything the bulk move took, not just the
  // last record.
  ASSERT_TRUE(WaitUntil([&] { return hist().listCount() == 2 && hist().trashCount() == 0; }));
  for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt", "single.bin"})
    EXPECT_TRUE(fs::exists(Downloads() / name)) << name << " is back";
  EXPECT_TRUE(WaitUntil([&] { return shown("hist-row-" + batch); }));
}

TEST_F(HistoryWindowTest, OneRecordToTheTrashThenEmptyTrashKeepsWhatOthersNeed) {
  const std::string keep = Receive({{"keep.txt", 5}});
  const std::string drop = Receive({{"drop.txt", 7}});
  OpenHistory();
  ASSERT_TRUE(WaitUntil([&] { return shown("trash-" + drop); }));
  click("trash-" + drop);
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-delchoice-with-file"); }));
  EXPECT_FALSE(hist().deleteChoiceBatch());
  EXPECT_EQ(hist().deleteChoiceTargetName(), "drop.txt");
  click("btn-delchoice-with-file");
  ASSERT_TRUE(WaitUntil([&] { return hist().trashCount() == 1; }));
  EXPECT_FALSE(fs::exists(Downloads() / "drop.txt"));
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Moved to Trash"; }))
      << "the single record's toast follows the engine's answer";

  // View 0 is the transfer list and view 1 the trash, in the order of the view labels.
  click("seg-hist-view-1");
  ASSERT_EQ(hist().viewIdx(), 1);
  ASSERT_TRUE(WaitUntil([&] { return shown("hist-row-" + drop); }));
  EXPECT_EQ(Text("hist-pill-" + drop), "30d left");
  EXPECT_FALSE(shown("seg-hist-dir")) << "the trash has no direction filter";
  ASSERT_TRUE(shown("btn-empty-trash"));
  click("btn-empty-trash");
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-confirm-empty-trash"); }));
  EXPECT_EQ(Text("empty-trash-body"), "Permanently delete 1 item(s)? This cannot be undone.");
  click("btn-confirm-empty-trash");
  ASSERT_TRUE(WaitUntil([&] { return hist().trashCount() == 0; }));
  EXPECT_EQ(app_->toastText(), "Trash emptied");
  EXPECT_TRUE(fs::exists(Downloads() / "keep.txt")) << "a listed record's file stays";
  EXPECT_EQ(hist().listCount(), 1);
  EXPECT_TRUE(WaitUntil([&] { return shown("hist-empty"); }));
  // The trash view is still open, so its own empty text shows although the transfer list holds one
  // record.
  EXPECT_EQ(hist().emptyTitle(), "Trash is Empty");
  (void)keep;
}

TEST_F(HistoryWindowTest, RestoreAndDeletePermanentlyInTheTrash) {
  const std::string a = Receive({{"a.txt", 3}});
  const std::string b = Receive({{"b.txt", 4}});
  OpenHistory();
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-trash-finished"); }));
  click("btn-trash-finished");
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-delchoice-with-file"); }));
  click("btn-delchoice-with-file");
  ASSERT_TRUE(WaitUntil([&] { return hist().trashCount() == 2; }));

  click("seg-hist-view-1");
  // The two rows offer different actions to try: the first record is restored and the second
  // deleted, so each result can be told from the other.
  ASSERT_TRUE(WaitUntil([&] { return shown("restore-" + a) && shown("delperm-" + b); }));
  click("restore-" + a);
  ASSERT_TRUE(WaitUntil([&] { return hist().trashCount() == 1 && hist().listCount() == 1; }));
  EXPECT_EQ(app_->toastText(), "Record restored");
  EXPECT_TRUE(fs::exists(Downloads() / "a.txt"));

  app_->pushToast("marker");  // a toast from the delete would replace it
  ASSERT_TRUE(WaitUntil([&] { return app_->toastText() == "marker"; }));
  ASSERT_TRUE(WaitUntil([&] { return shown("delperm-" + b); }));
  click("delperm-" + b);
  ASSERT_TRUE(WaitUntil([&] { return hist().trashCount() == 0; }));
  EXPECT_EQ(hist().listCount(), 1);
  EXPECT_FALSE(fs::exists(Downloads() / "b.txt"));
  // The absence of a toast cannot be awaited as a condition, so a late one is given 200 ms to
  // appear and replace the marker.
  QTest::qWait(200);
  EXPECT_EQ(app_->toastText(), "marker") << "delete permanently asks nothing and says nothing";
  EXPECT_FALSE(shown("btn-delchoice-with-file"));
}

TEST_F(HistoryWindowTest, SearchExpandsTheBatchAndEscapeClearsSearchThenSelection) {
  const std::string batch = Receive({{"one.txt", 1}, {"two.txt", 2}, {"needle-three.txt", 3}, {"four.txt", 4}, {"five.txt", 5}});
  const std::string other = Receive({{"other.txt", 9}});
  OpenHistory();
  ASSERT_TRUE(WaitUntil([&] { return shown("hist-row-" + batch); }));
  EXPECT_EQ(Text("toggle-batch-" + batch), "Show 5 files");
  EXPECT_FALSE(shown("sublist-" + batch));

  // Selects the row that will not match the search, so the Escape steps below can show that the
  // selection outlives the search.
  click("hist-row-" + other);
  EXPECT_EQ(app_->histSelectedID().toStdString(), other);

  key(Qt::Key_F);
  ASSERT_TRUE(WaitUntil([&] { return shown("input-hist-search"); }));
  EXPECT_FALSE(shown("btn-open-hist-search"));
  // Typed in capitals while the file name is in small letters, so the match must ignore case.
  Type("NEEDLE");
  ASSERT_TRUE(WaitUntil([&] { return ShownIDs() == std::vector<std::string>{batch}; }));
  EXPECT_TRUE(WaitUntil([&] { return shown("sublist-" + batch); })) << "the matching item's batch opens";
  // Item positions count from zero, so 2 is needle-three.txt, the third file of the batch.
  EXPECT_TRUE(find("sub-reveal-" + batch + "-2") != nullptr);
  EXPECT_EQ(hist().viewLabels(), QStringList({"Transfer List (2)", "Trash (0)"})) << "counts ignore the search";

  // Adds to the text already in the field, making NEEDLEzzz, which matches no record.
  Type("zzz");
  ASSERT_TRUE(WaitUntil([&] { return ShownIDs().empty() && shown("hist-empty"); }));
  EXPECT_EQ(hist().emptyTitle(), "No Matching Records");

  key(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_FALSE(app_->histSearchOpen());
  EXPECT_TRUE(app_->histSearchQuery().isEmpty());
  EXPECT_EQ(app_->histSelectedID().toStdString(), other) << "the first Escape leaves the selection";
  ASSERT_TRUE(WaitUntil([&] { return ShownIDs().size() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return !shown("sublist-" + batch); })) << "closing the search collapses it again";
  key(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_TRUE(app_->histSelectedID().isEmpty());

  // The user's own expansion survives a search that ends.
  click("toggle-batch-" + batch);
  ASSERT_TRUE(WaitUntil([&] { return shown("sublist-" + batch); }));
  EXPECT_EQ(Text("toggle-batch-" + batch), "Collapse");
  EXPECT_TRUE(app_->histSelectedID().isEmpty()) << "the toggle never selects the row";
  // An item's key joins the batch id, its position from zero and its transfer id. The engine lists
  // the newest record first, so back() is the batch, which was received before the other file.
  const std::string item = "sub-" + batch + "-0-" + engine_->HistoryRecords().back().Items[0].TransferID;
  QQuickItem* first = find(item);
  ASSERT_NE(first, nullptr) << item;
  click(first);
  // Selecting an item stores its batch's id as the selection, so the id alone cannot tell an item
  // from its row; the row's selected property can.
  EXPECT_EQ(app_->histSelectedID().toStdString(), batch);
  EXPECT_FALSE(find("hist-row-" + batch)->property("selected").toBool()) << "an item selection is not the row's";
}

TEST_F(HistoryWindowTest, SortSelectorOrdersTheRowsAndFilterKeepsADirection) {
  // Names, sizes and arrival order are chosen so that each sort gives a different sequence: by
  // size 5000, 300, 10; by name a, b, c; by age small, big, mid. A sort that did nothing would
  // fail.
  const std::string small = Receive({{"b-small.txt", 10}});
  const std::string big = Receive({{"c-big.txt", 5000}});
  const std::string mid = Receive({{"a-mid.txt", 300}});
  OpenHistory();
  ASSERT_TRUE(WaitUntil([&] { return ShownIDs().size() == 3; }));
  EXPECT_EQ(ShownIDs(), (std::vector<std::string>{mid, big, small})) << "newest first";

  QQuickItem* sort = find("sel-hist-sort");
  ASSERT_NE(sort, nullptr);
  struct Step {
    int index;
    std::vector<std::string> want;
    const char* label;
  };
  // Index 0, newest first, is the starting order checked above, so the steps cover the other three
  // and finish on oldest first.
  for (const Step& s : {Step{2, {big, mid, small}, "Size: Largest"}, Step{3, {mid, small, big}, "Name: A–Z"},
                        Step{1, {small, big, mid}, "Time: Oldest"}}) {
    // Raises the drop-down's signal for a user's choice without opening its popup. The call runs
    // its handlers at once on this thread, so the new order can be compared without a wait.
    QMetaObject::invokeMethod(sort, "activated", Q_ARG(int, s.index));
    EXPECT_EQ(ShownIDs(), s.want) << s.label;
    EXPECT_EQ(hist().sortLabel(), QString::fromUtf8(s.label));
    ASSERT_TRUE(WaitUntil([&] { return shown("hist-row-" + s.want.front()); }));
    // Compares drawn positions as well, since the model could be in the right order while the rows
    // on screen are not.
    EXPECT_LT(find("hist-row-" + s.want[0])->y(), find("hist-row-" + s.want[1])->y()) << s.label;
  }

  // The direction filter's key ends in its index: 2 keeps sent records and 1 received ones. All
  // three came from the phone, so the first shows none and the second all.
  click("seg-hist-dir-2");
  EXPECT_EQ(hist().filterIdx(), 2);
  EXPECT_TRUE(ShownIDs().empty()) << "nothing was sent";
  click("seg-hist-dir-1");
  EXPECT_EQ(ShownIDs().size(), 3u);
}

}  // namespace
}  // namespace kestrava::desktop
