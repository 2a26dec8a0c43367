// What every in-process window test shares: loopback-only engines, waiting with the event loop
// running, and a fixture with a real engine, the app record, the shell and the shown window, whose
// elements are found by their keys.
#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/desktop_app.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/engine_bridge.hpp"
#include "desktop/engine_link.hpp"
#include "desktop/shell_state.hpp"
#include "quicktransfer/engine.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::desktop::windowtest {

// Waits, running the event loop, until `done` holds or `ms` pass.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000);

// A second engine on loopback (the phone or laptop on the other side), closed with the fixture.
struct PeerEngine {
  std::unique_ptr<quicktransfer::Engine> engine;
  ~PeerEngine();
  quicktransfer::Engine* operator->() const { return engine.get(); }
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What a case puts into this window's configuration folder before its engine starts.
  virtual void SeedConfig(const std::filesystem::path& configDir) { (void)configDir; }

  // Starts another engine under tmp_/name that can send to or receive from this one.
  PeerEngine StartPeer(const std::string& name);
  // The direct target of this window's own receiver.
  quicktransfer::DirectTarget OwnTarget() const;

  // Items by their element key, through the visual tree (what a Loader creates is found there).
  QQuickItem* find(const char* name) const;
  QQuickItem* find(const std::string& name) const { return find(name.c_str()); }
  static QQuickItem* findIn(QQuickItem* item, const char* name);
  bool shown(const char* name) const;
  bool shown(const std::string& name) const { return shown(name.c_str()); }
  // Clicks the middle of the item once it has been laid out; by key, once the item with that
  // key is shown and laid out (a list may build its delegate only after the change that shows it).
  void click(QQuickItem* item);
  void click(const std::string& name);
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::ControlModifier);

  testsupport::TempDir tmp_;
  EngineBridge bridge_;
  ShellState state_;
  quicktransfer::Engine* engine_ = nullptr;
  std::unique_ptr<EngineLink> link_;
  std::unique_ptr<DesktopApp> app_;
  std::unique_ptr<DesktopShell> shell_;
  QQuickWindow* win_ = nullptr;

 private:
  void clickFollowing(const std::string& name, QQuickItem* item);
};

}  // namespace kestrava::desktop::windowtest
