// Downloading, checking, trying out and swapping in a release.
#include "update/update.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "api/http.h"
#include "core/constants.h"
#include "core/strings.h"

extern char** environ;

namespace tavrin::update {

using namespace std::chrono_literals;

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr auto kTryOutLimit = 15s;
constexpr size_t kMaxSignature = 4096;
constexpr std::string_view kUnsigned =
    "the download isn't signed by Tavrin, so nothing was changed";

std::string errnoText(int e) {
  return std::strerror(e);
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The download in progress: closed and deleted unless it is kept.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    closeFd();
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  Result<void> write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errnoText(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("close " + path_ + ": " + errnoText(errno));
    return {};
  }
  void keep() { kept_ = true; }

 private:
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  std::string path_;
  bool kept_ = false;
};

api::http::Pool& pool() {
  static api::http::Pool p;
  return p;
}

api::http::Request getRequest(std::string_view url) {
  api::http::Request req;
  req.method = "GET";
  req.url = std::string(url);
  req.headers = {"User-Agent: tavrin-cli"};
  return req;
}

std::string transportFailure(std::string_view url, const Error& cause) {
  return "the download failed: GET " + std::string(url) + ": " + cause.message();
}

// The whole file, mapped for reading; empty for an empty file.
class Mapped {
 public:
  explicit Mapped(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ok_ = data_ != nullptr || st.st_size == 0;
    ::close(fd);
  }
  ~Mapped() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return ok_; }
  std::string_view view() const { return {data_ ? data_ : "", size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
};

// Fetches the detached signature and checks the file's bytes against it.
Result<void> checkSignature(const Deadline& dl, std::string_view url, const std::string& file,
                            std::string_view publicKey) {
  const std::string sigURL = std::string(url) + ".sig";
  std::string sig;
  int status = 0;
  api::http::Sink sink;
  sink.onHead = [&](const api::http::Head& h) { status = h.status; };
  sink.onBody = [&](std::string_view piece) {
    if (status != 200 || sig.size() + piece.size() > kMaxSignature) return false;
    sig.append(piece);
    return true;
  };
  auto head = pool().send(dl, getRequest(sigURL), sink);
  if (!head) return fail(transportFailure(sigURL, head.error()));
  if (head->status != 200) return fail(std::string(kUnsigned));
  Mapped bytes(file);
  if (!bytes.ok() || !Verify(bytes.view(), sig, publicKey)) return fail(std::string(kUnsigned));
  return {};
}

// Runs `program version` until the deadline and returns what it wrote to
// standard output; fails when it cannot start, fails or runs too long.
Result<std::string> tryOut(const std::string& program, const Deadline& dl) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errnoText(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string arg0 = program, arg1 = "version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(errnoText(rc));
  }
  std::string out;
  bool open = true, killed = false;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (dl.expired() || out.size() > 1 << 20) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int wait = 50;
    if (auto left = dl.remaining())
      wait = static_cast<int>(std::clamp<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(*left).count(), 1, 50));
    if (!open) {
      ::poll(nullptr, 0, wait);
      continue;
    }
    if (::poll(&p, 1, wait) > 0) {
      char buf[4096];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0)
        out.append(buf, static_cast<size_t>(n));
      else if (n == 0)
        open = false;
    }
  }
  if (open && !killed) {
    // Gone: keep what it wrote, without waiting on anything it left running.
    int flags = ::fcntl(fds[0], F_GETFL);
    ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (killed) return fail("it ran too long");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("it failed");
  return out;
}

std::string trimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Result<std::string> Executable() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p.string();
}

Result<Target> Running() {
  auto p = Executable();
  if (!p) return fail(p.error());
  return Target{*p, std::string(Identity().releaseKey)};
}

Result<std::string> Download(const Deadline& dl, std::string_view url, std::string_view version,
                             const Progress& progress) {
  auto target = Running();
  if (!target) return fail(Error::wrap("can't find where Tavrin is installed", target.error()));
  return Download(dl, url, version, progress, *target);
}

Result<std::string> Download(const Deadline& dl, std::string_view url, std::string_view version,
                             const Progress& progress, const Target& target) {
  const std::string folder = folderOf(target.program);
  std::string name = folder + "/.tavrin-update-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("can't write to " + folder + ". Run the install command again to update");
  TempFile file(fd, name);

  // The body goes to the file as it arrives.
  int status = 0;
  int64_t total = -1, got = 0;
  std::optional<Error> writeErr;
  api::http::Sink sink;
  sink.onHead = [&](const api::http::Head& h) {
    status = h.status;
    total = h.contentLength;
  };
  sink.onBody = [&](std::string_view piece) {
    if (status != 200) return false;
    while (!piece.empty()) {
      std::string_view chunk = piece.substr(0, kChunk);
      piece.remove_prefix(chunk.size());
      if (auto w = file.write(chunk); !w) {
        writeErr = w.error();
        return false;
      }
      got += static_cast<int64_t>(chunk.size());
      if (progress) progress(got, total);
    }
    return true;
  };
  auto head = pool().send(dl, getRequest(url), sink);
  if (writeErr) return fail(Error::wrap("can't save the update", *writeErr));
  if (!head) return fail(transportFailure(url, head.error()));
  if (head->status != 200) return fail("the download failed: HTTP " + std::to_string(head->status));
  if (auto c = file.close(); !c) return fail(c.error());

  // Nothing is made executable, let alone run, before its signature holds.
  if (auto s = checkSignature(dl, url, file.path(), target.publicKey); !s) return fail(s.error());
  if (::chmod(file.path().c_str(), 0755) != 0)
    return fail("chmod " + file.path() + ": " + errnoText(errno));

  // The caller's deadline when it ends first; else a 15-second one of our
  // own (ended here, never the caller's).
  ScopedDeadline own(kTryOutLimit);
  auto callerEnd = dl.when();
  const bool callers = dl.expired() || (callerEnd && *callerEnd < *own.get().when());
  auto out = tryOut(file.path(), callers ? dl : own.get());
  if (!out) return fail("the downloaded update doesn't run, so nothing was changed");
  const std::string reported = trimSpace(*out);
  if (reported != "tavrin v" + std::string(version))
    return fail("the download is " + Quote(reported) + ", not version " + std::string(version) +
                ", so nothing was changed");
  file.keep();
  return file.path();
}

Result<void> Install(const std::string& download) {
  auto p = Executable();
  if (!p) return fail(p.error());
  return Install(download, *p);
}

Result<void> Install(const std::string& download, const std::string& program) {
  const std::string old = program + ".old";
  ::unlink(old.c_str());
  if (::rename(program.c_str(), old.c_str()) != 0) {
    Error cause(errnoText(errno));
    ::unlink(download.c_str());
    return fail(Error::wrap("can't replace " + program, cause));
  }
  if (::rename(download.c_str(), program.c_str()) != 0) {
    Error cause(errnoText(errno));
    (void)::rename(old.c_str(), program.c_str());
    ::unlink(download.c_str());
    return fail(Error::wrap("can't replace " + program, cause));
  }
  return {};
}

void Cleanup() {
  if (auto p = Executable()) Cleanup(*p);
}

void Cleanup(const std::string& program) {
  ::unlink((program + ".old").c_str());
}

}  // namespace tavrin::update
