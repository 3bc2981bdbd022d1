// A long-running job that reports by messages: a download with progress, a
// streamed answer.
//
//   return term::Job(256, [c, req](term::JobSink& out) {
//     c.stream(req, [&](std::string_view piece) { out.send(pieceMsg{piece}); });
//     out.send(doneMsg{});
//   });
//
// Job(capacity, work) is a command. The runtime runs work(sink) on a worker
// thread of its own (the app never starts one) and delivers what work sends,
// in order, one message at a time: the next is taken from the queue only
// once the one before went through update. So the job runs at most
// `capacity` messages ahead of the screen; a job that must not wait for it
// offers instead of sending, and what finds the queue full is dropped. When
// work returns the queue is closed: the messages still in it are delivered,
// and then the job is over (in a sequence, its step is done). A message the
// job needs to arrive (the end of a download) goes with send, which waits
// for room rather than drop it.
//
// The reader goes away when the program ends: the queue is emptied and
// closed, send and offer return false at once, and the job, left to finish
// by itself, never waits for room that will not come. A job that throws
// ends the program as any command that throws.
//
// term/testing.h runs the job on the test's thread, when its command's turn
// comes, into a queue without a bound (nothing is dropped, nothing waits),
// and delivers its messages as the program does, one per command.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "term/channel.h"
#include "term/program.h"

namespace term {

// The job's end of its queue; used on the job's thread only.
class JobSink {
 public:
  explicit JobSink(std::shared_ptr<MsgChannel> queue) : q_(std::move(queue)) {}

  // Waits while the queue is full. False once the reader is gone (the
  // message is dropped).
  bool send(Msg m) { return q_->send(std::move(m)); }
  // Never waits: false when the queue is full or the reader is gone (the
  // message is dropped).
  bool offer(Msg m) { return q_->trySend(std::move(m)); }

 private:
  std::shared_ptr<MsgChannel> q_;
};

using JobFn = std::function<void(JobSink&)>;

// A command that runs work(sink) as a job whose queue holds `capacity`
// messages (at least one). A null work gives a null command.
Cmd Job(std::size_t capacity, JobFn work);

// What a Job command stands for: the runtime starts it instead of
// delivering it (see program.h's BatchMsg).
struct JobMsg {
  std::size_t capacity = 1;
  JobFn work;
};

}  // namespace term
