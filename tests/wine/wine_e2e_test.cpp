// tavrin.exe under wine against the reference service on loopback: the
// command line (version, login from piped input, ask, history, tokens),
// install and uninstall with the registry PATH and its type, and the app in a
// wine console inside tmux, quit with ctrl+c twice; and the self-update's
// download, statement check, try-out and swap of a running program, and a
// download killed halfway.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../server/harness.h"
#include "../term/tmux.h"
#include "api/client.h"
#include "store/releases.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::testing::runCommand;
using tavrin::testing::shellQuote;
using tavrin::testing::Tmux;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Windows writes line ends as CR LF.
std::string unixLines(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

// The same file as Windows sees it (wine maps Z: to /).
std::string windowsPath(const fs::path& p) {
  std::string out = "Z:" + p.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Ran {
  int status = -1;
  std::string out, err;
};

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (runCommand("command -v wine").empty()) GTEST_SKIP() << "wine is not installed";
    char tmpl[] = "/tmp/tavrin-wine-XXXXXX";
    dir_ = mkdtemp(tmpl);
    prefix_ = std::string(TAVRIN_WINE_PREFIX);
    if (prefix_.empty()) prefix_ = dir_ + "/prefix";
    // The environment goes in through a file: nothing of it shows in a
    // process's arguments.
    std::ofstream env(dir_ + "/env.sh");
    env << "export WINEPREFIX=" << shellQuote(prefix_) << "\n"
        << "export WINEDEBUG=-all\n"
        << "export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe='\n"
        << "export TAVRIN_API=" << shellQuote(live_.base()) << "\n";
    env.close();
    // A fresh settings folder and install folder in the prefix.
    run("cmd /c rmdir /s /q \"%AppData%\\tavrin\" \"%LOCALAPPDATA%\\Programs\\Tavrin\"");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Runs a Windows program (tavrin.exe when the command starts with its
  // arguments) under wine with the given standard input.
  Ran run(const std::string& args, const std::string& input = "", bool tavrin = false) {
    std::ofstream(dir_ + "/in.txt", std::ios::binary) << input;
    std::string program = tavrin ? shellQuote(TAVRIN_WINDOWS_EXE) + " " : std::string();
    std::string cmd = ". " + shellQuote(dir_ + "/env.sh") + " && wine " + program + args + " <" +
                      shellQuote(dir_ + "/in.txt") + " >" + shellQuote(dir_ + "/out.txt") + " 2>" +
                      shellQuote(dir_ + "/err.txt") + "; echo $?";
    Ran r;
    r.status = std::atoi(runCommand(cmd).c_str());
    r.out = unixLines(readFile(dir_ + "/out.txt"));
    r.err = unixLines(readFile(dir_ + "/err.txt"));
    return r;
  }
  Ran tavrin(const std::string& args, const std::string& input = "") {
    return run(args, input, true);
  }
  // The user PATH value as `reg query` shows it: "REG_SZ    text".
  std::string userPath() {
    Ran r = run("reg query \"HKCU\\Environment\" /v Path");
    std::smatch m;
    static const std::regex re(R"(Path\s+(REG_\w+)\s+(.*))");
    if (!std::regex_search(r.out, m, re)) return "(none)";
    return m[1].str() + " " + m[2].str();
  }

  tavrin::server::testing::LiveServer live_;
  std::string dir_, prefix_;
};

TEST_F(Wine, CommandLineAgainstTheService) {
  Ran v = tavrin("version");
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "tavrin v2.1\n");

  live_.user("ana@example.com", 50);
  Ran login = tavrin("login", "Ana@Example.com\ncorrect horse\n");
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  EXPECT_NE(login.out.find("Logged in as ana@example.com"), std::string::npos) << login.out;
  Ran whereConfig = run("cmd /c type \"%AppData%\\tavrin\\config.json\"");
  EXPECT_NE(whereConfig.out.find("\"email\": \"ana@example.com\""), std::string::npos)
      << whereConfig.out << whereConfig.err;

  Ran ask = tavrin("ask \"2+3\"");
  ASSERT_EQ(ask.status, 0) << ask.err;
  EXPECT_NE(ask.out.find("5"), std::string::npos) << ask.out;
  EXPECT_NE(ask.err.find("tokens"), std::string::npos) << ask.err;

  Ran history = tavrin("history");
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find("2+3"), std::string::npos) << history.out;

  Ran tokens = tavrin("tokens");
  ASSERT_EQ(tokens.status, 0) << tokens.err;
  EXPECT_EQ(tokens.out, "47\n") << "50 less the 3 of a full answer";

  Ran wrong = tavrin("login", "ana@example.com\nwrong\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(wrong.err.starts_with("tavrin: ")) << wrong.err;
}

TEST_F(Wine, InstallAndUninstallKeepThePathType) {
  run("reg add \"HKCU\\Environment\" /v Path /t REG_SZ /d \"C:\\tools\" /f");
  const std::string before = userPath();
  EXPECT_EQ(before, "REG_SZ C:\\tools");

  Ran installed = tavrin("install");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      installed.out, m, std::regex(R"(Installed to (.*\\Programs\\Tavrin)\\tavrin\.exe\n)")))
      << installed.out;
  const std::string folder = m[1].str();
  EXPECT_NE(installed.out.find("Open a new terminal and type: tavrin"), std::string::npos);
  EXPECT_EQ(installed.out.find("Press Enter"), std::string::npos) << "not alone on its console";
  const std::string during = userPath();
  EXPECT_EQ(during, "REG_SZ C:\\tools;" + folder);
  Ran copy = run("cmd /c \"" + folder + "\\tavrin.exe\" version");
  EXPECT_EQ(copy.out, "tavrin v2.1\n") << copy.err;

  // Again: nothing changes.
  ASSERT_EQ(tavrin("install").status, 0);
  EXPECT_EQ(userPath(), during);

  Ran removed = tavrin("uninstall");
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "Uninstalled\n");
  const std::string after = userPath();
  EXPECT_EQ(after, "REG_SZ C:\\tools");
  std::printf(
      "user PATH before install: %s\n          after install:  %s\n          after uninstall: %s\n",
      before.c_str(), during.c_str(), after.c_str());

  // A missing value is created expandable.
  run("reg delete \"HKCU\\Environment\" /v Path /f");
  ASSERT_EQ(tavrin("install").status, 0);
  EXPECT_EQ(userPath(), "REG_EXPAND_SZ " + folder);
  ASSERT_EQ(tavrin("uninstall").status, 0);
}

