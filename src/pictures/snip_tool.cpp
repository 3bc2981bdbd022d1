// Snipping on systems with a region-screenshot tool in PATH.
#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/ascii.h"
#include "pictures/snip.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace tavrin::pictures {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a tool prints is only kept for messages; no more than this of each.
constexpr std::size_t kMaxCapture = 64 * 1024;

// A fresh private folder for the picture, removed with everything in it
// when this goes out of scope.
class TempFolder {
 public:
  static Result<TempFolder> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "tavrin-snip-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      return fail("can't make a temporary folder: " + platform::ErrnoText(errno));
    }
    return TempFolder(templ);
  }
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempFolder(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

// The program's absolute path from PATH. Entries that are empty or relative
// name the current folder, which is not searched: a picture tool must not be
// picked up from wherever the user happens to be.
std::optional<std::string> findProgram(const std::string& name) {
  const char* env = std::getenv("PATH");
  if (env == nullptr) return std::nullopt;
  std::string_view path = env;
  for (;;) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

struct Outcome {
  bool expired = false;  // killed because the time ran out
  int waitStatus = 0;
  std::string out;
  std::string err;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

Result<std::pair<Fd, Fd>> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + platform::ErrnoText(errno));
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

// Moves what is waiting in fd into into (up to the capture limit); false at
// the end of the stream.
bool drain(const Fd& fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, std::min(static_cast<std::size_t>(n),
                                kMaxCapture - std::min(kMaxCapture, into.size())));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Runs exe with args (no shell), standard input from /dev/null, standard
// output and error collected, until it exits or the deadline passes, when it
// is killed.
Result<Outcome> run(const std::string& exe, const std::vector<std::string>& args,
                    const SnipDeadline& deadline) {
  auto outPipe = makePipe();
  if (!outPipe) return fail(outPipe.error());
  auto errPipe = makePipe();
  if (!errPipe) return fail(errPipe.error());

  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started =
      platform::Spawn(argv, {.out = outPipe->second.get(), .err = errPipe->second.get()});
  outPipe->second.reset();
  errPipe->second.reset();
  if (!started)
    return fail(platform::ErrnoText(started.error().find<platform::SpawnFailure>()->code));
  const pid_t pid = *started;

  Outcome result;
  bool outOpen = true, errOpen = true;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Gone: keep what it wrote, without waiting for any helper it left
      // behind holding the pipes.
      if (outOpen) drain(outPipe->first, result.out);
      if (errOpen) drain(errPipe->first, result.err);
      result.waitStatus = status;
      return result;
    }
    if (done < 0 && errno != EINTR) return fail("wait: " + platform::ErrnoText(errno));
    if (deadline.expired()) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.expired = true;
      return result;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (outOpen) fds[n++] = {outPipe->first.get(), POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe->first.get(), POLLIN, 0};
    // Short steps: a cancelled deadline and the child's exit are noticed
    // within 50 ms even once both pipes are closed.
    int wait = static_cast<int>(deadline.nextWait(50ms).count());
    if (::poll(fds, n, wait) < 0 && errno != EINTR)
      return fail("poll: " + platform::ErrnoText(errno));
    if (outOpen) outOpen = drain(outPipe->first, result.out);
    if (errOpen) errOpen = drain(errPipe->first, result.err);
  }
}

// The last non-empty line a tool wrote, cleaned for a one-line message.
std::string lastLine(std::string_view text) {
  std::string line;
  std::size_t end = text.size();
  while (end > 0) {
    auto start = text.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view candidate = text.substr(from, end - from);
    std::string cleaned;
    for (unsigned char c : candidate) {
      if (c >= 0x20 && c != 0x7F) cleaned += static_cast<char>(c);
    }
    if (std::string_view t = TrimAsciiSpace(cleaned); !t.empty()) {
      line = t;
      break;
    }
    if (start == std::string_view::npos) break;
    end = start;
  }
  if (line.size() > 200) line = line.substr(0, 200) + "…";
  return line;
}

bool mentionsCancel(std::string_view text) {
  const std::string lower = Lower(text);
  return lower.find("cancel") != std::string::npos || lower.find("abort") != std::string::npos;
}

// Turns a finished run into success, ErrSnipCancelled or the unavailable
// error. The tools report a dismissed selection with a failing exit and a
// message saying so ("selection cancelled", "...aborting shot").
Result<void> judge(const std::string& tool, const Outcome& o) {
  if (o.expired) return fail(ErrSnipCancelled());
  if (WIFEXITED(o.waitStatus) && WEXITSTATUS(o.waitStatus) == 0) return {};
  if (WIFEXITED(o.waitStatus) && (mentionsCancel(o.err) || mentionsCancel(o.out))) {
    return fail(ErrSnipCancelled());
  }
  std::string why = tool + ": ";
  if (WIFSIGNALED(o.waitStatus)) {
    why += "signal: " + std::string(::strsignal(WTERMSIG(o.waitStatus)));
  } else {
    why += "exit status " + std::to_string(WEXITSTATUS(o.waitStatus));
  }
  if (auto line = lastLine(o.err); !line.empty()) why += ": " + line;
  return fail(SnipUnavailable(why));
}

Result<void> runTool(const std::string& tool, const std::string& exe,
                     const std::vector<std::string>& args, const SnipDeadline& deadline,
                     std::string* out = nullptr) {
  auto outcome = run(exe, args, deadline);
  if (!outcome) return fail(SnipUnavailable(tool + ": " + outcome.error().message()));
  if (auto ok = judge(tool, *outcome); !ok) return ok;
  if (out) *out = std::move(outcome->out);
  return {};
}

}  // namespace

Result<std::string> SnipWithTool(const SnipDeadline& deadline) {
  auto folder = TempFolder::make();
  if (!folder) return fail(folder.error());
  const std::string file = folder->path() + "/snip.png";

  auto slurp = findProgram("slurp");
  auto grim = findProgram("grim");
  if (slurp && grim) {
    // slurp prints the chosen rectangle as "x,y wxh"; grim captures it.
    std::string geometry;
    if (auto ok = runTool("slurp", *slurp, {}, deadline, &geometry); !ok) return fail(ok.error());
    geometry = std::string(TrimAsciiSpace(geometry));
    if (geometry.empty()) return fail(ErrSnipCancelled());
    if (auto ok = runTool("grim", *grim, {"-g", geometry, file}, deadline); !ok) {
      return fail(ok.error());
    }
  } else if (auto maim = findProgram("maim")) {
    if (auto ok = runTool("maim", *maim, {"-s", file}, deadline); !ok) return fail(ok.error());
  } else if (auto gnome = findProgram("gnome-screenshot")) {
    if (auto ok = runTool("gnome-screenshot", *gnome, {"-a", "-f", file}, deadline); !ok) {
      return fail(ok.error());
    }
  } else if (auto scrot = findProgram("scrot")) {
    if (auto ok = runTool("scrot", *scrot, {"-s", file}, deadline); !ok) return fail(ok.error());
  } else {
    return fail(
        SnipUnavailable("no screenshot tool found in PATH: install grim and slurp, maim, "
                        "gnome-screenshot or scrot"));
  }

  // A tool that ends without writing anything was dismissed (gnome-screenshot
  // does this when the selection is cancelled).
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(ErrSnipCancelled());
  return ReadFileUpTo(file, kMaxImageBytes);
}

bool CanSnip() {
  return (findProgram("slurp") && findProgram("grim")) || findProgram("maim") ||
         findProgram("gnome-screenshot") || findProgram("scrot");
}

}  // namespace tavrin::pictures

#endif  // !_WIN32
