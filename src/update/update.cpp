// Downloading, checking, trying out and swapping in a release.
#include "update/update.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/windows.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#endif

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "api/http.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "core/strings.h"
#include "wire/release_statement.h"

namespace tavrin::update {

using namespace std::chrono_literals;

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr auto kTryOutLimit = 15s;
// A download file this much older than now belongs to no download under way.
constexpr auto kStaleDownload = std::chrono::hours(1);
constexpr size_t kMaxStatement = 4096;
constexpr std::string_view kUnsigned =
    "the download isn't signed by Tavrin, so nothing was changed";

std::string errnoText(int e) {
  return std::strerror(e);
}

std::string folderOf(const std::string& path) {
#ifdef _WIN32
  auto slash = path.find_last_of("/\\");
#else
  auto slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ".tavrin-update-" and a random part (with ".exe" on Windows, which runs
// only what ends so).
std::string downloadName(const std::string& folder) {
  static std::random_device rd;
  char part[17];
  std::snprintf(part, sizeof part, "%08x%08x", rd(), rd());
#ifdef _WIN32
  return folder + "\\.tavrin-update-" + part + ".exe";
#else
  return folder + "/.tavrin-update-" + part;
#endif
}

// The download in progress. Until it is verified and named it is kept where
// nothing outlives the program, however the program ends (quit, the
// terminal closed, a signal): a file without a name (Linux), or one the
// system deletes when it is closed (Windows). Once named, it is closed and
// deleted on every way out of Download unless it is kept.
class TempFile {
 public:
  // A new file in folder; fails when the folder takes no new files.
  static std::unique_ptr<TempFile> create(const std::string& folder);
  ~TempFile() {
    closeFd();
#ifdef _WIN32
    if (!kept_) DeleteFileW(platform::Widen(path_).c_str());
#else
    if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
#endif
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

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
  // Gives the verified file its name, ready to run (mode 0755 where there
  // are modes), and closes it; returns the name.
  Result<std::string> finish();
  void keep() {
    kept_ = true;
  }

 private:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
  std::string path_;  // empty while it has no name
  std::string folder_;
  bool kept_ = false;
};

#ifdef _WIN32
std::unique_ptr<TempFile> TempFile::create(const std::string& folder) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = downloadName(folder);
    HANDLE h = CreateFileW(platform::Widen(name).c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    // Deleted when closed, by whatever closes it, until finish() says not.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      return nullptr;
    }
    return std::unique_ptr<TempFile>(new TempFile(fd, std::move(name)));
  }
  return nullptr;
}

Result<std::string> TempFile::finish() {
  FILE_DISPOSITION_INFO stay{FALSE};
  if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)),
                                  FileDispositionInfo, &stay, sizeof stay))
    return fail("can't save the update: " + platform::WinErrorText(GetLastError()));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("close " + path_ + ": " + errnoText(errno));
  return path_;
}
#else
std::unique_ptr<TempFile> TempFile::create(const std::string& folder) {
  // Unnamed where finish() can name it (through /proc) and the file system
  // has unnamed files; else named from the start.
  if (::access("/proc/self/fd", X_OK) == 0) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      auto f = std::unique_ptr<TempFile>(new TempFile(fd, ""));
      f->folder_ = folder;
      return f;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return nullptr;
  }
  std::string name = folder + "/.tavrin-update-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<TempFile>(new TempFile(fd, std::move(name)));
}

Result<std::string> TempFile::finish() {
  if (::fchmod(fd_, 0755) != 0) return fail("can't save the update: " + errnoText(errno));
  // Named through /proc, which needs no privilege (unlike AT_EMPTY_PATH).
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; path_.empty() && attempt < 8; ++attempt) {
    std::string name = downloadName(folder_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      path_ = std::move(name);
    else if (errno != EEXIST)
      return fail("can't save the update: " + errnoText(errno));
  }
  if (path_.empty()) return fail("can't save the update: " + errnoText(EEXIST));
  // Closed before it runs: a file open for writing can't be run.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("close " + path_ + ": " + errnoText(errno));
  return path_;
}
#endif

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

