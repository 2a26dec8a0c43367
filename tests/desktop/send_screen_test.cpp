// The Send screen in process against real engines over loopback, driven by its element keys:
// queueing from drops, the limits' toasts, sends that succeed, are declined or cancelled, a PIN
// nobody answers, and the screen's modals.
#include <QAccessible>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <fstream>

#include "appmodel/app_model.hpp"
#include "appmodel/send_controller.hpp"
#include "desktop/send_screen.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "support/platform.hpp"
#include "support/engine/seeded_history.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::WaitUntil;

// Cases act partly through clicks and partly by calling `send_` directly, and check two layers:
// the controller's snapshot, which is read at once after a wait, and the text of screen elements,
// which may follow a moment later and is therefore usually polled with `WaitUntil`.
class SendScreenTest : public windowtest::WindowFixture {
 protected:
  // The base must run first: it provides `app_`, from which `send_` is taken. `send_` only borrows
  // the screen state, so it must not be used once `app_` is gone.
  void SetUp() override {
    WindowFixture::SetUp();
    app_->selectTab("send");
    send_ = app_->send();
  }

  // Writes `size` bytes of 'k' under `tmp_/out` and returns the full path. The stream is a
  // temporary, closed at the end of its statement, so the bytes are written out before a caller
  // queues the path. Calling it again with the same name overwrites the first file.
  std::string file(const std::string& name, std::size_t size) {
    const fs::path p = tmp_ / "out" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(size, 'k');
    return p.string();
  }

  // The device list as discovery would report it, pointing at a peer engine on loopback.
  void showPeers(std::vector<qt::NearbyPeer> peers) {
    // The event goes straight into the model instead of coming from discovery, so `refresh()` has
    // to follow for the screen to pick up the new list.
    app_->model().Apply(qt::EngineEvent(qt::NearbyDevicesChanged{std::move(peers)}));
    app_->refresh();
  }
  // The port and fingerprint come from the running engine, so a send to this entry really reaches
  // it. `id` and `name` are free choices: the id ends up in element keys ("p1" gives
  // "send-peer-p1") and the name in the messages ("Waiting for approval on Pixel…").
  static qt::NearbyPeer peerOf(const PeerEngine& e, std::string id, std::string name) {
    qt::NearbyPeer p;
    p.ID = std::move(id);
    p.Name = std::move(name);
    p.Platform = "Android";
    p.Host = "127.0.0.1";
    p.Port = e->ReceiverPort();
    p.CertSHA256 = e->Identity()->CertSHA256Hex();
    p.SupportsBatch = true;
    return p;
  }

  // Clicks an item once the layout has placed it: rows and cards move while a list fills in.
  void press(const std::string& key) {
    // The item is looked up once, with no waiting, so a case must first wait until the key is
    // shown. A failed assertion in here leaves only `press()`; the calling case goes on with its
    // next line.
    QQuickItem* item = find(key);
    ASSERT_NE(item, nullptr) << key;
    // A starting point off the scene keeps the first sample from passing as "still" by chance. The
    // click therefore comes after two equal samples of the item's centre, taken at least 40 ms
    // apart.
    QPointF last(-1, -1);
    auto at = [&] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    ASSERT_TRUE(WaitUntil([&] {
      // `qWait` runs the event loop between samples; without it the layout could not move on and
      // two equal positions would prove nothing.
      QTest::qWait(40);
      const QPointF now = at();
      const bool still = now == last;
      last = now;
      return still;
    }, 3000)) << key;
    click(item);
  }

  // A missing item yields a marker such as "<no outbound-status>" instead of a null access. That
  // lets `WaitUntil` poll for an element that does not exist yet, and a failed comparison names
  // the key that was absent.
  QString text(const char* key) const {
    QQuickItem* item = find(key);
    return item ? item->property("text").toString() : QString("<no " + QString(key) + ">");
  }
  int draftCount() const { return static_cast<int>(send_->controller().Drafts().size()); }
  std::string status() const { return send_->controller().Snapshot().status; }
  bool sending() const { return send_->controller().Snapshot().sending; }

  SendScreenState* send_ = nullptr;
};

