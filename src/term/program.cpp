// The program loop: what every platform shares (the worker pool, the
// scheduler's hooks, timers, delivering input and drawing frames), then the
// POSIX half. The Windows half is program_windows.cpp.
#include "term/program.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include "term/input.h"
#include "term/key.h"
#include "term/program_loop.h"
#include "term/renderer.h"
#include "term/scheduler.h"
#include "term/terminal.h"
#include "term/widget.h"

namespace term {
namespace detail {

// Worker threads that grow with demand: a command never waits for another to
// finish. Idle workers are reused and leave after a while. Workers are
// detached and own what they touch, so a command that outlives the program
// only finds its result dropped.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}

  void submit(Cmd c, detail::JoinPtr join) {
    std::unique_lock lk(mu_);
    if (closed_) return;
    tasks_.push_back({std::move(c), std::move(join)});
    if (tasks_.size() > static_cast<size_t>(idle_)) {
      lk.unlock();
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    tasks_.clear();
    cv_.notify_all();
  }

 private:
  void work() {
    std::unique_lock lk(mu_);
    while (true) {
      ++idle_;
      bool got =
          cv_.wait_for(lk, std::chrono::seconds(10), [&] { return closed_ || !tasks_.empty(); });
      --idle_;
      if (!got || tasks_.empty()) return;
      Task t = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      Msg m;
      try {
        m = t.cmd();
      } catch (const std::exception& e) {
        m = CommandFailedMsg{e.what()};
      } catch (...) {
        m = CommandFailedMsg{"unknown exception"};
      }
      t.cmd = nullptr;  // release what the command holds before the next wait
      inbox_->post(std::move(m), std::move(t.join));
      lk.lock();
    }
  }

  struct Task {
    Cmd cmd;
    detail::JoinPtr join;
  };
  std::shared_ptr<Inbox> inbox_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  int idle_ = 0;
  bool closed_ = false;
};

}  // namespace detail

using detail::CommandFailedMsg;

Program::Impl::Impl(Model& m, ProgramOptions o)
    : model(m), opts(std::move(o)), pool(std::make_shared<detail::Pool>(inbox)) {}

Program::Program(Model& model, ProgramOptions opts)
    : impl_(std::make_unique<Impl>(model, std::move(opts))) {}

Program::~Program() {
  impl_->inbox->close();
  impl_->pool->close();
}

void Program::send(Msg msg) {
  impl_->inbox->post(std::move(msg));
}

void Program::quit() {
  impl_->inbox->post(QuitMsg{});
}

std::optional<ProgramError> Program::run() {
  if (impl_->running.exchange(true))
    return ProgramError{ProgramError::kIo, "the program is already running"};
  auto r = impl_->run();
  impl_->inbox->close();
  impl_->pool->close();
  impl_->endJobs();
  return r;
}

// Sets the terminal up, runs the loop until a quit or a failure, draws the
// last frame after a quit, and restores the terminal on every way out.
std::optional<ProgramError> Program::Impl::run() {
  if (!inbox->ok()) return ProgramError{ProgramError::kIo, "can't create the message pipe"};

  TerminalSession session(opts.inFd, opts.outFd, opts.altScreen, opts.wheelAsArrows);
  std::string err;
  if (!session.enter(err)) return ProgramError{ProgramError::kIo, err};
  detail::SignalGuard signals(opts.catchSignals, &session);

  try {
    begin();
    while (!finished()) step(signals);
    if (!failure) drawFrame();
  } catch (const std::exception& e) {
    fail(ProgramError::kPanic, std::string("update failed: ") + e.what());
  } catch (...) {
    fail(ProgramError::kPanic, "update failed: unknown exception");
  }
  session.restore();
  timers.clear();
  return failure;
}

void Program::Impl::begin() {
  escDelay = opts.escDelay ? *opts.escDelay : EscDelayFromEnv();
  frameEvery = std::chrono::nanoseconds(1'000'000'000 / std::max(1, opts.fps));
  Size size = currentSize();
  renderer.resize(size.width, size.height);
  // The first frame goes out before init's commands start, so that their
  // threads (a start-up fetch loading its libraries, say) do not compete
  // with it for the processor.
  Cmd first = model.init();
  arrive(WindowSizeMsg{size.width, size.height});
  if (finished() || !drawFrame()) return;
  start(std::move(first));
}

// How long poll may sleep: until the next frame is due, a held-back ESC
// must be taken as typed, or a timer fires; none when nothing waits.
std::optional<std::chrono::nanoseconds> Program::Impl::pollTimeout(Clock::time_point now) const {
  std::optional<Clock::time_point> wake;
  auto at = [&](Clock::time_point t) {
    if (!wake || t < *wake) wake = t;
  };
  if (dirty) at(lastFrame + frameEvery);
  if (decoder.pending() == InputDecoder::Pending::Timeout) at(lastInput + escDelay);
  if (!timers.empty()) at(timers.front().due);
  if (!wake) return std::nullopt;
  return std::clamp<std::chrono::nanoseconds>(*wake - now, std::chrono::nanoseconds(0),
                                              std::chrono::hours(24));
}

void Program::Impl::onEscTimeout() {
  events.clear();
  decoder.expire(events);
  deliverEvents(events);
}

void Program::Impl::deliverEvents(std::vector<InputEvent>& evs) {
  for (auto& ev : evs) {
    if (finished()) return;
    std::visit([&](auto& e) { arrive(Msg(std::move(e))); }, ev);
  }
}

void Program::Impl::onInbox() {
  for (auto& a : inbox->take()) {
    if (finished()) return;
    if (auto* f = a.msg.getIf<CommandFailedMsg>()) {
      fail(ProgramError::kPanic, "a command failed: " + f->what);
      return;
    }
    arrive(a.msg, a.join);
  }
}

void Program::Impl::runInBackground(Cmd c, detail::JoinPtr join) {
  pool->submit(std::move(c), std::move(join));
}

std::shared_ptr<MsgChannel> Program::Impl::jobQueue(size_t capacity) {
  std::erase_if(jobs, [](const std::weak_ptr<MsgChannel>& q) { return q.expired(); });
  auto q = MakeChannel(capacity);
  jobs.push_back(q);
  return q;
}

void Program::Impl::endJobs() {
  for (auto& w : jobs)
    if (auto q = w.lock()) q->discard();
  jobs.clear();
}

void Program::Impl::startTimer(const TickMsg& t, detail::JoinPtr join) {
  auto after = std::max(t.after, std::chrono::nanoseconds(0));
  timers.push_back({Clock::now() + after, timerOrder++, t.fire, std::move(join)});
  std::push_heap(timers.begin(), timers.end(), later);
}

// Fires the timers that are due, earliest first. A tick's function runs on
// the loop's thread.
void Program::Impl::onTimers() {
  const auto now = Clock::now();
  while (!timers.empty() && timers.front().due <= now && !finished()) {
    std::pop_heap(timers.begin(), timers.end(), later);
    Timer t = std::move(timers.back());
    timers.pop_back();
    Msg m;
    try {
      if (t.fire) m = t.fire(std::chrono::system_clock::now());
    } catch (const std::exception& e) {
      fail(ProgramError::kPanic, std::string("a command failed: ") + e.what());
      return;
    }
    arrive(m, t.join);
  }
}

void Program::Impl::deliver(const Msg& m) {
  Cmd c = model.update(m);
  dirty = true;
  start(c);
}

Size Program::Impl::currentSize() const {
  Size s = WindowSize(opts.outFd);
  if (s.width == 0) s = WindowSize(opts.inFd);
  if (s.width == 0) s = {opts.fallbackWidth, opts.fallbackHeight};
  return s;
}

bool Program::Impl::drawFrame() {
  std::string view = model.view();
  std::optional<ScreenPos> cursor = TakeCursorMark(view);
  if (auto own = model.cursorPosition()) cursor = own;
  std::string out = model.takeOutput();
  out += renderer.render(view, cursor);
  lastFrame = Clock::now();
  dirty = false;
  if (!out.empty() && !WriteAll(opts.outFd, out)) {
    fail(ProgramError::kIo, std::string("can't write to the terminal: ") + std::strerror(errno));
    return false;
  }
  return true;
}

#ifndef _WIN32
namespace detail {

Inbox::Inbox() {
  if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
}

Inbox::~Inbox() {
  if (fds_[0] >= 0) ::close(fds_[0]);
  if (fds_[1] >= 0) ::close(fds_[1]);
}

bool Inbox::ok() const {
  return fds_[0] >= 0;
}

void Inbox::post(Msg m, JoinPtr join) {
  // An empty message still completes its sequence step.
  if (!m && !join) return;
  std::lock_guard lk(mu_);
  if (closed_) return;
  bool wake = q_.empty();
  q_.push_back({std::move(m), std::move(join)});
  if (wake) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(fds_[1], &b, 1);
  }
}

std::deque<Arrival> Inbox::take() {
  char buf[64];
  while (::read(fds_[0], buf, sizeof buf) > 0) {
  }
  std::lock_guard lk(mu_);
  std::deque<Arrival> out;
  out.swap(q_);
  return out;
}

void Inbox::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  q_.clear();
}

}  // namespace detail

