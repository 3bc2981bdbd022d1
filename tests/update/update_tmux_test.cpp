// The update offer, progress and swap in the real app: a tavrin program that
// trusts the tests' own release key is copied into a scratch folder and run
// in tmux against the reference service, which serves releases signed with
// that key (or, for the progress rows, a file server here that holds the
// download halfway until told to go on).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../server/harness.h"
#include "../term/tmux.h"
#include "store/releases.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::server::testing::LiveServer;
using tavrin::testing::shellQuote;
using tavrin::testing::Tmux;

// The screens below show kOld calling itself v2.1 and kNew v2.2, so a release published as 2.2 is
// newer than the installed program and one published as 2.0 is older.
const std::string kOld = std::string(UPDATE_BINARY_DIR) + "/tavrin_stamped_21";
const std::string kNew = std::string(UPDATE_BINARY_DIR) + "/tavrin_stamped_22";
const std::string kServer = std::string(TAVRIN_BINARY_DIR) + "/tavrin-server";

// Binary mode keeps the bytes as they are, so two results can be compared with == to tell whether
// the program was swapped. A file that can't be opened gives an empty string and no error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Tests compare counts when an earlier copy of the same text may still be on the
// screen.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The screen line that holds `what`, or empty.
std::string lineWith(const std::string& screen, const std::string& what) {
  // Rows are searched from the top and the first match wins. The row comes back without its
  // newline, so it can be tested with ends_with.
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);)
    if (l.find(what) != std::string::npos) return l;
  return "";
}

