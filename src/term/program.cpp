#include "term/program.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include "term/input.h"
#include "term/key.h"
#include "term/renderer.h"
#include "term/scheduler.h"
#include "term/terminal.h"
#include "term/widget.h"

namespace term {

namespace {

// A command that threw: the program ends as if update had thrown.
struct CommandFailedMsg {
  std::string what;
};

// A message on its way to the loop, with the sequence step it belongs to.
struct Arrival {
  Msg msg;
  detail::JoinPtr join;
};

#ifdef _WIN32
// Messages waiting for the loop, with an event that wakes its wait.
class Inbox {
 public:
  Inbox() : ev_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Inbox() {
    if (ev_ != nullptr) CloseHandle(ev_);
  }
  bool ok() const { return ev_ != nullptr; }
  HANDLE event() const { return ev_; }

  void post(Msg m, detail::JoinPtr join = nullptr) {
    if (!m && !join) return;
    std::lock_guard lk(mu_);
    if (closed_) return;
    q_.push_back({std::move(m), std::move(join)});
    SetEvent(ev_);
  }
  std::deque<Arrival> take() {
    std::lock_guard lk(mu_);
    ResetEvent(ev_);
    std::deque<Arrival> out;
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
  std::deque<Arrival> q_;
  bool closed_ = false;
  HANDLE ev_;
};
#else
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

  void post(Msg m, detail::JoinPtr join = nullptr) {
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
  std::deque<Arrival> take() {
    char buf[64];
    while (::read(fds_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard lk(mu_);
    std::deque<Arrival> out;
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
  std::deque<Arrival> q_;
  bool closed_ = false;
  int fds_[2];
};
#endif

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

#ifdef _WIN32
// Console control events (ctrl+break, closing the window, logging off or
// shutting down; ctrl+c is a key while the console is in raw mode) reach the
// loop through an event. A second one while the first is still unhandled
// (the loop is stuck) restores the console from the handler's thread and
// ends the process.
HANDLE g_ctrlEvent = nullptr;
std::atomic<TerminalSession*> g_session{nullptr};
std::atomic<int> g_ctrlCount{0};
std::atomic<DWORD> g_ctrlLast{0};
std::atomic<bool> g_signalsTaken{false};

std::atomic<int> g_ctrlC{0};

BOOL WINAPI onCtrl(DWORD type) {
  // A console that still turns ctrl+c into an event (as wine's does from a
  // terminal) gets it back as the key it is.
  if (type == CTRL_C_EVENT) {
    g_ctrlC.fetch_add(1);
    SetEvent(g_ctrlEvent);
    return TRUE;
  }
  if (g_ctrlCount.fetch_add(1) >= 1) {
    if (auto* s = g_session.load()) s->restore();
    ExitProcess(128 + 2);
  }
  g_ctrlLast = type;
  SetEvent(g_ctrlEvent);
  // Closing the window: the system ends the process when this returns, so
  // give the loop a moment to put the console back first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    Sleep(500);
    if (auto* s = g_session.load()) s->restore();
  }
  return TRUE;
}

class SignalGuard {
 public:
  SignalGuard(bool on, TerminalSession* s) {
    if (!on || g_signalsTaken.exchange(true)) return;
    if (g_ctrlEvent == nullptr) g_ctrlEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_ctrlEvent == nullptr) {
      g_signalsTaken = false;
      return;
    }
    ResetEvent(g_ctrlEvent);
    g_ctrlCount = 0;
    g_ctrlC = 0;
    g_session = s;
    SetConsoleCtrlHandler(onCtrl, TRUE);
    active_ = true;
  }
  ~SignalGuard() {
    if (!active_) return;
    SetConsoleCtrlHandler(onCtrl, FALSE);
    g_session = nullptr;
    g_signalsTaken = false;
  }
  bool active() const { return active_; }
  HANDLE event() const { return g_ctrlEvent; }

 private:
  bool active_ = false;
};

std::string ctrlName(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "ctrl+c";
    case CTRL_BREAK_EVENT:
      return "ctrl+break";
    case CTRL_CLOSE_EVENT:
      return "closing the console";
    case CTRL_LOGOFF_EVENT:
      return "logging off";
    case CTRL_SHUTDOWN_EVENT:
      return "shutting down";
    default:
      return "console event " + std::to_string(type);
  }
}

// The bytes a key press stands for, as a terminal would send them: the
// character itself, or for a key without one (when the console does not do
// virtual-terminal input) the usual escape sequence.
void appendKey(const KEY_EVENT_RECORD& k, std::wstring& chars, std::string& bytes) {
  auto flush = [&] {
    if (chars.empty()) return;
    int n = WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(chars.size()), nullptr,
                                0, nullptr, nullptr);
    size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(chars.size()), bytes.data() + at,
                        n, nullptr, nullptr);
    chars.clear();
  };
  if (!k.bKeyDown) return;
  const WORD repeat = std::max<WORD>(1, k.wRepeatCount);
  const wchar_t c = k.uChar.UnicodeChar;
  if (c != 0) {
    // Backspace comes as ^H from the classic console; terminals send DEL.
    const wchar_t put = (k.wVirtualKeyCode == VK_BACK && c == L'\b') ? 0x7f : c;
    for (WORD i = 0; i < repeat; ++i) chars.push_back(put);
    return;
  }
  std::string_view seq;
  switch (k.wVirtualKeyCode) {
    case VK_UP:
      seq = "\x1b[A";
      break;
    case VK_DOWN:
      seq = "\x1b[B";
      break;
    case VK_RIGHT:
      seq = "\x1b[C";
      break;
    case VK_LEFT:
      seq = "\x1b[D";
      break;
    case VK_HOME:
      seq = "\x1b[H";
      break;
    case VK_END:
      seq = "\x1b[F";
      break;
    case VK_INSERT:
      seq = "\x1b[2~";
      break;
    case VK_DELETE:
      seq = "\x1b[3~";
      break;
    case VK_PRIOR:
      seq = "\x1b[5~";
      break;
    case VK_NEXT:
      seq = "\x1b[6~";
      break;
    case VK_F1:
      seq = "\x1bOP";
      break;
    case VK_F2:
      seq = "\x1bOQ";
      break;
    case VK_F3:
      seq = "\x1bOR";
      break;
    case VK_F4:
      seq = "\x1bOS";
      break;
    default:
      return;
  }
  flush();
  for (WORD i = 0; i < repeat; ++i) bytes.append(seq);
}
#else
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
#endif

}  // namespace

