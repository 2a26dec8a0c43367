// The Receive screen in process against a second real engine over loopback, driven by element
// keys: offer sheets (rows, conflicts, Replace or Keep Both, trust, decline, a withdrawn offer),
// received-text cards, the radar's peers and clicks, and the code and network info modals.
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/receive_screen.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "appmodel/transfer_stage.hpp"
#include "support/netns.hpp"
#include "uikit/quick/brand.hpp"
#include "window_fixture.hpp"

namespace kestrava::desktop {
namespace {

namespace fs = std::filesystem;
namespace qt = quicktransfer;
using windowtest::PeerEngine;
using windowtest::WaitUntil;

// Each test follows one path: a second engine sends drafts to this one, waitForSheet yields the
// session id, and the test then clicks and reads items by keys that end in, or contain, that id.
// What the screen says is checked against what the engine holds, the history, the trust list and
// the files on disk. State crosses from engine to window through events, so most checks poll with
// WaitUntil instead of looking once.
class ReceiveScreenTest : public windowtest::WindowFixture {
 protected:
  ReceiveScreen* rx() const { return app_->receive(); }
  fs::path downloads() const { return tmp_ / "desk" / "Downloads"; }

  // Files under the peer's folder, each holding its own name, made into drafts.
  std::vector<qt::DraftItem> fileDrafts(const std::string& peer, const std::vector<std::string>& names,
                                        const std::string& content = {}) {
    // The drafts keep the order of the names, so a later index such as reveal-1 means the second
    // name. A name that cannot be prepared is reported and left out, which makes the list shorter
    // than the names.
    std::vector<qt::DraftItem> drafts;
    const fs::path dir = tmp_ / (peer + "-files");
    fs::create_directories(dir);
    for (const std::string& n : names) {
      // The temporary stream closes at the end of this statement, so the bytes are on the file
      // before PrepareDraftItem looks at it. Empty content means "use the name", so a.txt holds 5
      // bytes; the sizes expected in the offer summaries rest on this.
      std::ofstream(dir / n) << (content.empty() ? n : content);
      auto d = qt::PrepareDraftItem((dir / n).string());
      // The streamed part runs only when the check fails, so error() is not asked of a draft that
      // succeeded.
      EXPECT_TRUE(d.has_value()) << d.error().Text();
      if (d) drafts.push_back(std::move(*d));
    }
    return drafts;
  }

  // The same name goes out whichever peer sends, so the expected titles and toasts say Phone even
  // when the peer was started as phone-r or phone-k.
  qt::SendHandle send(PeerEngine& peer, std::vector<qt::DraftItem> drafts) {
    return peer->Send(qt::SendRequest{std::move(drafts), OwnTarget(), "Phone"});
  }

  // The session id of the one offer on screen, once its sheet is shown.
  std::string waitForSheet() {
    // Exactly one offer must be pending: with two, the poll never succeeds and times out. The id
    // is stored before the sheet is looked for, so after a timeout it is empty only if no single
    // offer was seen. Callers assert that it is not empty before they build keys from it.
    std::string sid;
    EXPECT_TRUE(WaitUntil([&] {
      if (rx()->offers().size() != 1) return false;
      sid = rx()->offers()[0].toMap()["sessionID"].toString().toStdString();
      return shown("offer-" + sid);
    }));
    return sid;
  }

  // A missing item gives a marker with its key, such as <no code-pin>, so a comparison fails with
  // a readable message instead of following a null pointer.
  QString textOf(const std::string& key) const {
    QQuickItem* item = find(key);
    return item ? item->property("text").toString() : QString("<no " + QString::fromStdString(key) + ">");
  }

  // The name a screen reader is given for the item.
  QString spokenName(const std::string& key) const {
    QQuickItem* item = find(key);
    QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return a ? a->text(QAccessible::Name) : QString("<not accessible: " + QString::fromStdString(key) + ">");
  }