// One app: its own service, tmux server, install folder and settings.
class App {
 public:
  // `settings` is pasted as it stands before the closing brace of config.json, so it must begin
  // with a comma, as in `, "autoUpdate": true`. `width` is the pane's width in columns.
  explicit App(const std::string& settings = "", int width = 100) {
    token_ = live.user("sam@example.com", 100).token();
    EXPECT_FALSE(token_.empty());
    bin = fs::path(t.dir()) / "bin";
    fs::create_directories(bin);
    // The app replaces its own file when it updates, so each App gets a private copy and the built
    // kOld stays as it was for the other tests.
    fs::copy_file(kOld, bin / "tavrin");
    fs::permissions(bin / "tavrin", fs::perms(0755));
    xdg = fs::path(t.dir()) / "xdg";
    fs::create_directories(xdg / "tavrin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its permissions are changed.
    std::ofstream(xdg / "tavrin" / "config.json")
        << "{\"token\": \"" << token_
        << "\", \"email\": \"sam@example.com\", \"seenGuide\": true, \"noAnimations\": true"
        << settings << "}";
    fs::permissions(xdg / "tavrin" / "config.json", fs::perms(0600));
    // The service signs with the tests' key.
    data = fs::path(live.dbPath()).parent_path();
    // copy_file throws if the target exists, so this relies on the service not having put a key
    // there yet. The key must be in place before a release is signed: a statement made with
    // another key would be refused by the program under test.
    fs::copy_file(fs::path(UPDATE_KEY_DIR) / "release-signing.key", data / "release-signing.key");
    fs::permissions(data / "release-signing.key", fs::perms(0600));

    // The pane runs a plain shell and not the app, so one App can start and quit the program
    // several times and read its exit code.
    t.tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y", "36", "sh"});
    // The stream closes when the constructor ends, so the whole file is on disk before start()
    // sources it. HOME and the settings folder both point into the scratch folder, which keeps the
    // user's own settings out of the run.
    std::ofstream env(t.dir() + "/env.sh");
    env << "export TAVRIN_API=" << shellQuote(live.base()) << "\n"
        << "export XDG_CONFIG_HOME=" << shellQuote(xdg.string()) << "\n"
        << "export HOME=" << shellQuote(t.dir()) << "\n"
        << "export TERM=xterm-256color\n";
  }

  // The operator publishes a release file with the service's own command.
  void publish(const std::string& version, const std::string& file, const std::string& notes = "") {
    // The command runs as a process of its own on the data folder of the live service, and --notes
    // is left out when there are none.
    std::string cmd = shellQuote(kServer) + " release publish " + shellQuote(version) + " --file " +
                      shellQuote(file) + " --data " + shellQuote(data.string()) +
                      (notes.empty() ? "" : " --notes " + shellQuote(notes)) + " >/dev/null";
    // A failed ASSERT here returns from this helper only, so the calling test goes on. The same
    // holds for quit() and type().
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Returns without waiting for the app; the caller waits for a text that shows the state it
  // needs.
  void start() {
    // The typed line itself shows "tavrin-exit=$?", which doesn't match the "tavrin-exit=0" that
    // quit() waits for. That text appears only once the program has ended with code 0.
    t.literal(". " + shellQuote(t.dir() + "/env.sh") + " && " +
              shellQuote((bin / "tavrin").string()) + "; echo tavrin-exit=$?");
    t.keys({"Enter"});
  }
  // The second ctrl+c is sent only after the app has answered the first. The wait for
  // "tavrin-exit=0" then also checks that it ended normally.
  void quit() {
    t.keys({"C-c"});
    ASSERT_TRUE(t.waitFor("Press ctrl+c again to quit")) << t.last();
    t.keys({"C-c"});
    ASSERT_TRUE(t.waitFor("tavrin-exit=0")) << t.last();
    // A clean pane for what comes next.
    t.tmux({"send-keys", "-t", "t", "-R"});
    // The reset empties the screen and this drops the scrollback, so messages of the finished run
    // can't satisfy a wait in the next one.
    t.tmux({"clear-history", "-t", "t"});
    // The reset takes effect some time after the keys are sent. Going on too early could let the
    // next quit() match this run's exit line.
    ASSERT_TRUE(t.waitUntil([](const std::string& s) {
      return s.find("tavrin-exit") == std::string::npos;
    })) << t.last();
  }
  // Types a line and presses Enter once it shows.
  void type(const std::string& line) {
    // The line may be on the screen already, from an earlier command or inside a reply such as
    // "Turn it on with /autoupdate on." Waiting for one more copy than before proves that this
    // typing has arrived.
    const size_t before = count(t.capture(), line);
    t.literal(line);
    ASSERT_TRUE(t.waitUntil([&](const std::string& s) { return count(s, line) > before; }))
        << t.last();
    t.keys({"Enter"});
  }
  // The folder holds the program (and whatever else is named), nothing more.
  std::vector<std::string> files() const {
    // directory_iterator gives no fixed order, hence the sort. A partial download or a kept old
    // program shows up as an extra name, which makes the comparison with the expected list fail.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns the raw text, so the tests look for keys with the exact spacing the app writes, such
  // as `"autoUpdate": true`.
  std::string settings() const { return slurp(xdg / "tavrin" / "config.json"); }

  // Members are destroyed in reverse order, so the tmux side goes before the service that the app
  // talks to.
  LiveServer live;
  Tmux t;
  fs::path bin, xdg, data;

 private:
  std::string token_;
};

// `command -v` exits with a nonzero status when the shell finds no such program; each test then
// skips itself.
bool tmuxMissing() {
  return std::system("command -v tmux >/dev/null 2>&1") != 0;
}

TEST(UpdateInTmux, OfferWhenIdleUpdateNowSwapsAndTheNextStartRunsTheNewRelease) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  App a;
  a.publish("2.2", kNew, "Faster answers");
  a.start();
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is out. You have v2.1.")) << a.t.last();
  for (const char* s :
       {"What's new in v2.2:", "Faster answers", "Update now", "Download v2.2 and install it",
        "Turn on auto update", "Install this and future versions by themselves at launch",
        "Not now", "Ask again next time Tavrin starts", "Don't ask again",
        "Check for updates yourself with /update"})
    EXPECT_NE(a.t.last().find(s), std::string::npos) << s << "\n" << a.t.last();
  // "Update now" is highlighted first, so Enter alone takes it. The longer limit leaves time for
  // the download and the swap.
  a.t.keys({"Enter"});
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is installed. Restart Tavrin to start using it.", 60s))
      << a.t.last();
  // The replaced program stays beside the new one as tavrin.old until a later start of the app
  // removes it.
  EXPECT_EQ(a.files(), (std::vector<std::string>{"tavrin", "tavrin.old"}));
  EXPECT_EQ(slurp(a.bin / "tavrin"), slurp(kNew));
  a.quit();

  // The new program is what runs now, and the next app start clears the
  // old one away.
  a.t.literal(shellQuote((a.bin / "tavrin").string()) + " version");
  a.t.keys({"Enter"});
  ASSERT_TRUE(a.t.waitFor("tavrin v2.2")) << a.t.last();
  a.start();
  ASSERT_TRUE(a.t.waitFor("Ask a question to get a step by step walkthrough.")) << a.t.last();
  // The running version now equals the published one, which counts as the latest. The folder is
  // looked at only after this reply, which gives the start time to remove tavrin.old.
  a.type("/update");
  ASSERT_TRUE(a.t.waitFor("You're on the latest version, v2.2.")) << a.t.last();
  EXPECT_EQ(a.files(), std::vector<std::string>{"tavrin"});
  EXPECT_EQ(a.t.last().find("is out"), std::string::npos) << a.t.last();
  a.quit();
}

TEST(UpdateInTmux, NotNowAndDontAskAgain) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  App a;
  a.publish("2.2", kNew);
  a.start();
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is out. You have v2.1.")) << a.t.last();
  // Not now: the offer goes and nothing changes.
  a.t.keys({"Down", "Down", "Enter"});
  // The line typed next must reach the input and not the menu, so wait until the offer is gone.
  // Two Downs lead from "Update now" past "Turn on auto update" to "Not now".
  ASSERT_TRUE(a.t.waitUntil([](const std::string& s) {
    return s.find("is out") == std::string::npos;
  })) << a.t.last();
  // The reply shows that "Not now" left auto update off, and the folder check after it shows that
  // nothing was downloaded.
  a.type("/autoupdate");
  ASSERT_TRUE(a.t.waitFor("Auto update is off. Turn it on with /autoupdate on.")) << a.t.last();
  EXPECT_EQ(a.files(), std::vector<std::string>{"tavrin"});
  a.quit();

  // Asked again at the next start; this time never again.
  a.start();
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is out. You have v2.1.")) << a.t.last();
  // Up from the first choice wraps round to the last one, "Don't ask again".
  a.t.keys({"Up", "Enter"});
  ASSERT_TRUE(a.t.waitFor("Tavrin won't ask about updates. Use /update to update, or"))
      << a.t.last();
  EXPECT_NE(a.settings().find("\"noUpdatePrompt\": true"), std::string::npos) << a.settings();
  a.quit();

  // No offer at start, but /update installs it.
  a.start();
  ASSERT_TRUE(a.t.waitFor("Ask a question to get a step by step walkthrough.")) << a.t.last();
  // The saved noUpdatePrompt silences only the offer at start; an explicit /update still checks,
  // downloads and swaps.
  a.type("/update");
  ASSERT_TRUE(a.t.waitFor("Checking for updates…")) << a.t.last();
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is installed. Restart Tavrin to start using it.", 60s))
      << a.t.last();
  // The reply puts a later screen into last(), so the check for "is out" also covers the time
  // after the install.
  a.type("/autoupdate");
  ASSERT_TRUE(a.t.waitFor("Auto update is off. Turn it on with /autoupdate on.")) << a.t.last();
  EXPECT_EQ(a.t.last().find("is out"), std::string::npos) << a.t.last();
  EXPECT_EQ(slurp(a.bin / "tavrin"), slurp(kNew));
  a.quit();
}

TEST(UpdateInTmux, AutoUpdateAtStartAndEveryAutoupdateArgument) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  App a(", \"autoUpdate\": true");
  a.publish("2.2", kNew);
  a.start();
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is installed. Restart Tavrin to start using it.", 60s))
      << a.t.last();
  // The offer's headline must not be there: with autoUpdate set, the start goes straight to the
  // install.
  EXPECT_EQ(a.t.last().find("is out"), std::string::npos) << "installed without asking";
  EXPECT_EQ(slurp(a.bin / "tavrin"), slurp(kNew));

