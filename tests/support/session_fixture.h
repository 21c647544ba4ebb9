// The receiver side of a control-session test: the library's IO thread, a
// protocol's session manager and an acceptor on a free loopback port, the
// settings the sessions read and timers the test fires by hand on a manual
// clock. Header only (it needs core/ and ACE, which the tests that use it
// link). Also the one-off form: run a function on an IO thread and wait.
//
//   class MySessionTest : public testing_support::SessionFixture<PellorSessionManager> {
//     void SetUp() override {
//       manager_.setCallUser(&user_);  // wiring of this protocol, before the start
//       SessionFixture::SetUp();
//     }
//   };
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "core/event.h"
#include "core/io_thread.h"
#include "core/library_settings.h"
#include "core/tcp_acceptor.h"
#include "platform/tick_clock.h"
#include "support/manual_timers.h"
#include "support/run_on_thread.h"

namespace testing_support {

// Manager is a control-session manager (setIoThread, setSettings,
// setTimerScheduler, sessionCount, closeAllSessions); Timers a
// ManualTimers, made with the fixture's clock.
template <class Manager, class Timers = ManualTimers>
class SessionFixture : public ::testing::Test {
 protected:
  // Starts the IO thread, wires the manager to it, the settings and the
  // timers, and listens; port_ is the port.
  void SetUp() override {
    ASSERT_EQ(thread_.start(true), 0);
    manager_.setIoThread(&thread_);
    manager_.setSettings(&settings_);
    manager_.setTimerScheduler(&timers_);
    runOnIo([&] {
      acceptor_ = std::make_unique<cm::TcpAcceptor>(&thread_, &manager_);
      ASSERT_EQ(acceptor_->startListen(0), 0);
      port_ = acceptor_->boundPort();
    });
    ASSERT_NE(port_, 0);
  }
  // Closes every session and the listener on the IO thread (with whatever
  // releaseOnIo() lets go of), then stops the thread.
  void TearDown() override {
    runOnIo([&] {
      manager_.closeAllSessions();
      releaseOnIo();
      acceptor_.reset();
    });
    manager_.setIoThread(nullptr);
    thread_.stop();
    thread_.join();
  }
  // What the test holds that must go on the IO thread, such as call legs
  // that keep their sessions.
  virtual void releaseOnIo() {}

  void runOnIo(std::function<void()> fn) { runOnThread(thread_, std::move(fn)); }
  size_t sessionCount() {
    size_t n = 0;
    runOnIo([&] { n = manager_.sessionCount(); });
    return n;
  }
  // True once the manager holds `n` sessions (within 5 s).
  bool waitForSessions(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (sessionCount() == n) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // Moves the clock on and fires the timers due by then (on the IO thread);
  // how many fired.
  int advanceAndFire(uint32_t ms) {
    int fired = 0;
    runOnIo([&] {
      clock_.advance(ms);
      fired = timers_.fireDue();
    });
    return fired;
  }

  cm::LibrarySettings settings_;      // read by every session at login and setup
  platform::ManualTickSource clock_;  // moved on the IO thread only
  Timers timers_{&clock_};
  cm::IOThread thread_;
  Manager manager_;
  std::unique_ptr<cm::TcpAcceptor> acceptor_;
  uint16_t port_ = 0;
};

}  // namespace testing_support