  // A file that cannot be opened reads as an empty string, so comparing with the expected
  // non-empty content also proves that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ReceiveScreenTest, ReadyScreenShowsTheDeviceAndStatusAndNoSheet) {
  EXPECT_TRUE(shown("content-receive"));
  EXPECT_TRUE(shown("receive-ready"));
  EXPECT_TRUE(shown("receive-radar"));
  EXPECT_EQ(textOf("receive-device-name"), QString::fromStdString(engine_->Settings().DeviceName));
  // Loopback alone is no LAN: the device shows as offline.
  EXPECT_EQ(textOf("receive-status"), engine_->LANStatus().ok ? "Ready" : "Offline");
  EXPECT_TRUE(shown("show-conn-code"));
  EXPECT_EQ(find("show-conn-code")->property("accessibleName").toString(), "Connection Code");
  EXPECT_EQ(find("show-net-info")->property("accessibleName").toString(), "Network Info");
  EXPECT_TRUE(rx()->offers().isEmpty());
}

TEST_F(ReceiveScreenTest, ANewOfferBringsTheReceiveTab) {
  // Start from another tab, so that finding receive at the end proves a switch.
  app_->setActiveTab("send");
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"a.txt"}));
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(app_->activeTab(), "receive") << "the shell heard of the offer from the app's events";
  handle.Cancel();
}

TEST_F(ReceiveScreenTest, ASixItemOfferListsFiveRowsAndDecliningTrustsNobody) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}));
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());

  EXPECT_EQ(textOf("offer-title-" + sid), "Phone wants to send");
  // Six files that each hold their own five-character name: 6 × 5 = 30 bytes.
  EXPECT_EQ(textOf("offer-summary-" + sid), "6 item(s) · 30 B");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(shown("offer-row-" + sid + "-" + std::to_string(i))) << i;
  // Rows count from 0, so this would be the sixth. It must not exist at all, which is stricter
  // than being hidden.
  EXPECT_EQ(find("offer-row-" + sid + "-5"), nullptr);
  EXPECT_TRUE(shown("offer-more-" + sid));
  EXPECT_EQ(textOf("offer-more-" + sid), "+1 more items");
  EXPECT_EQ(textOf("offer-tls-" + sid), "TLS 1.3");
  EXPECT_TRUE(shown("offer-keep-both-" + sid));
  EXPECT_FALSE(shown("conflict-seg-" + sid)) << "no conflicts";
  EXPECT_EQ(textOf("accept-" + sid), "Accept");

  // Ticking trust and then declining trusts nobody and saves nothing.
  QQuickItem* trust = find("trust-sender-" + sid);
  ASSERT_NE(trust, nullptr);
  ASSERT_TRUE(trust->isVisible()) << "a verified sender that is not trusted yet";
  click(trust);
  // Wait until the tick has reached the offer; declining earlier would only test an offer that was
  // never ticked. value(0) on an empty list gives an invalid variant, so the poll reads false
  // instead of running past the end.
  EXPECT_TRUE(WaitUntil([&] { return rx()->offers().value(0).toMap()["trustTicked"].toBool(); }));
  click("decline-" + sid);
  EXPECT_TRUE(WaitUntil([&] { return find("offer-" + sid) == nullptr; }));
  ASSERT_TRUE(handle.WaitFor(std::chrono::seconds(10)));
  // The sender sees a refusal as a failed send, while the receiver's history below records it as
  // rejected.
  EXPECT_EQ(handle.Status()->state, qt::SendState::kFailed);
  EXPECT_TRUE(engine_->TrustedPeers().empty());
  EXPECT_FALSE(fs::exists(downloads() / "a.txt"));
  EXPECT_TRUE(WaitUntil([&] {
    const auto records = engine_->HistoryRecords();
    return !records.empty() && records.front().State == qt::HistoryState::kRejected;
  }));
}

