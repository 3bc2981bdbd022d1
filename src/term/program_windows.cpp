// The program loop on Windows: an event wakes WaitForMultipleObjects for
// messages, console control events come through another, and key presses
// are read as console input records and turned into the bytes a terminal
// would send, for the same decoder.
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "term/program_loop.h"

namespace term {
namespace detail {

Inbox::Inbox() : ev_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Inbox::~Inbox() {
  if (ev_ != nullptr) CloseHandle(ev_);
}

bool Inbox::ok() const {
  return ev_ != nullptr;
}

void Inbox::post(Msg m, JoinPtr join) {
  if (!m && !join) return;
  std::lock_guard lk(mu_);
  if (closed_) return;
  q_.push_back({std::move(m), std::move(join)});
  SetEvent(ev_);
}

std::deque<Arrival> Inbox::take() {
  std::lock_guard lk(mu_);
  ResetEvent(ev_);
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

// An abort or an uncaught exception on any thread restores the console
// first, then ends the process the way it would have.
std::terminate_handler g_oldTerminate = nullptr;
void (*g_oldAbort)(int) = SIG_DFL;

extern "C" void onAbort(int sig) {
  if (auto* s = g_session.load()) s->restore();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void onTerminate() {
  if (auto* s = g_session.load()) s->restore();
  if (g_oldTerminate) g_oldTerminate();
  std::abort();
}

}  // namespace

namespace detail {

SignalGuard::SignalGuard(bool on, TerminalSession* s) {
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
  g_oldAbort = std::signal(SIGABRT, onAbort);
  g_oldTerminate = std::set_terminate(onTerminate);
  active_ = true;
}

SignalGuard::~SignalGuard() {
  if (!active_) return;
  SetConsoleCtrlHandler(onCtrl, FALSE);
  std::signal(SIGABRT, g_oldAbort == SIG_ERR ? SIG_DFL : g_oldAbort);
  std::set_terminate(g_oldTerminate);
  g_session = nullptr;
  g_signalsTaken = false;
}

}  // namespace detail

namespace {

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

// Moves the UTF-16 characters gathered so far to the end of `bytes` as UTF-8.
void flushChars(std::wstring& chars, std::string& bytes) {
  if (chars.empty()) return;
  const int n = WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(chars.size()),
                                    nullptr, 0, nullptr, nullptr);
  const size_t at = bytes.size();
  bytes.resize(at + static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, chars.data(), static_cast<int>(chars.size()), bytes.data() + at,
                      n, nullptr, nullptr);
  chars.clear();
}

// The bytes a key press stands for, as a terminal would send them: the
// character itself, or for a key without one (when the console does not do
// virtual-terminal input) the usual escape sequence.
void appendKey(const KEY_EVENT_RECORD& k, std::wstring& chars, std::string& bytes) {
  auto flush = [&] { flushChars(chars, bytes); };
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

}  // namespace

// Draws a frame when one is due, waits for input, a message, a signal or a
// timer, and handles what came.
void Program::Impl::step(const detail::SignalGuard& signals) {
  if (dirty && Clock::now() - lastFrame >= frameEvery && !drawFrame()) return;

  HANDLE waits[3];
  DWORD n = 0;
  const DWORD inboxIdx = n++;
  waits[inboxIdx] = inbox->event();
  DWORD sigIdx = 3, inIdx = 3;
  if (signals.active()) {
    sigIdx = n++;
    waits[sigIdx] = g_ctrlEvent;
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
  flushChars(chars, bytes);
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

}  // namespace term
#endif  // _WIN32
