// Earlier questions recalled into the input with alt+up/alt+down and
// ctrl+up/ctrl+down, in the real app in tmux against the reference service.
#include <regex>

#include "tmux_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::testing;
using tavrin::server::testing::LiveServer;

TEST(AppRecallInTmux, EarlierQuestionsComeBackWithAltAndCtrlArrows) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  AppPane app({.api = live.base(),
               .config = signedIn(token, "\"seenGuide\": true, \"noStepReveal\": true"),
               .width = 100,
               .height = 30});
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  // Nothing sent yet: nothing to recall, and what is typed stays.
  app.type("draft");
  ASSERT_TRUE(app.waitFor("draft")) << app.last();
  app.keys({"M-Up"});
  app.keys({"C-u"});
  ASSERT_TRUE(app.waitGone("│ draft")) << app.last();

  for (const std::string q : {"2x+3=11", "5+6"}) {
    app.line(q);
    ASSERT_TRUE(app.waitFor("› " + std::string(q))) << app.last();
    ASSERT_TRUE(app.waitUntil(answeredLast)) << app.last();
    ASSERT_TRUE(app.waitUntil([](const std::string& s) { return inputLine(s).empty(); }))
        << app.last();
  }
  // A command is not a question.
  app.line("/version");
  ASSERT_TRUE(app.waitFor("Tavrin v")) << app.last();

  app.type("half typed");
  ASSERT_TRUE(app.waitFor("│ half typed")) << app.last();
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"M-Up", "5+6"},          {"M-Up", "2x+3=11"},      {"M-Up", "2x+3=11"},  // the oldest stays
      {"C-Down", "5+6"},        {"M-Down", "half typed"},                       // back to the draft
      {"M-Down", "half typed"}, {"C-Up", "5+6"},
  };
  for (const auto& [key, shown] : steps) {
    app.keys({key});
    EXPECT_TRUE(app.waitUntil([&](const std::string& s) { return inputLine(s) == shown; }, 10s))
        << key << " should show " << shown << "\n"
        << app.last();
  }
  // A recalled question is sent again as it stands.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitUntil([](const std::string& s) {
    return tavrin::testing::countLines(s, "› 5+6") == 2;
  })) << app.last();
  app.quit();
}

}  // namespace