TEST_F(ReceiveScreenTest, AcceptingSavesTheFilesAndRecordsThem) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"photo.jpg", "notes.txt"}));
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  // Both names are nine characters long and each file holds its name: 9 + 9 = 18 bytes.
  EXPECT_EQ(textOf("offer-summary-" + sid), "2 item(s) · 18 B");
  EXPECT_FALSE(shown("offer-more-" + sid)) << "two items need no extra line";
  click("accept-" + sid);
  EXPECT_TRUE(WaitUntil([&] { return find("offer-" + sid) == nullptr; }));
  ASSERT_TRUE(handle.WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(handle.Status()->state, qt::SendState::kCompleted);
  EXPECT_EQ(read(downloads() / "photo.jpg"), "photo.jpg");
  EXPECT_EQ(read(downloads() / "notes.txt"), "notes.txt");
  EXPECT_TRUE(WaitUntil([&] {
    const auto records = engine_->HistoryRecords();
    // One transfer makes one record however many files it carries, so the two files are counted
    // inside the front record.
    return !records.empty() && records.front().State == qt::HistoryState::kCompleted && records.front().Items.size() == 2;
  }));
  EXPECT_TRUE(engine_->TrustedPeers().empty()) << "the box was not ticked";
}

TEST_F(ReceiveScreenTest, AConflictIsReplacedOrKeptBesideAsChosen) {
  struct Case {
    bool replace;
    const char* acceptLabel;
    bool keepBothPill;
    const char* oldFileAfter;  // what report.txt holds afterwards
    bool copyBeside;           // whether a second, renamed file appears
  };
  // In the first round the new bytes take over report.txt and one file remains. In the second,
  // report.txt keeps "old" and the new bytes land in a second file.
  for (const Case& c : {Case{true, "Replace", false, "new", false}, Case{false, "Accept", true, "old", true}}) {
    SCOPED_TRACE(c.replace ? "replace" : "keep both");
    // The second round must not see what the first one saved, or the content and the file count
    // would be wrong. remove_all takes the folder itself too, so it is made again before the old
    // report is written.
    fs::remove_all(downloads());
    fs::create_directories(downloads());
    std::ofstream(downloads() / "report.txt") << "old";
    // A separate name for each round also gives its source files a folder of their own, since
    // fileDrafts builds the path from it.
    PeerEngine phone = StartPeer(c.replace ? "phone-r" : "phone-k");
    ASSERT_NE(phone.engine, nullptr);
    qt::SendHandle handle = send(phone, fileDrafts(c.replace ? "phone-r" : "phone-k", {"report.txt"}, "new"));
    const std::string sid = waitForSheet();
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(textOf("offer-conflicts-" + sid), "1 file name conflict(s)");
    ASSERT_TRUE(shown("conflict-seg-" + sid));
    EXPECT_FALSE(shown("conflict-note-" + sid));
    // Only Replace needs a click. The other round leaves the control alone and so also checks that
    // keeping both is the preselected choice.
    if (c.replace) click("conflict-seg-" + sid + "-1");
    // The button's label follows the choice, so waiting for it makes sure the choice has taken
    // effect before Accept is clicked.
    EXPECT_TRUE(WaitUntil([&] { return textOf("accept-" + sid) == c.acceptLabel; }));
    EXPECT_EQ(shown("offer-keep-both-" + sid), c.keepBothPill);
    click("accept-" + sid);
    ASSERT_TRUE(handle.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(handle.Status()->state, qt::SendState::kCompleted);
    EXPECT_EQ(read(downloads() / "report.txt"), c.oldFileAfter);
    std::size_t files = 0;
    // The copy's new name is not checked, only that a second regular file is there: the old report
    // plus one copy makes 2.
    for (const auto& e : fs::directory_iterator(downloads())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, c.copyBeside ? 2u : 1u);
  }
}

TEST_F(ReceiveScreenTest, TrustingOnAcceptSavesTheNextOfferWithoutASheet) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle first = send(phone, fileDrafts("phone", {"one.txt"}));
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  // The tick is only a wish until the offer is accepted: the declined offer in the earlier test
  // had it too and trusted nobody.
  click("trust-sender-" + sid);
  click("accept-" + sid);
  ASSERT_TRUE(first.WaitFor(std::chrono::seconds(20)));
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Trusted Phone for automatic saving"; }));
  // Trust is looked up by the hash of the peer's certificate, not by the name on the sheet. The
  // second send must therefore come from the same running peer.
  const std::string cert = phone->Identity()->CertSHA256Hex();
  EXPECT_TRUE(engine_->IsPeerTrusted(cert));

  // The next offer from the same device is saved at once, without a sheet.
  qt::SendHandle second = send(phone, fileDrafts("phone", {"two.txt"}));
  // Nothing is clicked between sending and this wait, so a completed send can only mean that the
  // offer was accepted without the user.
  ASSERT_TRUE(second.WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(second.Status()->state, qt::SendState::kCompleted);
  EXPECT_EQ(read(downloads() / "two.txt"), "two.txt");
  EXPECT_TRUE(rx()->offers().isEmpty());
}

TEST_F(ReceiveScreenTest, AnOfferWhileHiddenBringsTheWindowBackOnReceive) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  // The window is showing at this point, so toggling hides it; the next line makes sure of that,
  // as the test would otherwise prove nothing.
  shell_->toggleWindow();
  ASSERT_FALSE(win_->isVisible());
  // With another tab chosen as well, the offer has two things to change: the window's visibility
  // and the active tab.
  app_->setActiveTab("history");
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"x.txt", "y.txt", "z.txt"}));
  EXPECT_TRUE(WaitUntil([&] { return win_->isVisible() && app_->activeTab() == "receive"; }));
  const std::string sid = waitForSheet();
  EXPECT_EQ(textOf("offer-title-" + sid), "Phone wants to send");
  handle.Cancel();
}

