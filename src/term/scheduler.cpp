#include "term/scheduler.h"

#include <utility>
#include <vector>

namespace term {
namespace detail {
namespace {

// A command made by Batch, Sequence, Tick, Job or Quit: calling it only returns
// the message it stands for, and the scheduler reads that message without
// calling it.
struct ControlCmd {
  Msg msg;
  Msg operator()() const { return msg; }
};

void hold(const JoinPtr& j) {
  if (j) ++j->pending;
}

void release(const JoinPtr& j) {
  if (j && --j->pending == 0 && j->done) {
    auto done = std::move(j->done);
    j->done = nullptr;
    done();
  }
}

// One message taken from a job's queue, on its way to be delivered; the
// next is read once it was.
struct JobPieceMsg {
  Msg msg;
  std::shared_ptr<JobRun> run;
};
// The job's queue is closed and drained.
struct JobEndMsg {
  std::shared_ptr<JobRun> run;
};

// Runs the job's work; the queue is closed however it ends.
struct JobWork {
  JobFn work;
  std::shared_ptr<MsgChannel> queue;
  Msg operator()() const {
    struct Closer {
      MsgChannel& q;
      ~Closer() { q.close(); }
    } closer{*queue};
    JobSink sink(queue);
    work(sink);
    return {};
  }
};

// Waits for the job's next message.
struct JobRead {
  std::shared_ptr<JobRun> run;
  Msg operator()() const;
};

}  // namespace

struct JobRun {
  std::shared_ptr<MsgChannel> queue;
  JoinPtr join;
};

Msg JobRead::operator()() const {
  if (auto m = run->queue->receive()) return JobPieceMsg{std::move(*m), run};
  return JobEndMsg{run};
}

bool isJobCommand(const Cmd& c) {
  return c.target<JobWork>() != nullptr || c.target<JobRead>() != nullptr;
}

Msg controlMsg(const Cmd& c) {
  if (auto* k = c.target<ControlCmd>()) return k->msg;
  return {};
}

bool isControl(const Msg& m) {
  return m.is<BatchMsg>() || m.is<SequenceMsg>() || m.is<TickMsg>() || m.is<QuitMsg>() ||
         m.is<JobMsg>() || m.is<JobPieceMsg>() || m.is<JobEndMsg>();
}

struct Scheduler::SequenceRun {
  std::vector<Cmd> cmds;
  size_t at = 0;
  JoinPtr parent;
};

void Scheduler::start(const Cmd& c, const JoinPtr& join) {
  if (!c || stopped_) return;
  if (Msg m = controlMsg(c)) {
    startMsg(m, join);
    return;
  }
  hold(join);
  runInBackground(c, join);
}

void Scheduler::arrive(const Msg& m, const JoinPtr& join) {
  if (!stopped_) {
    if (isControl(m))
      startMsg(m, join);
    else if (m)
      deliver(m);
  }
  release(join);
}

void Scheduler::startMsg(const Msg& m, const JoinPtr& join) {
  if (auto* b = m.getIf<BatchMsg>()) {
    hold(join);  // a command whose message comes at once must not finish the step
    for (const Cmd& c : b->cmds) start(c, join);
    release(join);
  } else if (auto* s = m.getIf<SequenceMsg>()) {
    hold(join);  // released when the sequence's last step is done
    next(std::make_shared<SequenceRun>(SequenceRun{s->cmds, 0, join}));
  } else if (auto* t = m.getIf<TickMsg>()) {
    hold(join);
    startTimer(*t, join);
  } else if (auto* j = m.getIf<JobMsg>()) {
    hold(join);  // released once the job's last message was delivered
    auto run = std::make_shared<JobRun>(JobRun{jobQueue(j->capacity), join});
    runInBackground(JobWork{j->work, run->queue}, nullptr);
    readJob(run);
  } else if (auto* p = m.getIf<JobPieceMsg>()) {
    arrive(p->msg);
    if (!stopped_) readJob(p->run);
  } else if (auto* e = m.getIf<JobEndMsg>()) {
    release(e->run->join);
  } else if (m.is<QuitMsg>()) {
    stopped_ = true;
    onQuit();
  }
}

void Scheduler::next(const std::shared_ptr<SequenceRun>& run) {
  if (stopped_) return;
  while (run->at < run->cmds.size() && !run->cmds[run->at]) ++run->at;
  if (run->at == run->cmds.size()) {
    release(run->parent);
    return;
  }
  Cmd c = std::move(run->cmds[run->at++]);
  auto step = std::make_shared<Join>();
  step->done = [this, run] { next(run); };
  hold(step);
  start(c, step);
  release(step);
}

void Scheduler::readJob(const std::shared_ptr<JobRun>& run) {
  runInBackground(JobRead{run}, nullptr);
}

}  // namespace detail

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return nullptr;
  if (cmds.size() == 1) return std::move(cmds.front());
  return detail::ControlCmd{BatchMsg{std::move(cmds)}};
}

Cmd Sequence(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return nullptr;
  if (cmds.size() == 1) return std::move(cmds.front());
  return detail::ControlCmd{SequenceMsg{std::move(cmds)}};
}

Cmd Tick(std::chrono::nanoseconds d, TickFn fn) {
  return detail::ControlCmd{TickMsg{d, std::move(fn)}};
}

Cmd Job(std::size_t capacity, JobFn work) {
  if (!work) return nullptr;
  return detail::ControlCmd{JobMsg{capacity ? capacity : 1, std::move(work)}};
}

Cmd Quit() {
  return detail::ControlCmd{QuitMsg{}};
}

}  // namespace term
