// Runs a model in tests the way the Program does, without a terminal,
// threads or real time.
//
//   term::testing::Runner r(model);
//   r.init();                             // init's command, then the window size
//   r.type("2+2").key("enter");           // key presses as the terminal sends them
//   r.advance(std::chrono::seconds(2));   // fires the ticks due by then
//   EXPECT_NE(r.view().find("4"), std::string::npos);
//
// Every message goes to update; the command it returns runs at once, on the
// caller's thread, and its message is fed back to update, until no command
// is left. Batches run their commands in order, sequences one after another
// (each once the message of the one before was delivered). Ticks wait on a
// fake clock that only advance() moves; each fires with the fake time.
// A job (term/job.h) runs on the caller's thread when its command's turn
// comes, into a queue without a bound (no offer is dropped, no send waits);
// its messages then come one per command, as in the program.
// Background commands can be held, stubbed or looked at before they run.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/key.h"
#include "term/program.h"
#include "term/scheduler.h"

namespace term::testing {

// A key press by its name, as the input decoder reports it: "enter", "up",
// "ctrl+c", "alt+b", "space", or one character ("a", "語") that types itself.
KeyMsg KeyPress(std::string_view name);

class Runner final : private detail::Scheduler {
 public:
  struct Options {
    int width = 80;
    int height = 24;
    // The fake clock's time before any advance().
    std::chrono::system_clock::time_point start =
        std::chrono::sys_days(std::chrono::year(2026) / 1 / 5) + std::chrono::hours(9);
    // Commands run by one call before the runner takes the model for a
    // runaway (each command leading to another without end) and aborts.
    size_t maxCommands = 100000;
  };

  explicit Runner(Model& model) : Runner(model, Options{}) {}
  Runner(Model& model, Options opts);

  // Starts the model as the Program does: init's command, then the window
  // size.
  Runner& init();
  // Delivers a message (and runs what follows from it).
  Runner& send(Msg m);
  Runner& key(std::string_view name);
  Runner& keys(std::initializer_list<std::string_view> names);
  // One key press per character; " " is space, "\n" enter, "\t" tab.
  Runner& type(std::string_view text);
  Runner& paste(std::string_view text);
  Runner& resize(int width, int height);

  // Moves the fake clock on by `d`, firing the ticks due by then in time
  // order (those set while firing too), each with its own instant.
  Runner& advance(std::chrono::nanoseconds d);
  // Moves the clock to the next tick and fires it; false when none waits.
  bool fireNext();
  std::chrono::system_clock::time_point now() const { return opts_.start + elapsed_; }
  std::chrono::nanoseconds elapsed() const { return elapsed_; }
  // Ticks waiting, and the time until the next one.
  size_t pendingTicks() const { return timers_.size(); }
  std::optional<std::chrono::nanoseconds> nextTick() const;

  std::string view() const { return model_.view(); }
  bool quitted() const { return stopped(); }
  const Options& options() const { return opts_; }

  // Every message update was given, in order.
  const std::vector<Msg>& delivered() const { return delivered_; }
  template <typename T>
  const T* last() const {
    for (auto it = delivered_.rbegin(); it != delivered_.rend(); ++it)
      if (auto* v = it->getIf<T>()) return v;
    return nullptr;
  }
  template <typename T>
  size_t count() const {
    size_t n = 0;
    for (const auto& m : delivered_) n += m.is<T>() ? 1 : 0;
    return n;
  }

  // Called with each background command before it runs (the runtime's own
  // commands that run and read jobs excepted): a message returned stands for
  // the command's result (the command is not run); nullopt runs it.
  std::function<std::optional<Msg>(const Cmd&)> onCommand;
  // Background commands run so far (stubbed ones included).
  size_t commandsRun() const { return commandsRun_; }

  // While holding, background commands wait instead of running: a test can
  // look at the model while a request is in flight.
  Runner& hold();
  // Stops holding and runs every waiting command.
  Runner& release();
  size_t held() const { return queue_.size(); }
  // Runs the first waiting command (and what follows, still holding the
  // rest); false when none waits.
  bool runNext();
  // Forgets the waiting commands, as if they never returned.
  void dropHeld();

 private:
  struct Job {
    Cmd cmd;
    detail::JoinPtr join;
  };
  struct Timer {
    std::chrono::nanoseconds due;
    uint64_t order;
    TickFn fire;
    detail::JoinPtr join;
  };

  void runInBackground(Cmd c, detail::JoinPtr join) override;
  void startTimer(const TickMsg& t, detail::JoinPtr join) override;
  std::shared_ptr<MsgChannel> jobQueue(size_t capacity) override;
  void deliver(const Msg& m) override;
  void onQuit() override {}

  void runJob(Job job);
  void drain();
  void fire(Timer t);

  Model& model_;
  Options opts_;
  std::chrono::nanoseconds elapsed_{0};
  std::deque<Job> queue_;
  std::vector<Timer> timers_;  // a heap, earliest first
  uint64_t timerOrder_ = 0;
  std::vector<Msg> delivered_;
  size_t commandsRun_ = 0;
  size_t budget_ = 0;  // commands left before a runaway is declared
  bool holding_ = false;
};

}  // namespace term::testing