TEST_F(SendScreenTest, DroppedPathsQueueAtMostAThousandWithOneToast) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1200; ++i) paths.push_back(file("f" + std::to_string(i), 3));
  QStringList list;
  for (const auto& p : paths) list.append(QString::fromStdString(p));
  // The spy is attached before the drop, so no toast raised while the paths are being added can be
  // missed.
  QSignalSpy toasts(app_.get(), &DesktopApp::toastChanged);
  send_->dropped(list, "ignored: paths win over text");
  // Paths are added while the event loop runs, so the count is final only after `addingPaths()`
  // has gone back to false.
  ASSERT_TRUE(WaitUntil([&] { return !send_->addingPaths(); }));
  EXPECT_EQ(draftCount(), 1000);
  ASSERT_TRUE(WaitUntil([&] { return toasts.count() >= 1; }));
  // The wait above ends at the first toast. These 100 ms give a second one time to appear, so that
  // the exact count below means something.
  QTest::qWait(100);
  EXPECT_EQ(toasts.count(), 1);
  EXPECT_EQ(app_->toastText(), "Choose at most 1,000 items per transfer.");
  EXPECT_TRUE(shown("send-queue-card"));
  // 1000 kept files of 3 bytes make 3000 bytes; 3000 / 1024 = 2.93, shown as 2.9 KiB. The 200
  // files over the limit add nothing to the size.
  EXPECT_EQ(send_->queueHeader(), "Ready to Send (1000 item(s) · 2.9 KiB)");
}

TEST_F(SendScreenTest, ASymbolicLinkAmongFilesIsRefusedAlone) {
  const std::string a = file("a.txt", 10), b = file("b.txt", 20);
  std::error_code linked;
  fs::create_symlink(a, tmp_ / "out" / "link", linked);
  // The `error_code` overload does not throw, so a system or account that may not create links
  // skips the case instead of failing it.
  if (linked) GTEST_SKIP() << "no symbolic link can be made here: " << linked.message();
  send_->addLocalPaths({QString::fromStdString(a), QString::fromStdString((tmp_ / "out" / "link").string()),
                        QString::fromStdString(b)});
  ASSERT_TRUE(WaitUntil([&] { return app_->toastText() == "symbolic links are not permitted"; }));
  ASSERT_EQ(draftCount(), 2);
  // The queue keeps the order of the paths, so with the link left out `drafts[0]` is a.txt and
  // `drafts[1]` is b.txt. This copy still holds the ids after a row has been removed.
  const auto drafts = send_->controller().Drafts();
  EXPECT_TRUE(WaitUntil([&] { return shown("draft-" + drafts[0].ID) && shown("draft-" + drafts[1].ID); }));
  // Removing by the row's button keeps the other.
  press("rm-draft-" + drafts[0].ID);
  EXPECT_EQ(draftCount(), 1);
  EXPECT_EQ(send_->controller().Drafts()[0].Name, "b.txt");
}