TEST_F(ReceiveScreenTest, AnOfferTheSenderCancelsLeavesTheScreen) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"gone.txt"}));
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  handle.Cancel();
  // Nothing is clicked on this side: the withdrawal has to travel from the sender and take the
  // sheet away by itself.
  EXPECT_TRUE(WaitUntil([&] { return find("offer-" + sid) == nullptr; }));
  EXPECT_TRUE(shown("receive-radar")) << "the radar returns";
}

TEST_F(ReceiveScreenTest, ReceivedTextsOfferOpenLinkForTheFirstWebLinkOnly) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  const std::string twoLinks = "see https://first.example/a?b=1 and http://second.example/";
  const std::string ftpOnly = "get it from ftp://files.example/x";
  auto a = qt::PrepareTextDraftItem(twoLinks);
  auto b = qt::PrepareTextDraftItem(ftpOnly);
  // Both must hold a value before they are dereferenced for the send below.
  ASSERT_TRUE(a && b);
  qt::SendHandle handle = send(phone, {*a, *b});
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  // "2 item(s)" is nine characters; the size that follows it is left out of the comparison.
  EXPECT_EQ(textOf("offer-summary-" + sid).left(9), "2 item(s)");
  click("accept-" + sid);
  ASSERT_TRUE(handle.WaitFor(std::chrono::seconds(20)));
  // The send can be finished before the screen has taken in the texts, so their number is polled.
  // Both ids are then read by position, in the order the drafts were sent.
  ASSERT_TRUE(WaitUntil([&] { return rx()->texts().size() == 2; }));
  const QString first = rx()->texts()[0].toMap()["id"].toString();
  const QString second = rx()->texts()[1].toMap()["id"].toString();
  const std::string k1 = first.toStdString(), k2 = second.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return shown("rx-text-" + k1) && shown("rx-text-" + k2); }));
  EXPECT_EQ(textOf("rx-text-body-" + k1).toStdString(), twoLinks);
  // Only the shape, two digits, a colon and two digits, is checked, because the value depends on
  // the clock.
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d$").match(textOf("rx-text-time-" + k1)).hasMatch());
  EXPECT_TRUE(shown("open-link-" + k1));
  EXPECT_FALSE(shown("open-link-" + k2)) << "an ftp link is no web link";
  EXPECT_TRUE(find("receive-body")->property("interactive").toBool()) << "texts make the body scroll";

  // The spy must exist before the click, since it records only signals emitted after it was made.
  QSignalSpy opened(rx(), &ReceiveScreen::linkOpened);
  click("open-link-" + k1);
  // Checked with ASSERT because the next line reads the first entry, and without a wait because
  // the signal comes during the click.
  ASSERT_EQ(opened.size(), 1);
  // The link keeps its query but ends before " and", and the second link in the same text is not
  // opened.
  EXPECT_EQ(opened[0][0].toString(), "https://first.example/a?b=1");

  click("copy-text-" + k2);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), ftpOnly);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Copied"; }));

  click("dismiss-text-" + k1);
  EXPECT_TRUE(WaitUntil([&] { return find("rx-text-" + k1) == nullptr; }));
  EXPECT_TRUE(shown("rx-text-" + k2));
  // Two texts came and one was dismissed, so one is left in the engine.
  EXPECT_EQ(engine_->ReceivedTexts().size(), 1u) << "dismissed in the engine too";
}

