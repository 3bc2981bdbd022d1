// The history browser, the usage chart and buying tokens in the real app in
// a tmux pane, against the reference service on loopback: the browser's
// layouts, search, paging, the saved filter, empty states and reopening;
// /usage; the buy picker and a whole purchase paid in headless Chromium on
// the service's checkout page; /purchases.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../server/harness.h"
#include "../server/seed.h"
#include "../term/tmux.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tavrin::server::testing::LiveServer;
using tavrin::server::testing::Numbered;
using tavrin::server::testing::Store;
using tavrin::server::testing::StoredSolve;
using tavrin::testing::runCommand;
using tavrin::testing::shellQuote;
using tavrin::testing::Tmux;

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The app in a tmux window of its own, signed in to `email` on `live`, with
// an xdg-open first on PATH that writes the address it is given to a file.
class App {
 public:
  App(LiveServer& live, const std::string& email, int width, int height) {
    const std::string token = live.user(email, 100).token();
    EXPECT_FALSE(token.empty());
    const fs::path xdg = fs::path(t.dir()) / "xdg";
    fs::create_directories(xdg / "tavrin");
    std::ofstream(xdg / "tavrin" / "config.json")
        << "{\"token\": \"" << token << "\", \"email\": \"" << email << "\", \"seenGuide\": true}";
    fs::permissions(xdg / "tavrin" / "config.json", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path bin = fs::path(t.dir()) / "bin";
    fs::create_directories(bin);
    opened = (fs::path(t.dir()) / "opened.txt").string();
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << shellQuote(opened) << "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    {
      std::ofstream env(t.dir() + "/env.sh");
      env << "export TAVRIN_API=" << shellQuote(live.base()) << "\n"
          << "export XDG_CONFIG_HOME=" << shellQuote(xdg.string()) << "\n"
          << "export HOME=" << shellQuote(t.dir()) << "\n"
          << "export PATH=" << shellQuote(bin.string()) << ":\"$PATH\"\n"
          << "export TERM=xterm-256color\n";
    }
    EXPECT_EQ(t.tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                      std::to_string(height), "sh"}),
              "");
    t.literal(". " + shellQuote(t.dir() + "/env.sh") + " && " + shellQuote(TAVRIN_LOCAL_APP) +
              "; echo tavrin-exit=$?");
    t.keys({"Enter"});
    EXPECT_TRUE(t.waitFor("◆ 100 tokens")) << t.last();
  }
  // Types a command line and presses Enter once the line shows.
  void run(const std::string& line) {
    t.literal(line);
    EXPECT_TRUE(t.waitFor(line)) << t.last();
    t.keys({"Enter"});
  }
  // The first address the app asked to open, once there is one.
  std::string openedURL() {
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(opened);
      std::string url;
      if (std::getline(in, url) && !url.empty()) return url;
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }
  bool shows(const std::string& s) { return t.capture().find(s) != std::string::npos; }

  Tmux t;
  std::string opened;
};

TEST(BrowsingInTmux, HistoryBrowserSearchPagingSavedAndReopening) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  App app(live, "sam@example.com", 120, 32);
  std::vector<StoredSolve> solves = Numbered(100);
  solves[20].prompt = "Expand (x + 1)(x + 2)";
  solves[20].response = "[topic] Expanding brackets\n[step] Multiply out\n[answer] x² + 3x + 2";
  Store(live.svc(), "sam@example.com", solves);
  Tmux& t = app.t;

  // Wide: the list and, once the selection rests, its preview.
  t.keys({"C-r"});
  ASSERT_TRUE(t.waitFor("History  100 questions  all")) << t.last();
  ASSERT_TRUE(t.waitFor("▌ Question 100: work out")) << t.last();
  ASSERT_TRUE(t.waitFor("│ Arithmetic")) << "the preview of the selected answer\n" << t.last();
  EXPECT_NE(t.last().find("↑/↓ choose · enter open · ctrl+s save · tab saved only · esc back"),
            std::string::npos);

  // Three quick letters: the list narrows to the one match.
  t.literal("xpa");
  ASSERT_TRUE(t.waitFor("History  1 question  all")) << t.last();
  ASSERT_TRUE(t.waitFor("▌ Expand (x + 1)(x + 2)")) << t.last();
  ASSERT_TRUE(t.waitFor("Multiply out")) << t.last();
  t.literal("zz");
  ASSERT_TRUE(t.waitFor("Nothing matches that.")) << t.last();
  t.keys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
  ASSERT_TRUE(t.waitFor("History  100 questions  all")) << t.last();

  // The saved filter: nothing saved yet; save one from the list; it shows.
  t.keys({"Tab"});
  ASSERT_TRUE(t.waitFor("Nothing saved yet. Press ctrl+s after an answer.")) << t.last();
  ASSERT_TRUE(t.waitFor("0 questions  ★ saved")) << t.last();
  t.keys({"Tab"});
  ASSERT_TRUE(t.waitFor("▌ Question 100: work out")) << t.last();
  t.keys({"Down"});
  ASSERT_TRUE(t.waitFor("▌ Question 99: work out")) << t.last();
  t.keys({"C-s"});
  ASSERT_TRUE(t.waitFor("▌ ★ Question 99: work out")) << t.last();
  t.keys({"Tab"});
  ASSERT_TRUE(t.waitFor("1 question  ★ saved")) << t.last();
  ASSERT_TRUE(t.waitFor("▌ ★ Question 99: work out")) << t.last();
  t.keys({"Tab"});
  ASSERT_TRUE(t.waitFor("100 questions  all")) << t.last();

  // Paging: the later pages load as the selection nears the end, down to
  // the oldest question.
  for (int i = 0; i < 40 && !app.shows("▌ Question 1: work out"); ++i) {
    t.keys({"PageDown"});
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(t.waitFor("▌ Question 1: work out")) << t.last();

  // Enter reopens it into the transcript.
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("› Question 1: work out")) << t.last();
  ASSERT_TRUE(t.waitFor("From ")) << t.last();
  EXPECT_EQ(t.last().find("History  "), std::string::npos);

  // Narrow: the list alone, no preview column.
  t.tmux({"resize-window", "-t", "t", "-x", "80", "-y", "30"});
  t.keys({"C-r"});
  ASSERT_TRUE(t.waitFor("▌ Question 100: work out")) << t.last();
  ASSERT_TRUE(t.waitUntil([](const std::string& s) {
    return s.find("History  100 questions") != std::string::npos &&
           s.find("│") == std::string::npos;
  })) << t.last();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Ask a question")) << t.last();
}