// update_probe.exe does what the app's "Update now" does, to itself while it
// runs; the release is tavrin.exe, signed and served by the reference service.
TEST_F(Wine, SelfUpdateSwapsTheRunningProgramForASignedRelease) {
  const fs::path probe =
      fs::path(TAVRIN_WINDOWS_EXE).parent_path() / "tests" / "windows" / "update_probe.exe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  // The operator's commands: a signing key, and tavrin.exe published as the
  // Windows download of release 2.1.
  const std::string server = shellQuote(std::string(TAVRIN_BINARY_DIR) + "/tavrin-server");
  const std::string data = shellQuote(fs::path(live_.dbPath()).parent_path().string());
  // It tells where it wrote the key, then prints the public half.
  const std::string said = runCommand(server + " release keygen --data " + data);
  ASSERT_GE(said.size(), 65u) << said;
  const std::string ours = said.substr(said.size() - 65, 64);
  ASSERT_EQ(runCommand(server + " release publish 2.1 --file windows=" +
                       shellQuote(TAVRIN_WINDOWS_EXE) + " --data " + data + " >/dev/null; echo $?"),
            "0\n");
  auto other = tavrin::server::GenerateReleaseKey(dir_);
  ASSERT_TRUE(other) << other.error().message();
  // Where the app would find it: the release's "windows" download.
  auto release = tavrin::api::New(live_.base(), "").AppVersion(tavrin::Deadline::in(10s));
  ASSERT_TRUE(release) << release.error().message();
  ASSERT_EQ(release->Downloads.count("windows"), 1u);
  const std::string url = release->Downloads.at("windows");

  const fs::path folder = fs::path(dir_) / "Programs";
  fs::create_directories(folder);
  const fs::path program = folder / "tavrin.exe";
  fs::copy_file(probe, program);
  auto update = [&](const std::string& publicKey, const std::string& version = "2.1") {
    return run(shellQuote(program.string()) + " update " + shellQuote(url) + " " + version + " " +
               publicKey);
  };

  // Signed by somebody else, or signed as another version than the one
  // announced: nothing changes and nothing is left behind.
  Ran unsigned_ = update(*other);
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_EQ(unsigned_.err, "the download isn't signed by Tavrin, so nothing was changed\n");
  Ran mislabelled = update(ours, "2.2");
  EXPECT_EQ(mislabelled.status, 1);
  EXPECT_EQ(mislabelled.err,
            "the download is signed as version 2.1 for windows, not version 2.2 for windows, so "
            "nothing was changed\n");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"tavrin.exe"});
  EXPECT_EQ(readFile(program), readFile(probe));

  // Signed and tried out: the running program moves to ".old" and the
  // release takes its name.
  Ran swapped = update(ours);
  ASSERT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_EQ(swapped.out, "installed\n");
  EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"tavrin.exe", "tavrin.exe.old"}));
  EXPECT_EQ(readFile(program), readFile(TAVRIN_WINDOWS_EXE));
  EXPECT_EQ(readFile(folder / "tavrin.exe.old"), readFile(probe));
  Ran version = run(shellQuote(program.string()) + " version");
  EXPECT_EQ(version.out, "tavrin v2.1\n") << version.err;

  // The next start deletes ".old".
  run(shellQuote(probe.string()) + " cleanup " + shellQuote(windowsPath(program)));
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"tavrin.exe"});
}

