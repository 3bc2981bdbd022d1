/*
 * Exercises the platform layer against real system objects: pseudo-terminals, pipes, child
 * processes and temporary folders. Where a child or a second thread is involved, the test waits
 * for a visible sign of progress, such as echo going off or a file appearing, before it goes on.
 * Links are opened through a script placed first in PATH, which records what it was given. Several
 * tests change environment variables, which belong to the whole process, so they can't run side by
 * side in one process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/console.h"
#include "platform/folders.h"
#include "platform/install.h"
#include "platform/openurl.h"
#include "platform/password.h"
#include "platform/pathlist.h"
#include "platform/process.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// mkdtemp fills in the X's with a name not yet in use and creates the folder; the caller removes
// it.
fs::path tempDir() {
  char tmpl[] = "/tmp/tavrin-platform-XXXXXX";
  return mkdtemp(tmpl);
}

// The test types on the master side while the code under test gets the slave as its terminal. Both
// ends stay open until the object goes, so the terminal's mode can still be read after a child
// using it has died.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    struct winsize ws {};
    ws.ws_col = 93;
    ws.ws_row = 30;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Reads the mode anew on each call. It belongs to the terminal and not to a descriptor, so
  // changes made by another thread or a forked child show here.
  tcflag_t lflag() const {
    struct termios t;
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
};

TEST(Console, TerminalOrNot) {
  Pty pty;
  EXPECT_TRUE(IsConsole(pty.slave));
  EXPECT_EQ(ConsoleWidth(pty.slave), 93);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_FALSE(IsConsole(p[0]));
  EXPECT_EQ(ConsoleWidth(p[1]), 0);
  close(p[0]);
  close(p[1]);
}

TEST(Console, LegacyConsoleIsTheLinuxConsole) {
  // The value is copied into a string before setenv runs, because the pointer from getenv may not
  // outlive a change to the variable.
  const char* saved = std::getenv("TERM");
  const std::string term = saved ? saved : "";
  setenv("TERM", "linux", 1);
  EXPECT_TRUE(usesLegacyConsole());
  setenv("TERM", "xterm-256color", 1);
  EXPECT_FALSE(usesLegacyConsole());
  unsetenv("TERM");
  unsetenv("WT_SESSION");
  unsetenv("TERM_PROGRAM");
  EXPECT_FALSE(usesLegacyConsole());  // the Windows variables do not decide here
  if (saved) setenv("TERM", term.c_str(), 1);
}

TEST(Password, EditsAndRestoresMode) {
  Pty pty;
  ASSERT_TRUE(pty.lflag() & ECHO);
  // The prompt's moment comes with echo already off.
  std::promise<bool> echoAtPrompt;
  // ReadPassword blocks until Enter, so it runs on a second thread while this one does the typing.
  auto got = std::async(std::launch::async, [&] {
    return ReadPassword(pty.slave, [&] { echoAtPrompt.set_value(pty.lflag() & ECHO); });
  });
  // Waiting for the prompt callback also orders the test: keys sent before echo is off would be
  // echoed by the terminal and spoil the last check.
  EXPECT_FALSE(echoAtPrompt.get_future().get());
  // Backspace removes one character, a multi-byte one included; spaces stay.
  const std::string typed = "pa\x7fx\xc3\xa9\x7fy z\b \r";
  // Traced: "pa" DEL leaves "p", "x" gives "px", the two bytes of é go with one DEL, "y z" gives
  // "pxy z", backspace takes the z, and the last space makes "pxy  ". The carriage return ends the
  // input and is not part of the result.
  ASSERT_EQ(write(pty.master, typed.data(), typed.size()), (ssize_t)typed.size());
  auto pw = got.get();
  ASSERT_TRUE(pw.has_value()) << pw.error().message();
  EXPECT_EQ(*pw, "pxy  ");
  EXPECT_TRUE(pty.lflag() & ECHO);
  EXPECT_TRUE(pty.lflag() & ICANON);
  // Nothing was echoed back.
  fcntl(pty.master, F_SETFL, O_NONBLOCK);
  // With O_NONBLOCK an empty master makes read return -1 instead of hanging; an echoed byte would
  // give a positive count.
  char buf[64];
  EXPECT_LE(read(pty.master, buf, sizeof buf), 0);
}

TEST(Password, NotATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The write end is open but silent, so a read here would hang: the refusal has to come from the
  // check for a terminal.
  EXPECT_FALSE(ReadPassword(p[0]).has_value());
  close(p[0]);
  close(p[1]);
}

TEST(Password, InterruptRestoresMode) {
  Pty pty;
  // The interrupt is meant to end the process that reads the password, so that process is a child
  // and the test outlives it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = ReadPassword(pty.slave);
    // _exit skips the exit handlers and buffered output the child inherited from the test runner.
    // Its code matters only if ReadPassword returns, which the WIFSIGNALED check below rejects.
    _exit(r ? 0 : 1);
  }
  // Wait until the child has switched echo off, then interrupt it.
  for (int i = 0; i < 500 && (pty.lflag() & ECHO); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(pty.lflag() & ECHO);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  // The child must die of SIGINT itself, not exit with a code, and the terminal's mode must
  // already be back by then.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(pty.lflag() & ECHO);
  EXPECT_TRUE(pty.lflag() & ICANON);
}

// Puts a folder of its own at the front of PATH, so OpenURL starts the script there and not a real
// browser.
class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tempDir();
    // A stand-in opener that records its arguments, one per line.
    writeFile(dir_ / "xdg-open",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"$0.args\"\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // The script writes a .tmp file and renames it, so .args is complete as soon as it exists. Gives
  // up after 500 × 10 ms = 5 s with a text that matches no expected link.
  std::string waitArgs() {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(dir_ / "xdg-open.args")) return readFile(dir_ / "xdg-open.args");
      std::this_thread::sleep_for(10ms);
    }
    return "(never ran)";
  }
  fs::path dir_;
  std::string oldPath_;
};

// The scheme must be lower case and at the very start: capitals or a leading space are enough for
// a refusal.
TEST_F(OpenURLTest, RefusesNonHttps) {
  for (const char* url : {"http://example.com", "file:///etc/passwd", "HTTPS://example.com", "",
                          " https://example.com", "javascript:alert(1)"}) {
    auto r = OpenURL(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().message(), "refusing to open a non-https link");
  }
  // An opener started by mistake would run in the background, so it gets a moment to leave its
  // file before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(dir_ / "xdg-open.args"));
}

TEST_F(OpenURLTest, AddressIsOneArgumentNeverAShell) {
  // A shell would split this at the space and semicolon and run the touch commands. The script
  // prints one argument per line, so getting the link back as a single line shows it arrived
  // whole.
  const std::string url = "https://example.com/a b;touch " + (dir_ / "pwned").string() +
                          "&x=$(touch " + (dir_ / "pwned2").string() + ")'\"`id`";
  ASSERT_TRUE(OpenURL(url).has_value());
  EXPECT_EQ(waitArgs(), url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned2"));
}

TEST_F(OpenURLTest, MissingOpener) {
  // PATH is cut down to the test's folder so that an xdg-open installed on the system can't be
  // found instead. TearDown puts the old value back.
  setenv("PATH", dir_.string().c_str(), 1);
  fs::remove(dir_ / "xdg-open");
  auto r = OpenURL("https://example.com");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "can't start xdg-open: not found in $PATH");
}

// What a started program sees: input from /dev/null, output and errors where
// asked, default signal handling whatever this program ignores, and with
// newSession a session of its own.
TEST(Spawn, StreamsSignalsAndSession) {
  // Close-on-exec keeps these descriptors out of the shell, apart from the copies that Spawn sets
  // up as its output and errors.
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  // An ignored signal stays ignored across exec, so ignoring SIGPIPE here shows whether Spawn
  // resets it for the child.
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  // cat ends at once and prints nothing if input is /dev/null. Field 6 of the stat file is the
  // session id, which equals the shell's own pid only when it leads a session.
  auto pid = Spawn({"/bin/sh", "-c",
                    "cat; echo out; echo err >&2; grep SigIgn /proc/$$/status;"
                    "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own session"},
                   {.out = out[1], .err = err[1], .newSession = true});
  ::signal(SIGPIPE, oldPipe);
  ::close(out[1]);
  ::close(err[1]);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  // Reads until end of file, which comes only when no write end is left open; that is why the
  // parent closed its own copies first.
  auto slurp = [](int fd) {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
  };
  const std::string got = slurp(out[0]);
  const size_t ign = got.find("SigIgn:\t");
  ASSERT_NE(ign, std::string::npos) << got;
  // "SigIgn:\t" is 8 characters, followed by 16 hex digits and a line feed. The mask therefore
  // starts at ign + 8 and the next line at ign + 25.
  const unsigned long long ignored = std::stoull(got.substr(ign + 8, 16), nullptr, 16);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, number 13, is bit 12.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) EXPECT_EQ(ignored >> (sig - 1) & 1, 0u) << sig;
  EXPECT_EQ(got.substr(0, ign), "out\n");
  EXPECT_EQ(got.substr(ign + 25), "own session\n");
  // Reading errors after output can't deadlock here, because these few bytes fit in the pipe's
  // buffer.
  EXPECT_EQ(slurp(err[0]), "err\n");
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  // The session test is the script's last command, so exit code 0 confirms it as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A program that can't be executed is reported by Spawn itself, not through a child's exit code,
// and the errno stays available as a SpawnFailure inside the error.
TEST(Spawn, FailureKeepsTheSystemCode) {
  auto pid = Spawn({"/nonexistent/program"});
  ASSERT_FALSE(pid.has_value());
  ASSERT_NE(pid.error().find<SpawnFailure>(), nullptr);
  EXPECT_EQ(pid.error().find<SpawnFailure>()->code, ENOENT);
  EXPECT_EQ(pid.error().message(), std::strerror(ENOENT));
}

TEST(OpenURL, LoopbackHTTPIsPlainHTTPToThisComputerOnly) {
  // Accepted hosts are four-part 127.x.x.x addresses, localhost in either case and [::1]. A port
  // is optional, and the host may be followed by a path, query, fragment or nothing.
  for (const char* url :
       {"http://127.0.0.1:8787/login?cli_port=1", "http://127.0.0.1", "http://localhost:80/",
        "HTTP://LOCALHOST#x", "http://127.1.2.3:9?q", "http://[::1]:8080/a"})
    EXPECT_TRUE(IsLoopbackHTTP(url)) << url;
  // These come close but fail on one point: another scheme, a longer host name, a user part before
  // the @, a number above 255, three parts instead of four, an empty or non-numeric port, or a
  // hexadecimal part.
  for (const char* url :
       {"https://127.0.0.1/", "http://example.com", "http://127.0.0.1.example.com/",
        "http://127.0.0.1@example.com/", "http://user@127.0.0.1/", "http://127.0.0.256/",
        "http://127.0.0/", "http://127.0.0.1:/", "http://127.0.0.1:80x/", "http://[::2]/",
        "http://localhost.example/", "ftp://127.0.0.1/", "http://0x7f.0.0.1/"})
    EXPECT_FALSE(IsLoopbackHTTP(url)) << url;
}

TEST(Folders, MakesParentsAndExplainsFailures) {
  // The process id keeps runs at the same time apart, and the removal clears what an earlier run
  // with the same id may have left.
  const fs::path base = fs::temp_directory_path() / ("tavrin-folders-" + std::to_string(getpid()));
  fs::remove_all(base);
  const std::string deep = (base / "a" / "b").string();
  ASSERT_TRUE(MakeFolders(deep, 0700));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(MakeFolders(deep, 0700));  // already there
  std::ofstream((base / "file").string()) << "x";
  auto blocked = MakeFolders((base / "file" / "sub").string(), 0700);
  ASSERT_FALSE(blocked);
  // The message names the part of the path that blocked the way, "file", and not the deeper folder
  // that was asked for.
  EXPECT_EQ(blocked.error().message(), "mkdir " + (base / "file").string() + ": not a directory");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  fs::remove_all(base);
}

TEST(PathList, Edits) {
  struct Case {
    const char* path;
    bool add;
    const char* want;
    bool changed;
  } cases[] = {
      {"", true, "C:\\T", true},
      {"A;B;;", true, "A;B;C:\\T", true},
      {"A;c:\\t\\ ;B", true, "A;c:\\t\\ ;B", false},
      {"A; C:\\T\\\\;B", true, "A; C:\\T\\\\;B", false},
      {"%LOCALAPPDATA%\\T", true, "%LOCALAPPDATA%\\T;C:\\T", true},
      {"C:\\T;A;;C:\\t;B", false, "A;;B", true},
      {"A;;B", false, "A;;B", false},
      {"C:\\T", false, "", true},
  };
  for (const auto& c : cases) {
    auto got = c.add ? PathAdd(c.path, "C:\\T") : PathRemove(c.path, "C:\\T");
    EXPECT_EQ(got.text, c.want) << c.path;
    EXPECT_EQ(got.changed, c.changed) << c.path;
  }
  EXPECT_TRUE(SameFolder("/home/u/.local/bin/", " /HOME/u/.local/bin"));
  // Variables are compared as written, not expanded, like %LOCALAPPDATA% in the cases above.
  EXPECT_FALSE(SameFolder("$HOME/.local/bin", "/home/u/.local/bin"));
}

TEST(Profile, LineQuotesTheFolder) {
  // The folder holds characters that mean something to a shell: both kinds of quote, spaces, a
  // dollar sign and backticks.
  const std::string folder = "/tmp/o'brien/a b/$x/`id`/\"q\"/.local/bin";
  const std::string line = ProfileLine(folder);
  EXPECT_EQ(ProfileLineFolder(line), folder);
  // A PATH line of another form yields no folder, which lets removal tell the user's own lines
  // from those ProfileLine makes.
  EXPECT_EQ(ProfileLineFolder("export PATH=/x:$PATH"), std::nullopt);
  // The shell reads the folder literally and puts it first.
  fs::path dir = tempDir();
  writeFile(dir / "profile", line + "\n");
  // env -i leaves the shell with only the PATH given here, so the expected result is exact. The
  // profile's path is passed as $0 and sourced from there.
  std::string cmd = "env -i PATH=/usr/bin:/bin sh -c '. \"$0\"; printf %s \"$PATH\"' " +
                    (dir / "profile").string() + " > " + (dir / "out").string();
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(readFile(dir / "out"), folder + ":/usr/bin:/bin");
  fs::remove_all(dir);
}

TEST(Profile, AddAndRemove) {
  fs::path dir = tempDir();
  const fs::path profile = dir / "profile";
  const std::string folder = "/home/u/.local/bin";

  // A missing profile is created.
  ASSERT_EQ(ProfilePathAdd(profile, folder), true);
  EXPECT_EQ(readFile(profile), ProfileLine(folder) + "\n");
  EXPECT_EQ(fs::status(profile).permissions(), static_cast<fs::perms>(0644));

  // Existing text stays; a last line without line feed gets one.
  writeFile(profile, "umask 022\nexport EDITOR=vi");
  fs::permissions(profile, static_cast<fs::perms>(0600));
  ASSERT_EQ(ProfilePathAdd(profile, folder), true);
  const std::string added = "umask 022\nexport EDITOR=vi\n" + ProfileLine(folder) + "\n";
  EXPECT_EQ(readFile(profile), added);
  EXPECT_EQ(fs::status(profile).permissions(), static_cast<fs::perms>(0600));

  // The same folder spelt differently is already there: nothing is written.
  auto before = fs::last_write_time(profile);
  // Capitals, a trailing slash and a trailing space don't make it another folder. The result false
  // means nothing changed, and the unchanged write time below confirms it.
  ASSERT_EQ(ProfilePathAdd(profile, "/HOME/u/.local/bin/ "), false);
  EXPECT_EQ(readFile(profile), added);
  EXPECT_EQ(fs::last_write_time(profile), before);

  // Removal drops every line for the folder and keeps the rest.
  writeFile(profile, added + "alias ll='ls -l'\n" + ProfileLine(folder + "/") + "\n");
  // The profile now has two lines for the folder, one spelt with a trailing slash, and a single
  // call removes both.
  ASSERT_EQ(ProfilePathRemove(profile, folder), true);
  EXPECT_EQ(readFile(profile), "umask 022\nexport EDITOR=vi\nalias ll='ls -l'\n");
  ASSERT_EQ(ProfilePathRemove(profile, folder), false);

  // A profile that is a symbolic link stays one; its target changes.
  fs::remove(profile);
  writeFile(dir / "real-profile", "umask 022\n");
  fs::create_symlink(dir / "real-profile", profile);
  // Renaming a new file over the link itself would turn it into a plain file, so the change has to
  // reach the file it points to.
  ASSERT_EQ(ProfilePathAdd(profile, folder), true);
  EXPECT_TRUE(fs::is_symlink(profile));
  EXPECT_EQ(readFile(dir / "real-profile"), "umask 022\n" + ProfileLine(folder) + "\n");
  // No temporary file is left anywhere.
  int files = 0;
  // Only the file name is searched, since the temporary folder's own path contains "tavrin" too.
  for (auto& e : fs::directory_iterator(dir))
    files += e.path().filename().string().find("tavrin") != std::string::npos;
  EXPECT_EQ(files, 0);
  fs::remove_all(dir);
}

TEST(Install, NeedsHome) {
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  // An empty HOME counts as no home folder, for installing and uninstalling alike.
  setenv("HOME", "", 1);
  EXPECT_EQ(Install().error().message(), "can't find your home folder");
  EXPECT_EQ(Uninstall().error().message(), "can't find your home folder");
  setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavrin::platform