TEST(BrowsingInTmux, EmptyHistoryUsageBuyingWithABrowserAndPurchases) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const bool browser = have("/usr/bin/chromium") && have("/usr/bin/chromedriver") &&
                       std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") == 0;
  if (!browser) GTEST_SKIP() << "chromium, chromium-driver or python3-selenium is missing";
  LiveServer live;
  App app(live, "ana@example.com", 110, 40);
  Tmux& t = app.t;

  // No history yet.
  t.keys({"C-r"});
  ASSERT_TRUE(t.waitFor("No questions yet. Anything you ask")) << t.last();
  t.keys({"Escape"});
  ASSERT_TRUE(t.waitFor("Ask a question")) << t.last();

  // Usage: 7 days, the default 30, and a refused count.
  StoredSolve today;
  today.tokens = 4.5;
  Store(live.svc(), "ana@example.com", {today});
  app.run("/usage 7");
  ASSERT_TRUE(t.waitFor("Last 7 days")) << t.last();
  ASSERT_TRUE(t.waitFor("busiest · ")) << t.last();
  ASSERT_TRUE(t.waitFor("4.5 ┤")) << t.last();
  app.run("/usage 91");
  ASSERT_TRUE(t.waitFor("Usage: /usage [days], from 1 to 90.")) << t.last();
  app.run("/clear");
  app.run("/usage");
  ASSERT_TRUE(t.waitFor("Last 30 days")) << t.last();
  app.run("/clear");

  // The buy picker, the best value on the largest package.
  t.keys({"C-b"});
  ASSERT_TRUE(t.waitFor("Buy tokens")) << t.last();
  ASSERT_TRUE(t.waitFor("£4.99")) << t.last();
  EXPECT_NE(t.last().find("50 tokens · about 16 full walkthroughs"), std::string::npos);
  EXPECT_NE(t.last().find("300 tokens · about 100 full walkthroughs · best value"),
            std::string::npos)
      << t.last();
  t.keys({"Enter"});
  ASSERT_TRUE(t.waitFor("Opening checkout. Your tokens appear here once you've paid")) << t.last();
  const std::string url = app.openedURL();
  ASSERT_NE(url.find("/checkout/cs_"), std::string::npos) << url;

  // A real browser pays on the checkout page; the app sees it.
  const std::string out = runCommand("timeout 180 /usr/bin/python3 " +
                                     shellQuote(std::string(TAVRIN_BROWSER_DIR) + "/checkout.py") +
                                     " " + shellQuote(url));
  ASSERT_NE(out.find("paid"), std::string::npos) << out;
  ASSERT_TRUE(t.waitFor("Payment received. You now have 150 tokens.")) << t.last();
  ASSERT_TRUE(t.waitFor("◆ 150 tokens")) << t.last();

  app.run("/purchases");
  ASSERT_TRUE(t.waitFor("50 tokens     £4.99")) << t.last();
  EXPECT_NE(t.last().find("Purchases"), std::string::npos);
}

}  // namespace
