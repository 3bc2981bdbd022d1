// Internal: starting commands and following them to their messages, shared
// by the program loop and the test runner. A batch starts every command, a
// sequence one at a time (each once the message of the one before has been
// delivered), a tick sets a timer, a job (term/job.h) runs its work as one
// background command and is read by others, one message each, a quit stops
// everything.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "term/channel.h"
#include "term/job.h"
#include "term/program.h"

namespace term::detail {

// What one step of a sequence still waits for: the messages of its
// background commands and timers, and its nested sequences.
struct Join {
  int pending = 0;
  std::function<void()> done;  // run once, when nothing is left pending
};
using JoinPtr = std::shared_ptr<Join>;

// A job being read: its queue and the sequence step waiting for its end.
struct JobRun;

// The runtime's own messages: acted on, never delivered to the model.
bool isControl(const Msg& m);
// A command the runtime made to run or read a job.
bool isJobCommand(const Cmd& c);

// Used from one thread only (the loop's); a JoinPtr may travel to other
// threads and back but is only counted here.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Starts a command; `join`, when given, waits for its messages.
  void start(const Cmd& c, const JoinPtr& join = nullptr);
  // The message of a command or timer started with `join` (or one from
  // outside, with none): the runtime's own messages start what they stand
  // for, others are delivered. Then `join` counts it as arrived.
  void arrive(const Msg& m, const JoinPtr& join = nullptr);
  bool stopped() const { return stopped_; }

 protected:
  // Runs c elsewhere or later; its message then comes to arrive(m, join).
  // Never calls arrive before returning.
  virtual void runInBackground(Cmd c, JoinPtr join) = 0;
  // Sets a timer whose message, t.fire(instant), later comes to
  // arrive(m, join). Never calls arrive before returning.
  virtual void startTimer(const TickMsg& t, JoinPtr join) = 0;
  // The queue a job started now writes to and is read from.
  virtual std::shared_ptr<MsgChannel> jobQueue(size_t capacity) = 0;
  // Hands a message to the model and starts the command it returns.
  virtual void deliver(const Msg& m) = 0;
  // A quit: nothing is started or delivered any more.
  virtual void onQuit() = 0;

 private:
  struct SequenceRun;
  void startMsg(const Msg& m, const JoinPtr& join);
  void next(const std::shared_ptr<SequenceRun>& run);
  void readJob(const std::shared_ptr<JobRun>& run);

  bool stopped_ = false;
};

}  // namespace term::detail