  struct Step {
    std::string line, says;
  };
  // The order matters, as each step works on the setting left by the one before: it starts on,
  // "off" turns it off, the bare command then reports off, and the unknown word "maybe" only
  // brings the usage line.
  for (const Step& s : std::vector<Step>{
           {"/autoupdate", "Auto update is on. Turn it off with /autoupdate off."},
           {"/autoupdate off", "Auto update is off. Tavrin will ask before updating."},
           {"/autoupdate", "Auto update is off. Turn it on with /autoupdate on."},
           {"/autoupdate maybe", "Usage: /autoupdate on or /autoupdate off."},
       }) {
    a.type(s.line);
    ASSERT_TRUE(a.t.waitUntil([&](const std::string& screen) {
      return count(screen, s.says) > 0 && lineWith(screen, s.says) != "";
    })) << s.line
        << "\n"
        << a.t.last();
  }
  // Only the text for true is ruled out, so this holds whether the app writes false or drops the
  // key.
  EXPECT_EQ(a.settings().find("\"autoUpdate\": true"), std::string::npos) << a.settings();

  // On again: saved, and the waiting release installs at once.
  a.type("/autoupdate ON");
  ASSERT_TRUE(
      a.t.waitFor("Auto update is on. New versions install by themselves when Tavrin starts."))
      << a.t.last();
  // The message of the first install may still be on the screen, so a plain waitFor could succeed
  // at once; two copies prove a second install. The running process is still v2.1 although its
  // file was swapped, so 2.2 still counts as newer.
  ASSERT_TRUE(a.t.waitUntil(
      [](const std::string& s) { return count(s, "Tavrin v2.2 is installed.") >= 2; }, 60s))
      << a.t.last();
  EXPECT_NE(a.settings().find("\"autoUpdate\": true"), std::string::npos) << a.settings();
  a.quit();
}

