// Drives the app's model without a terminal: messages in, every command run
// at once on the test's thread (a service call really goes to the loopback
// service), timers kept on a fake clock that only advance() moves.
//
//   AppDriver app(service.base(), signedIn(token));
//   app.start();                     // init, window size, splash over
//   app.type("2+3"); app.key("enter");
//   app.advance(3s);                 // 180 frames of typing
//   EXPECT_TRUE(app.shows("Answer"));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/model.h"
#include "term/key.h"
#include "term/program.h"

namespace tavrin::app::testing {

using namespace std::chrono_literals;

// The text without escape sequences (CSI and OSC).
inline std::string plain(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    } else if (i + 1 < s.size() && s[i + 1] == ']') {
      i += 2;
      while (i < s.size() && s[i] != '\a' && !(s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\'))
        ++i;
      if (i < s.size() && s[i] == '\x1b') ++i;
    } else {
      ++i;
    }
  }
  return out;
}

inline config::Config signedIn(std::string token, std::string email = "sam@example.com") {
  config::Config c;
  c.Token = std::move(token);
  c.Email = std::move(email);
  c.SeenGuide = true;
  return c;
}

// A key press by name: "enter", "ctrl+c", "a".
inline term::KeyMsg keyMsg(std::string_view name) {
  term::KeyMsg k;
  k.name = std::string(name);
  if (name == "space") k.text = " ";
  else if (term::chars::decode(name).size() == 1) k.text = std::string(name);
  return k;
}

class AppDriver {
 public:
  explicit AppDriver(std::string base, config::Config cfg = {})
      : cfg_(std::move(cfg)), client_(api::New(base, cfg_.Token)) {
    environment env;
    env.now = [this] { return now_; };
    env.save = [this](const config::Config& c) -> Result<void> {
      saved.push_back(c);
      if (failSave) return fail("disk full");
      return {};
    };
    env.openURL = [this](std::string_view url) -> Result<void> {
      opened.emplace_back(url);
      if (failOpen) return fail("no browser");
      return {};
    };
    env.website = "https://tavrin.example";
    env.after = [this](std::chrono::nanoseconds d, std::function<term::Msg()> fire) -> term::Cmd {
      return [this, d, fire]() -> term::Msg {
        timers_.push_back({now_ + d, seq_++, fire});
        return {};
      };
    };
    m = std::make_unique<model>(&cfg_, &client_, env);
    for (term::TextInput* in : {&m->email, &m->password, &m->input}) in->cursor.blinks = false;
  }

  // Init, a window size, and the splash until it has gone.
  void start(int w = 100, int h = 30) {
    run(m->init());
    resize(w, h);
    for (int i = 0; i < 600 && m->screen == screenSplash; ++i) advance(16'666'666ns);
  }

  void send(const term::Msg& msg) {
    run(m->update(msg));
  }
  void key(std::string_view name) { send(keyMsg(name)); }
  void keys(std::initializer_list<std::string_view> names) {
    for (auto n : names) key(n);
  }
  // Each character as a key press.
  void type(std::string_view text) {
    for (char32_t c : term::chars::decode(text)) key(term::chars::encode(c));
  }
  void paste(std::string_view text) { send(term::PasteMsg{std::string(text)}); }
  void resize(int w, int h) { send(term::WindowSizeMsg{w, h}); }

  // Moves the fake clock on by d, firing every timer that falls due in
  // order (a frame re-armed by a frame fires within the same advance).
  void advance(std::chrono::nanoseconds d) {
    const timePoint end = now_ + d;
    while (!quit) {
      auto next = std::min_element(timers_.begin(), timers_.end(), [](const timer& a, const timer& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      if (next == timers_.end() || next->due > end) break;
      timer t = *next;
      timers_.erase(next);
      now_ = std::max(now_, t.due);
      send(t.fire());
    }
    now_ = std::max(now_, end);
  }
  // Frames until the typing answer is done or waits at a gate (at most 30 s).
  void settle() {
    for (int i = 0; i < 1800 && m->typing && !m->typing->waiting(); ++i) advance(16'666'666ns);
    advance(1s);
  }

  std::string screen() const { return plain(m->view()); }
  bool shows(std::string_view text) const { return screen().find(text) != std::string::npos; }
  // Everything in the transcript (drawn at the current width), unstyled.
  std::string transcript() const {
    std::string out;
    for (const entryPtr& e : m->entries) out += plain(m->drawEntry(*e, answer::contentWidth(m->width))) + "\n";
    return out;
  }
  size_t pendingTimers() const { return timers_.size(); }
  timePoint now() const { return now_; }
  config::Config& cfg() { return cfg_; }
  api::Client& client() { return client_; }

  // Runs a command and everything that follows from it, breadth first.
  void run(term::Cmd first) {
    std::deque<term::Cmd> cmds;
    cmds.push_back(std::move(first));
    while (!cmds.empty() && !quit) {
      term::Cmd c = std::move(cmds.front());
      cmds.pop_front();
      if (!c) continue;
      term::Msg r = c();
      if (r.empty()) continue;
      if (const auto* b = r.getIf<term::BatchMsg>()) {
        for (const auto& x : b->cmds) cmds.push_back(x);
      } else if (r.is<term::QuitMsg>()) {
        quit = true;
      } else {
        cmds.push_back(m->update(r));
      }
    }
  }

  // A command made by a function of the model (opening a popup, say).
  void runFrom(const std::function<term::Cmd()>& make) { run(make()); }

  std::unique_ptr<model> m;
  std::vector<config::Config> saved;
  std::vector<std::string> opened;
  bool failSave = false;
  bool failOpen = false;
  bool quit = false;

 private:
  struct timer {
    timePoint due;
    uint64_t seq;
    std::function<term::Msg()> fire;
  };

  config::Config cfg_;
  api::Client client_;
  timePoint now_ = clock::now();
  std::vector<timer> timers_;
  uint64_t seq_ = 0;
};

}  // namespace tavrin::app::testing