struct Program::Impl final : detail::Scheduler {
  using Clock = std::chrono::steady_clock;

  Model& model;
  const ProgramOptions opts;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<Pool> pool = std::make_shared<Pool>(inbox);
  std::atomic<bool> running{false};

  Impl(Model& m, ProgramOptions o) : model(m), opts(std::move(o)) {}

  std::optional<ProgramError> run();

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
  void step(const SignalGuard& signals);
  std::optional<std::chrono::nanoseconds> pollTimeout(Clock::time_point now) const;
  void onSignals(int fd);
  void onInput();
  void onEscTimeout();
  void onInbox();
  void onTimers();
  void deliverEvents(std::vector<InputEvent>& events);
  Size currentSize() const;
  // Draws the view when it changed; false when the terminal took no bytes.
  bool drawFrame();

  // How commands run here: workers, the timer queue and update.
  void runInBackground(Cmd c, detail::JoinPtr join) override {
    pool->submit(std::move(c), std::move(join));
  }
  void startTimer(const TickMsg& t, detail::JoinPtr join) override;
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
  std::optional<ProgramError> failure;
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

// Sets the terminal up, runs the loop until a quit or a failure, draws the
// last frame after a quit, and restores the terminal on every way out.
std::optional<ProgramError> Program::Impl::run() {
  if (!inbox->ok()) return ProgramError{ProgramError::kIo, "can't create the message pipe"};

  TerminalSession session(opts.inFd, opts.outFd, opts.altScreen);
  std::string err;
  if (!session.enter(err)) return ProgramError{ProgramError::kIo, err};
  SignalGuard signals(opts.catchSignals, &session);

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

// Draws a frame when one is due, waits for input, a message, a signal or a
// timer, and handles what came.
#ifdef _WIN32
void Program::Impl::step(const SignalGuard& signals) {
  if (dirty && Clock::now() - lastFrame >= frameEvery && !drawFrame()) return;

  HANDLE waits[3];
  DWORD n = 0;
  const DWORD inboxIdx = n++;
  waits[inboxIdx] = inbox->event();
  DWORD sigIdx = 3, inIdx = 3;
  if (signals.active()) {
    sigIdx = n++;
    waits[sigIdx] = signals.event();
  }
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(opts.inFd));
  DWORD mode = 0;
  if (inputOpen && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    inIdx = n++;
    waits[inIdx] = in;
  } else if (inputOpen) {
    // Only a console is read here: anything else counts as ended input.
    inputOpen = false;
  }
  const auto wait = pollTimeout(Clock::now());
  DWORD ms = INFINITE;
  if (wait) ms = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(*wait).count());
  DWORD r = WaitForMultipleObjects(n, waits, FALSE, ms);
  if (r == WAIT_FAILED) {
    fail(ProgramError::kIo, "wait: error " + std::to_string(GetLastError()));
    return;
  }
  // Everything that is ready, not only the first handle the wait names.
  auto ready = [&](DWORD i) { return i < n && WaitForSingleObject(waits[i], 0) == WAIT_OBJECT_0; };
  if (ready(sigIdx)) onSignals(0);
  if (finished()) return;
  if (ready(inIdx))
    onInput();
  else if (decoder.pending() == InputDecoder::Pending::Timeout &&
           Clock::now() - lastInput >= escDelay)
    onEscTimeout();
  if (finished()) return;
  if (ready(inboxIdx)) onInbox();
  if (finished()) return;
  onTimers();
}
#else
void Program::Impl::step(const SignalGuard& signals) {
  if (dirty && Clock::now() - lastFrame >= frameEvery && !drawFrame()) return;

  struct pollfd fds[3];
  nfds_t nfds = 0;
  const nfds_t inboxIdx = nfds++;
  fds[inboxIdx] = {inbox->fd(), POLLIN, 0};
  nfds_t sigIdx = 3, inIdx = 3;
  if (signals.active()) {
    sigIdx = nfds++;
    fds[sigIdx] = {signals.fd(), POLLIN, 0};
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

  if (ready(sigIdx, POLLIN)) onSignals(signals.fd());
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
#endif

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

#ifdef _WIN32
void Program::Impl::onSignals(int) {
  ResetEvent(g_ctrlEvent);
  if (int keys = g_ctrlC.exchange(0); keys > 0) {
    lastInput = Clock::now();
    events.clear();
    decoder.feed(std::string(static_cast<size_t>(keys), '\x03'), events);
    deliverEvents(events);
  }
  if (g_ctrlCount.exchange(0) > 0)
    fail(ProgramError::kKilled, "killed by " + ctrlName(g_ctrlLast.load()));
}

// Reads the console's waiting input records: key presses become the bytes a
// terminal would send (for the same decoder), a change of the buffer's size
// a window size message.
void Program::Impl::onInput() {
  HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(opts.inFd));
  INPUT_RECORD recs[128];
  DWORD got = 0;
  if (!ReadConsoleInputW(in, recs, 128, &got)) {
    fail(ProgramError::kIo, "can't read input: error " + std::to_string(GetLastError()));
    return;
  }
  std::wstring chars;
  std::string bytes;
  bool resized = false;
  for (DWORD i = 0; i < got; ++i) {
    if (recs[i].EventType == KEY_EVENT)
      appendKey(recs[i].Event.KeyEvent, chars, bytes);
    else if (recs[i].EventType == WINDOW_BUFFER_SIZE_EVENT)
      resized = true;
  }
  if (!chars.empty()) {
    int n = WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(chars.size()), nullptr,
                                0, nullptr, nullptr);
    size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(chars.size()), bytes.data() + at,
                        n, nullptr, nullptr);
  }
  if (resized) {
    Size sz = currentSize();
    if (sz.width != renderer.width() || sz.height != renderer.height()) {
      renderer.resize(sz.width, sz.height);
      arrive(WindowSizeMsg{sz.width, sz.height});
      if (finished()) return;
    }
  }
  if (bytes.empty()) return;
  lastInput = Clock::now();
  events.clear();
  decoder.feed(bytes, events);
  deliverEvents(events);
}
#else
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
#endif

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
  std::string out = renderer.render(view, cursor);
  lastFrame = Clock::now();
  dirty = false;
  if (!out.empty() && !WriteAll(opts.outFd, out)) {
    fail(ProgramError::kIo, std::string("can't write to the terminal: ") + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace term