// A release the service does not host: the file of the new program with its
// signed statement, sent with or without its size, held after the first MiB
// until let go.
class HeldFiles {
 public:
  HeldFiles(const std::string& body, const std::string& statement)
      : body_(body), statement_(statement) {
    // Each connection serves a single request, so no idle kept-alive connection lingers when the
    // server is stopped.
    srv_.set_keep_alive_max_count(1);
    auto held = [this](httplib::Response& res, bool sized) {
      // The library calls this again and again with the number of bytes sent so far, and each call
      // sends one piece. It captures `this`, so the object must stay where it is while the server
      // runs.
      auto send = [this](size_t offset, httplib::DataSink& sink) {
        // This is 1,048,576 bytes. With pieces of 65,536 bytes, 16 go out freely and the 17th call
        // is the first to wait. A body of 1 MiB or less is never held.
        const size_t first = 1 << 20;
        // Polls every 10 ms, at most 6000 times, so a call that is never let go sends its piece
        // after about a minute.
        for (int i = 0; offset >= first && !open_ && i < 6000; ++i)
          std::this_thread::sleep_for(10ms);
        // The last piece is cut to what is left of the body, so the read never runs past its end.
        const size_t n = std::min<size_t>(64 * 1024, body_.size() - offset);
        return sink.write(body_.data() + offset, n);
      };
      if (sized) {
        // The size is announced here, so the library knows when the body is complete and the
        // provider needs no end signal of its own.
        res.set_content_provider(
            body_.size(), "application/octet-stream",
            [send](size_t offset, size_t, httplib::DataSink& sink) { return send(offset, sink); });
      } else {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, send](size_t offset, httplib::DataSink& sink) {
                                           // Without an announced size the library keeps asking
                                           // until done() is called. Without this check, calls at
                                           // the end would go on writing nothing and the response
                                           // would never finish.
                                           if (offset >= body_.size()) {
                                             sink.done();
                                             return true;
                                           }
                                           return send(offset, sink);
                                         });
      }
    };
    srv_.Get("/sized",
             [held](const httplib::Request&, httplib::Response& res) { held(res, true); });
    srv_.Get("/chunked",
             [held](const httplib::Request&, httplib::Response& res) { held(res, false); });
    // The statement sits at the file's address plus ".statement", and one pattern serves it for
    // both kinds of download. It is never held back.
    srv_.Get(R"(/(sized|chunked)\.statement)",
             [this](const httplib::Request&, httplib::Response& res) {
               res.set_content(statement_, "text/plain");
             });
    // Binding happens before the thread starts, so the port is known and url() works as soon as
    // the constructor returns.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  // Opening first wakes a provider that is still waiting, so the server can finish its work and
  // the join doesn't sit out the hold. The thread must be joined before its member is destroyed,
  // or the process would be terminated.
  ~HeldFiles() {
    open_ = true;
    srv_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Call this before the next download is asked for; otherwise it may run through before the test
  // can look at its progress row.
  void hold() { open_ = false; }
  void letGo() { open_ = true; }

 private:
  std::string body_, statement_;
  // Starts closed, so the first download is held without a call to hold(). It is atomic because
  // the test's thread writes it while server threads read it.
  std::atomic<bool> open_{false};
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
};

