/*
 * Judges from environment variables whether the terminal handles copying itself and, outside
 * Windows, copies text by running external tools. CopyText builds its candidate list from the
 * display variables and hands the tools in turn to runTool, which pipes the text in and waits for
 * the exit. The first success ends the search. A tool that isn't installed is skipped, and the
 * first other failure is kept for the final message.
 */
#include "platform/clipboard.h"

#include <cstdlib>
#include <string>

#include "core/ascii.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "platform/folders.h"
#include "platform/process.h"
#endif

namespace tavrin::platform {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

bool TerminalCopies() {
  if (!env("TMUX").empty() || !env("KITTY_WINDOW_ID").empty() || !env("WT_SESSION").empty() ||
      !env("WEZTERM_PANE").empty() || !env("ALACRITTY_WINDOW_ID").empty())
    return true;
  const std::string term = Lower(env("TERM"));
  // A prefix match lets variants through: "tmux-256color" counts as "tmux".
  for (std::string_view t :
       {"xterm-kitty", "alacritty", "foot", "wezterm", "tmux", "xterm-ghostty"})
    if (term.starts_with(t)) return true;
  const std::string program = Lower(env("TERM_PROGRAM"));
  // Compared whole and in lower case, so "iTerm.app" matches "iterm.app".
  for (std::string_view p : {"iterm.app", "wezterm", "tmux", "ghostty", "vscode"})
    if (program == p) return true;
  return false;
}

#ifndef _WIN32

namespace {

// Runs one tool with `text` on its standard input. ENOENT when it is not
// installed.
Result<void> runTool(const std::vector<std::string>& argv, std::string_view text) {
  int fds[2];
  // Close-on-exec matters for the write end: a tool that inherited it would hold its own input
  // open and never see the end of the text.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("can't make a pipe: " + ErrnoText(errno));
  auto started = Spawn(argv, {.in = fds[0], .searchPath = true});
  ::close(fds[0]);
  if (!started) {
    ::close(fds[1]);
    return fail(started.error());
  }
  const pid_t pid = *started;
  // A tool that stops reading must not end this program with SIGPIPE: the
  // write fails with EPIPE instead.
  struct sigaction ignore {
  }, old{};
  // Set after Spawn, since an ignored signal stays ignored across exec and the tool would inherit
  // that. The setting belongs to the whole process, so it is put back once writing ends.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  bool wrote = true;
  while (!text.empty()) {
    const ssize_t n = ::write(fds[1], text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      wrote = false;
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fds[1]);
  sigaction(SIGPIPE, &old, nullptr);
  // wl-copy, xclip and xsel leave a helper behind to serve the clipboard
  // and end at once; one that hangs is given up on.
  const Deadline until = Deadline::in(std::chrono::seconds(5));
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return fail("can't wait for " + argv[0]);
    if (until.expired()) {
      ::kill(pid, SIGKILL);
      // Collects the killed child so that no zombie stays behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return fail(argv[0] + " did not finish");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A write that stopped early fails the copy even when the tool exits with 0.
  if (!wrote || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(argv[0] + " failed");
  return {};
}

}  // namespace

Result<void> CopyText(std::string_view text) {
  std::vector<std::vector<std::string>> tools;
  if (!env("WAYLAND_DISPLAY").empty()) tools.push_back({"wl-copy"});
  if (!env("DISPLAY").empty()) {
    tools.push_back({"xclip", "-selection", "clipboard"});
    tools.push_back({"xsel", "--clipboard", "--input"});
  }
  if (tools.empty()) return fail("no display to copy to (no $WAYLAND_DISPLAY or $DISPLAY)");
  // Holds the first failure of an installed tool. If wl-copy exits with 1 and the others are
  // missing, the message is about wl-copy, not about finding no tool.
  std::optional<Error> failed;
  for (const auto& argv : tools) {
    auto r = runTool(argv, text);
    if (r) return {};
    const SpawnFailure* f = r.error().find<SpawnFailure>();
    if (f != nullptr && f->code == ENOENT) continue;  // not installed: the next one
    if (!failed) failed = r.error();
  }
  if (failed) return fail(*failed);
  return fail("no clipboard tool found (wl-copy, xclip or xsel)");
}

#endif  // !_WIN32

}  // namespace tavrin::platform
