// The real tavrin binary in a tmux pane: settings in a fresh XDG folder, a
// stand-in xdg-open first on PATH that notes every address it is asked to
// open, and the environment passed through a sourced file, so no secret
// shows in a process argument. Each pane has a tmux server of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../term/tmux.h"

namespace tavrin::testing {

class AppPane {
 public:
  struct Options {
    std::string api;     // TAVRIN_API
    std::string config;  // the settings file's text; empty: no file
    int width = 100;
    int height = 32;
    std::vector<std::pair<std::string, std::string>> env;  // more variables
    bool browser = true;  // false: no xdg-open, and nothing else on the PATH
    std::string binary = std::string(TAVRIN_BINARY_DIR) + "/tavrin";
  };

  // A pane that starts the app at once with these settings.
  AppPane(const std::string& api, const std::string& settings, bool browser = true,
          const std::string& binary = std::string(TAVRIN_BINARY_DIR) + "/tavrin")
      : AppPane(Options{.api = api, .config = settings, .browser = browser, .binary = binary}) {
    start();
  }

  explicit AppPane(Options o) : opts_(std::move(o)) {
    namespace fs = std::filesystem;
    xdg_ = fs::path(t.dir()) / "xdg";
    fs::create_directories(xdg_ / "tavrin");
    fs::permissions(xdg_ / "tavrin", fs::perms::owner_all);
    if (!opts_.config.empty()) {
      std::ofstream(configPath()) << opts_.config;
      fs::permissions(configPath(), fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path bin = fs::path(t.dir()) / "bin";
    fs::create_directories(bin);
    if (opts_.browser) {
      std::ofstream(bin / "xdg-open")
          << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << shellQuote(openedPath()) << "\n";
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    {
      std::ofstream env(t.dir() + "/env.sh");
      env << "export TAVRIN_API=" << shellQuote(opts_.api) << "\n"
          << "export XDG_CONFIG_HOME=" << shellQuote(xdg_.string()) << "\n"
          << "export HOME=" << shellQuote(t.dir()) << "\n"
          << "export PATH=" << shellQuote(bin.string()) << (opts_.browser ? ":\"$PATH\"" : "")
          << "\n"
          << "export TERM=xterm-256color\n"
          << "unset KITTY_WINDOW_ID\n";
      for (const auto& [k, v] : opts_.env) env << "export " << k << "=" << shellQuote(v) << "\n";
    }
    const std::string out =
        t.tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(opts_.width), "-y",
                std::to_string(opts_.height), "sh"});
    EXPECT_TRUE(out.empty()) << out;
  }

  // Starts tavrin in the pane; when it ends the shell prints its exit code
  // under the number of this start.
  void start() {
    ++runs_;
    t.literal(". " + shellQuote(t.dir() + "/env.sh") + " && " + shellQuote(opts_.binary) +
              "; echo run" + std::to_string(runs_) + "-exit=$?");
    t.keys({"Enter"});
  }

  bool waitFor(const std::string& text, std::chrono::milliseconds d = std::chrono::seconds(30)) {
    return t.waitFor(text, d);
  }
  // Waits for text that may be word-wrapped over several lines: the screen's
  // lines are trimmed and joined by single spaces first.
  bool waitForWrapped(const std::string& text,
                      std::chrono::milliseconds d = std::chrono::seconds(30)) {
    return t.waitUntil(
        [&](const std::string& s) { return flat(s).find(text) != std::string::npos; }, d);
  }
  static std::string flat(const std::string& s) {
    std::string out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) {
      const size_t b = l.find_first_not_of(' ');
      if (b == std::string::npos) continue;
      const size_t e = l.find_last_not_of(' ');
      if (!out.empty()) out += ' ';
      out += l.substr(b, e - b + 1);
    }
    return out;
  }
  bool waitGone(const std::string& text, std::chrono::milliseconds d = std::chrono::seconds(30)) {
    return t.waitUntil([&](const std::string& s) { return s.find(text) == std::string::npos; }, d);
  }
  bool waitUntil(const std::function<bool(const std::string&)>& pred,
                 std::chrono::milliseconds d = std::chrono::seconds(30)) {
    return t.waitUntil(pred, d);
  }
  // Waits until the screen stops changing for a moment (or 30 s pass) and
  // returns it.
  std::string settled() {
    std::string before = t.capture();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::string now = t.capture();
      if (now == before) break;
      before = std::move(now);
    }
    return before;
  }
  const std::string& last() const { return t.last(); }
  std::string capture() { return t.capture(); }
  // The screen with its colours and styles as escape sequences.
  std::string styled() { return t.tmux({"capture-pane", "-p", "-e", "-t", "t"}); }

  // Where the terminal's cursor is ({column, row} from 0), and whether it
  // shows.
  struct Cursor {
    int col = -1, row = -1;
    bool shown = false;
  };
  Cursor cursor() {
    std::istringstream in(
        t.tmux({"display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
    Cursor c;
    in >> c.col >> c.row >> c.shown;
    return c;
  }

  void type(const std::string& text) { t.literal(text); }
  void keys(const std::vector<std::string>& names) { t.keys(names); }
  // Types a line and presses Enter once the line shows, so the key cannot
  // overtake the text on a slow machine.
  void line(const std::string& text) {
    t.literal(text);
    EXPECT_TRUE(waitFor(text.substr(0, std::min<size_t>(text.size(), 40)))) << last();
    t.keys({"Enter"});
  }
  void resize(int width, int height) {
    t.tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
  }

  // The app has ended with this exit status and the shell is back.
  bool exited(int code = 0) {
    return waitFor("run" + std::to_string(runs_) + "-exit=" + std::to_string(code));
  }
  bool running() const { return last().find("-exit=") == std::string::npos; }

  std::filesystem::path configPath() const { return xdg_ / "tavrin" / "config.json"; }
  std::string config() const { return read(configPath()); }
  std::filesystem::path openedPath() const { return std::filesystem::path(t.dir()) / "opened.txt"; }
  std::string opened() const { return read(openedPath()); }
  std::string settings() const { return config(); }
  // The addresses given to xdg-open once there are `n` of them (or 30 s
  // have passed).
  std::vector<std::string> waitOpened(size_t n) {
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      lines.clear();
      std::istringstream in(opened());
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return lines;
  }
  // Quits with ctrl+c twice and waits for the shell.
  void quit() {
    t.keys({"C-c"});
    EXPECT_TRUE(waitFor("Press ctrl+c again to quit")) << last();
    t.keys({"C-c"});
    EXPECT_TRUE(exited(0)) << last();
  }

  Tmux t;

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  Options opts_;
  std::filesystem::path xdg_;
  int runs_ = 0;
};

inline bool tmuxMissing() {
  return system("command -v tmux >/dev/null 2>&1") != 0;
}

// The lines of a screen.
inline std::vector<std::string> screenLines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The number of the first screen line holding `text`, or -1.
inline int lineOf(const std::string& screen, const std::string& text) {
  const auto lines = screenLines(screen);
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// The screen column where `text` begins in a line (every character before
// it one column wide), or -1.
inline int columnOf(const std::string& line, const std::string& text) {
  const size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  int col = 0;
  for (size_t i = 0; i < at; ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  return col;
}

// How many screen lines hold `text`.
inline int countLines(const std::string& screen, const std::string& text) {
  int n = 0;
  for (const std::string& l : screenLines(screen))
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

// The settings file written for a signed-in user.
inline std::string signedIn(const std::string& token, const std::string& extra = "") {
  return "{\"token\": \"" + token + "\", \"email\": \"sam@example.com\"" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

}  // namespace tavrin::testing