// A download whose program is killed halfway through leaves nothing in the
// folder: Windows deletes the file when the dead process's handle closes.
TEST_F(Wine, SelfUpdateKilledMidDownloadLeavesNothing) {
  const fs::path probe =
      fs::path(TAVRIN_WINDOWS_EXE).parent_path() / "tests" / "windows" / "update_probe.exe";
  ASSERT_TRUE(fs::exists(probe)) << probe;
  auto key = tavrin::server::GenerateReleaseKey(dir_);
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_TRUE(tavrin::server::StoreReleaseFile(dir_, "2.1", "windows", TAVRIN_WINDOWS_EXE));
  const std::string body = readFile(fs::path(dir_) / "releases" / "2.1-windows");
  const std::string statement = readFile(fs::path(dir_) / "releases" / "2.1-windows.statement");
  // The release's first 64 KiB, then nothing until the server stops.
  std::atomic<bool> sent{false}, stopping{false};
  httplib::Server files;
  files.Get("/r", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [&](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 sent = true;
                                 while (!stopping) std::this_thread::sleep_for(10ms);
                                 return false;
                               }
                               return sink.write(body.data(), 64 * 1024);
                             });
  });
  files.Get("/r.statement", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(statement, "text/plain");
  });
  const int port = files.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { files.listen_after_bind(); });

  const fs::path folder = fs::path(dir_) / "Programs";
  fs::create_directories(folder);
  const fs::path program = folder / "tavrin.exe";
  fs::copy_file(probe, program);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/r";
  const std::string pid = runCommand(". " + shellQuote(dir_ + "/env.sh") + " && { wine " +
                                     shellQuote(program.string()) + " update " + shellQuote(url) +
                                     " 2.1 " + *key + " >/dev/null 2>&1 & echo $!; }");
  for (int i = 0; i < 3000 && !sent; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sent);
  std::this_thread::sleep_for(500ms);  // the first piece written
  runCommand("kill -KILL " + std::to_string(std::stoi(pid)));
  // The system closes the dead process's handles.
  for (int i = 0; i < 1000 && namesIn(folder).size() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"tavrin.exe"});
  stopping = true;
  files.stop();
  serving.join();
}

TEST_F(Wine, AppStartsDrawsTheChatAndQuitsWithCtrlCTwice) {
  if (runCommand("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  const std::string token = live_.user("sam@example.com", 100).token();
  ASSERT_FALSE(token.empty());
  // Signed in through the settings file, which the test writes in the prefix.
  Ran appData = run("cmd /c echo %AppData%");
  Ran unixPath = run("winepath -u \"" + appData.out.substr(0, appData.out.find('\n')) + "\"");
  const fs::path settings = fs::path(unixPath.out.substr(0, unixPath.out.find('\n'))) / "tavrin";
  fs::create_directories(settings);
  std::ofstream(settings / "config.json")
      << "{\"token\": \"" << token << "\", \"email\": \"sam@example.com\", \"seenGuide\": true}";

  Tmux t;
  ASSERT_TRUE(t.tmux({"new-session", "-d", "-s", "t", "-x", "100", "-y", "32", "sh"}).empty());
  t.literal(". " + shellQuote(dir_ + "/env.sh") + " && stty -a > " +
            shellQuote(dir_ + "/stty-before") + " && wine " + shellQuote(TAVRIN_WINDOWS_EXE) +
            "; echo tavrin-exit=$?");
  t.keys({"Enter"});
  // The chat: its input box and the status bar with the level.
  ASSERT_TRUE(t.waitFor("Ask a question", 60s)) << t.last();
  ASSERT_TRUE(t.waitFor("Question · Full")) << t.last();

  t.keys({"C-c"});
  ASSERT_TRUE(t.waitFor("Press ctrl+c again to quit")) << t.last();
  t.keys({"C-c"});
  ASSERT_TRUE(t.waitFor("tavrin-exit=0")) << t.last();

  // The console is as it was: the terminal's settings match those from
  // before the start.
  t.literal("stty -a > " + shellQuote(dir_ + "/stty-after") + "; echo stty-done");
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("stty-done\n")) << t.last();
  EXPECT_EQ(readFile(dir_ + "/stty-after"), readFile(dir_ + "/stty-before"));
  EXPECT_EQ(t.tmux({"display-message", "-p", "-t", "t", "#{alternate_on}"}), "0\n");
}

}  // namespace
