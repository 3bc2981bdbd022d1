/*
 * Installs the running program for one user by copying it and adding a marked line to a shell
 * profile, and undoes both. Install copies first and edits the profile second; Uninstall takes the
 * line out before deleting the copy, so a failed edit leaves the program in place. ProfileLine and
 * ProfileLineFolder are a pair: the second must parse what the first writes, or added lines can no
 * longer be found and removed. Program and profile are both written to a temporary file in the
 * destination's folder and renamed over the target.
 */
#include "platform/install.h"

#ifndef _WIN32

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/folders.h"
#include "platform/pathlist.h"

namespace tavrin::platform {

namespace {

constexpr std::string_view kProgram = "tavrin";
// This text and the two pieces below stand in users' profiles; after a change to them,
// ProfileLineFolder no longer recognizes lines written earlier.
constexpr std::string_view kMarker = "  # added by tavrin install";
constexpr std::string_view kLineStart = "export PATH=";
constexpr std::string_view kLineEnd = "\":$PATH\"";

Result<std::string> runningProgram() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(OsError("readlink", "/proc/self/exe", errno));
  // readlink adds no terminating zero, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

// The same file, whatever the spelling of its path.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Before a first install the target doesn't exist, so stat fails and the path texts decide.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(OsError("write", path, errno));
    // write may take fewer bytes than asked; the rest goes round again.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Copies src to dst through "tavrin-<random>.tmp" beside dst and a rename,
// so an existing copy is replaced in one step or not at all.
Result<void> copyProgram(const std::string& src, const std::string& dir, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(OsError("open", src, errno));
  std::string tmp = dir + "/tavrin-XXXXXX.tmp";
  // The 4 is the length of ".tmp", which follows the X's. mkstemps writes the chosen name into
  // tmp, so later calls and messages use the real one.
  int out = ::mkstemps(tmp.data(), 4);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(OsError("open", dir + "/tavrin-*.tmp", err));
  }
  ::fcntl(out, F_SETFD, FD_CLOEXEC);
  // The Error argument is built from errno before this body runs, so the clean-up calls can't
  // disturb it. Usable only while out is still open.
  auto failWith = [&](Error e) -> Result<void> {
    ::close(out);
    ::unlink(tmp.c_str());
    ::close(in);
    return std::unexpected(std::move(e));
  };
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(OsError("read", src, errno));
    if (n == 0) break;
    if (auto ok = writeAll(out, std::string_view(buf, static_cast<size_t>(n)), tmp); !ok) {
      return failWith(ok.error());
    }
  }
  // mkstemps creates the file with mode 0600; without this the copy could not be run.
  if (::fchmod(out, 0755) != 0) return failWith(OsError("chmod", tmp, errno));
  // The data goes to disk before the rename, so a crash should not leave the final name on a
  // half-written program.
  if (::fsync(out) != 0) return failWith(OsError("sync", tmp, errno));
  // After this call failWith no longer fits, as it would close out a second time.
  if (::close(out) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ::close(in);
    return std::unexpected(OsError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), dst.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ::close(in);
    return std::unexpected(OsError("rename", tmp + " " + dst, err));
  }
  ::close(in);
  return {};
}

// Inside single quotes the shell expands nothing, so just the quote itself needs care: the string
// is closed, \' added and a new string opened. o'b becomes 'o'\''b'.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A missing file is no error but an empty text with exists false, which lets ProfilePathAdd create
// the profile.
Result<std::string> readProfile(const std::string& path, bool& exists) {
  exists = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return std::unexpected(OsError("open", path, errno));
  }
  exists = true;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(OsError("read", path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Replaces the file's content in one step, keeping its permission bits. A
// profile that is a symbolic link (as dotfile managers make) is written
// where the link points, so that the link stays.
Result<void> writeProfile(const std::string& path, bool exists, std::string_view text) {
  std::string target = path;
  mode_t mode = 0644;
  if (exists) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr) target = real;
    struct stat st;
    // The rename puts a new file in place, so the old mode has to be carried over by hand.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  auto slash = target.find_last_of('/');
  // The temporary file sits beside the target because rename can't cross file systems.
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  std::string tmp = dir + "/.profile-tavrin-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::unexpected(OsError("open", dir, errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto ok = writeAll(fd, text, tmp);
  if (ok && ::fchmod(fd, mode) != 0) ok = std::unexpected(OsError("chmod", tmp, errno));
  if (ok && ::fsync(fd) != 0) ok = std::unexpected(OsError("sync", tmp, errno));
  // close stands first in the condition so that it runs even after an earlier failure; testing ok
  // second keeps the first error as the one reported.
  if (::close(fd) != 0 && ok) ok = std::unexpected(OsError("close", tmp, errno));
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
    ok = std::unexpected(OsError("rename", tmp + " " + target, errno));
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// The results are views, so text must outlive them. "a\nb\n" and "a\nb" both give "a" and "b", so
// a caller that rebuilds the text must check its end itself.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto i = text.find('\n');
    if (i == std::string_view::npos) {
      out.push_back(text);
      break;
    }
    out.push_back(text.substr(0, i));
    text.remove_prefix(i + 1);
  }
  return out;
}

}  // namespace

