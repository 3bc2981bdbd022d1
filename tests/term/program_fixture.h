// What the program-loop tests share: a model whose behaviour each test
// supplies, a drain for what the program writes, and a program run on pipes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "term/channel.h"
#include "term/job.h"
#include "term/key.h"
#include "term/program.h"
#include "term/testing.h"
#include "term/widget.h"

using namespace std::chrono_literals;
using term::Cmd;
using term::KeyMsg;
using term::Msg;

namespace program_test {

// What the program writes last on every way out: paste, cursor and screen back.
inline constexpr std::string_view kRestore = "\x1b[?2004l\x1b[?25h\x1b[?1049l";

struct Note {
  std::string text;
};

// A model whose behaviour each test supplies; it logs what update saw.
class TestModel : public term::Model {
 public:
  std::function<Cmd()> onInit;
  std::function<Cmd(const Msg&)> onUpdate;
  std::function<std::string()> onView;

  Cmd init() override { return onInit ? onInit() : nullptr; }
  Cmd update(const Msg& m) override {
    {
      std::lock_guard lk(mu_);
      threads_.push_back(std::this_thread::get_id());
      if (auto* k = m.getIf<KeyMsg>()) log_.push_back("key:" + k->name);
      if (auto* p = m.getIf<term::PasteMsg>()) log_.push_back("paste:" + p->text);
      if (auto* n = m.getIf<Note>()) log_.push_back(n->text);
      if (auto* w = m.getIf<term::WindowSizeMsg>())
        log_.push_back("size:" + std::to_string(w->width) + "x" + std::to_string(w->height));
    }
    cv_.notify_all();
    if (auto* k = m.getIf<KeyMsg>(); k && k->name == "ctrl+c") return term::Quit();
    return onUpdate ? onUpdate(m) : nullptr;
  }
  std::string view() const override { return onView ? onView() : "view"; }
  std::optional<term::ScreenPos> cursorPosition() const override {
    return onCursor ? onCursor() : std::nullopt;
  }
  std::function<std::optional<term::ScreenPos>()> onCursor;

  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  bool waitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
               std::chrono::milliseconds d = 5000ms) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return pred(log_); });
  }
  bool waitForEntry(const std::string& e) {
    return waitFor([&](auto& l) { return std::find(l.begin(), l.end(), e) != l.end(); });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lk(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
  std::vector<std::thread::id> threads_;
};

// Collects everything written to fd on a thread of its own.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), t_([this] { loop(); }) {}
  ~Drain() {
    stop_ = true;
    t_.join();
  }
  std::string text() {
    std::lock_guard lk(mu_);
    return out_;
  }
  // The text once it ends with suffix, or whatever came within 10 seconds.
  std::string textEndingWith(std::string_view suffix) {
    auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      std::string t = text();
      if (t.ends_with(suffix) || std::chrono::steady_clock::now() > until) return t;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  void loop() {
    char buf[4096];
    while (!stop_) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::lock_guard lk(mu_);
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string out_;
  std::thread t_;
};

// The program on pipes: input written by the test, output drained.
struct PipeRun {
  int in[2], out[2];
  PipeRun() {
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
  }
  ~PipeRun() {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
  }
  term::ProgramOptions options() {
    term::ProgramOptions o;
    o.inFd = in[0];
    o.outFd = out[1];
    o.catchSignals = false;
    o.fallbackWidth = 40;
    o.fallbackHeight = 10;
    o.escDelay = 30ms;
    return o;
  }
  void type(std::string_view s) { ASSERT_EQ(write(in[1], s.data(), s.size()), (ssize_t)s.size()); }
};

// A tick that delivers a note.
inline Cmd noteAfter(std::chrono::nanoseconds d, std::string text) {
  return term::Tick(d, [text](auto) -> Msg { return Note{text}; });
}

template <typename F>
auto runAsync(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f));
}

// The notes a runner delivered, in order.
inline std::vector<std::string> notes(const term::testing::Runner& r) {
  std::vector<std::string> out;
  for (const auto& m : r.delivered())
    if (auto* n = m.getIf<Note>()) out.push_back(n->text);
  return out;
}

}  // namespace program_test

using namespace program_test;
