// Pictures and worksheets in the real app in tmux. Against the reference
// service: /image and its menu, file completion in a real folder (folders
// first, hidden entries only after ".", "~/"), attaching a photo and
// asking, and a snip taken by a stand-in region tool first on PATH.
// Against a scripted service, whose replies the test fixes: a worksheet
// read, kept with Esc, reopened from "Last sheet", ticked and solved in
// turn until a solve fails, then refused for want of tokens and flagged.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "../cli/harness.h"
#include "../server/harness.h"
#include "pictures/codec.h"
#include "tmux_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrin::server::testing::LiveServer;
using tavrin::testing::AppPane;
using tavrin::testing::lineOf;
using tavrin::testing::screenLines;
using tavrin::testing::shellQuote;
using tavrin::testing::signedIn;

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string jpeg() {
  tavrin::pictures::Bitmap b{16, 16, 3, std::vector<std::uint8_t>(16 * 16 * 3, 180)};
  auto out = tavrin::pictures::EncodeJpeg(b, 85);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string();
}

// The signature and header of an 800 × 600 PNG: what a snip's size is read
// from, and all that is needed of a picture sent unchanged.
std::string pngHeader() {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(800) + be32(600) +
         std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

// A pane whose shell works in a folder of pictures, with HOME its own and
// nothing on PATH but a stand-in "maim" that "snips" an 800 × 600 PNG.
struct PicturePane {
  std::unique_ptr<AppPane> app;
  fs::path work;
  PicturePane(const std::string& api, const std::string& settings) {
    app = std::make_unique<AppPane>(AppPane::Options{
        .api = api, .config = settings, .width = 100, .height = 40, .browser = false});
    const fs::path root = app->t.dir();
    work = root / "work";
    fs::create_directories(work / "Photos");
    fs::create_directories(work / ".hidden");
    write(work / "a.jpg", jpeg());
    write(work / "b.png", jpeg());
    write(work / ".secret.png", jpeg());
    write(work / "notes.txt", "not a picture");
    write(work / "sheet.jpg", jpeg());
    fs::create_directories(root / "Pictures");
    write(root / "pic.jpg", jpeg());
    write(root / "screen.png", pngHeader());
    write(root / "bin" / "maim",
          "#!/bin/sh\n/bin/cp " + shellQuote((root / "screen.png").string()) + " \"$2\"\n");
    fs::permissions(root / "bin" / "maim", fs::perms::owner_all);
    app->t.literal("cd " + shellQuote(work.string()));
    app->t.keys({"Enter"});
    app->start();
  }
};

// The status bar: the last line with text.
std::string statusLine(const std::string& screen) {
  const auto lines = screenLines(screen);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (it->find_first_not_of(' ') != std::string::npos) return *it;
  return "";
}

TEST(AppPicturesInTmux, ImageMenuCompletionAttachAskAndSnip) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  PicturePane pane(live.base(), signedIn(token, "\"seenGuide\": true"));
  AppPane& app = *pane.app;
  ASSERT_TRUE(app.waitFor("◆ 100 tokens")) << app.last();

  // The menu, then "File": the current folder, folders first.
  app.line("/image");
  ASSERT_TRUE(app.waitFor("Add an image")) << app.last();
  EXPECT_NE(app.last().find("Snip  Select part of your screen"), std::string::npos) << app.last();
  EXPECT_NE(app.last().find("File  Choose an image file"), std::string::npos) << app.last();
  app.keys({"Down", "Enter"});
  ASSERT_TRUE(app.waitFor("enter open or attach")) << app.last();
  std::string s = app.last();
  EXPECT_GE(lineOf(s, "Photos/  folder"), 0) << s;
  EXPECT_LT(lineOf(s, "Photos/"), lineOf(s, "a.jpg")) << s;
  EXPECT_LT(lineOf(s, "a.jpg"), lineOf(s, "b.png")) << s;
  EXPECT_LT(lineOf(s, "b.png"), lineOf(s, "sheet.jpg")) << s;
  EXPECT_EQ(s.find(".hidden"), std::string::npos) << s;
  EXPECT_EQ(s.find(".secret"), std::string::npos) << s;
  EXPECT_EQ(s.find("notes.txt"), std::string::npos) << s;

  // Hidden entries once a name begins with ".".
  app.type(".");
  ASSERT_TRUE(app.waitFor(".secret.png")) << app.last();
  s = app.last();
  EXPECT_LT(lineOf(s, ".hidden/  folder"), lineOf(s, ".secret.png")) << s;

  // "~/" lists the home folder and stays in the input when completed.
  app.keys({"BSpace"});
  app.type("~/Pi");
  ASSERT_TRUE(app.waitFor("Pictures/  folder")) << app.last();
  EXPECT_GE(lineOf(app.last(), "pic.jpg"), 0) << app.last();
  app.keys({"Down", "Tab"});
  ASSERT_TRUE(app.waitFor("│ /image ~/pic.jpg")) << app.last();
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("/image ~/pic.jpg")) << app.last();

  // Enter on a completed file attaches it; the next question carries it.
  app.type("/image a");
  ASSERT_TRUE(app.waitFor("› a.jpg")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("image: a.jpg")) << app.last();
  EXPECT_TRUE(app.waitFor("Add some extra info here")) << app.last();
  app.line("what is this");
  ASSERT_TRUE(app.waitFor("› what is this")) << app.last();
  ASSERT_TRUE(app.waitFor(" left")) << app.last();
  s = app.last();
  EXPECT_EQ(lineOf(s, "image: a.jpg"), lineOf(s, "› what is this") + 1) << s;
  EXPECT_EQ(statusLine(s).find("image:"), std::string::npos) << s;

  // ctrl+x snips with the tool on PATH and attaches the selection.
  app.keys({"C-x"});
  ASSERT_TRUE(app.waitUntil([](const std::string& scr) {
    return statusLine(scr).find("image: snip 800×600") != std::string::npos;
  })) << app.last();

  // The menu removes it.
  app.line("/image");
  ASSERT_TRUE(app.waitFor("Remove  snip 800×600")) << app.last();
  app.keys({"Up", "Enter"});
  ASSERT_TRUE(app.waitUntil([](const std::string& scr) {
    return scr.find("Add an image") == std::string::npos &&
           statusLine(scr).find("image:") == std::string::npos;
  })) << app.last();

  // A file that is no picture is refused with a sentence.
  app.line("/image notes.txt");
  ASSERT_TRUE(app.waitFor("notes.txt doesn't look like an image.")) << app.last();
  app.quit();
}