Result<std::string> InstallDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("can't find your home folder");
  std::string dir = home;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/.local/bin";
}

// For /opt/x this gives export PATH='/opt/x'":$PATH" and the marker. The tail is in double quotes
// so that $PATH is still expanded when the profile runs.
std::string ProfileLine(std::string_view folder) {
  return std::string(kLineStart) + shellQuote(folder) + std::string(kLineEnd) +
         std::string(kMarker);
}

std::optional<std::string> ProfileLineFolder(std::string_view line) {
  if (!line.starts_with(kLineStart) || !line.ends_with(kMarker)) return std::nullopt;
  line.remove_prefix(kLineStart.size());
  line.remove_suffix(kMarker.size());
  if (!line.ends_with(kLineEnd)) return std::nullopt;
  line.remove_suffix(kLineEnd.size());
  // A run of '...' pieces joined by \' (how shellQuote writes a quote).
  std::string folder;
  // For 'o'\''b' the rounds append o, then a quote, then b. Any other form, such as an unquoted
  // letter, rejects the line as not ours.
  while (!line.empty()) {
    if (line.starts_with("\\'")) {
      folder += '\'';
      line.remove_prefix(2);
      continue;
    }
    if (line.front() != '\'') return std::nullopt;
    auto close = line.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    folder.append(line.substr(1, close - 1));
    line.remove_prefix(close + 1);
  }
  if (folder.empty()) return std::nullopt;
  return folder;
}

Result<bool> ProfilePathAdd(const std::string& profile, std::string_view folder) {
  bool exists = false;
  auto text = readProfile(profile, exists);
  if (!text) return std::unexpected(text.error());
  for (auto line : lines(*text)) {
    auto entry = ProfileLineFolder(line);
    // Returning before any write keeps repeated installs from stacking up lines.
    if (entry && SameFolder(*entry, folder)) return false;
  }
  std::string next = *text;
  // A last line without its line feed would otherwise run into the export line.
  if (!next.empty() && next.back() != '\n') next += '\n';
  next += ProfileLine(folder);
  next += '\n';
  if (auto ok = writeProfile(profile, exists, next); !ok) return std::unexpected(ok.error());
  return true;
}

Result<bool> ProfilePathRemove(const std::string& profile, std::string_view folder) {
  bool exists = false;
  auto text = readProfile(profile, exists);
  if (!text) return std::unexpected(text.error());
  std::string next;
  bool removed = false;
  for (auto line : lines(*text)) {
    auto entry = ProfileLineFolder(line);
    if (entry && SameFolder(*entry, folder)) {
      // The loop goes on after a match, so duplicate entries are dropped too.
      removed = true;
      continue;
    }
    next.append(line);
    next += '\n';
  }
  // A missing profile also ends here, with its empty text, and is not created.
  if (!removed) return false;
  // The loop gave each kept line a line feed; the last is taken off when the original text had
  // none, so an entry followed by a bare "b" leaves "b", not "b\n".
  if (!text->empty() && text->back() != '\n' && !next.empty()) next.pop_back();
  if (auto ok = writeProfile(profile, exists, next); !ok) return std::unexpected(ok.error());
  return true;
}

namespace {

// HOME is not checked here: call this after InstallDir has succeeded, which requires it to be set.
std::string profilePath() {
  return std::string(std::getenv("HOME")) + "/.profile";
}

}  // namespace

Result<std::string> Install() {
  auto dir = InstallDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string target = *dir + "/" + std::string(kProgram);
  auto self = runningProgram();
  if (!self) return std::unexpected(self.error());

  // Skipped when the installed copy is the one running; the profile is still checked below, so a
  // lost line is put back.
  if (!sameFile(*self, target)) {
    auto copied = MakeFolders(*dir, 0755);
    if (copied) copied = copyProgram(*self, *dir, target);
    if (!copied) {
      return std::unexpected(Error::wrap(
          "can't copy to " + target + " (close any running Tavrin first)", copied.error()));
    }
  }
  if (auto added = ProfilePathAdd(profilePath(), *dir); !added) {
    return std::unexpected(
        Error::wrap("copied to " + target + ", but couldn't update your PATH", added.error()));
  }
  return "Installed to " + target + "\nOpen a new terminal and type: tavrin";
}

Result<std::string> Uninstall() {
  auto dir = InstallDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string target = *dir + "/" + std::string(kProgram);
  if (auto removed = ProfilePathRemove(profilePath(), *dir); !removed) {
    return std::unexpected(removed.error());
  }
  // A running program may delete its own file here, so the installed copy
  // goes too when it is the one running. The folder is shared with other
  // programs and stays.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(OsError("remove", target, errno));
  }
  return std::string("Uninstalled");
}

void PauseIfDoubleClicked() {
  // A program started from an interactive shell is normally not the session leader, the shell is,
  // so it returns at once.
  if (::isatty(0) != 1 || ::getsid(0) != ::getpid()) return;
  std::fputs("\nPress Enter to close.", stdout);
  std::fflush(stdout);
  char c;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of input and read errors end the wait as well, so a closed terminal can't keep the
    // program looping.
    if (n <= 0 || c == '\n') break;
  }
}

}  // namespace tavrin::platform
#endif  // !_WIN32