namespace {

// Signals reach the loop through a pipe. A second terminating signal while
// the first is still unhandled (the loop is stuck) restores the terminal from
// the handler and ends the process.
int g_sigPipe[2] = {-1, -1};
std::atomic<TerminalSession*> g_session{nullptr};
std::atomic<int> g_termSignals{0};
std::atomic<bool> g_signalsTaken{false};

extern "C" void onSignal(int sig) {
  int saved = errno;
  if (sig != SIGWINCH && g_termSignals.fetch_add(1) >= 1) {
    if (auto* s = g_session.load()) s->restore();
    _exit(128 + sig);
  }
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_sigPipe[1], &b, 1);
  errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH};
// The actions the signals had before the program took them (one program
// takes them at a time).
struct sigaction g_oldActions[std::size(kSignals)]{};

// What ends the process at once (an abort, an uncaught exception on any
// thread, a fault) restores the terminal first, then ends it the way it
// would have.
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_oldFatal[std::size(kFatalSignals)]{};
std::terminate_handler g_oldTerminate = nullptr;

extern "C" void onFatal(int sig) {
  if (auto* s = g_session.load()) s->restore();
  // The handler was reset to the default on entry (SA_RESETHAND) and the
  // signal is not blocked (SA_NODEFER): this ends the process as it would
  // have ended.
  ::raise(sig);
}

