/*
 * Runs a model step by step on the caller's thread, with a queue for commands and a heap of timers
 * on a fake clock. A message goes through the inherited arrive() and reaches the model in
 * deliver(); the commands that follow are queued by runInBackground() and timers by startTimer().
 * drain() then runs the queue until it is empty, the runner holds or the model has stopped. Each
 * public step refills the command budget first.
 */
#include "term/testing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/utf8.h"
#include "term/text.h"

namespace term::testing {
namespace {

// Standard heaps keep the largest element in front, so ordering by "later" puts the earliest timer
// there. Of two due at 5 s, the one with the lower order number fires first.
bool later(std::chrono::nanoseconds aDue, uint64_t aOrder, std::chrono::nanoseconds bDue,
           uint64_t bOrder) {
  return aDue != bDue ? aDue > bDue : aOrder > bOrder;
}

}  // namespace

KeyMsg KeyPress(std::string_view name) {
  if (name == "space" || name == " ") return KeyMsg{"space", " ", false};
  if (name.starts_with("alt+")) return KeyMsg{std::string(name), "", true};
  // One character types itself; named keys type nothing.
  char32_t cp = 0;
  size_t n = name.empty() ? 0 : utf8::ValidLength(name, 0, &cp);
  // An empty name leaves cp at 0 and so counts as a named key without text.
  if (n == name.size() && cp >= 0x20 && cp != 0x7f)
    return KeyMsg{std::string(name), std::string(name), false};
  return KeyMsg{std::string(name), "", false};
}

// The model is held by reference and must outlive the runner.
Runner::Runner(Model& model, Options opts) : model_(model), opts_(std::move(opts)) {}

Runner& Runner::init() {
  budget_ = opts_.maxCommands;
  start(model_.init());
  arrive(WindowSizeMsg{opts_.width, opts_.height});
  drain();
  return *this;
}

Runner& Runner::send(Msg m) {
  budget_ = opts_.maxCommands;
  arrive(m);
  drain();
  return *this;
}

Runner& Runner::key(std::string_view name) {
  return send(KeyPress(name));
}

Runner& Runner::keys(std::initializer_list<std::string_view> names) {
  for (auto n : names) key(n);
  return *this;
}

Runner& Runner::type(std::string_view text) {
  for (char32_t c : utf8::Decode(text)) {
    if (c == U'\n')
      key("enter");
    else if (c == U'\t')
      key("tab");
    else
      key(utf8::Encode(c));
  }
  return *this;
}

Runner& Runner::paste(std::string_view text) {
  return send(PasteMsg{std::string(text)});
}

Runner& Runner::resize(int width, int height) {
  opts_.width = width;
  opts_.height = height;
  return send(WindowSizeMsg{width, height});
}

std::optional<std::chrono::nanoseconds> Runner::nextTick() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.front().due - elapsed_;
}

Runner& Runner::advance(std::chrono::nanoseconds d) {
  // A negative step counts as zero. The loop looks at the heap afresh each round, so a tick that
  // sets itself again every second fires three times in advance(3 s).
  const auto until = elapsed_ + std::max(d, std::chrono::nanoseconds(0));
  while (!timers_.empty() && timers_.front().due <= until && !stopped()) fireNext();
  elapsed_ = until;
  return *this;
}

bool Runner::fireNext() {
  if (timers_.empty()) return false;
  auto cmp = [](const Timer& a, const Timer& b) { return later(a.due, a.order, b.due, b.order); };
  std::pop_heap(timers_.begin(), timers_.end(), cmp);
  Timer t = std::move(timers_.back());
  timers_.pop_back();
  // When the model stops, advance() can leave the clock past timers still waiting; max keeps it
  // from going back for them.
  elapsed_ = std::max(elapsed_, t.due);
  budget_ = opts_.maxCommands;
  fire(std::move(t));
  drain();
  return true;
}

void Runner::fire(Timer t) {
  Msg m = t.fire ? t.fire(now()) : Msg{};
  arrive(m, t.join);
}

Runner& Runner::hold() {
  holding_ = true;
  return *this;
}

Runner& Runner::release() {
  holding_ = false;
  budget_ = opts_.maxCommands;
  drain();
  return *this;
}

bool Runner::runNext() {
  if (queue_.empty()) return false;
  budget_ = opts_.maxCommands;
  Job job = std::move(queue_.front());
  queue_.pop_front();
  // Runs even while holding; the drain() after it then returns at once and leaves the rest queued.
  runJob(std::move(job));
  drain();
  return true;
}

void Runner::dropHeld() {
  queue_.clear();
}

void Runner::runInBackground(Cmd c, detail::JoinPtr join) {
  // Only queues the command, so one started inside update never runs before that update returns.
  queue_.push_back({std::move(c), std::move(join)});
}

void Runner::startTimer(const TickMsg& t, detail::JoinPtr join) {
  auto after = std::max(t.after, std::chrono::nanoseconds(0));
  timers_.push_back({elapsed_ + after, timerOrder_++, t.fire, std::move(join)});
  std::push_heap(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
    return later(a.due, a.order, b.due, b.order);
  });
}

std::shared_ptr<MsgChannel> Runner::jobQueue(size_t) {
  // The asked capacity is ignored: with a single thread, a send waiting for room would never be
  // woken by a reader.
  return MakeChannel(std::numeric_limits<size_t>::max());
}

void Runner::deliver(const Msg& m) {
  delivered_.push_back(m);
  start(model_.update(m));
}

void Runner::runJob(Job job) {
  // With maxCommands 3, three commands run and the fourth aborts the test.
  if (budget_ == 0) {
    std::fprintf(stderr,
                 "term::testing::Runner: more than %zu commands in one step; the model keeps "
                 "starting commands\n",
                 opts_.maxCommands);
    std::abort();
  }
  --budget_;
  ++commandsRun_;
  std::optional<Msg> stub;
  if (onCommand && !detail::isJobCommand(job.cmd)) stub = onCommand(job.cmd);
  Msg m = stub ? std::move(*stub) : job.cmd();
  // Frees what the command captured before its message is delivered.
  job.cmd = nullptr;
  arrive(m, job.join);
}

void Runner::drain() {
  while (!holding_ && !queue_.empty() && !stopped()) {
    // Taken off the queue before it runs, because running it can add more commands at the back.
    Job job = std::move(queue_.front());
    queue_.pop_front();
    runJob(std::move(job));
  }
}

}  // namespace term::testing