TEST_F(ReceiveScreenTest, AnAcceptedReceiveShowsItsStageThenTheSummaryWithShowInFolder) {
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  // Big enough that the stage is on screen while the bytes flow.
  const std::string big(48 << 20, 'k');
  // The content is used for both names, so small.txt is as large as big.bin: 48 × 1,048,576 =
  // 50,331,648 bytes each.
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"big.bin", "small.txt"}, big));
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  click("accept-" + sid);
  const std::string prefix = "inbound-" + sid;
  // After Accept the sheet's place is taken by the stage, whose keys are built from the same
  // session id.
  ASSERT_TRUE(WaitUntil([&] { return shown(prefix + "-hero"); }, 20000));
  EXPECT_EQ(rx()->view(), "progress");
  EXPECT_FALSE(shown("receive-ready"));
  EXPECT_EQ(textOf(prefix + "-title"), "Received from Phone");

  ASSERT_TRUE(handle.WaitFor(std::chrono::seconds(60)));
  // The reveal buttons stand for the saved files. Waiting for the second one first lets the checks
  // below look once, without polling.
  ASSERT_TRUE(WaitUntil([&] { return shown(prefix + "-reveal-1"); }, 20000));
  EXPECT_TRUE(shown(prefix + "-reveal-0"));
  EXPECT_EQ(textOf(prefix + "-percent"), "100%");
  EXPECT_TRUE(shown(prefix + "-btn-open-dir"));
  EXPECT_FALSE(shown(prefix + "-btn-cancel"));
  EXPECT_EQ(fs::file_size(downloads() / "big.bin"), big.size());

  // Show in Folder of a saved file that was moved away says so.
  fs::remove(downloads() / "small.txt");
  // Index 1 is small.txt, the second draft, whose file was just removed.
  click(prefix + "-reveal-1");
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Local file was moved or deleted"; }));

  click(prefix + "-btn-done");
  // Done has to clear two things: the stage on screen and the summary the engine holds. Either one
  // alone is not enough.
  EXPECT_TRUE(WaitUntil([&] { return shown("receive-ready") && !engine_->CompletedReceiveSummary(); }));
}

