// A photographed worksheet through the whole app: a numbered sheet printed
// to a PNG (tests/photos/render.py), read by the reference service's picture
// reader through /worksheet, every question left ticked and solved in turn,
// each answer opening with what was read, and the balance charged once for
// the sheet and once per question. And a photo of the student's own working
// attached with /image and checked with only the question typed.
#include <filesystem>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "tmux_app.h"

namespace {

namespace fs = std::filesystem;
using tavrin::server::testing::LiveServer;
using tavrin::testing::AppPane;
using tavrin::testing::signedIn;

TEST(AppPhotoSheetInTmux, APrintedSheetIsReadTickedAndSolvedAgainstTheReferenceService) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pil is not installed";
  LiveServer live;
  const std::string token = live.user("sheet@example.com", 100).token();
  AppPane app(
      AppPane::Options{.api = live.base(),
                       .config = signedIn(token, "\"seenGuide\": true, \"level\": \"short\""),
                       .width = 110,
                       .height = 60,
                       .browser = false});
  const fs::path sheet = fs::path(app.t.dir()) / "sheet.png";
  auto r = tavrin::testing::run(
      {std::string(TAVRIN_SOURCE_DIR) + "/tests/photos/render.py", sheet.string(), "--numbered",
       "--lines", "Solve 2x - 4 = 10", "Find 15% of 80", "Work out 3.5 + 1.25"},
      "", {}, "/usr/bin/python3");
  ASSERT_EQ(r.code, 0) << r.err;
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  app.line("/worksheet " + sheet.string());
  ASSERT_TRUE(app.waitFor("We found 3 questions  You only pay for the ones you tick.",
                          std::chrono::seconds(60)))
      << app.last();
  // The questions as printed (the reader may drop a space around a sign).
  auto squeezed = [](std::string t) {
    std::erase(t, ' ');
    return t;
  };
  for (const char* q : {"Solve 2x - 4 = 10", "Find 15% of 80", "Work out 3.5 + 1.25"})
    EXPECT_NE(squeezed(app.last()).find(squeezed(q)), std::string::npos) << q << "\n" << app.last();
  ASSERT_TRUE(app.waitFor("Solve 3 · Short")) << app.last();

  // Enter solves the three in sheet order, each answer starting from the
  // reading; one token for the sheet, then 1.5 for each short answer.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("94.5 left", std::chrono::seconds(60))) << app.last();
  ASSERT_TRUE(app.waitFor("◆ 94.5 tokens")) << app.last();
  const std::string screen = app.last();
  for (const char* shown :
       {"1. Solve 2x", "I read: Solve 2x", "▌ x = 7", "2. Find 15% of 80", "I read: Find 15% of 80",
        "▌ 12", "3. Work out 3.5 + 1.25", "I read: Work out 3.5 + 1.25", "▌ 4.75"})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  app.quit();
}

TEST(AppPhotoSheetInTmux, APhotoOfWorkingIsCheckedWithTheWorkingFieldLeftEmpty) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pil is not installed";
  LiveServer live;
  const std::string token = live.user("working@example.com", 100).token();
  AppPane app(AppPane::Options{.api = live.base(),
                               .config = signedIn(token, "\"seenGuide\": true"),
                               .width = 150,
                               .height = 50,
                               .browser = false});
  const fs::path photo = fs::path(app.t.dir()) / "working.png";
  auto r = tavrin::testing::run({std::string(TAVRIN_SOURCE_DIR) + "/tests/photos/render.py",
                                 photo.string(), "--lines", "3x + 5 = 20", "3x = 15", "x = 5"},
                                "", {}, "/usr/bin/python3");
  ASSERT_EQ(r.code, 0) << r.err;
  app.start();
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  app.line("/image " + photo.string());
  ASSERT_TRUE(app.waitFor("image: working.png")) << app.last();
  app.line("/check");
  ASSERT_TRUE(app.waitFor("Using your image: working.png. Text is optional.")) << app.last();
  app.line("Solve 3x + 5 = 20");
  ASSERT_TRUE(app.waitFor("2 of 2  Your working")) << app.last();
  app.keys({"C-s"});
  ASSERT_TRUE(app.waitFor("› Solve 3x + 5 = 20", std::chrono::seconds(60))) << app.last();
  ASSERT_TRUE(app.waitFor("I read your working", std::chrono::seconds(60))) << app.last();
  ASSERT_TRUE(app.waitFor("Your working is correct")) << app.last();
  ASSERT_TRUE(app.waitFor("Nice work.")) << app.last();
  app.quit();
}

}  // namespace
