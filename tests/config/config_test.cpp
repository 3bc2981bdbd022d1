#include "config/config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

TEST_F(ConfigTest, UnreadableFile) {
  fs::create_directories(file());  // a folder where the file should be
  auto got = Load();
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().message(), "read " + file().string() + ": is a directory");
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
