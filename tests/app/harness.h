// Drives the app's model through the runtime's test runner: messages in,
// every command run at once on the test's thread (a service call really
// goes to the loopback service), ticks on a fake clock that only advance()
// moves, and the model's own clock following it.
//
//   AppDriver app(service.base(), signedIn(token));
//   app.start();                     // init, window size, splash over
//   app.submit("2+3");               // typed, then Enter: the whole solve runs
//   app.settle();                    // frames until the first step's gate
//   EXPECT_TRUE(app.says("Add"));    // in the transcript
//
// To look at the app while a request is in flight, hold the runner's
// background commands (app.runner().hold(), then .release()). Service
// replies come from the reference service (tests/server/harness.h) or from
// a scripted one (tests/cli/harness.h: Service::reply).
//   app.type("2+3"); app.key("enter");
//   app.advance(3s);                 // 180 frames of typing
//   EXPECT_TRUE(app.shows("Answer"));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model.h"
#include "term/key.h"
#include "term/program.h"
#include "term/testing.h"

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
      while (i < s.size() && s[i] != '\a' &&
             !(s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\'))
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

class AppDriver {
 public:
  explicit AppDriver(std::string base, config::Config cfg = {}, int width = 100, int height = 30)
      : cfg_(std::move(cfg)), client_(api::New(base, cfg_.Token)) {
    environment env;
    // The model's clock is the runner's fake clock.
    env.now = [this] {
      return epoch_ + (runner_ ? runner_->elapsed() : std::chrono::nanoseconds(0));
    };
    env.save = [this](const config::Config& c) -> Result<void> {
      saved.push_back(c);
      if (failSave) return fail("disk full");
      return {};
    };
    // The worksheet kept between runs lives here, not in the settings folder.
    env.loadSheet = [this]() -> Result<std::optional<std::string>> { return keptSheet; };
    env.keepSheet = [this](std::string_view text) -> Result<void> {
      keptSheet = text.empty() ? std::nullopt : std::optional<std::string>(text);
      return {};
    };
    env.openURL = [this](std::string_view url) -> Result<void> {
      opened.emplace_back(url);
      if (failOpen) return fail("no browser");
      return {};
    };
    env.website = "https://tavrin.example";
    m = std::make_unique<model>(&cfg_, &client_, env);
    // Blinking cursors would keep a tick waiting for ever; tests look at
    // whether the clock has stopped.
    for (term::TextInput* in : {&m->email, &m->password, &m->input}) in->cursor.blinks = false;
    term::testing::Runner::Options o;
    o.width = width;
    o.height = height;
    runner_ = std::make_unique<term::testing::Runner>(*m, o);
  }

  // Init, the window size, and frames until the splash has gone.
  void start() {
    runner_->init();
    for (int i = 0; i < 600 && m->screen == screenSplash; ++i) advance(16'666'666ns);
  }

  void send(const term::Msg& msg) { runner_->send(msg); }
  void key(std::string_view name) { runner_->key(name); }
  void keys(std::initializer_list<std::string_view> names) { runner_->keys(names); }
  void type(std::string_view text) { runner_->type(text); }
  void paste(std::string_view text) { runner_->paste(text); }
  void resize(int w, int h) { runner_->resize(w, h); }
  // Moves the fake clock on, firing the frames and timers that fall due.
  void advance(std::chrono::nanoseconds d) { runner_->advance(d); }
  // Frames until the typing answer is done or waits at a gate (at most
  // 30 s), then a second more.
  void settle() {
    for (int i = 0; i < 1800 && m->typing && !m->typing->waiting(); ++i) advance(16'666'666ns);
    advance(1s);
  }
  // Runs a command made by the model outside the update step (opening a
  // popup from a test, say) the way the loop would.
  void runFrom(const std::function<term::Cmd()>& make) {
    term::Cmd c = make();
    if (!c) return;
    term::Msg r = c();
    if (!r.empty()) runner_->send(r);
  }

  std::string screen() const { return plain(m->view()); }
  bool shows(std::string_view text) const { return screen().find(text) != std::string::npos; }
  // Everything in the transcript (drawn at the content width), unstyled.
  std::string transcript() const {
    std::string out;
    for (const entryPtr& e : m->entries)
      out += plain(m->drawEntry(*e, answer::contentWidth(m->width))) + "\n";
    return out;
  }
  bool says(std::string_view text) const { return transcript().find(text) != std::string::npos; }
  // Types a line into the focused field and presses Enter.
  void submit(std::string_view line) {
    type(line);
    key("enter");
  }
  size_t pendingTimers() const { return runner_->pendingTicks(); }
  bool quitted() const { return runner_->quitted(); }
  TimePoint now() const { return m->now(); }
  config::Config& cfg() { return cfg_; }
  api::Client& client() { return client_; }
  term::testing::Runner& runner() { return *runner_; }

  std::unique_ptr<model> m;
  std::vector<config::Config> saved;
  std::vector<std::string> opened;
  std::optional<std::string> keptSheet;  // the worksheet kept for the next run
  bool failSave = false;
  bool failOpen = false;

 private:
  config::Config cfg_;
  api::Client client_;
  const TimePoint epoch_ = clock::now();
  std::unique_ptr<term::testing::Runner> runner_;
};

}  // namespace tavrin::app::testing