// What the engine reports about a transfer that continues from kept bytes, as events: the offer
// says where it continues, and the stage of the running receive where it resumed.
TEST_F(ReceiveScreenTest, AnOfferThatContinuesAndAResumedStageSaySo) {
  // No peer takes part here: the test fills in the events and applies them to the model itself, so
  // the offsets are exact.
  qt::OfferArrived continues;
  continues.offer.SessionID = "resume-offer";
  continues.offer.SenderName = "Phone";
  continues.offer.Manifest.TransferID = "t1";
  continues.offer.Manifest.Kind = qt::ItemKind::kFile;
  continues.offer.Manifest.Name = "video.mov";
  continues.offer.Manifest.SizeBytes = 1000;
  // 420 of 1000 bytes gives the 42% expected on the sheet.
  continues.offer.ResumeOffset = 420;
  app_->model().Apply(qt::EngineEvent{continues});
  // The event went straight into the model, so the test asks the screen to refresh before it looks
  // for the sheet.
  rx()->update();
  ASSERT_TRUE(WaitUntil([&] { return shown("offer-resume-resume-offer"); }));
  EXPECT_EQ(textOf("offer-resume-resume-offer"), "Continues at 42% of the size");
  EXPECT_EQ(spokenName("offer-resume-resume-offer"), "Continues at 42% of the size");
  // The engine knows nothing of this invented offer, so it is settled in the model directly before
  // the next one is shown.
  app_->model().OfferDecided("resume-offer");

  // A copy that differs only in its id and in an offset of 0, so the missing line can be put down
  // to the offset alone.
  qt::OfferArrived fresh = continues;
  fresh.offer.SessionID = "fresh-offer";
  fresh.offer.ResumeOffset = 0;
  app_->model().Apply(qt::EngineEvent{fresh});
  rx()->update();
  ASSERT_TRUE(WaitUntil([&] { return shown("offer-fresh-offer"); }));
  EXPECT_FALSE(shown("offer-resume-fresh-offer")) << "a fresh offer says nothing of continuing";
  app_->model().OfferDecided("fresh-offer");

  qt::OfferArrived approved = continues;
  approved.offer.SessionID = "resumed";
  // Marked as accepted already, so this session goes on to the stage without a click on a sheet.
  approved.autoAccepted = true;
  qt::ReceiveStarted started;
  started.session.SessionID = "resumed";
  started.session.SenderName = "Phone";
  started.session.Manifest = continues.offer.Manifest;
  started.session.TotalBytes = 1000;
  started.session.ConfirmedBytes = 400;
  // 400 of 1000 gives "Resumed at 40%". The offer copied above still says 420, so the expected
  // text also shows that the stage uses the session's figure and not the offer's.
  started.session.ResumedAt = 400;
  started.session.ReceiveDir = downloads();
  // The three events share the session id "resumed" and are applied in order: the offer, its
  // start, then progress of 500 of 1000 bytes. The bar therefore reads 50% while the pill stays at
  // 40%.
  app_->model().Apply(std::vector<qt::EngineEvent>{
      approved, started,
      qt::TransferProgress{"h-resumed", "resumed", qt::Direction::kInbound, 500, 1000,
                           common::FromUnixMilli(1'700'000'000'000)}});
  rx()->update();
  ASSERT_TRUE(WaitUntil([&] { return shown("inbound-resumed-resumed-at"); }));
  EXPECT_EQ(textOf("inbound-resumed-resumed-at"), "Resumed at 40%");
  EXPECT_EQ(spokenName("inbound-resumed-resumed-at"), "Resumed at 40%");
  EXPECT_EQ(textOf("inbound-resumed-percent"), "50%");

  // A change of theme while the pill is on screen recolours it.
  auto* brand = uikit::Brand::instance();
  // The brand is one shared instance, so the setting is remembered here and put back at the end of
  // the test.
  const bool dark = brand->dark();
  const QColor before = find("inbound-resumed-resumed-at")->property("color").value<QColor>();
  brand->setDark(!dark);
  EXPECT_EQ(find("inbound-resumed-resumed-at")->property("color").value<QColor>(),
            brand->toneBackground(static_cast<int>(appmodel::Tone::kMint)));
  // Without this check the test would pass even if both themes had the same colour and nothing had
  // been recoloured.
  EXPECT_NE(find("inbound-resumed-resumed-at")->property("color").value<QColor>(), before);
  brand->setDark(dark);
}