// --- Worksheets against a scripted service -----------------------------------------------------

// Replies to one route in order (the last repeats), each after a pause so
// the working line can be seen.
class Slow {
 public:
  Slow(tavrin::testing::Service& svc, const std::string& path,
       std::vector<std::pair<int, std::string>> answers, std::chrono::milliseconds pause)
      : answers_(std::move(answers)) {
    svc.srv().Post(path, [this, pause](const httplib::Request&, httplib::Response& res) {
      std::pair<int, std::string> a;
      {
        std::lock_guard lk(mu_);
        a = answers_[std::min(next_++, answers_.size() - 1)];
      }
      std::this_thread::sleep_for(pause);
      res.status = a.first;
      res.set_content(a.second, "application/json");
    });
  }
  size_t calls() {
    std::lock_guard lk(mu_);
    return next_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> answers_;
  size_t next_ = 0;
};

std::string solved(int n) {
  return R"({"response":"[topic] Worksheet\n[answer] Answer number )" + std::to_string(n) +
         R"(","creditsUsed":3,"creditsRemaining":)" + std::to_string(50 - 3 * n) +
         R"(,"solveId":)" + std::to_string(200 + n) + "}";
}

bool ticked(const std::string& line) {
  return line.find("[✓]") != std::string::npos || line.find("[+]") != std::string::npos;
}

