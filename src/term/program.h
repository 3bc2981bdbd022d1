// The model–update–view program loop: type-erased messages, commands run in
// the background, batches, sequences, timers and quitting.
//
// A Model answers init(), update(msg) and view(). The Program delivers every
// message (key presses, pastes, window sizes, results of commands) to update
// one at a time on the thread that called run(), in arrival order, and draws
// view() at most 60 times a second: a change after a quiet frame interval
// (a key typed while idle) is drawn at once, a burst of changes within one
// interval waits for its end. The first frame (after the first window size)
// is written before init's commands start, so their threads do not compete
// with it. Each command runs concurrently on a worker thread of its own, so a
// command that blocks for minutes never delays another; its return value
// comes back as the next message. Timers are kept by the loop itself: a
// waiting tick holds no thread.
//
// term/testing.h runs a model the same way without a terminal, threads or
// real time.
#pragma once

#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "term/terminal.h"

namespace term {

// A message: any value, tested by type. Copies share the value. An empty Msg
// carries nothing and is never delivered.
class Msg {
 public:
  Msg() = default;
  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Msg>>>
  Msg(T&& value) : p_(std::make_shared<Holder<D>>(std::forward<T>(value))) {}

  bool empty() const { return !p_; }
  explicit operator bool() const { return static_cast<bool>(p_); }

  template <typename T>
  bool is() const {
    return p_ && p_->type() == typeid(T);
  }
  // The value; the message must hold a T (checked in builds with assertions).
  template <typename T>
  const T& get() const {
    assert(is<T>() && "Msg::get on a message of another type");
    return static_cast<const Holder<T>&>(*p_).value;
  }
  // The value, or null when the message holds something else.
  template <typename T>
  const T* getIf() const {
    return is<T>() ? &static_cast<const Holder<T>&>(*p_).value : nullptr;
  }
  const std::type_info& type() const { return p_ ? p_->type() : typeid(void); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual const std::type_info& type() const = 0;
  };
  template <typename T>
  struct Holder final : Base {
    template <typename U>
    explicit Holder(U&& v) : value(std::forward<U>(v)) {}
    const std::type_info& type() const override { return typeid(T); }
    T value;
  };
  std::shared_ptr<const Base> p_;
};

// A command: run in the background; its result becomes the next message. A
// null command does nothing; a command returning an empty Msg delivers
// nothing.
using Cmd = std::function<Msg()>;

// Combines commands that run concurrently: null ones are dropped, none gives
// a null command, one gives that command.
Cmd Batch(std::vector<Cmd> cmds);
template <typename... C>
Cmd Batch(C&&... cmds) {
  std::vector<Cmd> v;
  (v.emplace_back(std::forward<C>(cmds)), ...);
  return Batch(std::move(v));
}

// Runs commands one after another: each command starts once the message of
// the one before has been delivered (for a batch, all of its messages; for a
// sequence, its last). Null commands are dropped, none gives a null command,
// one gives that command.
Cmd Sequence(std::vector<Cmd> cmds);
template <typename... C>
Cmd Sequence(C&&... cmds) {
  std::vector<Cmd> v;
  (v.emplace_back(std::forward<C>(cmds)), ...);
  return Sequence(std::move(v));
}

using TickFn = std::function<Msg(std::chrono::system_clock::time_point)>;

// Delivers fn(the instant the timer fired) once, after `d`. The timer is
// kept by the loop, and fn runs on the loop's thread: it should only build a
// message.
Cmd Tick(std::chrono::nanoseconds d, TickFn fn);

// Ends the program (after the messages that arrived before it).
Cmd Quit();

// Messages the program itself sends. Key presses and pastes are in key.h.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};
struct QuitMsg {};

// What the runtime's own commands return when called: the loop (or the test
// runner) acts on them instead of delivering them. Batch, Sequence and Tick
// make these; a command of one's own may return them too.
struct BatchMsg {
  std::vector<Cmd> cmds;
};
struct SequenceMsg {
  std::vector<Cmd> cmds;
};
// A timer to set: fire(the instant it fired) is delivered after `after`.
struct TickMsg {
  std::chrono::nanoseconds after{0};
  TickFn fire;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd init() = 0;
  virtual Cmd update(const Msg& msg) = 0;
  // Draws the model; changes nothing.
  virtual std::string view() const = 0;
  // Where the terminal's own cursor shows after each frame; none (the
  // default) keeps it hidden.
  virtual std::optional<ScreenPos> cursorPosition() const { return std::nullopt; }
  // Bytes for the terminal itself rather than the screen (a clipboard
  // sequence, say), written before the next frame; each is taken once.
  virtual std::string takeOutput() { return {}; }
};

struct ProgramOptions {
  int inFd = 0;   // where key presses come from
  int outFd = 1;  // where frames go
  bool altScreen = true;
  // In the alternate screen, ask the terminal to send the mouse wheel as up
  // and down arrow keys (xterm's alternate-scroll mode); mouse events stay
  // off either way.
  bool wheelAsArrows = false;
  // Catch SIGTERM, SIGHUP, SIGINT (which end the program with an error after
  // the terminal is restored) and SIGWINCH (a new window size message).
  bool catchSignals = true;
  int fps = 60;
  // The wait that tells a lone ESC from an escape sequence; unset: the
  // ESCDELAY environment variable in milliseconds, else 50 ms.
  std::optional<std::chrono::milliseconds> escDelay;
  // The size reported when the output is not a terminal (tests through pipes).
  int fallbackWidth = 80;
  int fallbackHeight = 24;
};

// How a program ended, when it did not end by a quit command.
struct ProgramError {
  enum Kind { kIo, kKilled, kPanic } kind = kIo;
  std::string message;
};

class Program {
 public:
  explicit Program(Model& model, ProgramOptions opts = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until a quit command (no error), an error, an exception escaping the
  // model, or a terminating signal. The terminal is restored on every way out.
  std::optional<ProgramError> run();

  // Delivers a message from any thread (dropped once the program ended).
  void send(Msg msg);
  // Asks the program to end, from any thread.
  void quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// The message a command made by Batch, Sequence, Tick or Quit stands for,
// found without running it; empty for any other command.
Msg controlMsg(const Cmd& c);
}  // namespace detail

}  // namespace term
