// The real app in tmux against the reference service, off the happy path:
// resizing keeps the view where the student left it; a refused question
// waits in the input; a service out of reach is said once, plainly; the
// browser sign-in shows its address; no line ends with a minus sign; a
// worksheet put aside outlives the app (the sheet's read is scripted).
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "../signin/callback_client.h"
#include "app_pane.h"
#include "pictures/codec.h"

namespace {

using namespace std::chrono_literals;
using tavrin::testing::AppPane;
using tavrin::testing::screenLines;
using tavrin::testing::signedIn;

const std::string kSeen = "\"seenGuide\": true";

// Entries that wrap at 60 columns but not at 120, each with its number.
void fill(AppPane& app, int n) {
  for (int i = 10; i < 10 + n; ++i) {
    const std::string name = "/zz" + std::to_string(i) + std::string(50, 'a');
    app.line(name);
    ASSERT_TRUE(app.waitFor("Unknown command /zz" + std::to_string(i))) << app.last();
  }
}

// The number of the first "/zzNN" entry on the screen, or -1.
int firstShown(const std::string& screen) {
  static const std::regex re("/zz([0-9]+)");
  std::smatch m;
  return std::regex_search(screen, m, re) ? std::stoi(m[1]) : -1;
}

// Resizes and waits for the app to draw at the new width.
std::string resized(AppPane& app, int w, int h) {
  app.resize(w, h);
  EXPECT_TRUE(app.waitUntil([&](const std::string& s) {
    // The rule under the header spans the new width.
    const auto lines = screenLines(s);
    if (lines.size() < 2) return false;
    int rule = 0;
    for (size_t at = lines[1].find("─"); at != std::string::npos; at = lines[1].find("─", at + 1))
      ++rule;
    return rule == w - 2;
  })) << app.last();
  return app.settled();
}

TEST(AppFaultsInTmux, ResizingAtAGateKeepsTheNewestOutputInView) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::server::testing::LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  AppPane app({.api = live.base(), .config = signedIn(token, kSeen), .width = 120, .height = 36});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  fill(app, 20);
  app.line("solve 2x + 3 = 11");
  ASSERT_TRUE(app.waitFor("esc show everything")) << app.last();
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}, {100, 30}, {60, 20}}) {
    const std::string s = resized(app, w, h);
    EXPECT_NE(s.find("2x + 3 = 11"), std::string::npos) << w << "x" << h << "\n" << s;
    EXPECT_NE(s.find("esc show everything"), std::string::npos) << s;
  }
  // The next step shows on screen, under the question.
  const std::string before = app.settled();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitUntil([&](const std::string& s) { return s != before; })) << app.last();
  const std::string s = app.settled();
  EXPECT_NE(s.find("2x + 3 = 11"), std::string::npos) << s;
  app.quit();
}

TEST(AppFaultsInTmux, ResizingWhileScrolledUpKeepsTheFirstEntryInView) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::server::testing::LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  AppPane app({.api = live.base(), .config = signedIn(token, kSeen), .width = 120, .height = 36});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  fill(app, 40);
  const std::string bottom = app.settled();
  app.keys({"PPage"});
  ASSERT_TRUE(app.waitUntil([&](const std::string& s) { return s != bottom; })) << app.last();
  const int first = firstShown(app.settled());
  ASSERT_GT(first, 10) << app.last();
  for (auto [w, h] : {std::pair{80, 24}, {60, 20}, {120, 36}}) {
    const std::string s = resized(app, w, h);
    EXPECT_EQ(firstShown(s), first) << w << "x" << h << "\n" << s;
  }
  app.quit();
}

// The input box's line holding `text`, if any.
bool inInput(const std::string& screen, const std::string& text) {
  for (const std::string& l : screenLines(screen))
    if (l.find("│") != std::string::npos && l.find(text) != std::string::npos) return true;
  return false;
}