TEST_F(SendScreenTest, ASuccessfulSendEmptiesTheQueueAndStaysUntilDone) {
  PeerEngine phone = StartPeer("phone");
  // The phone trusts this window's device and saves at once.
  ASSERT_TRUE(phone->TrustPeer(engine_->Identity()->CertSHA256Hex(), "desk", "linux"));
  showPeers({peerOf(phone, "p1", "Pixel")});
  ASSERT_TRUE(send_->controller().Drafts().empty());
  // The blanks at both ends and the line break are there for the label check further down: the row
  // must read as one trimmed line, with the break turned into a space. Since the text is queued
  // before the photo, it is also row 0.
  send_->dropped({}, "  hello from the desk\nsecond line  ");
  send_->addLocalPaths({QString::fromStdString(file("photo.jpg", 5000))});
  ASSERT_TRUE(WaitUntil([&] { return draftCount() == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-p1"); }));
  press("send-peer-p1");
  ASSERT_TRUE(WaitUntil([&] { return shown("outbound-hero"); }));
  EXPECT_FALSE(shown("send-picker-card"));
  // Trust set up earlier means no approval step holds this send, so it runs to its end without any
  // action on the phone's side.
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }, 20000));
  EXPECT_EQ(status(), "2 item(s) received and confirmed by Pixel.");
  // Only a confirmed send empties the queue here; the declined and cancelled cases expect their
  // draft to be still there.
  EXPECT_EQ(draftCount(), 0);
  ASSERT_TRUE(WaitUntil([&] { return text("outbound-status") == "2 item(s) received and confirmed by Pixel."; }));
  EXPECT_EQ(text("outbound-title"), "Sent to Pixel");
  EXPECT_EQ(text("outbound-percent"), "100%");
  EXPECT_FALSE(shown("outbound-btn-cancel"));
  EXPECT_FALSE(shown("outbound-btn-open-dir"));
  // The text is listed by its body on one line.
  const QVariantList rows = send_->stage().value("rows").toList();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap().value("label").toString(), "hello from the desk second line");
  // The phone has both.
  EXPECT_TRUE(fs::exists(tmp_ / "phone" / "Downloads" / "photo.jpg"));
  // The stage stays until Done.
  QTest::qWait(300);
  // Checked after 300 ms of idle event loop, so a stage that closed itself shortly after success
  // would be caught.
  EXPECT_TRUE(shown("outbound-hero"));
  press("outbound-btn-done");
  ASSERT_TRUE(WaitUntil([&] { return shown("send-picker-card"); }));
  // With the drafts gone, closing the stage brings back the picker without a queue card. After a
  // declined send the same button leads back to a visible queue.
  EXPECT_FALSE(shown("send-queue-card"));
}

TEST_F(SendScreenTest, ADeclinedSendKeepsTheQueueAndSaysSoOnce) {
  PeerEngine phone = StartPeer("phone");
  showPeers({peerOf(phone, "p1", "Pixel")});
  send_->dropped({}, "a note");
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-p1"); }));
  press("send-peer-p1");
  // The phone does not trust this device here, so the offer stays pending until the case answers
  // it. Waiting for it also makes the index 0 used in `Reject` valid.
  ASSERT_TRUE(WaitUntil([&] { return phone->PendingOffers().size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return text("outbound-status") == "Waiting for approval on Pixel…"; }));
  ASSERT_TRUE(phone->Reject(phone->PendingOffers()[0].SessionID));
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }));
  const std::string declined = "The receiving device declined this request.";
  EXPECT_EQ(status(), declined);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText().toStdString() == declined; }));
  EXPECT_TRUE(WaitUntil([&] { return text("outbound-status").toStdString() == declined; }));
  // The refused note stays queued, so it can be sent again without being added anew.
  EXPECT_EQ(draftCount(), 1);
  press("outbound-btn-done");
  ASSERT_TRUE(WaitUntil([&] { return shown("send-queue-card"); }));
}

TEST_F(SendScreenTest, CancelWhileWaitingAndWhileStreaming) {
  PeerEngine phone = StartPeer("phone");
  showPeers({peerOf(phone, "p1", "Pixel")});
  send_->dropped({}, "wait for me");
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-p1"); }));
  press("send-peer-p1");
  ASSERT_TRUE(WaitUntil([&] { return text("outbound-status") == "Waiting for approval on Pixel…"; }));
  ASSERT_TRUE(shown("outbound-btn-cancel"));
  press("outbound-btn-cancel");
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }));
  EXPECT_EQ(status(), "Transfer cancelled.");
  EXPECT_EQ(draftCount(), 1);
  // The stage has to be closed before the second half: the device rows are pressed again below,
  // and the picker is hidden while the stage is up.
  press("outbound-btn-done");

  // A big file: the phone saves at once, and the send is cancelled while its bytes flow.
  ASSERT_TRUE(phone->TrustPeer(engine_->Identity()->CertSHA256Hex(), "desk", "linux"));
  const fs::path big = tmp_ / "out" / "big.bin";
  fs::create_directories(big.parent_path());
  std::ofstream(big).close();
  // Sets the length to 512 MiB (536,870,912 bytes) without writing the content through a stream.
  // The size is meant to keep bytes flowing long enough for the cancel to land in the middle of
  // the send.
  fs::resize_file(big, std::int64_t{512} << 20);
  // The cancelled text is still queued at this point. Without clearing it the count would reach 2
  // and the wait for exactly one draft would time out.
  send_->clearDrafts();
  send_->addLocalPaths({QString::fromStdString(big.string())});
  ASSERT_TRUE(WaitUntil([&] { return draftCount() == 1 && shown("send-peer-p1"); }));
  press("send-peer-p1");
  ASSERT_TRUE(WaitUntil([&] { return text("outbound-status") == "Sending to Pixel…"; }, 30000));
  press("outbound-btn-cancel");
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }, 20000));
  EXPECT_EQ(status(), "Transfer cancelled.");
  EXPECT_EQ(draftCount(), 1);
  // A cancelled stream must leave nothing under the final name in the receiver's download folder,
  // not even a partial file.
  EXPECT_FALSE(fs::exists(tmp_ / "phone" / "Downloads" / "big.bin"));
}