void onTerminate() {
  if (auto* s = g_session.load()) s->restore();
  if (g_oldTerminate) g_oldTerminate();
  std::abort();
}

std::string signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace

namespace detail {

SignalGuard::SignalGuard(bool on, TerminalSession* s) {
  if (!on || g_signalsTaken.exchange(true)) return;
  if (g_sigPipe[0] < 0 && pipe2(g_sigPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_signalsTaken = false;
    return;
  }
  char buf[64];
  while (::read(g_sigPipe[0], buf, sizeof buf) > 0) {
  }
  g_termSignals = 0;
  g_session = s;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &g_oldActions[i]);
  struct sigaction fatal {};
  fatal.sa_handler = onFatal;
  sigemptyset(&fatal.sa_mask);
  fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    sigaction(kFatalSignals[i], &fatal, &g_oldFatal[i]);
  g_oldTerminate = std::set_terminate(onTerminate);
  active_ = true;
}

SignalGuard::~SignalGuard() {
  if (!active_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &g_oldActions[i], nullptr);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    sigaction(kFatalSignals[i], &g_oldFatal[i], nullptr);
  std::set_terminate(g_oldTerminate);
  g_session = nullptr;
  g_signalsTaken = false;
}

}  // namespace detail

// Draws a frame when one is due, waits for input, a message, a signal or a
// timer, and handles what came.
void Program::Impl::step(const detail::SignalGuard& signals) {
  if (dirty && Clock::now() - lastFrame >= frameEvery && !drawFrame()) return;

  struct pollfd fds[3];
  nfds_t nfds = 0;
  const nfds_t inboxIdx = nfds++;
  fds[inboxIdx] = {inbox->fd(), POLLIN, 0};
  nfds_t sigIdx = 3, inIdx = 3;
  if (signals.active()) {
    sigIdx = nfds++;
    fds[sigIdx] = {g_sigPipe[0], POLLIN, 0};
  }
  if (inputOpen) {
    inIdx = nfds++;
    fds[inIdx] = {opts.inFd, POLLIN, 0};
  }
  // To the nanosecond: a 60 fps clock is not stretched by rounding.
  struct timespec ts {};
  const auto wait = pollTimeout(Clock::now());
  if (wait) {
    ts.tv_sec = static_cast<time_t>(wait->count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(wait->count() % 1'000'000'000);
  }
  int pr = ::ppoll(fds, nfds, wait ? &ts : nullptr, nullptr);
  if (pr < 0) {
    if (errno != EINTR) fail(ProgramError::kIo, std::string("poll: ") + std::strerror(errno));
    return;
  }
  auto ready = [&](nfds_t i, short events) {
    return pr > 0 && i < nfds && (fds[i].revents & events);
  };

  if (ready(sigIdx, POLLIN)) onSignals(g_sigPipe[0]);
  if (finished()) return;
  if (ready(inIdx, POLLNVAL)) {
    fail(ProgramError::kIo, "can't read input: not an open descriptor");
    return;
  }
  if (ready(inIdx, POLLIN | POLLHUP | POLLERR))
    onInput();
  else if (decoder.pending() == InputDecoder::Pending::Timeout &&
           Clock::now() - lastInput >= escDelay)
    onEscTimeout();
  if (finished()) return;
  if (ready(inboxIdx, POLLIN)) onInbox();
  if (finished()) return;
  onTimers();
}

void Program::Impl::onSignals(int fd) {
  unsigned char sigs[32];
  ssize_t n = ::read(fd, sigs, sizeof sigs);
  bool resized = false;
  for (ssize_t i = 0; i < n; ++i) {
    if (sigs[i] == SIGWINCH)
      resized = true;
    else
      fail(ProgramError::kKilled, "killed by " + signalName(sigs[i]));
  }
  if (failure || !resized) return;
  Size s = currentSize();
  if (s.width == renderer.width() && s.height == renderer.height()) return;
  renderer.resize(s.width, s.height);
  arrive(WindowSizeMsg{s.width, s.height});
}

void Program::Impl::onInput() {
  char buf[4096];
  ssize_t n = ::read(opts.inFd, buf, sizeof buf);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN)
      fail(ProgramError::kIo, std::string("can't read input: ") + std::strerror(errno));
    return;
  }
  if (n == 0) {
    inputOpen = false;
    return;
  }
  lastInput = Clock::now();
  events.clear();
  decoder.feed(std::string_view(buf, static_cast<size_t>(n)), events);
  deliverEvents(events);
}
#endif  // !_WIN32

}  // namespace term