// The bar's cells on the progress row.
int barCells(const std::string& screen) {
  // Full and shaded cells are added up, so the result is the bar's whole width whatever the
  // progress. Zero means that there is no progress row or that the row has no bar.
  const std::string row = lineWith(screen, "Downloading v2.2");
  return static_cast<int>(count(row, "\u2588") + count(row, "\u2591"));
}

TEST(UpdateInTmux, ProgressRowWithAndWithoutASizeAtWidths100And45) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  App a(", \"autoUpdate\": true", 100);
  // Signed with the tests' key, the way the service would sign it.
  auto stored = tavrin::server::StoreReleaseFile(a.data.string(), "2.2", "linux", kNew);
  ASSERT_TRUE(stored) << stored.error().message();
  // The stored bytes and their signed statement are served unchanged, so the program accepts them
  // although they come from another server.
  HeldFiles files(slurp(a.data / "releases" / "2.2-linux"),
                  slurp(a.data / "releases" / "2.2-linux.statement"));
  // The release is recorded with the held server's address, so the app fetches the file from
  // there.
  ASSERT_TRUE(a.live.svc().publishRelease("2.2", "", {{"linux", files.url("/sized")}}));

  a.start();
  ASSERT_TRUE(a.t.waitUntil([](const std::string& s) { return barCells(s) > 0; })) << a.t.last();
  // The download stands still at 1 MiB, so the row stays on the screen for these checks. At 100
  // columns the bar has 30 cells; at 45 columns, further down, it has 10.
  EXPECT_EQ(barCells(a.t.last()), 30) << a.t.last();
  EXPECT_NE(lineWith(a.t.last(), "Downloading v2.2").find("%  "), std::string::npos) << a.t.last();
  EXPECT_NE(lineWith(a.t.last(), "Downloading v2.2").find(" MB"), std::string::npos) << a.t.last();
  files.letGo();
  ASSERT_TRUE(a.t.waitFor("Tavrin v2.2 is installed.", 60s)) << a.t.last();
  EXPECT_EQ(a.t.last().find("Downloading"), std::string::npos) << "the row goes at the end";

  // Narrow: the shortest bar.
  files.hold();
  // Resized before the command is typed, so the row is drawn for the narrow pane from the start.
  // The running app is still v2.1, so /update fetches 2.2 once more.
  a.t.tmux({"resize-window", "-t", "t", "-x", "45"});
  a.type("/update");
  ASSERT_TRUE(a.t.waitUntil([](const std::string& s) { return barCells(s) > 0; })) << a.t.last();
  EXPECT_EQ(barCells(a.t.last()), 10) << a.t.last();
  files.letGo();
  // Only the first sentence is counted: its 25 characters fit in 45 columns, while the whole
  // message has 59 and would wrap.
  ASSERT_TRUE(a.t.waitUntil(
      [](const std::string& s) { return count(s, "Tavrin v2.2 is installed.") >= 2; }, 60s))
      << a.t.last();

  // No size announced: the megabytes received alone.
  files.hold();
  a.t.tmux({"resize-window", "-t", "t", "-x", "100"});
  // Publishing the same version again changes just the address, so the next download comes without
  // a size.
  ASSERT_TRUE(a.live.svc().publishRelease("2.2", "", {{"linux", files.url("/chunked")}}));
  a.type("/update");
  // There is no bar to wait for here, so the wait is for the row's label with the two spaces after
  // it.
  ASSERT_TRUE(a.t.waitFor("Downloading v2.2  ")) << a.t.last();
  const std::string row = lineWith(a.t.last(), "Downloading v2.2");
  EXPECT_EQ(barCells(a.t.last()), 0) << row;
  // The figure may be the last thing on the row or have more text or padding after it; both forms
  // are accepted.
  EXPECT_TRUE(row.ends_with(" MB") || row.find(" MB ") != std::string::npos) << row;
  EXPECT_EQ(row.find('%'), std::string::npos) << row;
  files.letGo();
  // Three installs by now: the one at start, the narrow one and this one without a size.
  ASSERT_TRUE(a.t.waitUntil(
      [](const std::string& s) { return count(s, "Tavrin v2.2 is installed.") >= 3; }, 60s))
      << a.t.last();
  a.quit();
}