TEST(AppPicturesInTmux, WorksheetReadKeepReopenSolveFailRefusedAndFlagged) {
  if (tavrin::testing::tmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  tavrin::testing::Service svc;
  svc.reply("GET", "/me", 200, R"({"username":"sam@example.com","credits":50})");
  Slow reads(svc, "/worksheet/extract",
             {{200, R"({"creditsUsed":1,"creditsRemaining":49,"worksheetId":31,"questions":[)"
                    R"("Solve 2x + 3 = 11","Work out \\frac{1}{2} + \\frac{1}{4}",)"
                    R"("Expand (x+1)(x+2)\u001b[2J","Factorise x^2 + 5x + 6","Find 15% of 80"]})"},
              {402, R"({"error":"Not enough tokens"})"},
              {200, R"({"flagged":true,"reason":"That photo is not a worksheet.",)"
                    R"("creditsUsed":1,"creditsRemaining":47})"}},
             300ms);
  Slow solves(svc, "/solve",
              {{200, solved(1)}, {200, solved(2)}, {500, R"({"error":"The tutor fell over."})"}},
              1500ms);
  PicturePane pane(svc.address(), signedIn("tok", "\"seenGuide\": true"));
  AppPane& app = *pane.app;
  ASSERT_TRUE(app.waitFor("◆ 50 tokens")) << app.last();

  // Worksheet work type: Enter opens the menu; "File" then a path.
  app.keys({"BTab", "BTab"});
  ASSERT_TRUE(app.waitFor("Press enter to choose a photo of your worksheet")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(
      app.waitForWrapped("Read a worksheet. 1 token to read it, then you choose what to solve."))
      << app.last();
  app.keys({"Down", "Enter"});
  ASSERT_TRUE(app.waitFor("│ /worksheet ")) << app.last();
  app.type("sheet");
  ASSERT_TRUE(app.waitFor("› sheet.jpg")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("› Read my worksheet")) << app.last();
  ASSERT_TRUE(app.waitFor("We found 5 questions  You only pay for the ones you tick."))
      << app.last();
  std::string s = app.last();
  EXPECT_GE(lineOf(s, "Work out ½ + ¼"), 0) << s;
  EXPECT_GE(lineOf(s, "Factorise x² + 5x + 6"), 0) << s;
  EXPECT_EQ(s.find("\x1b"), std::string::npos);
  EXPECT_GE(lineOf(s, "Solve 5 · Full · 15 tokens"), 0) << s;
  EXPECT_TRUE(app.waitFor("◆ 49 tokens")) << app.last();

  // Esc keeps it for later; "Last sheet" reopens it without a new read.
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitFor("Kept for later. Reopen it with /worksheet.")) << app.last();
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Last sheet  Reopen the checklist, no charge")) << app.last();
  app.keys({"Up", "Enter"});
  ASSERT_TRUE(app.waitFor("We found 5 questions")) << app.last();
  EXPECT_EQ(reads.calls(), 1u);

  // Untick the first question, Tab to Short and back: the price follows.
  app.keys({"Space"});
  ASSERT_TRUE(app.waitFor("Solve 4 · Full · 12 tokens")) << app.last();
  app.keys({"Tab"});
  ASSERT_TRUE(app.waitFor("Solve 4 · Short · 6 tokens")) << app.last();
  app.keys({"Tab", "Tab"});
  ASSERT_TRUE(app.waitFor("Solve 4 · Full · 12 tokens")) << app.last();

  // Solve questions 2 and 3, then 4, whose solve fails and drops 5.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("› 2. Work out ½ + ¼")) << app.last();
  ASSERT_TRUE(app.waitFor("Question 1 of 4…")) << app.last();
  ASSERT_TRUE(app.waitFor("Answer number 1")) << app.last();
  ASSERT_TRUE(app.waitFor("› 3. Expand (x+1)(x+2)[2J")) << app.last();
  ASSERT_TRUE(app.waitFor("Question 2 of 4…")) << app.last();
  ASSERT_TRUE(app.waitFor("Answer number 2")) << app.last();
  ASSERT_TRUE(app.waitFor("› 4. Factorise")) << app.last();
  ASSERT_TRUE(app.waitFor("The tutor fell over.")) << app.last();
  s = app.settled();
  EXPECT_EQ(s.find("› 5. Find"), std::string::npos) << s;
  EXPECT_EQ(solves.calls(), 3u);

  // Reopened, only what was left after the failure is ticked.
  app.keys({"Enter"});
  ASSERT_TRUE(app.waitFor("Last sheet")) << app.last();
  app.keys({"Up", "Enter"});
  ASSERT_TRUE(app.waitFor("Solve 1 · Full · 3 tokens")) << app.last();
  s = app.last();
  const auto lines = screenLines(s);
  auto row = [&](const std::string& q) {
    const int at = lineOf(s, "] " + q);
    return at < 0 ? std::string() : lines[static_cast<size_t>(at)];
  };
  EXPECT_FALSE(ticked(row("Solve 2x + 3 = 11"))) << s;
  EXPECT_FALSE(ticked(row("Work out ½ + ¼"))) << s;
  EXPECT_FALSE(ticked(row("Expand"))) << s;
  EXPECT_FALSE(ticked(row("Factorise"))) << s;
  EXPECT_TRUE(ticked(row("Find 15% of 80"))) << s;
  app.keys({"Escape"});
  ASSERT_TRUE(app.waitGone("Solve 1 · Full")) << app.last();

  // The next read is refused for want of tokens, the one after flagged.
  app.line("sheet.jpg");
  ASSERT_TRUE(app.waitFor("Not enough tokens for that. Use /buy to top up.")) << app.last();
  app.line("sheet.jpg");
  ASSERT_TRUE(app.waitFor("That photo is not a worksheet.")) << app.last();
  EXPECT_TRUE(app.waitFor("◆ 47 tokens")) << app.last();
  EXPECT_EQ(reads.calls(), 3u);
  app.quit();
}

}  // namespace
