#include "term/program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "term/input.h"
#include "term/key.h"
#include "term/renderer.h"
#include "term/terminal.h"

namespace term {

Cmd batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return nullptr;
  if (cmds.size() == 1) return std::move(cmds.front());
  return [cmds = std::move(cmds)]() -> Msg { return BatchMsg{cmds}; };
}

Cmd tick(std::chrono::nanoseconds d, std::function<Msg(std::chrono::system_clock::time_point)> fn) {
  return [d, fn = std::move(fn)]() -> Msg {
    std::this_thread::sleep_for(d);
    return fn ? fn(std::chrono::system_clock::now()) : Msg{};
  };
}

Cmd quit() {
  return []() -> Msg { return QuitMsg{}; };
}

namespace {

// A command that threw: the program ends as if update had thrown.
struct CommandFailedMsg {
  std::string what;
};

// Messages waiting for the loop, with a pipe that wakes its poll.
class Inbox {
 public:
  Inbox() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Inbox() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  bool ok() const { return fds_[0] >= 0; }
  int fd() const { return fds_[0]; }

  void post(Msg m) {
    if (!m) return;
    std::lock_guard lk(mu_);
    if (closed_) return;
    bool wake = q_.empty();
    q_.push_back(std::move(m));
    if (wake) {
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(fds_[1], &b, 1);
    }
  }
  std::deque<Msg> take() {
    char buf[64];
    while (::read(fds_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard lk(mu_);
    std::deque<Msg> out;
    out.swap(q_);
    return out;
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    q_.clear();
  }

 private:
  std::mutex mu_;
  std::deque<Msg> q_;
  bool closed_ = false;
  int fds_[2];
};

// Worker threads that grow with demand: a command never waits for another to
// finish. Idle workers are reused and leave after a while. Workers are
// detached and own what they touch, so a command that outlives the program
// only finds its result dropped.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}

  void submit(Cmd c) {
    std::unique_lock lk(mu_);
    if (closed_) return;
    tasks_.push_back(std::move(c));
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
      Cmd c = std::move(tasks_.front());
      tasks_.pop_front();
      lk.unlock();
      Msg m;
      try {
        m = c();
      } catch (const std::exception& e) {
        m = CommandFailedMsg{e.what()};
      } catch (...) {
        m = CommandFailedMsg{"unknown exception"};
      }
      c = nullptr;  // release what the command holds before the next wait
      inbox_->post(std::move(m));
      lk.lock();
    }
  }

  std::shared_ptr<Inbox> inbox_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Cmd> tasks_;
  int idle_ = 0;
  bool closed_ = false;
};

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

class SignalGuard {
 public:
  SignalGuard(bool on, TerminalSession* s) {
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
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
    active_ = true;
  }
  ~SignalGuard() {
    if (!active_) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    g_session = nullptr;
    g_signalsTaken = false;
  }
  bool active() const { return active_; }
  int fd() const { return g_sigPipe[0]; }

 private:
  bool active_ = false;
  struct sigaction old_[std::size(kSignals)]{};
};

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

struct Program::Impl {
  Model& model;
  ProgramOptions opts;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<Pool> pool = std::make_shared<Pool>(inbox);
  std::atomic<bool> running{false};

  Impl(Model& m, ProgramOptions o) : model(m), opts(std::move(o)) {}

  std::optional<ProgramError> run();
};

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
  return r;
}

