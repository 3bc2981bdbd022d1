// The real tavrin binary in a tmux pane for sign-in tests: its settings in
// a folder of its own, the environment through a sourced file (no secret in
// a process argument), and a stand-in xdg-open that notes every address it
// is asked to open.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../term/tmux.h"

namespace tavrin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p).rdbuf();
  return ss.str();
}

inline std::string formValue(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

struct signInAddress {
  int port = 0;
  std::string state;
};

// The port and state of a sign-in address.
inline signInAddress parseAddress(const std::string& url) {
  static const std::regex re(R"(/login\?cli_port=(\d+)&cli_state=([A-Za-z0-9_-]{43}))");
  std::smatch m;
  signInAddress a;
  if (std::regex_search(url, m, re)) {
    a.port = std::stoi(m[1]);
    a.state = m[2];
  }
  return a;
}

// The app in a tmux pane, its settings in a folder of its own, and (unless
// `browser` is false) an xdg-open that writes each address to opened.txt.
class AppPane {
 public:
  AppPane(const std::string& api, const std::string& settings, bool browser = true,
          const std::string& binary = std::string(TAVRIN_BINARY_DIR) + "/tavrin") {
    xdg_ = fs::path(t.dir()) / "xdg";
    fs::create_directories(xdg_ / "tavrin");
    std::ofstream(xdg_ / "tavrin" / "config.json") << settings;
    fs::permissions(xdg_ / "tavrin" / "config.json",
                    fs::perms::owner_read | fs::perms::owner_write);
    const fs::path bin = fs::path(t.dir()) / "bin";
    fs::create_directories(bin);
    if (browser) {
      std::ofstream(bin / "xdg-open")
          << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << shellQuote(opened().string()) << "\n";
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    std::string out = t.tmux({"new-session", "-d", "-s", "t", "-x", "100", "-y", "32", "sh"});
    EXPECT_TRUE(out.empty()) << out;
    // Without a browser, nothing but the stand-in folder is on the PATH.
    std::ofstream(t.dir() + "/env.sh")
        << "export TAVRIN_API=" << shellQuote(api) << "\n"
        << "export XDG_CONFIG_HOME=" << shellQuote(xdg_.string()) << "\n"
        << "export HOME=" << shellQuote(t.dir()) << "\n"
        << "export TERM=xterm-256color\n"
        << "export PATH=" << shellQuote(bin.string()) << (browser ? ":\"$PATH\"" : "") << "\n";
    t.literal(". " + shellQuote(t.dir() + "/env.sh") + " && " + shellQuote(binary) +
              "; echo tavrin-exit=$?");
    t.keys({"Enter"});
  }
  fs::path opened() const { return fs::path(t.dir()) / "opened.txt"; }
  std::string settings() const { return slurp(xdg_ / "tavrin" / "config.json"); }
  // The addresses given to xdg-open once there are `n` of them.
  std::vector<std::string> waitOpened(size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i) {
      lines.clear();
      std::istringstream in(slurp(opened()));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(50ms);
    }
    return lines;
  }
  void quit() {
    t.keys({"C-c"});
    EXPECT_TRUE(t.waitFor("Press ctrl+c again to quit")) << t.last();
    t.keys({"C-c"});
    EXPECT_TRUE(t.waitFor("tavrin-exit=0")) << t.last();
  }
  Tmux t;

 private:
  fs::path xdg_;
};

}  // namespace tavrin::testing