TEST_F(SendScreenTest, APinNobodyAnswersEndsWithTheInvalidCodeMessage) {
  send_->dropped({}, "for nobody");
  ASSERT_TRUE(WaitUntil([&] { return draftCount() == 1; }));
  press("btn-send-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("input-send-code"); }));
  // Six digits with a space between them are accepted as a code and start a send. The four digits
  // of "12 34" further down are refused before any send begins.
  send_->setSendCodeInput("123 456");
  QQuickItem* input = find("input-send-code");
  // The Enter key below goes to whichever item has focus, so the field must hold it for the submit
  // to happen.
  input->forceActiveFocus();
  key(Qt::Key_Return, Qt::NoModifier);  // Enter submits
  ASSERT_TRUE(WaitUntil([&] { return shown("outbound-hero"); }));
  // An accepted code closes the modal and clears its input as the send starts, even though that
  // send fails later.
  EXPECT_FALSE(send_->sendCodeOpen());
  EXPECT_EQ(send_->sendCodeInput(), "");
  const auto started = std::chrono::steady_clock::now();
  // The wait allows 10 s while the bound checked below is 5 s. A send that ends after, say, 7 s
  // thus fails on its duration, and the remaining checks still run.
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }, 10000));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string invalid =
      "Invalid or expired connection code. Generate a fresh code on the receiving device.";
  EXPECT_EQ(status(), invalid);
  EXPECT_TRUE(send_->controller().Snapshot().failed);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText().toStdString() == invalid; }));
  EXPECT_EQ(draftCount(), 1);
  EXPECT_TRUE(engine_->HistoryRecords().empty()) << "no record for a code nobody answered";

  // A malformed code is refused at once; the modal stays with its input.
  press("outbound-btn-done");
  ASSERT_TRUE(WaitUntil([&] { return shown("btn-send-code"); }));
  press("btn-send-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("input-send-code"); }));
  send_->setSendCodeInput("12 34");
  press("btn-confirm-sendcode");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText().toStdString() == invalid; }));
  // The refused input is kept and the modal stays open, so the user can correct the code instead
  // of typing it again.
  EXPECT_TRUE(send_->sendCodeOpen());
  EXPECT_EQ(send_->sendCodeInput(), "12 34");
}

