#include "config/config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace tavrin::config {
namespace {

namespace fs = std::filesystem;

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

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrin-config-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path dir() const { return root_ / "xdg" / "tavrin"; }
  fs::path file() const { return dir() / "config.json"; }
  fs::path root_;
};

TEST_F(ConfigTest, DefaultsWithoutFile) {
  auto got = Load();
  ASSERT_TRUE(got.status.has_value());
  Config want;
  want.Level = "long";
  want.Difficulty = "auto";
  EXPECT_EQ(got.config, want);
  EXPECT_EQ(got.config.Token, "");
  EXPECT_FALSE(got.config.NoAnimations);
}

TEST_F(ConfigTest, FolderRule) {
  EXPECT_EQ(*Path(), (root_ / "xdg/tavrin/config.json").string());
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(*Path(), (root_ / "home/.config/tavrin/config.json").string());
  unsetenv("HOME");
  EXPECT_EQ(Path().error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  auto loaded = Load();
  EXPECT_EQ(loaded.status.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  EXPECT_EQ(loaded.config.Level, "long");
  EXPECT_EQ(Save(Config{}).error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

TEST_F(ConfigTest, FileFormatExact) {
  Config all;
  all.Token = "tok";
  all.Email = "a@b.c";
  all.Level = "short";
  all.Difficulty = "gcse";
  all.Subject = "maths";
  all.NoAnimations = all.NoStepReveal = all.SeenGuide = true;
  all.Colors = "kitty";
  all.Rendering = "latex";
  all.AutoUpdate = all.NoUpdatePrompt = true;
  EXPECT_EQ(encode(all),
            "{\n  \"token\": \"tok\",\n  \"email\": \"a@b.c\",\n  \"level\": \"short\",\n"
            "  \"difficulty\": \"gcse\",\n  \"subject\": \"maths\",\n  \"noAnimations\": true,\n"
            "  \"noStepReveal\": true,\n  \"seenGuide\": true,\n  \"colors\": \"kitty\",\n"
            "  \"rendering\": \"latex\",\n  \"autoUpdate\": true,\n  \"noUpdatePrompt\": true\n}");

  Config empty;
  empty.Level = empty.Difficulty = "";
  EXPECT_EQ(encode(empty), "{}");

  Config defaults;
  defaults.Token = "a\"b\\c\n";
  EXPECT_EQ(encode(defaults),
            "{\n  \"token\": \"a\\\"b\\\\c\\n\",\n  \"level\": \"long\",\n"
            "  \"difficulty\": \"auto\"\n}");

  ASSERT_TRUE(Save(all).has_value());
  EXPECT_EQ(readFile(file()), encode(all));
  auto back = Load();
  ASSERT_TRUE(back.status.has_value());
  EXPECT_EQ(back.config, all);
}

TEST_F(ConfigTest, PermissionsAndNoLeftovers) {
  ASSERT_TRUE(Save(Config{}).has_value());
  struct stat st;
  ASSERT_EQ(stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700);
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigTest, DecodeOverDefaults) {
  fs::create_directories(dir());
  writeFile(file(), R"({"level":"short"})");
  auto got = Load();
  ASSERT_TRUE(got.status.has_value());
  EXPECT_EQ(got.config.Level, "short");
  EXPECT_EQ(got.config.Difficulty, "auto");

  // Keys match regardless of case; unknown keys are ignored and dropped at
  // the next save; null leaves the default.
  writeFile(file(), R"({"TOKEN":"t1","NoAnimations":true,"theme":"dark","difficulty":null})");
  got = Load();
  ASSERT_TRUE(got.status.has_value());
  EXPECT_EQ(got.config.Token, "t1");
  EXPECT_TRUE(got.config.NoAnimations);
  EXPECT_EQ(got.config.Difficulty, "auto");
  ASSERT_TRUE(Save(got.config).has_value());
  EXPECT_EQ(readFile(file()),
            "{\n  \"token\": \"t1\",\n  \"level\": \"long\",\n  \"difficulty\": \"auto\",\n"
            "  \"noAnimations\": true\n}");
}

TEST_F(ConfigTest, MalformedFiles) {
  fs::create_directories(dir());
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
      {"{x", "invalid character 'x' at offset 1"},
      {"token=abc", "invalid character 'o' at offset 1"},
      {"{} {}", "invalid character '{' at offset 3"},
      {R"({"level":5})", "\"level\" must be a string, not a number"},
      {R"({"seenGuide":"yes"})", "\"seenGuide\" must be true or false, not a string"},
      {"[1]", "the settings must be a JSON object, not an array"},
  };
  for (const auto& c : cases) {
    writeFile(file(), c.text);
    auto got = Load();
    ASSERT_FALSE(got.status.has_value()) << c.text;
    EXPECT_EQ(got.status.error().message(), file().string() + ": " + c.want) << c.text;
    EXPECT_EQ(got.config.Level, "long");  // defaults even with the error
    EXPECT_EQ(got.config.Difficulty, "auto");
  }
}

// A byte-order mark in front, as some editors write one, is not an error;
// offsets in messages still count from the start of the file.
TEST_F(ConfigTest, ByteOrderMark) {
  fs::create_directories(dir());
  writeFile(file(), "\xEF\xBB\xBF{\"level\":\"short\"}");
  auto got = Load();
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_EQ(got.config.Level, "short");
  writeFile(file(), "\xEF\xBB\xBF{x");
  EXPECT_EQ(Load().status.error().message(), file().string() + ": invalid character 'x' at offset 4");
}

TEST_F(ConfigTest, UnreadableFile) {
  fs::create_directories(file());  // a folder where the file should be
  auto got = Load();
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().message(), "read " + file().string() + ": is a directory");
}

// A file or folder that someone else could change is not used: another
// user could swap in a token of theirs. The message names it and the fix.
TEST_F(ConfigTest, SettingsOthersCanChangeAreRefused) {
  Config saved;
  saved.Token = "mine";
  ASSERT_TRUE(Save(saved).has_value());
  const std::string f = file().string(), d = dir().string();
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::string want;
  } cases[] = {
      {"group-writable file", [&] { ::chmod(f.c_str(), 0620); },
       "bad owner or permissions on " + f + ": others can change it. Fix it with: chmod go-w " + f},
      {"world-writable file", [&] { ::chmod(f.c_str(), 0666); },
       "bad owner or permissions on " + f + ": others can change it. Fix it with: chmod go-w " + f},
      {"world-writable folder", [&] { ::chmod(d.c_str(), 0777); },
       "bad owner or permissions on " + d + ": others can change it. Fix it with: chmod go-w " + d},
      {"another user's file", [&] { ASSERT_EQ(::chown(f.c_str(), 4242, 4242), 0); },
       "bad owner or permissions on " + f + ": it belongs to another user, who could change it."},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(Save(saved).has_value()) << c.what;
    c.spoil();
    auto got = Load();
    ASSERT_FALSE(got.status.has_value()) << c.what;
    EXPECT_EQ(got.status.error().message().rfind(c.want, 0), 0u)
        << c.what << ": " << got.status.error().message();
    EXPECT_EQ(got.config.Token, "") << c.what;
    ::chmod(d.c_str(), 0700);
    ::unlink(f.c_str());
  }
  // Nor is a token saved into a folder others can change.
  ASSERT_EQ(::chmod(d.c_str(), 0770), 0);
  auto bad = Save(saved);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("bad owner or permissions on " + d + ":", 0), 0u)
      << bad.error().message();
  EXPECT_FALSE(fs::exists(file()));
}