TEST(AppFaultsInTmux, ARefusedQuestionWaitsInTheInputUntilTheStudentSendsIt) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  struct refusal {
    std::string name;
    double tokens;
    std::function<void(tavrin::server::testing::LiveServer&, tavrin::api::Client&)> refuse;
    std::string says;
    std::function<void(AppPane&)> comeBack;
  };
  const std::vector<refusal> cases = {
      {"402", 0, [](auto&, auto&) {}, "Not enough tokens for that.", [](AppPane&) {}},
      {"401", 100,
       [](auto&, tavrin::api::Client& c) { ASSERT_TRUE(c.Logout(tavrin::server::testing::dl())); },
       "Your session has expired. Please log in again.",
       [](AppPane& app) {
         app.type("correct horse");
         app.keys({"Enter"});
       }},
      {"terms", 100,
       [](tavrin::server::testing::LiveServer& live, auto&) {
         ASSERT_TRUE(live.svc().setTerms("2026-12-01", "What changed"));
       },
       "We've updated our Terms", [](AppPane& app) { app.keys({"y"}); }},
  };
  const std::string question = "solve 2x + 3 = 11";
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.name);
    tavrin::server::testing::LiveServer live;
    tavrin::api::Client student = live.user("sam@example.com", r.tokens);
    AppPane app({.api = live.base(), .config = signedIn(student.token(), kSeen)});
    app.start();
    ASSERT_TRUE(app.waitFor("◆ ")) << app.last();
    r.refuse(live, student);
    app.line(question);
    ASSERT_TRUE(app.waitForWrapped(r.says)) << app.last();
    r.comeBack(app);
    ASSERT_TRUE(app.waitUntil([&](const std::string& s) { return inInput(s, question); }))
        << app.last();
    // Nothing goes by itself; Enter sends it.
    std::string s = app.settled();
    EXPECT_TRUE(inInput(s, question)) << s;
    EXPECT_EQ(s.find("esc show everything"), std::string::npos) << s;
    app.keys({"Enter"});
    if (r.tokens > 0)
      ASSERT_TRUE(app.waitFor("esc show everything")) << app.last();
    else  // refused again, and kept again
      ASSERT_TRUE(app.waitUntil([&](const std::string& sc) {
        return tavrin::testing::countLines(sc, "Not enough tokens for that.") == 2 &&
               inInput(sc, question);
      })) << app.last();
    app.quit();
  }
}

TEST(AppFaultsInTmux, TheServiceStoppedMidSessionIsSaidOnceInPlainWords) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  auto live = std::make_unique<tavrin::server::testing::LiveServer>();
  const std::string token = live->user("sam@example.com", 100).token();
  AppPane app({.api = live->base(), .config = signedIn(token, kSeen), .width = 120});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  live.reset();
  app.line("2+3");
  ASSERT_TRUE(app.waitFor("Couldn't reach Tavrin. Check your internet connection, then try again."))
      << app.last();
  std::string s = app.settled();
  EXPECT_EQ(tavrin::testing::countLines(s, "Couldn't reach Tavrin"), 1) << s;
  EXPECT_EQ(s.find("can't reach"), std::string::npos) << s;
  EXPECT_NE(AppPane::flat(s).find("(Failed to connect"), std::string::npos) << s;

  app.keys({"C-r"});
  ASSERT_TRUE(app.waitFor("Couldn't load your history.")) << app.last();
  s = app.settled();
  EXPECT_EQ(s.find("No questions yet"), std::string::npos) << s;
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("Couldn't load your history.")) << app.last();
  app.quit();
}

// The opener starts but no browser comes (no display, a session over SSH):
// the address shows on the login screen all the same, and opened elsewhere
// it signs the app in.
TEST(AppFaultsInTmux, BrowserSignInShowsItsAddressWhenTheOpenerStartsButNoBrowserComes) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::server::testing::LiveServer live;
  live.user("copy@example.com", 9);
  AppPane app(AppPane::Options{.api = live.base(),
                               .config = "{\"seenGuide\": true}",
                               .width = 80,
                               .height = 24,
                               .env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}});
  app.start();
  ASSERT_TRUE(app.waitFor("enter log in · ctrl+n")) << app.last();
  app.keys({"C-n"});
  ASSERT_TRUE(app.waitFor("Finish logging in in your browser…")) << app.last();
  const auto opened = app.waitOpened(1);
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(app.waitFor("https://tavrin.example/login?cli_")) << app.last();
  // The address, cut over lines under the status: join them back up.
  std::string joined;
  bool in = false;
  for (const std::string& l : screenLines(app.last())) {
    const size_t b = l.find_first_not_of(' ');
    const std::string s =
        b == std::string::npos ? "" : l.substr(b, l.find_last_not_of(' ') - b + 1);
    if (s.starts_with("https://tavrin.example/login?")) in = true;
    if (!in) continue;
    if (s.empty()) break;
    joined += s;
  }
  EXPECT_EQ(joined, opened[0]) << app.last();
  EXPECT_NE(app.last().find("Finish logging in in your browser…"), std::string::npos);
  const tavrin::testing::signInAddress a = tavrin::testing::parseAddress(joined);
  ASSERT_NE(a.port, 0) << joined;
  auto r = tavrin::signin::testing::postCallback(
      a.port,
      "state=" + a.state + "&code=" + live.signInOnWebsite("copy@example.com", a.challenge).code);
  EXPECT_EQ(r.status, 303);
  ASSERT_TRUE(app.waitFor("◆ 9 tokens")) << app.last();
  app.quit();
}