std::string toHex(const unsigned char* p, size_t n) {
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

// Fetches the release's signed statement and checks that it speaks of this
// file (its size and digest) as the release asked for: the version, for
// this platform.
Result<void> checkStatement(const Deadline& dl, std::string_view url, std::string_view version,
                            int64_t size, std::string_view digestHex, std::string_view publicKey) {
  const std::string statementURL = wire::StatementAddress(url);
  std::string body;
  int status = 0;
  api::http::Sink sink;
  sink.onHead = [&](const api::http::Head& h) { status = h.status; };
  sink.onBody = [&](std::string_view piece) {
    if (status != 200 || body.size() + piece.size() > kMaxStatement) return false;
    body.append(piece);
    return true;
  };
  auto head = pool().send(dl, getRequest(statementURL), sink);
  if (!head) return fail(transportFailure(statementURL, head.error()));
  if (head->status != 200) return fail(std::string(kUnsigned));
  auto got = wire::ParseStatement(body);
  if (!got) return fail(std::string(kUnsigned));
  unsigned char sig[crypto_sign_BYTES];
  size_t len = 0;
  if (sodium_hex2bin(sig, sizeof sig, got->SignatureHex.data(), got->SignatureHex.size(), nullptr,
                     &len, nullptr) != 0 ||
      len != sizeof sig ||
      !Verify(got->Text, std::string_view(reinterpret_cast<const char*>(sig), len), publicKey))
    return fail(std::string(kUnsigned));
  const wire::ReleaseStatement& s = got->Statement;
  // Bytes other than the ones it speaks of are signed by nobody.
  if (s.Size != size || s.Sha256 != digestHex) return fail(std::string(kUnsigned));
  if (s.Version != version || s.Platform != kReleaseKey)
    return fail("the download is signed as version " + s.Version + " for " + s.Platform +
                ", not version " + std::string(version) + " for " + std::string(kReleaseKey) +
                ", so nothing was changed");
  return {};
}

// Runs `program version` until the deadline and returns what it wrote to
// standard output; fails when it cannot start, fails or runs too long.
#ifdef _WIN32
Result<std::string> tryOut(const std::string& program, const Deadline& dl) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    return fail(platform::WinErrorText(GetLastError()));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  std::wstring exe = platform::Widen(program);
  std::wstring line = L"\"" + exe + L"\" version";
  BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &si, &pi);
  DWORD startErr = GetLastError();
  CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) {
    CloseHandle(readEnd);
    return fail(platform::WinErrorText(startErr));
  }
  CloseHandle(pi.hThread);
  // What it writes is taken whenever the pipe holds some, so that it never
  // blocks on a full pipe, while the wait watches the process and the
  // deadline.
  std::string out;
  auto drain = [&] {
    DWORD avail = 0;
    char buf[4096];
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      DWORD n = 0;
      if (!ReadFile(readEnd, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      out.append(buf, n);
    }
  };
  bool killed = false;
  for (;;) {
    DWORD wait = 50;
    if (auto left = dl.remaining())
      wait = static_cast<DWORD>(std::clamp<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(*left).count(), 1, 50));
    drain();
    if (WaitForSingleObject(pi.hProcess, wait) == WAIT_OBJECT_0) break;
    if (dl.expired() || out.size() > (1u << 20)) {
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      killed = true;
      break;
    }
  }
  drain();
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(readEnd);
  if (killed) return fail("it ran too long");
  if (code != 0) return fail("it failed");
  return out;
}
#else
Result<std::string> tryOut(const std::string& program, const Deadline& dl) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errnoText(errno));
  // A group of its own, so that a try-out that hangs is ended with whatever
  // it started.
  auto started = platform::Spawn({program, "version"}, {.out = fds[1], .newGroup = true});
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    return fail(started.error());
  }
  const pid_t pid = *started;
  std::string out;
  bool open = true, killed = false;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (dl.expired() || out.size() > 1 << 20) {
      // The group is killed before the program is waited for, while its id
      // can belong to nobody else.
      ::kill(-pid, SIGKILL);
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
#endif

}  // namespace