// Covers both ways to start a send with nothing queued. Each opens the same modal, and the text
// tells them apart: pressing a device names it, while the code button has no device to name.
TEST_F(SendScreenTest, SendWithAnEmptyQueueAsksForContentFirst) {
  PeerEngine phone = StartPeer("phone");
  showPeers({peerOf(phone, "p1", "Pixel")});
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-p1"); }));
  press("send-peer-p1");
  ASSERT_TRUE(WaitUntil([&] { return shown("select-first-body"); }));
  EXPECT_EQ(text("select-first-body"),
            "Please select files, a folder, or text above first, then click Send on \"Pixel\".");
  press("btn-close-select-first");
  // The modal must be closed before the code button is pressed; otherwise the next wait for
  // "select-first-body" would be met by the old one.
  ASSERT_TRUE(WaitUntil([&] { return !send_->selectFirstOpen(); }));
  // Use Code with nothing queued: the same modal without a name.
  press("btn-send-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("select-first-body"); }));
  EXPECT_EQ(text("select-first-body"), "Please select files, a folder, or text above before sending.");
  EXPECT_FALSE(send_->sendCodeOpen());
}

TEST_F(SendScreenTest, UseCodeTakesACodeFromTheClipboardButNeverOverTyping) {
  auto code = qt::FormatInvitation("127.0.0.1", 4242, std::string(64, 'a'), std::string(64, 'b'));
  ASSERT_TRUE(code) << code.error().Text();
  // The surrounding blanks and the newline must not reach the field: it is compared with the bare
  // code.
  QGuiApplication::clipboard()->setText(QString::fromStdString("  " + *code + "\n"));
  send_->dropped({}, "queued");
  ASSERT_TRUE(WaitUntil([&] { return draftCount() == 1; }));
  press("btn-send-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("input-send-code"); }));
  EXPECT_EQ(find("input-send-code")->property("text").toString().toStdString(), *code);
  press("btn-cancel-sendcode");
  ASSERT_TRUE(WaitUntil([&] { return !send_->sendCodeOpen(); }));

  // Text set while the modal is closed counts as typed. The clipboard still holds a valid code, so
  // the field keeping "654 321" shows that existing input takes precedence.
  send_->setSendCodeInput("654 321");
  press("btn-send-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("input-send-code"); }));
  EXPECT_EQ(find("input-send-code")->property("text").toString(), "654 321");
  press("btn-cancel-sendcode");
}

TEST_F(SendScreenTest, TrustStarsTextModalAndClipboard) {
  PeerEngine phone = StartPeer("phone");
  qt::NearbyPeer bare = peerOf(phone, "p2", "Old Laptop");
  // Without a fingerprint there is nothing to record trust against, so this row must offer no star
  // although it is listed like the other.
  bare.CertSHA256.clear();
  bare.Platform = "Windows";
  showPeers({peerOf(phone, "p1", "Pixel"), bare});
  ASSERT_TRUE(WaitUntil([&] { return shown("peer-p2"); }));
  EXPECT_FALSE(shown("trust-peer-p2")) << "no fingerprint, no star";
  ASSERT_TRUE(shown("trust-peer-p1"));
  EXPECT_FALSE(shown("trusted-badge-p1"));
  // The star is a toggle: this press adds the trust and the next one removes it. The engine is
  // asked by fingerprint each time, so the checks cover the stored trust as well as the toast.
  press("trust-peer-p1");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Trusted Pixel for automatic saving"; }));
  EXPECT_TRUE(engine_->IsPeerTrusted(phone->Identity()->CertSHA256Hex()));
  EXPECT_TRUE(WaitUntil([&] { return shown("trusted-badge-p1"); }));
  press("trust-peer-p1");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Removed Pixel from trusted devices"; }));
  EXPECT_FALSE(engine_->IsPeerTrusted(phone->Identity()->CertSHA256Hex()));

  // The text modal: an empty text is refused and the modal stays; a text is queued.
  press("btn-add-text");
  ASSERT_TRUE(WaitUntil([&] { return shown("textarea-draft"); }));
  send_->setTextDraftInput("   ");
  press("btn-confirm-text");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Enter text before adding to the queue."; }));
  EXPECT_TRUE(send_->textModalOpen());
  // Longer than the label limit on purpose: of the 60 characters the row shows the first 48,
  // followed by a single ellipsis character (U+2026).
  send_->setTextDraftInput(QString(60, 'x'));
  press("btn-confirm-text");
  ASSERT_TRUE(WaitUntil([&] { return !send_->textModalOpen(); }));
  EXPECT_EQ(send_->textDraftInput(), "");
  ASSERT_EQ(draftCount(), 1);
  EXPECT_EQ(send_->drafts()[0].toMap().value("label").toString(), QString(48, 'x') + QChar(0x2026));

  // An empty clipboard queues nothing.
  if (testsupport::UnderWine()) {
    // Skipping ends the case at this point. The checks above have already run, and a failure among
    // them still fails the case.
    GTEST_SKIP() << "under Wine the offscreen clipboard does not give back what the test put on it";
  }
  // Blanks only, so text that is empty once trimmed counts as no text.
  QGuiApplication::clipboard()->setText("  ");
  press("btn-paste-clip");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Clipboard has no text"; }));
  EXPECT_EQ(draftCount(), 1);
  QGuiApplication::clipboard()->setText("pasted");
  press("btn-paste-clip");
  EXPECT_EQ(draftCount(), 2);
}

TEST_F(SendScreenTest, PrimaryOOpensThePickerOnTheSendTab) {
  // Starting on another tab is what makes the later check meaningful: the shortcut itself has to
  // switch to Send.
  app_->selectTab("history");
  QSignalSpy asked(app_.get(), &DesktopApp::filesDialogRequested);
  key(Qt::Key_O);
  EXPECT_EQ(app_->activeTab(), "send");
  // A non-interactive app opens no dialog; the live one would.
  EXPECT_EQ(asked.count(), 0);
}

// Sends that broke off earlier, as the configuration folder holds them when the window starts:
// one whose receiver keeps half of it for another hour (with the ticket to go on), one whose time
// is up, and a receive of the same kind.
class ResumeLaterTest : public SendScreenTest {
 protected:
  // The disabled Resume's reason is read as a screen reader would.
  static void SetUpTestSuite() { QAccessible::setActive(true); }

  // Fills the configuration folder before the window reads it. The three records differ in just
  // what decides about Resume: an outbound send with time left, an outbound send whose time is up,
  // and an inbound copy of the first. All go into one history file, written once at the end.
  void SeedConfig(const fs::path& configDir) override {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    std::vector<qt::HistoryRecord> records;
    // Both limits derive from a single clock reading: 3,600,000 ms is one hour ahead, and -1000 is
    // one second in the past, so the second send has already expired when the window opens.
    for (const auto& [id, until] : {std::pair{kKept, now + 3'600'000}, std::pair{kGone, now - 1000}}) {
      testsupport::SeededSend send;
      send.historyID = id;
      send.resumableUntilMilli = until;
      // Each send has its own source folder named after its id, so a case can edit the files of
      // one without touching the other.
      send.sourceDir = sources_ / id;
      // Without a receiver the port and fingerprint keep the defaults of `SeededSend`. `receiver_`
      // must therefore be set before this method runs.
      if (receiver_) {
        send.port = receiver_->ReceiverPort();
        send.certSHA256 = receiver_->Identity()->CertSHA256Hex();
      }
      auto record = testsupport::SeedInterruptedSend(configDir, send);
      ASSERT_TRUE(record.has_value()) << record.error().Text();
      records.push_back(std::move(*record));
    }
    // The front record is the kept send, because it is seeded first. Its copy keeps the unexpired
    // time and changes only id and direction, so a missing Resume on it can only be due to its
    // being a receive.
    qt::HistoryRecord received = records.front();
    received.ID = kReceived;
    received.Outbound = false;
    records.push_back(std::move(received));
    testsupport::WriteHistoryFile(configDir, records);
  }

  static std::string named(const char* prefix, const char* id) { return prefix + std::string(id); }

  static constexpr const char* kKept = "5a0f3c2e-8b1d-4e6f-9a7b-2c3d4e5f6a7b";
  static constexpr const char* kGone = "6b1a4d3f-9c2e-4f7a-8b8c-3d4e5f6a7b8c";
  static constexpr const char* kReceived = "7c2b5e4a-0d3f-4a8b-9c9d-4e5f6a7b8c9d";
  // Initialised from `tmp_`, which belongs to a base class and so is constructed before this
  // member.
  fs::path sources_ = tmp_ / "sources";
  // The receiver the kept send went to, when a case starts one before the window.
  quicktransfer::Engine* receiver_ = nullptr;
};

TEST_F(ResumeLaterTest, HistoryResumesAKeptSendOnTheSendTabAndSaysWhyItCannotGoOn) {
  // Only the kept send offers Resume.
  app_->selectTab("history");
  ASSERT_TRUE(WaitUntil([&] {
    return shown(named("hist-row-", kKept)) && shown(named("hist-row-", kGone)) && shown(named("hist-row-", kReceived));
  }));
  EXPECT_TRUE(shown(named("resume-", kKept)));
  EXPECT_FALSE(shown(named("resume-", kGone)));
  EXPECT_FALSE(shown(named("resume-", kReceived)));
  EXPECT_EQ(find(named("resume-", kKept))->property("label").toString(), "Resume");

  // One of its files changed since it was read: the send cannot go on from the kept half.
  std::ofstream(sources_ / kKept / "photos.zip", std::ios::app) << "edited";
  // An empty queue here shows that the items listed on the stage below come from the record and
  // not from drafts.
  ASSERT_TRUE(send_->controller().Drafts().empty());
  press(named("resume-", kKept));
  EXPECT_EQ(app_->activeTab(), "send");
  // The stage follows the resumed send, listing the record's items for its receiver.
  ASSERT_TRUE(WaitUntil([&] { return shown("outbound-hero"); }));
  // The title has the same wording as after a successful send, although this one fails. The
  // outcome is told by the status line, not by the title.
  EXPECT_EQ(text("outbound-title"), "Sent to Pixel");
  const QVariantList rows = send_->stage().value("rows").toList();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap().value("label").toString(), "holiday-video.mov");
  EXPECT_EQ(rows[1].toMap().value("label").toString(), "photos.zip");
  EXPECT_EQ(send_->stage().value("summary").toString(), "2 item(s) · 4.0 MiB");

  // It ends failed with the engine's reason in the Send screen's words, and offers no Resume.
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }, 20000));
  // An empty `resumeID` means there is nothing to go on from, which matches the missing Resume
  // button checked below.
  const auto ended = send_->controller().Snapshot();
  EXPECT_TRUE(ended.failed);
  EXPECT_TRUE(ended.resumeID.empty());
  std::string reason;
  // The engine keeps the raw reason while the screen shows a friendlier sentence. The raw one is
  // fetched here so that both the translation and its display can be checked against it.
  for (const qt::SendStatus& st : engine_->Sends())
    if (st.state == qt::SendState::kFailed) reason = st.error;
  EXPECT_EQ(reason, "selected file changed during transfer");
  const common::Error why(reason);
  const QString said = QString::fromStdString(appmodel::formatSendError("en", &why));
  EXPECT_EQ(said, "Transfer did not complete. Check file access and network connection.");
  EXPECT_TRUE(WaitUntil([&] { return text("outbound-status") == said; })) << text("outbound-status").toStdString();
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == said; }));
  EXPECT_FALSE(shown("outbound-btn-resume"));
  EXPECT_TRUE(shown("outbound-btn-done"));

  // The record lost its mark: History offers it no more.
  app_->selectTab("history");
  // The row must still be there: the failed attempt withdraws the offer to resume, not the history
  // entry.
  EXPECT_TRUE(WaitUntil([&] { return shown(named("hist-row-", kKept)) && !shown(named("resume-", kKept)); }));
}

