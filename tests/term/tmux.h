// A private tmux server for end-to-end tests of full-screen programs: start
// a session, send keys, read the pane.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing {

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline std::string runCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A tmux server of our own (private socket) with one session "t".
class Tmux {
 public:
  Tmux() {
    char tmpl[] = "/tmp/tavrin-tmux-XXXXXX";
    dir_ = mkdtemp(tmpl);
    sock_ = dir_ + "/sock";
  }
  ~Tmux() {
    tmux({"kill-server"});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string tmux(const std::vector<std::string>& args) {
    std::string cmd = "tmux -f /dev/null -S " + shellQuote(sock_);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    return runCommand(cmd);
  }
  std::string capture() { return tmux({"capture-pane", "-p", "-t", "t"}); }
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"send-keys", "-t", "t"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void literal(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
  bool waitUntil(const std::function<bool(const std::string&)>& pred,
                 std::chrono::milliseconds d = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      last_ = capture();
      if (pred(last_)) {
        // A capture can catch a frame half drawn, when tmux has taken in
        // only part of what the program wrote; a second look a moment later
        // gives the whole frame, so long as it still shows what was awaited.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string again = capture();
        if (pred(again)) last_ = std::move(again);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool waitFor(const std::string& what, std::chrono::milliseconds d = std::chrono::seconds(30)) {
    return waitUntil([&](const std::string& s) { return s.find(what) != std::string::npos; }, d);
  }
  const std::string& last() const { return last_; }

 private:
  std::string dir_, sock_, last_;
};

}  // namespace tavrin::testing