#ifdef _WIN32
Result<std::string> Executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(platform::WinErrorText(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return platform::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}
#else
Result<std::string> Executable() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p.string();
}
#endif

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
  auto file = TempFile::create(folder);
  if (!file) return fail("can't write to " + folder + ". Run the install command again to update");

  // The body goes to the file as it arrives, and into its digest.
  int status = 0;
  int64_t total = -1, got = 0;
  std::optional<Error> writeErr;
  bool tooLarge = false;
  if (sodium_init() < 0) return fail(std::string(kUnsigned));
  crypto_hash_sha256_state digest;
  crypto_hash_sha256_init(&digest);
  api::http::Sink sink;
  sink.onHead = [&](const api::http::Head& h) {
    status = h.status;
    total = h.contentLength;
  };
  sink.onBody = [&](std::string_view piece) {
    if (status != 200) return false;
    const int64_t most = total >= 0 ? std::min(total, target.mostBytes) : target.mostBytes;
    if (total > target.mostBytes || got + static_cast<int64_t>(piece.size()) > most) {
      tooLarge = true;
      return false;
    }
    while (!piece.empty()) {
      std::string_view chunk = piece.substr(0, kChunk);
      piece.remove_prefix(chunk.size());
      if (auto w = file->write(chunk); !w) {
        writeErr = w.error();
        return false;
      }
      crypto_hash_sha256_update(&digest, reinterpret_cast<const unsigned char*>(chunk.data()),
                                chunk.size());
      got += static_cast<int64_t>(chunk.size());
      if (progress) progress(got, total);
    }
    return true;
  };
  auto head = pool().send(dl, getRequest(url), sink);
  if (tooLarge) {
    const bool announced = total >= 0 && total <= target.mostBytes;
    return fail(std::string("the download is larger than ") +
                (announced ? "announced" : "an update can be") + ", so nothing was changed");
  }
  if (writeErr) return fail(Error::wrap("can't save the update", *writeErr));
  if (!head) return fail(transportFailure(url, head.error()));
  if (head->status != 200) return fail("the download failed: HTTP " + std::to_string(head->status));

  // Nothing is named, made runnable, let alone run, before the statement of
  // what it is holds.
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&digest, sum);
  if (auto s = checkStatement(dl, url, version, got, toHex(sum, sizeof sum), target.publicKey); !s)
    return fail(s.error());
  auto path = file->finish();
  if (!path) return fail(path.error());

  // The caller's deadline when it ends first; else a 15-second one of our
  // own (ended here, never the caller's).
  ScopedDeadline own(kTryOutLimit);
  auto callerEnd = dl.when();
  const bool callers = dl.expired() || (callerEnd && *callerEnd < *own.get().when());
  auto out = tryOut(*path, callers ? dl : own.get());
  if (!out) return fail("the downloaded update doesn't run, so nothing was changed");
  const std::string reported(TrimAsciiSpace(*out));
  if (reported != "tavrin v" + std::string(version))
    return fail("the download is " + Quote(reported) + ", not version " + std::string(version) +
                ", so nothing was changed");
  file->keep();
  return *path;
}

Result<void> Install(const std::string& download) {
  auto p = Executable();
  if (!p) return fail(p.error());
  return Install(download, *p);
}

#ifdef _WIN32
// A running program may be renamed on Windows (not deleted): it moves to
// ".old", the download takes its name, and the next start deletes ".old".
Result<void> Install(const std::string& download, const std::string& program) {
  const std::wstring old = platform::Widen(program + ".old");
  const std::wstring wprogram = platform::Widen(program), wdownload = platform::Widen(download);
  DeleteFileW(old.c_str());
  if (!MoveFileExW(wprogram.c_str(), old.c_str(), 0)) {
    Error cause(platform::WinErrorText(GetLastError()));
    DeleteFileW(wdownload.c_str());
    return fail(Error::wrap("can't replace " + program, cause));
  }
  if (!MoveFileExW(wdownload.c_str(), wprogram.c_str(), 0)) {
    Error cause(platform::WinErrorText(GetLastError()));
    MoveFileExW(old.c_str(), wprogram.c_str(), 0);
    DeleteFileW(wdownload.c_str());
    return fail(Error::wrap("can't replace " + program, cause));
  }
  return {};
}
#else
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
#endif

void Cleanup() {
  if (auto p = Executable()) Cleanup(*p);
}

void Cleanup(const std::string& program) {
#ifdef _WIN32
  DeleteFileW(platform::Widen(program + ".old").c_str());
#else
  ::unlink((program + ".old").c_str());
#endif
  // Named downloads left by a program that ended during one: a download
  // has a name during its try-out, and throughout where the file system
  // has no unnamed files. One still under way is younger than any download
  // may take, and is left alone.
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto stale = fs::file_time_type::clock::now() - kStaleDownload;
#ifdef _WIN32
  const fs::path folder(platform::Widen(folderOf(program)));
#else
  const fs::path folder(folderOf(program));
#endif
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().u8string().starts_with(u8".tavrin-update-")) continue;
    std::error_code e;
    if (it->is_regular_file(e) && it->last_write_time(e) < stale && !e) fs::remove(it->path(), e);
  }
}

}  // namespace tavrin::update