// The app ended in the middle of a download, by quitting and by closing
// its terminal, leaves nothing of the download beside the program.
TEST(UpdateInTmux, QuittingOrClosingTheTerminalMidDownloadLeavesNothing) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  App a(", \"autoUpdate\": true");
  auto stored = tavrin::server::StoreReleaseFile(a.data.string(), "2.2", "linux", kNew);
  ASSERT_TRUE(stored) << stored.error().message();
  HeldFiles files(slurp(a.data / "releases" / "2.2-linux"),
                  slurp(a.data / "releases" / "2.2-linux.statement"));
  ASSERT_TRUE(a.live.svc().publishRelease("2.2", "", {{"linux", files.url("/sized")}}));
  // The app's process: the pane's shell's only child.
  auto app = [&]() -> pid_t {
    // tmux reports the pid of the pane's shell, and stoi ignores the line end after the number.
    const std::string shell = a.t.tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"});
    // Linux lists a thread's child processes here. A process's main thread has the same number as
    // the process, so the pid appears twice in the path.
    std::ifstream children("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                           std::to_string(std::stoi(shell)) + "/children");
    // Stays 0 when the shell has no child or the file can't be read, which the ASSERT_GT below
    // catches.
    pid_t pid = 0;
    children >> pid;
    return pid;
  };

  // Quit with ctrl+c twice while the download is held halfway.
  a.start();
  ASSERT_TRUE(a.t.waitUntil([](const std::string& s) { return barCells(s) > 0; })) << a.t.last();
  // quit() also checks for exit code 0, so the app must leave in good order without waiting for
  // the held download.
  a.quit();
  EXPECT_EQ(a.files(), std::vector<std::string>{"tavrin"});

  // The terminal closes under it (SIGHUP).
  a.start();
  ASSERT_TRUE(a.t.waitUntil([](const std::string& s) { return barCells(s) > 0; })) << a.t.last();
  // The pid has to be read now, since tmux can't be asked for it once its server is gone.
  const pid_t pid = app();
  ASSERT_GT(pid, 0);
  a.t.tmux({"kill-server"});
  // Signal 0 delivers nothing and only tells whether the process exists. The loop gives it up to 5
  // seconds, 500 times 10 ms, to end.
  for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(pid, 0), 0) << "the app runs on";
  EXPECT_EQ(a.files(), std::vector<std::string>{"tavrin"});
  EXPECT_EQ(slurp(a.bin / "tavrin"), slurp(kOld));
}