TEST_F(ReceiveScreenTest, RadarShowsOnePeerPerDeviceAndAClickAsksForContent) {
  std::vector<qt::NearbyPeer> nearby = {
      {"p1", "Pixel", "127.0.0.1", 1, "Android", std::string(64, 'a'), true, true},
      {"p2", "Work laptop", "127.0.0.1", 2, "Windows", std::string(64, 'b'), true, true},
      {"p3", "iPad", "127.0.0.1", 3, "iPadOS", std::string(64, 'c'), true, true},
  };
  // The list is applied to the model by hand, so the radar's content does not depend on real
  // discovery.
  app_->model().Apply(qt::EngineEvent{qt::NearbyDevicesChanged{nearby}});
  rx()->update();
  ASSERT_TRUE(WaitUntil([&] { return shown("radar-peer-p3"); }));
  EXPECT_TRUE(shown("radar-peer-p1"));
  EXPECT_TRUE(shown("radar-peer-p2"));
  const QVariantList peers = rx()->peers();
  ASSERT_EQ(peers.size(), 3);
  EXPECT_EQ(peers[0].toMap()["Icon"].toString(), "smartphone");
  EXPECT_EQ(peers[1].toMap()["Icon"].toString(), "laptop");
  EXPECT_EQ(peers[2].toMap()["Sub"].toString(), "iPadOS");

  // Nothing queued, and this instance opens no dialogs: the select-content-first modal names it.
  click("radar-peer-p2");
  EXPECT_EQ(app_->activeTab(), "send");
  EXPECT_TRUE(app_->send()->selectFirstOpen());
  EXPECT_EQ(app_->send()->selectFirstTarget(), "Work laptop");
  // Closed again so that the last check of this test can tell whether the second click opened it
  // anew.
  app_->send()->setSelectFirstOpen(false);

  // With drafts queued and no send running, the send starts to the clicked device.
  app_->send()->setTextDraftInput("for the first device");
  // Confirming turns the typed text into a queued draft, which is what makes the next click start
  // a send instead of asking for content.
  ASSERT_TRUE(app_->send()->confirmText());
  app_->setActiveTab("receive");
  // Three peers make 0 to 2 the valid indices. The handler is called directly because no item on
  // the radar has index 7.
  rx()->radarPeerClicked(7);  // outside the list: ignored
  EXPECT_EQ(app_->activeTab(), "receive");
  EXPECT_FALSE(app_->send()->controller().Snapshot().sending);
  rx()->radarPeerClicked(0);
  EXPECT_EQ(app_->activeTab(), "send");
  // Only the chosen target is checked, not that the send arrives, since no engine was started for
  // this invented peer.
  EXPECT_EQ(app_->send()->controller().Snapshot().targetName, "Pixel");
  EXPECT_FALSE(app_->send()->selectFirstOpen());
}

// The engine starts before the window's app record, and reports what happens meanwhile (discovery
// answered at once, an offer) only through its event queue: attaching must take it, without
// waiting for some later change to do so.
TEST_F(ReceiveScreenTest, WhatArrivedBeforeTheAppWasAttachedIsShown) {
  // With no app or shell attached, the engine goes on working but nothing passes its events to the
  // screen.
  bridge_.Attach(nullptr, nullptr);
  PeerEngine phone = StartPeer("phone");
  ASSERT_NE(phone.engine, nullptr);
  qt::SendHandle handle = send(phone, fileDrafts("phone", {"early.txt"}));
  // The engine is asked directly, because the screen cannot know of the offer yet.
  ASSERT_TRUE(WaitUntil([&] { return engine_->PendingOffers().size() == 1; }));
  // Settled: no further engine change comes to trigger a redraw.
  QTest::qWait(300);
  // Shows that the offer was still waiting, so its sheet below must come from attaching.
  EXPECT_TRUE(rx()->offers().isEmpty());
  bridge_.Attach(app_.get(), shell_.get());
  const std::string sid = waitForSheet();
  ASSERT_FALSE(sid.empty());
  // "early.txt" holds its own nine-character name, hence 9 B.
  EXPECT_EQ(textOf("offer-summary-" + sid), "1 item(s) · 9 B");
  handle.Cancel();
}

