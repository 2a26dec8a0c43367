// Test hosts on a private LAN: one network namespace per host, each with an "eth0" veth into a
// shared bridge, a 192.168.77.x address and a multicast route. Only for runs that are already
// inside a namespace that scripts/isolated made (it marks it, see below); nothing here ever
// touches the machine's own interfaces.
#pragma once

#ifdef _WIN32
// Network namespaces are Linux's. On Windows a test that needs test hosts skips with the reason,
// and the few that reach for a host's runner compile against this stand-in and never get one.
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace kestrava::testsupport {

inline bool InsideIsolatedNamespace() { return false; }

#define KESTRAVA_REQUIRE_ISOLATION() \
  GTEST_SKIP() << "needs test hosts in Linux network namespaces, which Windows does not have"

class TestLan {
 public:
  static std::unique_ptr<TestLan> Create(int, std::string* error) {
    if (error) *error = "network namespaces exist on Linux only";
    return nullptr;
  }
  static std::string Address(int i) { return "192.168.77." + std::to_string(10 + i); }
  template <class F>
  auto RunIn(int, F&& fn) -> decltype(fn()) {
    return fn();
  }
};

}  // namespace kestrava::testsupport
#else
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait_until.hpp"

namespace kestrava::testsupport {

// scripts/isolated marks the namespaces it makes with this interface (down, no address). The
// mark is looked for in the namespace itself, so no setting outside one can pass for it.
inline constexpr const char* kIsolationMark = "kestrava-iso";

inline bool InsideIsolatedNamespace() { return ::if_nametoindex(kIsolationMark) != 0; }

// Use at the top of a test that builds hosts.
#define KESTRAVA_REQUIRE_ISOLATION()                                                        \
  do {                                                                                      \
    if (!::kestrava::testsupport::InsideIsolatedNamespace()) {                              \
      GTEST_SKIP() << "sends datagrams: run it through scripts/isolated (or scripts/test), " \
                      "which makes a private network namespace for it";                     \
    }                                                                                       \
  } while (0)

class TestLan {
 public:
  // Builds `hosts` hosts; nothing (and `error` set) when a step fails or the run is not isolated.
  static std::unique_ptr<TestLan> Create(int hosts, std::string* error) {
    if (!InsideIsolatedNamespace()) {
      if (error) *error = "not inside an isolated namespace";
      return nullptr;
    }
    std::unique_ptr<TestLan> lan(new TestLan());
    // Test processes run in parallel inside one isolated namespace: names carry the pid, and a
    // count so that a namespace still held by a closing socket never blocks the next test.
    static std::atomic<int> lans{0};
    const std::string id = std::to_string(::getpid()) + "n" + std::to_string(lans++ % 100);
    lan->bridge_ = "kb" + id;
    if (!lan->sh("ip link add " + lan->bridge_ + " type bridge mcast_snooping 0") ||
        !lan->sh("ip link set " + lan->bridge_ + " up")) {
      if (error) *error = "cannot create the bridge";
      return nullptr;
    }
    for (int i = 0; i < hosts; ++i) {
      if (!lan->addHost(id, i)) {
        if (error) *error = "cannot create host " + std::to_string(i);
        return nullptr;
      }
    }
    return lan;
  }

  ~TestLan() {
    for (const auto& ns : namespaces_) sh("ip netns del " + ns);
    if (!bridge_.empty()) sh("ip link del " + bridge_);
  }

  int Hosts() const { return static_cast<int>(namespaces_.size()); }
  const std::string& Namespace(int i) const { return namespaces_.at(static_cast<std::size_t>(i)); }
  static std::string Address(int i) { return "192.168.77." + std::to_string(10 + i); }

  // Runs a command inside host i ("ip -n <ns> ..." style commands are given whole).
  bool HostCommand(int i, const std::string& ipArgs) {
    return sh("ip -n " + Namespace(i) + " " + ipArgs);
  }
  bool LinkDown(int i) { return HostCommand(i, "link set eth0 down"); }
  bool LinkUp(int i) {
    return HostCommand(i, "link set eth0 up") &&
           (HostCommand(i, "route replace 224.0.0.0/4 dev eth0"));
  }

  // Runs `fn` on a new thread that has entered host i's namespace, and waits for it. Sockets and
  // threads created inside `fn` stay in that namespace after it returns.
  template <class F>
  auto RunIn(int i, F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    const std::string path = "/run/netns/" + Namespace(i);
    bool entered = false;
    if constexpr (std::is_void_v<R>) {
      std::thread t([&] {
        entered = enter(path);
        if (entered) fn();
      });
      t.join();
      if (!entered) std::abort();
    } else {
      std::optional<R> out;
      std::thread t([&] {
        entered = enter(path);
        if (entered) out.emplace(fn());
      });
      t.join();
      if (!entered) std::abort();
      return std::move(*out);
    }
  }

 private:
  TestLan() = default;

  static bool enter(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }

  static bool sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }

  bool addHost(const std::string& id, int i) {
    const std::string ns = "kst" + id + "h" + std::to_string(i);
    const std::string veth = "kv" + id + "h" + std::to_string(i);
    if (!sh("ip netns add " + ns)) return false;
    namespaces_.push_back(ns);
    return sh("ip link add " + veth + " type veth peer name eth0 netns " + ns) &&
           sh("ip link set " + veth + " master " + bridge_ + " up") &&
           sh("ip -n " + ns + " link set lo up") &&
           sh("ip -n " + ns + " addr add " + Address(i) + "/24 dev eth0") &&
           sh("ip -n " + ns + " link set eth0 up") &&
           sh("ip -n " + ns + " route add 224.0.0.0/4 dev eth0");
  }

  std::string bridge_;
  std::vector<std::string> namespaces_;
};

// A fixture for tests on `Hosts` test hosts; they skip outside an isolated namespace.
template <int Hosts>
class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRAVA_REQUIRE_ISOLATION();
    std::string error;
    lan_ = TestLan::Create(Hosts, &error);
    ASSERT_TRUE(lan_) << error;
  }
  std::unique_ptr<TestLan> lan_;
};

}  // namespace kestrava::testsupport
#endif  // _WIN32