// Only a regular file of at most 1 MiB is read, and nothing in its place
// can make loading hang or run out of memory.
TEST_F(ConfigTest, SettingsThatAreNotAFile) {
  fs::create_directories(dir());
  const std::string f = file().string();
  fs::create_symlink("/dev/zero", file());
  auto zero = Load();
  ASSERT_FALSE(zero.status.has_value());
  EXPECT_EQ(zero.status.error().message(), f + " is not a regular file");
  fs::remove(file());

  writeFile(file(), "{}" + std::string(size_t{1} << 20, ' '));
  auto big = Load();
  ASSERT_FALSE(big.status.has_value());
  EXPECT_EQ(big.status.error().message(),
            f + " is larger than 1 MiB, too large for a settings file");
  fs::remove(file());

  // A FIFO with no writer would block an ordinary open for ever; the
  // child gives up after a few seconds so the test cannot hang.
  ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(5);
    auto fifo = Load();
    _exit(!fifo.status.has_value() && fifo.status.error().message() == f + " is not a regular file"
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "loading a FIFO hung";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Saving replaces a link at the settings path instead of writing through
// it, and removes temporary files that a killed save left behind (they may
// hold a token); a save in progress elsewhere keeps its fresh one.
TEST_F(ConfigTest, SaveFollowsNoLinkAndClearsStaleTemporaryFiles) {
  fs::create_directories(dir());
  const fs::path victim = root_ / "victim";
  writeFile(victim, "untouched");
  fs::create_symlink(victim, file());
  writeFile(dir() / "config-old123.json", "{\"token\": \"left behind\"}");
  writeFile(dir() / "config-new456.json", "{}");
  struct timeval old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimes((dir() / "config-old123.json").c_str(), old), 0);

  Config c;
  c.Token = "new";
  ASSERT_TRUE(Save(c).has_value());
  EXPECT_EQ(readFile(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(Load().config.Token, "new");
  EXPECT_EQ(listDir(dir()), (std::vector<std::string>{"config-new456.json", "config.json"}));
}

// A rename that cannot replace the target: the error comes back and the
// temporary file is gone.
TEST_F(ConfigTest, FailedRenameLeavesNoTemporaryFile) {
  fs::create_directories(file() / "keep");
  auto ok = Save(Config{});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message().rfind("rename ", 0), 0u) << ok.error().message();
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(fs::is_directory(file() / "keep"));
}

// A write that fails half-way (the file size limit stops it, even for root):
// the old file is untouched and no temporary file is left.
TEST_F(ConfigTest, FailedWriteKeepsOldFile) {
  Config old;
  old.Token = "old-token";
  ASSERT_TRUE(Save(old).has_value());
  const std::string before = readFile(file());

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    Config big;
    big.Token = std::string(4096, 'x');
    auto r = Save(big);
    _exit(!r.has_value() && r.error().message().rfind("write ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"config.json"});
}

// An unwritable folder (meaningful only without root's override).
TEST_F(ConfigTest, UnwritableFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  Config old;
  old.Token = "old";
  ASSERT_TRUE(Save(old).has_value());
  const std::string before = readFile(file());
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto ok = Save(Config{});
  fs::permissions(dir(), fs::perms::owner_all);
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(listDir(dir()), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace tavrin::config
