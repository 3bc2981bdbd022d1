// Helpers for the tmux tests of the app's everyday additions: a pane whose
// whole output is captured with tmux's pipe-pane, stand-in tools on the
// pane's PATH, and the chat input's text as drawn.
#pragma once

#include "../server/harness.h"
#include "tmux_app.h"

namespace tavrin::testing {

using namespace std::chrono_literals;

// The last question on the screen has its answer's footer under it.
inline bool answeredLast(const std::string& screen) {
  int question = -1, footer = -1;
  const auto lines = screenLines(screen);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("› ") != std::string::npos) question = static_cast<int>(i);
    if (lines[i].find(" left ─") != std::string::npos ||
        lines[i].find(" left -") != std::string::npos)
      footer = static_cast<int>(i);
  }
  return question >= 0 && footer > question;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A pane whose output (everything the program writes) goes to out.raw.
struct Captured {
  explicit Captured(AppPane::Options o) : app(std::move(o)) {
    raw = std::filesystem::path(app.t.dir()) / "out.raw";
    app.t.tmux({"pipe-pane", "-O", "-t", "t", "cat >> " + shellQuote(raw.string())});
  }
  std::string output() const { return readFile(raw); }
  // Waits until the output holds `text` (or 30 s pass).
  bool outputHas(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  AppPane app;
  std::filesystem::path raw;
};

// An executable script in the pane's own bin folder, first on its PATH.
inline void tool(const AppPane& app, const std::string& name, const std::string& body) {
  const std::filesystem::path p = std::filesystem::path(app.t.dir()) / "bin" / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

// The text of the chat input's box line, or "" (the box's left side is
// "│ " on the screen, "| " on the plain one).
inline std::string inputLine(const std::string& screen) {
  for (const std::string& l : tavrin::testing::screenLines(screen)) {
    const size_t at = l.find("│ ");
    if (at == std::string::npos) continue;
    std::string rest = l.substr(at + std::string("│ ").size());
    const size_t end = rest.find("│");
    if (end != std::string::npos) rest.resize(end);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    // The placeholder of an empty input.
    if (rest.starts_with("Ask a question, or press F1")) return "";
    return rest;
  }
  return "";
}

}  // namespace tavrin::testing