TEST_F(ResumeLaterTest, WhileASendRunsHistorySaysWhyResumeWaits) {
  PeerEngine phone = StartPeer("phone");
  showPeers({peerOf(phone, "p1", "Pixel")});
  send_->dropped({}, "a note");
  ASSERT_TRUE(WaitUntil([&] { return shown("send-peer-p1"); }));
  press("send-peer-p1");
  ASSERT_TRUE(WaitUntil([&] { return text("outbound-status") == "Waiting for approval on Pixel…"; }));

  app_->selectTab("history");
  const std::string resumeKey = named("resume-", kKept);
  ASSERT_TRUE(WaitUntil([&] { return shown(resumeKey); }));
  QQuickItem* resume = find(resumeKey);
  // While another send runs the button stays visible but disabled, and its accessible description
  // gives the running send's status as the reason.
  EXPECT_FALSE(resume->isEnabled());
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(resume);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->text(QAccessible::Name), "Resume");
  EXPECT_EQ(iface->text(QAccessible::Description), "Waiting for approval on Pixel…");
  // Asked all the same (a script, the row's menu): the running send stays, on the Send tab.
  const std::string running = send_->controller().CurrentSendID();
  // Called directly because a click on the disabled button would not get this far. The unchanged
  // send id below proves that the request neither replaced nor restarted the running send.
  app_->resumeSend(kKept);
  EXPECT_EQ(app_->activeTab(), "send");
  EXPECT_EQ(send_->controller().CurrentSendID(), running);
  ASSERT_TRUE(WaitUntil([&] { return phone->PendingOffers().size() == 1; }));
  // Rejecting the offer is how the case ends the running send, which in turn has to enable Resume
  // again.
  ASSERT_TRUE(phone->Reject(phone->PendingOffers()[0].SessionID));
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }));
  app_->selectTab("history");
  // The item is looked up again on every poll, and checked for null, instead of reusing `resume`:
  // the row may have been rebuilt after the tab changes.
  ASSERT_TRUE(WaitUntil([&] { return find(resumeKey) && find(resumeKey)->isEnabled(); }));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(find(resumeKey))->text(QAccessible::Description), "");
}

