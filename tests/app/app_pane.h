// What the sign-in tests add to the app's tmux pane (tmux_app.h): reading
// the sign-in address the app opened, and the form values a callback holds.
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

#include "tmux_app.h"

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
  std::string state, challenge;
};

// The proof-key challenge, port and state of a sign-in address.
inline signInAddress parseAddress(const std::string& url) {
  static const std::regex re(
      R"(/login\?cli_challenge=([A-Za-z0-9_-]{43})&cli_port=(\d+)&cli_state=([A-Za-z0-9_-]{43}))");
  std::smatch m;
  signInAddress a;
  if (std::regex_search(url, m, re)) {
    a.challenge = m[1];
    a.port = std::stoi(m[2]);
    a.state = m[3];
  }
  return a;
}

}  // namespace tavrin::testing
