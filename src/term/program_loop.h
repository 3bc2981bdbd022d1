// Internal: the program loop's parts, shared by its two halves. program.cpp
// holds what every platform shares and the POSIX half (a pipe wakes poll,
// signals come through a pipe, input is read from a descriptor);
// program_windows.cpp the Windows half (events wake WaitForMultipleObjects,
// console control events come through an event, input is read as console
// records).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "term/channel.h"
#include "term/input.h"
#include "term/program.h"
#include "term/renderer.h"
#include "term/scheduler.h"
#include "term/terminal.h"

namespace term {
namespace detail {

// A command that threw: the program ends as if update had thrown.
struct CommandFailedMsg {
  std::string what;
};

// A message on its way to the loop, with the sequence step it belongs to.
struct Arrival {
  Msg msg;
  JoinPtr join;
};

// Messages waiting for the loop, with what wakes its wait: a pipe (POSIX) or
// an event (Windows).
class Inbox {
 public:
  Inbox();
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;
  bool ok() const;
#ifdef _WIN32
  void* event() const {
    return ev_;
  }
#else
  int fd() const {
    return fds_[0];
  }
#endif

  // From any thread. An empty message still completes its sequence step.
  void post(Msg m, JoinPtr join = nullptr);
  std::deque<Arrival> take();
  void close();

 private:
  std::mutex mu_;
  std::deque<Arrival> q_;
  bool closed_ = false;
#ifdef _WIN32
  void* ev_;
#else
  int fds_[2];
#endif
};

// Terminating signals (POSIX) or console control events (Windows) caught
// while a program runs; one program at a time takes them.
class SignalGuard {
 public:
  SignalGuard(bool on, TerminalSession* s);
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

class Pool;

}  // namespace detail

struct Program::Impl final : detail::Scheduler {
  using Clock = std::chrono::steady_clock;

  Model& model;
  const ProgramOptions opts;
  std::shared_ptr<detail::Inbox> inbox = std::make_shared<detail::Inbox>();
  std::shared_ptr<detail::Pool> pool;
  std::atomic<bool> running{false};

  Impl(Model& m, ProgramOptions o);

  std::optional<ProgramError> run();
  // The reader is gone: every job's queue is emptied and closed, so that no
  // job waits for room any more.
  void endJobs();

 private:
  // A tick waiting in the loop's timer queue (a heap, earliest first; timers
  // due at the same instant fire in the order they were set).
  struct Timer {
    Clock::time_point due;
    uint64_t order;
    TickFn fire;
    detail::JoinPtr join;
  };
  static bool later(const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }

  bool finished() const { return stopped() || failure.has_value(); }
  void fail(ProgramError::Kind kind, std::string message) {
    if (!failure) failure = ProgramError{kind, std::move(message)};
  }

  // The loop: one wait in poll and what woke it.
  void begin();
  void step(const detail::SignalGuard& signals);  // per platform
  std::optional<std::chrono::nanoseconds> pollTimeout(Clock::time_point now) const;
  void onSignals(int fd);  // per platform
  void onInput();          // per platform
  void onEscTimeout();
  void onInbox();
  void onTimers();
  void deliverEvents(std::vector<InputEvent>& events);
  Size currentSize() const;
  // Draws the view when it changed; false when the terminal took no bytes.
  bool drawFrame();

  // How commands run here: workers, the timer queue and update.
  void runInBackground(Cmd c, detail::JoinPtr join) override;
  void startTimer(const TickMsg& t, detail::JoinPtr join) override;
  std::shared_ptr<MsgChannel> jobQueue(size_t capacity) override;
  void deliver(const Msg& m) override;
  void onQuit() override {}

  Renderer renderer;
  InputDecoder decoder;
  std::vector<InputEvent> events;
  std::chrono::milliseconds escDelay{50};
  std::chrono::nanoseconds frameEvery{16'666'666};
  bool inputOpen = true;
  bool dirty = true;
  Clock::time_point lastFrame{};
  Clock::time_point lastInput{};
  std::vector<Timer> timers;
  uint64_t timerOrder = 0;
  std::vector<std::weak_ptr<MsgChannel>> jobs;  // the queues of jobs still running or read
  std::optional<ProgramError> failure;
};

}  // namespace term