TEST_F(ReceiveScreenTest, NetworkInfoShowsThePortAndFolder) {
  click("show-net-info");
  ASSERT_TRUE(WaitUntil([&] { return shown("modal-open-dir"); }));
  EXPECT_TRUE(rx()->infoModalOpen());
  const auto lan = engine_->LANStatus();
  EXPECT_EQ(find("info-port")->property("subtitle").toString(), QString::number(engine_->ReceiverPort()));
  // Both outcomes are accepted, so the test holds on machines with and without a LAN address.
  EXPECT_EQ(find("info-ip-address")->property("subtitle").toString(),
            lan.address.empty() ? QString("Not connected") : QString::fromStdString(lan.address));
  // The row shows only the last part of the path, not the whole temporary folder.
  EXPECT_EQ(find("info-save-folder")->property("subtitle").toString(), "Downloads");
  click("btn-close-info");
  EXPECT_TRUE(WaitUntil([&] { return !rx()->infoModalOpen() && !shown("modal-open-dir"); }));
}

TEST_F(ReceiveScreenTest, TheCodeModalShowsWhyNoCodeCanBeIssuedWithoutALan) {
  // The error appears only when there is no LAN address, so a machine that has one cannot run this
  // case.
  if (engine_->LANStatus().ok) GTEST_SKIP() << "this machine has a LAN address here";
  click("show-conn-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("code-error"); }));
  EXPECT_EQ(textOf("code-error"), "connect to Wi-Fi or Ethernet LAN to generate a connection code");
  EXPECT_FALSE(shown("code-pin"));
  EXPECT_FALSE(shown("btn-copy-code"));
  click("btn-close-code");
  EXPECT_TRUE(WaitUntil([&] { return !rx()->codeModalOpen(); }));
}

TEST_F(ReceiveScreenTest, TheCodeModalShowsAFreshPinAndCopiesItWithItsSpace) {
  KESTRAVA_REQUIRE_ISOLATION();
  std::string error;
  // The work runner below captures this by reference, so it has to outlive every job the screen
  // hands over.
  auto lan = testsupport::TestLan::Create(1, &error);
  ASSERT_TRUE(lan) << error;
  // Issuing runs where a LAN address exists: on a thread inside the test host.
  rx()->setWorkRunner([&lan](std::function<void()> job) { lan->RunIn(0, job); });

  click("show-conn-code");
  ASSERT_TRUE(WaitUntil([&] { return shown("code-pin"); }));
  const QString pin = textOf("code-pin");
  // Seven characters: three digits, a space and three digits. The copy below is compared with this
  // same string, so the space must survive on the clipboard.
  EXPECT_TRUE(QRegularExpression("^\\d{3} \\d{3}$").match(pin).hasMatch()) << pin.toStdString();
  EXPECT_TRUE(shown("code-qr"));
  EXPECT_FALSE(shown("code-error"));
  // The smallest QR code has 21 modules a side, so a real one always passes and an empty result
  // does not.
  EXPECT_GT(rx()->qrModules().size(), 20);
  // Remembered so that the refresh can be seen to replace it; the wait below ends only when the
  // value differs.
  const QString code = rx()->generatedCode();
  EXPECT_FALSE(code.isEmpty());

  click("btn-copy-code");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), pin);
  EXPECT_TRUE(WaitUntil([&] { return app_->toastText() == "Copied"; }));

  click("btn-refresh-code");
  EXPECT_TRUE(WaitUntil([&] { return rx()->generatedCode() != code; })) << "every opening issues a fresh code";
  click("btn-close-code");
  EXPECT_TRUE(WaitUntil([&] { return !rx()->codeModalOpen(); }));
}

}  // namespace
}  // namespace kestrava::desktop