// The kept send's receiver is a real engine on loopback, which trusts this device and so saves
// at once. It kept nothing of it, so the send goes on from the start; the stage follows it to
// the end, the queue stays as it was, and the record is completed.
class ResumeToARealReceiverTest : public ResumeLaterTest {
 protected:
  // The receiver has to be running before the base seeds the records, because its port and
  // fingerprint are written into them. Called the other way round, the kept send would point at no
  // real engine.
  void SeedConfig(const fs::path& configDir) override {
    auto peer = qt::StartEngine(tmp_ / "laptop", nullptr, nullptr,
                                testsupport::LoopbackEngineEnvironment(tmp_ / "laptop", "laptop"));
    ASSERT_TRUE(peer.has_value()) << peer.error().Text();
    laptop_.engine = std::move(*peer);
    receiver_ = laptop_.engine.get();
    ResumeLaterTest::SeedConfig(configDir);
  }
  // Owns the engine for the whole case, while `receiver_` only points into it. Held in a local
  // variable, the engine would be gone before the resumed send could reach it.
  PeerEngine laptop_;
};

TEST_F(ResumeToARealReceiverTest, TheStageFollowsTheResumedSendToTheEnd) {
  // Trust is granted here and not in `SeedConfig`, because it needs the identity of the window's
  // own engine, and seeding happens before the window starts.
  ASSERT_TRUE(laptop_->TrustPeer(engine_->Identity()->CertSHA256Hex(), "desk", "linux"));
  // This draft is unrelated to the resumed send. It is there to show that success, which otherwise
  // empties the queue, leaves it alone when the items came from a record.
  send_->dropped({}, "queued meanwhile");
  ASSERT_EQ(draftCount(), 1);
  app_->resumeSend(kKept);
  ASSERT_TRUE(WaitUntil([&] { return shown("outbound-hero"); }));
  ASSERT_TRUE(WaitUntil([&] { return !sending(); }, 30000));
  EXPECT_FALSE(send_->controller().Snapshot().failed) << status();
  EXPECT_EQ(status(), "2 item(s) received and confirmed by Pixel.");
  EXPECT_EQ(text("outbound-percent"), "100%");
  EXPECT_FALSE(shown("outbound-btn-resume"));
  EXPECT_EQ(draftCount(), 1) << "a resumed send takes nothing from the queue";
  // The full 3,000,000 bytes must arrive, so the file is whole even though the send had broken off
  // earlier.
  EXPECT_EQ(fs::file_size(tmp_ / "laptop" / "Downloads" / "holiday-video.mov"), 3'000'000u);
  // Starts as false, so a record missing from the history fails the check too. The seeded hour is
  // not over by then, so the record must have stopped being resumable because of the completed
  // send and not through expiry.
  bool completed = false;
  for (const qt::HistoryRecord& r : engine_->HistoryRecords())
    if (r.ID == kKept) completed = r.State == qt::HistoryState::kCompleted && !r.Resumable(QDateTime::currentMSecsSinceEpoch());
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace kestrava::desktop
