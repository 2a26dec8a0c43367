// An engine in a test with everything it reported so far, taken on the test's thread, and
// bounded waits for the event a case needs next; and the fixture of two such engines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <string>
#include <vector>

#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "support/engine/loopback_engine.hpp"
#include "support/temp_dir.hpp"

namespace kestrava::quicktransfer::testsender {

struct Side {
  std::unique_ptr<Engine> engine;
  std::vector<EngineEvent> seen;

  // Takes events until one after those already returned satisfies `want` (bounded); returns it.
  template <typename T>
  std::optional<T> await(std::function<bool(const T&)> want = nullptr) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t checked = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& e : engine->TakeEvents()) seen.push_back(std::move(e));
      for (; checked < seen.size(); ++checked) {
        if (const auto* t = std::get_if<T>(&seen[checked]); t && (!want || want(*t))) {
          ++checked;
          return *t;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  template <typename T>
  std::size_t count() const {
    return std::count_if(seen.begin(), seen.end(),
                         [](const EngineEvent& e) { return std::holds_alternative<T>(e); });
  }

  // Every event of type T seen so far, in order.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& e : seen) {
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }
};

// Two real engines over loopback in one test folder: `rx` receives, `tx` sends.
class TwoEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    rx.engine = startOn("receiver");
    tx.engine = startOn("sender");
    ASSERT_TRUE(rx.engine && tx.engine);
  }

  std::unique_ptr<Engine> startOn(const std::string& name) {
    auto e = StartEngine(tmp_ / ("cfg-" + name), nullptr, nullptr,
                         testsupport::LoopbackEngineEnvironment(tmp_ / name, name));
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().Text());
    return e ? std::move(*e) : nullptr;
  }

  testsupport::TempDir tmp_;  // outlives the engines
  Side rx;
  Side tx;
};

}  // namespace kestrava::quicktransfer::testsender