std::optional<ProgramError> Program::Impl::run() {
  using Clock = std::chrono::steady_clock;
  if (!inbox->ok()) return ProgramError{ProgramError::kIo, "can't create the message pipe"};

  TerminalSession session(opts.inFd, opts.outFd, opts.altScreen);
  std::string err;
  if (!session.enter(err)) return ProgramError{ProgramError::kIo, err};
  SignalGuard signals(opts.catchSignals, &session);

  const auto escDelay = opts.escDelay ? *opts.escDelay : EscDelayFromEnv();
  const auto frameEvery = std::chrono::nanoseconds(1'000'000'000 / std::max(1, opts.fps));

  Renderer renderer;
  InputDecoder decoder;
  std::vector<InputEvent> events;
  bool inputOpen = true;
  bool dirty = true;
  bool quitting = false;
  Clock::time_point lastFrame{};
  Clock::time_point lastInput{};
  std::optional<ProgramError> failure;

  auto currentSize = [&]() -> Size {
    Size s = windowSize(opts.outFd);
    if (s.width == 0) s = windowSize(opts.inFd);
    if (s.width == 0) s = {opts.fallbackWidth, opts.fallbackHeight};
    return s;
  };

  auto spawn = [&](Cmd c) {
    if (c) pool->submit(std::move(c));
  };

  // Hands one message to the model; false once the program must end.
  auto dispatch = [&](const Msg& m) -> bool {
    if (m.is<QuitMsg>()) {
      quitting = true;
      return false;
    }
    if (auto* b = m.getIf<BatchMsg>()) {
      for (const auto& c : b->cmds) spawn(c);
      return true;
    }
    if (auto* f = m.getIf<CommandFailedMsg>()) {
      failure = ProgramError{ProgramError::kPanic, "a command failed: " + f->what};
      return false;
    }
    spawn(model.update(m));
    dirty = true;
    return true;
  };

  auto flush = [&]() -> bool {
    std::string out = renderer.render(model.view());
    lastFrame = Clock::now();
    dirty = false;
    if (!out.empty() && !writeAll(opts.outFd, out)) {
      failure = ProgramError{ProgramError::kIo,
                             std::string("can't write to the terminal: ") + std::strerror(errno)};
      return false;
    }
    return true;
  };

  try {
    Size size = currentSize();
    renderer.resize(size.width, size.height);
    spawn(model.init());
    bool go = dispatch(WindowSizeMsg{size.width, size.height});

    while (go && !failure) {
      auto now = Clock::now();
      if (dirty && now - lastFrame >= frameEvery) {
        if (!flush()) break;
        now = Clock::now();
      }
      // How long poll may sleep: until the next frame is due, or until a
      // held-back ESC must be taken as typed.
      int timeout = -1;
      auto until = [&](Clock::time_point t) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
        int v = static_cast<int>(std::max<long long>(0, ms));
        timeout = timeout < 0 ? v : std::min(timeout, v);
      };
      if (dirty) until(lastFrame + frameEvery);
      bool escWait = decoder.pending() == InputDecoder::Pending::Timeout;
      if (escWait) until(lastInput + escDelay);

      struct pollfd fds[3];
      int nfds = 0;
      fds[nfds++] = {inbox->fd(), POLLIN, 0};
      int sigIdx = -1, inIdx = -1;
      if (signals.active()) {
        sigIdx = nfds;
        fds[nfds++] = {signals.fd(), POLLIN, 0};
      }
      if (inputOpen) {
        inIdx = nfds;
        fds[nfds++] = {opts.inFd, POLLIN, 0};
      }
      int pr = ::poll(fds, static_cast<nfds_t>(nfds), timeout);
      if (pr < 0 && errno != EINTR) {
        failure = ProgramError{ProgramError::kIo, std::string("poll: ") + std::strerror(errno)};
        break;
      }
      now = Clock::now();

      if (sigIdx >= 0 && pr > 0 && (fds[sigIdx].revents & POLLIN)) {
        unsigned char sigs[32];
        ssize_t n = ::read(signals.fd(), sigs, sizeof sigs);
        bool resized = false;
        for (ssize_t i = 0; i < n; ++i) {
          if (sigs[i] == SIGWINCH) {
            resized = true;
          } else {
            failure = ProgramError{ProgramError::kKilled, "killed by " + signalName(sigs[i])};
          }
        }
        if (failure) break;
        if (resized) {
          Size s = currentSize();
          if (s.width != renderer.width() || s.height != renderer.height()) {
            renderer.resize(s.width, s.height);
            if (!dispatch(WindowSizeMsg{s.width, s.height})) break;
          }
        }
      }

      if (inIdx >= 0 && pr > 0 && (fds[inIdx].revents & POLLNVAL)) {
        failure = ProgramError{ProgramError::kIo, "can't read input: not an open descriptor"};
        break;
      }
      if (inIdx >= 0 && pr > 0 && (fds[inIdx].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t n = ::read(opts.inFd, buf, sizeof buf);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
          failure = ProgramError{ProgramError::kIo,
                                 std::string("can't read input: ") + std::strerror(errno)};
          break;
        }
        if (n == 0) inputOpen = false;
        if (n > 0) {
          lastInput = now;
          events.clear();
          decoder.feed(std::string_view(buf, static_cast<size_t>(n)), events);
          for (auto& ev : events) {
            go = std::visit([&](auto& e) { return dispatch(Msg(std::move(e))); }, ev);
            if (!go) break;
          }
          if (!go) break;
        }
      } else if (escWait && now - lastInput >= escDelay) {
        events.clear();
        decoder.expire(events);
        for (auto& ev : events) {
          go = std::visit([&](auto& e) { return dispatch(Msg(std::move(e))); }, ev);
          if (!go) break;
        }
        if (!go) break;
      }

      if (pr > 0 && (fds[0].revents & POLLIN)) {
        for (auto& m : inbox->take()) {
          if (!(go = dispatch(m))) break;
        }
      }
    }
    if (quitting && !failure) flush();
  } catch (const std::exception& e) {
    failure = ProgramError{ProgramError::kPanic, std::string("update failed: ") + e.what()};
  } catch (...) {
    failure = ProgramError{ProgramError::kPanic, "update failed: unknown exception"};
  }
  session.restore();
  return failure;
}

}  // namespace term
