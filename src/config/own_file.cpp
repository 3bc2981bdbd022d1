#include "config/own_file.h"

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/folders.h"

namespace tavrin::config::detail {

namespace {

constexpr std::string_view kTempPrefix = "config-";
constexpr std::string_view kTempSuffix = ".json";
constexpr time_t kStaleSeconds = 60;

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string userName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr)
    return pw->pw_name;
  return std::to_string(::getuid());
}

// OpenSSH's rule: owned by this user or root, writable by no one else.
Result<void> checkOwner(const struct stat& st, const std::string& path) {
  if (st.st_uid != ::getuid() && st.st_uid != 0) {
    return fail("bad owner or permissions on " + path +
                ": it belongs to another user, who could change it. Fix it with: chown " +
                userName() + " " + path);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail("bad owner or permissions on " + path +
                ": others can change it. Fix it with: chmod go-w " + path);
  }
  return {};
}

// The folder, opened and checked; -1 with no error when it does not exist.
Result<int> openFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    return fail(platform::OsError("open", dir, errno));
  }
  Fd folder(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(platform::OsError("stat", dir, errno));
  if (auto ok = checkOwner(st, dir); !ok) return fail(ok.error());
  return folder.release();
}

// Removes temporary files of saves that never finished (a process killed
// between creating and renaming one); they may hold a token.
void removeStale(int dirFd) {
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return;
  }
  const time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() <= kTempPrefix.size() + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
        !name.ends_with(kTempSuffix))
      continue;
    struct stat st;
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (now - st.st_mtime > kStaleSeconds) ::unlinkat(dirFd, e->d_name, 0);
  }
  ::closedir(d);
}

std::string randomPart() {
  unsigned char b[8] = {};
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof b) {
    // No random source: the time and process still make a fresh name, and
    // O_EXCL below refuses any name already taken.
    uint64_t v = static_cast<uint64_t>(std::time(nullptr)) ^ (uint64_t(::getpid()) << 32) ^
                 reinterpret_cast<uintptr_t>(&got);
    std::memcpy(b, &v, sizeof b);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> readOwnFile(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  auto folder = openFolder(dir);
  if (!folder) return fail(folder.error());
  if (*folder < 0) return std::optional<std::string>();
  Fd dirFd(*folder);
  // Non-blocking, so that a FIFO put in its place cannot stop the program;
  // no controlling terminal from a device either.
  int fd = ::openat(dirFd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(platform::OsError("open", path, errno));
  }
  Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(platform::OsError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(platform::OsError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (auto ok = checkOwner(st, path); !ok) return fail(ok.error());
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return fail(path + " is larger than 1 MiB, too large for a settings file");
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::OsError("read", path, errno));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file may grow after the check; never read past the limit.
    if (text.size() > kMaxFileBytes)
      return fail(path + " is larger than 1 MiB, too large for a settings file");
  }
  return std::optional<std::string>(std::move(text));
}

Result<void> replaceOwnFile(const std::string& dir, const std::string& name,
                            std::string_view text) {
  auto folder = openFolder(dir);
  if (!folder) return fail(folder.error());
  if (*folder < 0) return fail(platform::OsError("open", dir, ENOENT));
  Fd dirFd(*folder);
  removeStale(dirFd.get());

  // A fresh name, created exclusively and never through a link, so no
  // other file can be written in its place.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = std::string(kTempPrefix) + randomPart() + std::string(kTempSuffix);
    fd = ::openat(dirFd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(platform::OsError("open", dir + "/config-*.json", errno));
  const std::string tmpPath = dir + "/" + tmp;
  auto discard = [&](Error e) -> Result<void> {
    ::unlinkat(dirFd.get(), tmp.c_str(), 0);
    return fail(std::move(e));
  };
  {
    Fd file(fd);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return discard(platform::OsError("write", tmpPath, errno));
      done += static_cast<size_t>(n);
    }
    // On disk before the rename, so that a crash leaves the old file or
    // the new one, never an empty one.
    if (::fsync(fd) != 0) return discard(platform::OsError("sync", tmpPath, errno));
    if (::close(file.release()) != 0) return discard(platform::OsError("close", tmpPath, errno));
  }
  // The rename replaces whatever is at the name, a link included, without
  // following it.
  if (::renameat(dirFd.get(), tmp.c_str(), dirFd.get(), name.c_str()) != 0)
    return discard(platform::OsError("rename", tmpPath + " " + dir + "/" + name, errno));
  return {};
}

}  // namespace tavrin::config::detail
#endif  // !_WIN32