// At 60 columns and a little under, every line of an answer full of
// negative numbers: none ends with a minus sign that begins a term.
TEST(AppFaultsInTmux, ANarrowAnswerNeverEndsALineWithAMinusSign) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::server::testing::LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  AppPane app({.api = live.base(), .config = signedIn(token, kSeen), .width = 60, .height = 40});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();
  app.line("solve x^2 - 7x + 12 = 0");
  ASSERT_TRUE(app.waitFor("esc show everything")) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitFor(" left")) << app.last();
  static const std::regex endsWithSign("(^|\\s)(-|−)\\s*$");
  int minus = 0;
  for (int w = 60; w >= 50; w -= 2) {
    const std::string s = resized(app, w, 40);
    for (const std::string& l : screenLines(s)) {
      if (l.find("│") != std::string::npos || l.find("─") != std::string::npos) continue;
      EXPECT_FALSE(std::regex_search(l, endsWithSign)) << w << " columns: [" << l << "]\n" << s;
      minus += l.find("-") != std::string::npos;
    }
  }
  EXPECT_GT(minus, 0) << "the answer has negative numbers";
  app.quit();
}

TEST(AppFaultsInTmux, AWorksheetPutAsideIsKeptOverARestart) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  namespace fs = std::filesystem;
  tavrin::testing::Service svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam@example.com","credits":50})");
  svc.reply("POST", "/worksheet/extract", 200,
            R"({"creditsUsed":1,"creditsRemaining":49,"worksheetId":31,)"
            R"("questions":["Solve 2x + 3 = 11","Find 15% of 80"]})");
  AppPane app({.api = svc.address(), .config = signedIn("tok", kSeen), .browser = false});
  const fs::path photo = fs::path(app.t.dir()) / "sheet.jpg";
  {
    tavrin::pictures::Bitmap b{16, 16, 3, std::vector<std::uint8_t>(16 * 16 * 3, 180)};
    auto jpeg = tavrin::pictures::EncodeJpeg(b, 85);
    ASSERT_TRUE(jpeg.has_value());
    std::ofstream(photo, std::ios::binary) << *jpeg;
  }
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 50 tokens")) << app.last();
  app.line("/worksheet " + photo.string());
  ASSERT_TRUE(app.waitFor("We found 2 questions")) << app.last();
  app.keys({"Space"});
  ASSERT_TRUE(app.waitFor("Solve 1 ·")) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitForWrapped(
      "Kept for later. Reopen it with /worksheet. It's still here after you quit."))
      << app.last();
  const fs::path kept = app.configPath().parent_path() / "worksheet.json";
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(kept.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  app.quit();

  // The next run: "Last sheet" reopens it, as it was left, without a read.
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 50 tokens")) << app.last();
  app.line("/worksheet");
  ASSERT_TRUE(app.waitFor("Last sheet  Reopen the checklist, no charge")) << app.last();
  app.keys({"Up", "Enter"});
  ASSERT_TRUE(app.waitFor("We found 2 questions")) << app.last();
  ASSERT_TRUE(app.waitFor("Solve 1 ·")) << app.last();
  int reads = 0;
  for (const auto& r : svc.seen()) reads += r.target == "/worksheet/extract";
  EXPECT_EQ(reads, 1);
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("We found 2 questions")) << app.last();
  app.quit();
}

}  // namespace