TEST(UpdateInTmux, OlderReleaseNotOfferedAndBadDownloadsChangeNothing) {
  if (tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  App a;
  const std::string old = slurp(a.bin / "tavrin");
  // The bytes are those of kOld, but the release is called 2.0. The running v2.1 is newer, so it
  // makes no offer and /update reports v2.1 as the latest.
  a.publish("2.0", kOld);
  a.start();
  ASSERT_TRUE(a.t.waitFor("Ask a question to get a step by step walkthrough.")) << a.t.last();
  a.type("/update");
  ASSERT_TRUE(a.t.waitFor("You're on the latest version, v2.1.")) << a.t.last();
  EXPECT_EQ(a.t.last().find("is out"), std::string::npos) << a.t.last();

  const fs::path stored = a.data / "releases" / "2.2-linux";
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string says;
  };
  // Shared by two cases: a file without a statement and a file that no longer matches its
  // statement are refused with the same words.
  const std::string refused =
      "Couldn't update: The download isn't signed by Tavrin, so nothing was changed.";
  // The Windows download of another version, as the service signed it.
  ASSERT_TRUE(tavrin::server::StoreReleaseFile(a.data.string(), "2.0", "windows", kNew));
  const fs::path windows = a.data / "releases" / "2.0-windows";
  for (const Case& c : std::vector<Case>{
           {"missing statement", [&] { fs::remove(stored.string() + ".statement"); }, refused},
           {"tampered file", [&] { std::ofstream(stored, std::ios::app) << "x"; }, refused},
           {"another release's file and statement",
            [&] {
              // The three files are copied together, so they agree with one another and the
              // signature holds. What gives them away is the version and platform that the
              // statement names.
              for (const char* suffix : {"", ".statement", ".sig"})
                fs::copy_file(windows.string() + suffix, stored.string() + suffix,
                              fs::copy_options::overwrite_existing);
            },
            // (the rest, "for linux, so nothing was changed.", wraps)
            "Couldn't update: The download is signed as version 2.0 for windows, not version 2.2"},
           {"no file", [&] { fs::remove(stored); },
            "Couldn't update: The download failed: HTTP 404."},
       }) {
    SCOPED_TRACE(c.name);
    // Publishing anew in each round puts back what the last case removed or changed. It must come
    // before spoil(), or it would undo the damage.
    a.publish("2.2", kNew);
    c.spoil();
    // The first two cases expect the same message, so an old copy left on the screen would satisfy
    // the wait below before /update had answered.
    a.type("/clear");
    ASSERT_TRUE(a.t.waitUntil([](const std::string& s) {
      return s.find("You're on the latest") == std::string::npos &&
             s.find("Couldn't update") == std::string::npos;
    })) << a.t.last();
    a.type("/update");
    ASSERT_TRUE(a.t.waitFor(c.says, 60s)) << a.t.last();
    // Neither tavrin.old nor a partial file may be left: a refused download ends before the swap.
    EXPECT_EQ(a.files(), std::vector<std::string>{"tavrin"});
    EXPECT_EQ(slurp(a.bin / "tavrin"), old);
  }
  a.quit();
}

}  // namespace
