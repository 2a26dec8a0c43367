// Renders the window for scripts/screenshots: every tab in light and dark for each language
// given, a transfer that resumes after a broken connection and one that can go on later, plus a gallery of the kit's
// components, saved as PNG files. Runs on a real display (Xvfb); its engine listens on loopback
// only and starts no discovery.
// Usage: desktop_screenshot_driver OUTDIR GALLERY_QML LANG...
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <fstream>
#include <functional>

#include "appmodel/history_view.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/history_screen.hpp"
#include "desktop/receive_screen.hpp"
#include "desktop/send_screen.hpp"
#include "desktop/settings_screen.hpp"
#include "desktop/shell_state.hpp"
#include "desktop/system_tray.hpp"
#include "locales/app_catalog.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/send/draft_item.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/engine/seeded_history.hpp"
#include "uikit/quick/brand.hpp"

Q_IMPORT_QML_PLUGIN(Kestrava_UiKitPlugin)
Q_IMPORT_QML_PLUGIN(Kestrava_DesktopPlugin)

namespace fs = std::filesystem;
namespace kd = kestrava::desktop;
namespace qt = kestrava::quicktransfer;
using kestrava::testsupport::LoopbackEngineEnvironment;

namespace {

bool save(QQuickWindow* w, const QString& path) {
  QTest::qWait(250);  // a few frames for layouts, images and fades
  const bool ok = w->grabWindow().save(path);
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

// The History and Settings tabs with content, and their modals: records made by real transfers
// from a second engine on loopback (a batch, single files, a declined offer), the list, an
// expanded batch, a search without result, the trash; Settings with trusted devices; each in en
// light and dark, ar and zh-Hant.
bool historyAndSettingsShots(kd::DesktopApp& app, qt::Engine& engine, QQuickWindow* win, const fs::path& root,
                             const QDir& out) {
  auto phone = qt::StartEngine(root / "phone", nullptr, nullptr,
                               LoopbackEngineEnvironment(root / "phone", "kestrava-desk"));
  if (!phone) return false;
  (void)engine.TrustPeer((*phone)->Identity()->CertSHA256Hex(), "Pixel 8", "Android");
  (void)engine.TrustPeer(std::string("8c1f2e3d") + std::string(56, 'a'), "Studio iMac", "macOS");
  const qt::DirectTarget target{"127.0.0.1", engine.ReceiverPort(), engine.Identity()->CertSHA256Hex()};
  auto sendFiles = [&](std::vector<std::pair<std::string, std::size_t>> files) {
    const fs::path src = root / "phone-src" / files.front().first;
    fs::create_directories(src);
    std::vector<qt::DraftItem> drafts;
    for (const auto& [name, size] : files) {
      std::FILE* f = std::fopen((src / name).string().c_str(), "wb");
      if (!f) continue;
      const std::string bytes(size, 'k');
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      if (auto d = qt::PrepareDraftItem((src / name).string())) drafts.push_back(*d);
    }
    qt::SendHandle h = (*phone)->Send(qt::SendRequest{drafts, target, "Pixel 8"});
    h.WaitFor(std::chrono::seconds(20));
    if (auto st = h.Status(); !st || st->state != qt::SendState::kCompleted) {
      std::fprintf(stderr, "the phone's send of %s did not complete: %s\n",
                   files.front().first.c_str(), st ? st->error.c_str() : "no status");
    }
  };
  // The receiver takes 4 hellos a minute from one address, and the receive screens' offers
  // before these come from the same loopback address: two sends are all that get in.
  sendFiles({{"Holiday-2026.jpg", 2'400'000}});
  sendFiles({{"IMG_0001.heic", 180'000}, {"IMG_0002.heic", 210'000}, {"IMG_0003.heic", 95'000},
             {"notes.txt", 1'200}});
  (void)(*phone)->Close();
  kd::HistoryScreen& hist = *app.history();
  QElapsedTimer wait;
  wait.start();
  while (hist.listCount() < 4 && wait.elapsed() < 10000) QTest::qWait(50);

  auto* brand = kestrava::uikit::Brand::instance();
  bool ok = true;
  // The batch of the phone's sends, wherever the list has it.
  std::string batchID;
  for (const qt::HistoryRecord& r : engine.HistoryRecords()) {
    if (r.Items.size() >= 2 && r.PeerName == "Pixel 8") batchID = r.ID;
  }
  for (const char* lang : {"en", "ar", "zh-Hant"}) {
    app.setLanguage(lang);
    for (const bool dark : {false, true}) {
      if (dark && std::string(lang) != "en") continue;
      brand->setDark(dark);
      const QString prefix = QStringLiteral("%1-%2-").arg(lang, dark ? "dark" : "light");
      app.setActiveTab("history");
      hist.setView(0);
      ok &= save(win, out.filePath(prefix + "history-list.png"));
      hist.toggleExpanded(QString::fromStdString(batchID));
      hist.select(QString::fromStdString(engine.HistoryRecords().front().ID));
      ok &= save(win, out.filePath(prefix + "history-expanded.png"));
      hist.toggleExpanded(QString::fromStdString(batchID));
      hist.openSearch();
      hist.setQuery("no-such-file");
      ok &= save(win, out.filePath(prefix + "history-search-empty.png"));
      hist.closeSearch();
      app.setActiveTab("settings");
      ok &= save(win, out.filePath(prefix + "settings-content.png"));
    }
  }
  app.setLanguage("en");
  brand->setDark(false);
  // The modals, each over its own screen.
  app.setActiveTab("settings");
  app.settings()->openSettingInfo("settingTrustedAutoSave", "settingTrustedAutoSaveSub");
  ok &= save(win, out.filePath("en-light-modal-setting-info.png"));
  app.settings()->closeSettingInfo();
  app.setActiveTab("history");
  hist.requestDelete(QString::fromStdString(engine.HistoryRecords().front().ID));
  ok &= save(win, out.filePath("en-light-modal-delete-choice.png"));
  hist.deleteWithFile();
  wait.restart();
  while (hist.trashCount() < 1 && wait.elapsed() < 10000) QTest::qWait(50);
  hist.setView(1);
  ok &= save(win, out.filePath("en-light-history-trash.png"));
  brand->setDark(true);
  ok &= save(win, out.filePath("en-dark-history-trash.png"));
  brand->setDark(false);
  hist.askEmptyTrash();
  ok &= save(win, out.filePath("en-light-modal-empty-trash.png"));
  hist.closeEmptyTrash();
  hist.setView(0);
  return ok;
}

// The Receive screen's states: the radar with 0, 1, 3 and 7 nearby devices, an offer with a
// name conflict, two offers (the body scrolls), a received text and the connection code modal.
bool receiveShots(kd::DesktopApp& app, QQuickWindow* win, const QDir& out, const fs::path& root,
                  const QStringList& langs) {
  bool ok = true;
  auto* brand = kestrava::uikit::Brand::instance();
  auto* rx = app.receive();
  const auto peersOf = [](int n) {
    const char* names[] = {"Pixel 8", "Work laptop", "iPad Air", "Galaxy S24", "Studio PC", "iPhone 15", "ThinkPad"};
    const char* platforms[] = {"Android", "Windows", "iPadOS", "Android", "Linux", "iOS", "Windows"};
    std::vector<qt::NearbyPeer> peers;
    for (int i = 0; i < n; ++i)
      peers.push_back({"peer" + std::to_string(i), names[i], "127.0.0.1", 1, platforms[i], std::string(64, 'a'), true, true});
    return peers;
  };
  const auto shot = [&](const QString& name) {
    for (const QString& lang : langs) {
      app.setLanguage(lang);
      for (const bool dark : {false, true}) {
        brand->setDark(dark);
        rx->update();
        ok &= save(win, out.filePath(QStringLiteral("%1-%2-receive-%3.png").arg(lang, dark ? "dark" : "light", name)));
      }
    }
  };
  app.setActiveTab("receive");
  for (int n : {0, 1, 3, 7}) {
    app.model().Apply(qt::EngineEvent{qt::NearbyDevicesChanged{peersOf(n)}});
    shot(QStringLiteral("peers%1").arg(n));
  }

  // Offers from a second engine on loopback; one of them conflicts with a file already saved.
  qt::EngineEnvironment penv = LoopbackEngineEnvironment(root / "phone", "kestrava-desk");
  auto phone = qt::StartEngine(root / "phone" / "config", nullptr, nullptr, penv);
  if (!phone) return false;
  fs::create_directories(root / "Downloads");
  fs::create_directories(root / "phone-files");
  std::ofstream(root / "Downloads" / "holiday.jpg") << "old";
  std::vector<qt::DraftItem> drafts;
  for (const char* n : {"holiday.jpg", "itinerary.pdf", "tickets.pdf", "map.png", "notes.txt", "budget.xlsx", "packing.txt"}) {
    std::ofstream(root / "phone-files" / n) << std::string(40000, 'x');
    if (auto d = qt::PrepareDraftItem((root / "phone-files" / n).string())) drafts.push_back(*d);
  }
  const qt::DirectTarget target{"127.0.0.1", app.engine().ReceiverPort(), app.engine().CertSHA256()};
  qt::SendHandle first = (*phone)->Send(qt::SendRequest{drafts, target, "Mia's Pixel"});
  QElapsedTimer t;
  t.start();
  while (rx->offers().size() < 1 && t.elapsed() < 10000) QTest::qWait(50);
  shot("offer-conflict");
  auto text = qt::PrepareTextDraftItem("Dinner at 8? https://maps.example/place/42");
  qt::SendHandle second = (*phone)->Send(qt::SendRequest{{*text}, target, "Mia's Pixel"});
  while (rx->offers().size() < 2 && t.elapsed() < 20000) QTest::qWait(50);
  shot("offers-two");
  if (rx->offers().size() < 2) {
    std::fprintf(stderr, "receive shots: the two offers did not arrive\n");
    return false;
  }
  // Decline the files, accept the text: a received-text card under the radar.
  rx->decline(rx->offers()[0].toMap()["sessionID"].toString());
  rx->update();
  rx->accept(rx->offers()[0].toMap()["sessionID"].toString());
  while (rx->texts().isEmpty() && t.elapsed() < 30000) QTest::qWait(50);
  shot("text");
  app.model().Apply(qt::EngineEvent{qt::NearbyDevicesChanged{{}}});
  rx->openConnectionCodeModal();
  while (!rx->codeModalOpen() && t.elapsed() < 40000) QTest::qWait(50);
  shot("code");
  rx->closeCodeModal();
  rx->openInfoModal();
  shot("info");
  rx->closeInfoModal();
  (void)(*phone)->Close();
  return ok;
}

QQuickItem* findKey(QQuickItem* item, const QString& key) {
  if (item->objectName() == key) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findKey(child, key)) return found;
  return nullptr;
}

// The focus mark on a few kinds of control (a filled button, a segment, a switch, a sidebar
// tab), as Tab leaves it, in light, dark and high contrast.
bool focusShots(kd::DesktopApp& app, QQuickWindow* win, const QDir& out, const QStringList& langs) {
  bool ok = true;
  auto* brand = kestrava::uikit::Brand::instance();
  struct Look {
    const char* name;
    bool dark, highContrast;
  };
  for (const QString& lang : langs) {
    app.setLanguage(lang);
    app.setActiveTab("settings");
    for (const Look& look : {Look{"light", false, false}, Look{"dark", true, false}, Look{"contrast", false, true}}) {
      brand->setDark(look.dark);
      brand->setHighContrast(look.highContrast);
      for (const char* key : {"btn-save-name", "seg-theme-0", "sw-close-to-tray", "snav-receive"}) {
        QTest::qWait(50);
        QQuickItem* item = findKey(win->contentItem(), key);
        if (!item) {
          std::fprintf(stderr, "focus shots: no %s\n", key);
          ok = false;
          continue;
        }
        item->forceActiveFocus(Qt::TabFocusReason);
        ok &= save(win, out.filePath(QStringLiteral("%1-%2-focus-%3.png").arg(lang, look.name, key)));
      }
    }
  }
  brand->setHighContrast(false);
  // The later shots show no focus mark.
  if (QQuickItem* focused = win->activeFocusItem()) focused->setFocus(false);
  return ok;
}

// The tray's menu as it pops up, and its icon, in English and Arabic.
bool trayShots(kd::DesktopApp& app, const QDir& out) {
  bool ok = true;
  kd::SystemTray tray(app, app.engine(), {});
  for (const char* lang : {"en", "ar"}) {
    app.setLanguage(lang);
    tray.syncState();
    tray.menu()->popup(QPoint(200, 200));
    QTest::qWait(250);
    const QString path = out.filePath(QStringLiteral("%1-tray-menu.png").arg(lang));
    const bool saved = tray.menu()->grab().save(path);
    std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    ok &= saved;
    tray.menu()->hide();
  }
  ok &= kd::SystemTray::TrayIcon().pixmap(32, 32).save(out.filePath("tray-icon.png"));
  return ok;
}

// Waits with the event loop running until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QTest::qWait(20);
  if (!done()) std::fprintf(stderr, "timed out after %d ms\n", ms);
  return done();
}

// The Send screen with content, in the current language and theme: a mixed queue with nearby
// devices, a send whose bytes flow, and a send the receiver declined. `peer` receives on
// loopback; it saves from this device at once unless `decline`.
bool sendScreenStates(kd::DesktopApp& app, QQuickWindow* win, qt::Engine& self, qt::Engine& peer,
                      const fs::path& root, const QDir& out, const QString& prefix) {
  kd::SendScreenState* send = app.send();
  app.setActiveTab("send");
  qt::NearbyPeer pixel;
  pixel.ID = "pixel";
  pixel.Name = "Pixel 8";
  pixel.Platform = "Android";
  pixel.Host = "127.0.0.1";
  pixel.Port = peer.ReceiverPort();
  pixel.CertSHA256 = peer.Identity()->CertSHA256Hex();
  qt::NearbyPeer laptop = pixel;
  laptop.ID = "laptop";
  laptop.Name = "Work Laptop";
  laptop.Platform = "Windows";
  laptop.CertSHA256.clear();
  app.model().Apply(qt::EngineEvent(qt::NearbyDevicesChanged{{pixel, laptop}}));
  app.refresh();

  const fs::path files = root / "shots";
  fs::create_directories(files / "Holiday photos");
  std::ofstream(files / "report.pdf") << std::string(250'000, 'r');
  std::ofstream(files / "Holiday photos" / "beach.jpg") << std::string(1'800'000, 'b');
  const fs::path big = files / "video.mov";
  std::ofstream(big).close();
  fs::resize_file(big, std::int64_t{2} << 30);

  bool ok = true;
  send->clearDrafts();
  send->dropped({}, "Meeting notes:\nbring the signed contract and the two keys for the office");
  send->addLocalPaths({QString::fromStdString((files / "report.pdf").string()),
                       QString::fromStdString((files / "Holiday photos").string())});
  ok &= waitFor([&] { return send->drafts().size() == 3; }, 10000);
  ok &= save(win, out.filePath(prefix + "-send-queue.png"));

  // Bytes flowing: the peer saves from this device at once.
  (void)peer.TrustPeer(self.Identity()->CertSHA256Hex(), "kestrava-desk", "linux");
  send->addLocalPaths({QString::fromStdString(big.string())});
  ok &= waitFor([&] { return send->drafts().size() == 4; }, 10000);
  send->sendToPeer("pixel");
  ok &= waitFor([&] {
    const auto s = send->controller().Snapshot();
    return s.phase == qt::SendState::kSending && s.speedBps > 0 && s.accepted > (std::int64_t{200} << 20);
  }, 60000);
  ok &= save(win, out.filePath(prefix + "-send-running.png"));
  send->cancelSend();
  ok &= waitFor([&] { return !send->controller().Snapshot().sending; }, 20000);
  send->dismissSession();

  // Declined by the receiver.
  (void)peer.UntrustPeer(self.Identity()->CertSHA256Hex());
  send->removeDraft(3);
  send->sendToPeer("pixel");
  ok &= waitFor([&] { return !peer.PendingOffers().empty(); }, 20000);
  if (!peer.PendingOffers().empty()) (void)peer.Reject(peer.PendingOffers()[0].SessionID);
  ok &= waitFor([&] { return !send->controller().Snapshot().sending; }, 20000);
  ok &= save(win, out.filePath(prefix + "-send-failed.png"));
  send->dismissSession();
  send->clearDrafts();
  return ok;
}

// The send that broke off before this run, whose receiver keeps half of it (seeded into the
// history before the engine starts).
constexpr std::string_view kKeptSendID = "5a0f3c2e-8b1d-4e6f-9a7b-2c3d4e5f6a7b";

// Hands synthesized engine events to the window the way the app record hands the engine's own:
// the model first, then the screens, then a redraw.
void feed(kd::DesktopApp& app, const std::vector<qt::EngineEvent>& events) {
  app.model().Apply(events);
  app.context().dispatch(events);
  app.context().announceRedrawn();
}

// A transfer that survives a broken connection, from synthesized events (the engine's resuming
// halves decide when these happen; here only what the window makes of them is looked at): a send
// reconnecting and then resumed, an offer that continues from kept bytes, and a receive that
// resumed; in en light and dark, ar and ja. The send itself is real and waits for the peer's
// approval, so that the screen follows a send the engine knows.
bool resumeShots(kd::DesktopApp& app, QQuickWindow* win, const fs::path& root, const QDir& out) {
  auto* brand = kestrava::uikit::Brand::instance();
  const fs::path peerRoot = root / "peer-resume";
  auto peer = qt::StartEngine(peerRoot, nullptr, nullptr, LoopbackEngineEnvironment(peerRoot, "kestrava-desk"));
  if (!peer) {
    std::fprintf(stderr, "resume shots: %s\n", peer.error().Text().c_str());
    return false;
  }
  const fs::path files = root / "resume-files";
  fs::create_directories(files);
  std::ofstream(files / "holiday-video.mov") << std::string(300'000, 'v');
  std::ofstream(files / "photos.zip") << std::string(120'000, 'p');
  kd::SendScreenState* send = app.send();
  qt::NearbyPeer pixel;
  pixel.ID = "pixel-resume";
  pixel.Name = "Pixel 8";
  pixel.Platform = "Android";
  pixel.Host = "127.0.0.1";
  pixel.Port = (*peer)->ReceiverPort();
  pixel.CertSHA256 = (*peer)->Identity()->CertSHA256Hex();
  feed(app, {qt::NearbyDevicesChanged{{pixel}}});
  send->clearDrafts();
  send->addLocalPaths({QString::fromStdString((files / "holiday-video.mov").string()),
                       QString::fromStdString((files / "photos.zip").string())});
  bool ok = waitFor([&] { return send->drafts().size() == 2; }, 10000);
  app.setActiveTab("send");
  send->sendToPeer("pixel-resume");
  ok &= waitFor([&] { return send->controller().Snapshot().phase == qt::SendState::kWaiting; }, 20000);
  const std::string id = send->controller().CurrentSendID();
  const std::int64_t total = 420'000;
  const kestrava::common::TimePoint t0 = kestrava::common::FromUnixMilli(1'781'584'020'000);
  auto state = [&](qt::SendState st, int attempt, std::int64_t resumedAt) {
    qt::SendStateChanged e{id, st, "Pixel 8", total};
    e.attempt = attempt;
    e.resumedAt = resumedAt;
    return qt::EngineEvent{e};
  };
  auto progress = [&](std::int64_t acked, std::int64_t sent, int ms) {
    qt::TransferProgress p{id, "", qt::Direction::kOutbound, acked, total, t0 + std::chrono::milliseconds(ms)};
    p.sentBytes = sent;
    return qt::EngineEvent{p};
  };

  struct Look {
    const char* lang;
    bool dark;
  };
  const Look looks[] = {{"en", false}, {"en", true}, {"ar", false}, {"ja", false}};
  auto shoot = [&](const char* name) {
    for (const Look& l : looks) {
      app.setLanguage(l.lang);
      brand->setDark(l.dark);
      // The send's status line is written when an event arrives: an empty batch writes it again
      // in the language just chosen.
      feed(app, {});
      QTest::qWait(300);  // the theme's colour transitions
      ok &= save(win, out.filePath(QStringLiteral("%1-%2-%3.png").arg(l.lang, l.dark ? "dark" : "light", name)));
    }
  };
  // Bytes flowed, then the connection broke: the second retry is under way.
  feed(app, {state(qt::SendState::kSending, 0, 0), progress(0, 20'000, 0), progress(150'000, 170'000, 1000),
             state(qt::SendState::kReconnecting, 1, 0), state(qt::SendState::kReconnecting, 2, 0)});
  shoot("send-reconnecting");
  // The receiver kept 168,000 bytes (40 %); the stream continues from there.
  feed(app, {state(qt::SendState::kWaiting, 2, 0), state(qt::SendState::kSending, 2, 168'000),
             progress(168'000, 180'000, 31'000), progress(220'000, 240'000, 32'000)});
  shoot("send-resumed");
  // The retries ran out while the receiver keeps what it verified (the record seeded at start-up
  // says so): the stage offers to go on later, and so does History.
  qt::TransferEnded gaveUp;
  gaveUp.id = id;
  gaveUp.historyID = std::string(kKeptSendID);
  gaveUp.direction = qt::Direction::kOutbound;
  gaveUp.peerName = "Pixel 8";
  gaveUp.state = qt::HistoryState::kInterrupted;
  gaveUp.confirmedBytes = 220'000;
  gaveUp.totalBytes = total;
  gaveUp.reason = "connection reset by peer";
  gaveUp.error = kestrava::common::Error(gaveUp.reason);
  // In English, so that the toast it raises matches the first pictures.
  app.setLanguage("en");
  feed(app, {gaveUp});
  shoot("send-interrupted-resumable");
  app.setActiveTab("history");
  // Sent transfers, oldest first: the one that broke off a day ago leads the list.
  app.history()->setFilter(2);
  app.history()->setSort(static_cast<int>(kestrava::appmodel::HistorySort::kOldest));
  shoot("history-resumable");
  app.history()->setSort(static_cast<int>(kestrava::appmodel::HistorySort::kNewest));
  app.history()->setFilter(0);
  app.setActiveTab("send");
  // The real send still waits for the peer's answer.
  for (const qt::PendingOffer& o : (*peer)->PendingOffers()) (void)(*peer)->Reject(o.SessionID);
  app.setLanguage("en");
  brand->setDark(false);
  send->cancelSend();
  ok &= waitFor([&] { return !send->controller().Snapshot().sending; }, 20000);
  // The cancellation's toast (shown for 4 s) is not part of the next pictures.
  QTest::qWait(4500);
  send->dismissSession();
  send->clearDrafts();
  feed(app, {qt::NearbyDevicesChanged{{}}});

  // The Receive screen: an offer that continues at 40 %, then that receive resumed and running.
  app.setActiveTab("receive");
  qt::Manifest video;
  video.TransferID = "t-video";
  video.Kind = qt::ItemKind::kFile;
  video.Name = "holiday-video.mov";
  video.SizeBytes = 4'200'000'000;
  qt::OfferArrived continues;
  continues.offer.SessionID = "resume-shot";
  continues.offer.SenderName = "Mia's Pixel";
  continues.offer.Manifest = video;
  continues.offer.ResumeOffset = 1'680'000'000;
  feed(app, {continues});
  app.receive()->update();
  shoot("receive-offer-continues");
  app.model().OfferDecided("resume-shot");
  qt::OfferArrived approved = continues;
  approved.autoAccepted = true;
  qt::ReceiveStarted started;
  started.session.SessionID = "resume-shot";
  started.session.SenderName = "Mia's Pixel";
  started.session.Manifest = video;
  started.session.TotalBytes = video.SizeBytes;
  started.session.ConfirmedBytes = continues.offer.ResumeOffset;
  started.session.ResumedAt = continues.offer.ResumeOffset;
  started.session.StartedAt = t0;
  started.session.ReceiveDir = root / "Downloads";
  auto inbound = [&](std::int64_t bytes, int ms) {
    return qt::EngineEvent{qt::TransferProgress{"h-resume-shot", "resume-shot", qt::Direction::kInbound, bytes,
                                                video.SizeBytes, t0 + std::chrono::milliseconds(ms)}};
  };
  feed(app, {approved, started, inbound(1'700'000'000, 0), inbound(1'790'000'000, 1000)});
  app.receive()->update();
  shoot("receive-resumed");
  qt::TransferEnded end;
  end.id = "h-resume-shot";
  end.historyID = end.id;
  end.sessionID = "resume-shot";
  end.state = qt::HistoryState::kInterrupted;
  end.confirmedBytes = 1'790'000'000;
  end.totalBytes = video.SizeBytes;
  feed(app, {end});
  app.receive()->update();
  app.setLanguage("en");
  brand->setDark(false);
  (void)(*peer)->Close();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTDIR GALLERY_QML LANG...\n", argv[0]);
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QTemporaryDir tmp;
  const fs::path root = tmp.path().toStdString();
  kd::EngineBridge bridge;
  const qt::EngineEnvironment env = LoopbackEngineEnvironment(root, "kestrava-desk");
  {
    kestrava::testsupport::SeededSend kept;
    kept.historyID = std::string(kKeptSendID);
    kept.peerName = "Pixel 8";
    kept.resumableUntilMilli = QDateTime::currentMSecsSinceEpoch() + 20 * 3'600'000;
    const auto seeded = kestrava::testsupport::SeedOnlyInterruptedSend(root / "config", kept);
    if (!seeded) {
      std::fprintf(stderr, "seeded send: %s\n", seeded.error().Text().c_str());
      return 1;
    }
  }
  auto started =
      qt::StartEngine(root / "config", bridge.ChangeCallback(), nullptr, env);
  if (!started) {
    std::fprintf(stderr, "engine: %s\n", started.error().Text().c_str());
    return 1;
  }
  qt::Engine& core = **started;
  std::unique_ptr<kd::EngineLink> engine = kd::EngineLink::Adopt(std::move(*started));
  kd::ShellState state;
  kestrava::locales::SetCurrentLocale("en");
  kd::DesktopApp app(*engine, false);
  kd::DesktopShell shell(app, *engine, state, nullptr, {});
  bridge.Attach(&app, &shell);
  (void)state.AppCreated();
  QQuickWindow* win = shell.showWindow(true);
  if (!win || !QTest::qWaitForWindowExposed(win)) return 1;
  auto* brand = kestrava::uikit::Brand::instance();

  bool ok = true;
  // KESTRAVA_SHOTS=resume renders only the resume scenario (quick to look at one change).
  if (qgetenv("KESTRAVA_SHOTS") == "resume") {
    ok = resumeShots(app, win, root, out);
    bridge.Attach(nullptr, nullptr);
    return ok ? 0 : 1;
  }
  for (int i = 3; i < argc; ++i) {
    const QString lang = QString::fromLocal8Bit(argv[i]);
    app.setLanguage(lang);
    for (const bool dark : {false, true}) {
      brand->setDark(dark);
      for (const char* tab : {"receive", "send", "history", "settings"}) {
        app.setActiveTab(tab);
        ok &= save(win, out.filePath(QStringLiteral("%1-%2-%3.png").arg(lang, dark ? "dark" : "light", tab)));
      }
    }
  }

  QStringList langs;
  for (int i = 3; i < argc; ++i) langs.append(QString::fromLocal8Bit(argv[i]));
  ok &= focusShots(app, win, out, langs);
  ok &= receiveShots(app, win, out, root, langs);
  ok &= trayShots(app, out);
  // After the offers above: a declined offer makes the receiver hold back the next ones a while.
  ok &= historyAndSettingsShots(app, core, win, root, out);

  qt::Engine* self = &core;
  // The Send screen with content: en in both themes, and ar and zh-Hant in light.
  {
    struct Shot {
      const char* lang;
      bool dark;
    };
    for (const Shot& s : {Shot{"en", false}, Shot{"en", true}, Shot{"ar", false}, Shot{"zh-Hant", false}}) {
      app.setLanguage(s.lang);
      brand->setDark(s.dark);
      const QString prefix = QStringLiteral("%1-%2").arg(s.lang, s.dark ? "dark" : "light");
      // A fresh receiver each time: one that refused offers before would call this one busy.
      const fs::path peerRoot = root / ("peer-" + prefix.toStdString());
      auto peer = qt::StartEngine(peerRoot, nullptr, nullptr,
                                  LoopbackEngineEnvironment(peerRoot, "kestrava-desk"));
      if (!peer) {
        std::fprintf(stderr, "peer engine: %s\n", peer.error().Text().c_str());
        return 1;
      }
      ok &= sendScreenStates(app, win, *self, **peer, root, out, prefix);
      (void)(*peer)->Close();
    }
  }

  ok &= resumeShots(app, win, root, out);

  // A toast over the window, in English and light.
  app.setLanguage("en");
  brand->setDark(false);
  app.setActiveTab("receive");
  app.pushToast(kestrava::locales::FormatMessage("en", "toastScanning"));
  ok &= save(win, out.filePath("en-light-toast.png"));

  // The kit's components, both themes, both directions.
  QQmlComponent gallery(&shell.qmlEngine(), QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
  auto* gw = qobject_cast<QQuickWindow*>(gallery.create());
  if (!gw) {
    std::fprintf(stderr, "gallery: %s\n", qPrintable(gallery.errorString()));
    return 1;
  }
  gw->show();
  QTest::qWaitForWindowExposed(gw);
  for (const bool rtl : {false, true}) {
    brand->setRightToLeft(rtl);
    for (const bool dark : {false, true}) {
      brand->setDark(dark);
      ok &= save(gw, out.filePath(QStringLiteral("kit-%1-%2.png").arg(dark ? "dark" : "light", rtl ? "rtl" : "ltr")));
    }
  }
  delete gw;
  bridge.Attach(nullptr, nullptr);
  return ok ? 0 : 1;
}
