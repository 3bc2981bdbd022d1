// Pictures and worksheets in the app, driven through the update step
// against a scripted service: /image and its menu, file-name completion in
// a real folder, snipping with a stand-in region tool first on PATH,
// attaching and asking, and a worksheet read, ticked and solved in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "../cli/harness.h"
#include "answer/latex.h"
#include "harness.h"
#include "pictures/codec.h"
#include "pictures/snip.h"
#include "platform/console.h"
#include "replies.h"

namespace tavrin::app::testing {
namespace {

namespace fs = std::filesystem;
using Scripted = tavrin::testing::Service;

// --- Fixtures --------------------------------------------------------------------------------

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A real JPEG of a few pixels.
std::string jpeg() {
  pictures::Bitmap b{8, 8, 3, std::vector<std::uint8_t>(8 * 8 * 3, 200)};
  auto out = pictures::EncodeJpeg(b, 85);
  EXPECT_TRUE(out.has_value());
  return out ? *out : std::string();
}

// The start of a PNG: signature and header, which is all a size check
// reads and all a picture under the sending limit needs to be sent.
std::string pngHeader(uint32_t w, uint32_t h) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) +
         std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A private folder that is the current folder for the test, and the home.
class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/tavrin-pictures-XXXXXX";
    root_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "home");
    fs::current_path(root_ / "work");
  }
  ~Folder() {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path work() const { return root_ / "work"; }
  fs::path home() const { return root_ / "home"; }
  fs::path root() const { return root_; }

 private:
  fs::path root_, old_;
};

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override { svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})"); }
  void start() {
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"), 100, 40);
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const fileMatch& f : app->m->fileMatches) out.push_back(f.label);
    return out;
  }
  // The request bodies sent to a path.
  std::vector<std::string> bodies(const std::string& target) {
    std::vector<std::string> out;
    for (const auto& s : svc.seen())
      if (s.target == target) out.push_back(s.body);
    return out;
  }

  Folder dir;
  ScopedEnv home{"HOME", dir.home().string()};
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

// --- File-name completion -----------------------------------------------------------------------

TEST_F(Pictures, CompletionListsFoldersFirstThenImagesHiddenOnlyAfterADot) {
  for (const char* d : {"Photos", "alpha", ".hidden", "home"}) fs::create_directory(dir.work() / d);
  for (const char* f : {"b.PNG", "a.jpg", "notes.txt", ".secret.png", "Zeta.gif", "pic.webp",
                        "scan.jpeg", "old.bmp", "noext"})
    write(dir.work() / f, "x");
  fs::create_directory_symlink(dir.work() / "alpha", dir.work() / "linkdir");
  fs::create_symlink(dir.work() / "missing", dir.work() / "broken.png");
  fs::create_directory(dir.home() / "Pictures");
  write(dir.home() / "picnic.PNG", "x");
  write(dir.home() / "plan.txt", "x");
  start();

  struct Case {
    std::string typed;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"/image ",
       {"alpha/", "home/", "linkdir/", "Photos/", "a.jpg", "b.PNG", "broken.png", "old.bmp",
        "pic.webp", "scan.jpeg", "Zeta.gif"}},
      {"/image .", {".hidden/", ".secret.png"}},
      {"/image P", {"Photos/", "pic.webp"}},
      {"/worksheet a", {"alpha/", "a.jpg"}},
      {"/image \"'b", {"b.PNG", "broken.png"}},
      {"/image ~/Pi", {"Pictures/", "picnic.PNG"}},
      {"/image home/", {}},
      {"/image nosuch/", {}},
      {"/image snip", {}},
      {"/image clear", {}},
      {"/imagex ", {}},
      {"/image  a", {}},  // the path typed is " a": nothing begins with a space
  };
  for (const Case& c : cases) {
    app->m->input.reset();
    app->type(c.typed);
    EXPECT_EQ(labels(), c.labels) << c.typed;
  }

  // Values keep the folder part as typed; a folder's ends with "/".
  app->m->input.reset();
  app->type("/image ~/Pi");
  ASSERT_EQ(app->m->fileMatches.size(), 2u);
  EXPECT_EQ(app->m->fileMatches[0].value, "~/Pictures/");
  EXPECT_TRUE(app->m->fileMatches[0].isDir);
  EXPECT_EQ(app->m->fileMatches[1].value, "~/picnic.PNG");
  EXPECT_FALSE(app->m->fileMatches[1].isDir);
  // Completing keeps "~/" in the input.
  app->key("down");
  app->key("tab");
  EXPECT_EQ(app->m->input.value(), "/image ~/picnic.PNG");
}

TEST_F(Pictures, TabAndEnterCompleteFoldersAndEnterOnAFileAttachesIt) {
  fs::create_directory(dir.work() / "sheets");
  write(dir.work() / "sheets" / "graph.jpg", jpeg());
  write(dir.work() / "photo.jpg", jpeg());
  start();

  app->key("ctrl+o");
  EXPECT_EQ(app->m->input.value(), "/image ");
  EXPECT_EQ(labels(), (std::vector<std::string>{"sheets/", "photo.jpg"}));
  EXPECT_TRUE(app->shows("sheets/  folder"));
  EXPECT_TRUE(app->shows("↑/↓ choose · tab complete · enter open or attach · esc cancel"));
  EXPECT_EQ(app->m->popupHeight(), 3);

  // Up wraps to the last row; Enter on a folder only opens it.
  app->key("up");
  EXPECT_EQ(app->m->paletteIndex, 1);
  app->key("up");
  app->key("enter");
  EXPECT_EQ(app->m->input.value(), "/image sheets/");
  EXPECT_EQ(labels(), (std::vector<std::string>{"graph.jpg"}));
  EXPECT_TRUE(app->m->imageName.empty());

  // Enter on a file completes it and attaches it.
  app->key("enter");
  EXPECT_EQ(app->m->input.value(), "");
  EXPECT_EQ(app->m->imageName, "graph.jpg");
  EXPECT_TRUE(app->m->imageData.starts_with("data:image/jpeg;base64,"));
  EXPECT_TRUE(app->shows("image: graph.jpg"));
  EXPECT_TRUE(app->shows("Add some extra info here"));
  EXPECT_EQ(app->m->popupHeight(), 0);

  // Tab on the list completes without running; Tab with no list after
  // "/image " does nothing (not the level cycle).
  app->type("/image ph");
  app->key("tab");
  EXPECT_EQ(app->m->input.value(), "/image photo.jpg");
  const std::string level = app->cfg().Level;
  app->m->input.reset();
  app->type("/image zz");
  app->key("tab");
  EXPECT_EQ(app->m->input.value(), "/image zz");
  EXPECT_EQ(app->cfg().Level, level);
}

TEST_F(Pictures, NamesWithControlCharactersAreShownSafeAndStillOpen) {
  const std::string folder = "\x1b]8;;evil\x1b\\dir";
  const std::string file = "\x1b[31mred\nline.jpg";
  fs::create_directory(dir.work() / folder);
  write(dir.work() / folder / file, jpeg());
  write(dir.work() / file, jpeg());
  start();

  app->type("/image ");
  EXPECT_EQ(labels(), (std::vector<std::string>{"?]8;;evil?\\dir/", "?[31mred?line.jpg"}));
  EXPECT_EQ(app->m->fileMatches[1].value, file) << "the real name is kept for opening";
  const std::string raw = app->m->view();
  EXPECT_EQ(raw.find("\x1b[31mred"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b]8;;evil"), std::string::npos);

  // Into the folder (listed through its real name), then the file in it.
  app->key("enter");
  EXPECT_EQ(labels(), (std::vector<std::string>{"?[31mred?line.jpg"}));
  app->key("enter");
  EXPECT_EQ(app->m->imageName, "?[31mred?line.jpg");
  EXPECT_FALSE(app->m->imageData.empty());
  EXPECT_FALSE(app->says("Can't open image"));
  EXPECT_TRUE(app->shows("image: ?[31mred?line.jpg"));

  // Asking carries the name into the transcript only in its safe form.
  app->submit("what is this");
  EXPECT_TRUE(app->says("image: ?[31mred?line.jpg"));
  EXPECT_EQ(app->m->view().find("\x1b[31mred"), std::string::npos);
}

// --- The /image command
// ---------------------------------------------------------------------------

TEST_F(Pictures, ImageCommandMenuAttachClearAndErrors) {
  write(dir.work() / "photo.jpg", jpeg());
  write(dir.work() / "notes.png", "just some text");
  start();

  app->submit("/image");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->title, "Add an image");
  ASSERT_EQ(app->m->picker->items.size(), 2u);
  // Snip first when there is a tool to snip with on this machine.
  const size_t file = pictures::CanSnip() ? 1 : 0;
  EXPECT_EQ(app->m->picker->items[1 - file].label, "Snip");
  EXPECT_EQ(app->m->picker->items[file].detail, "Choose an image file");
  if (file == 1) app->key("down");
  app->key("enter");
  EXPECT_EQ(app->m->input.value(), "/image ");
  EXPECT_EQ(labels(), (std::vector<std::string>{"notes.png", "photo.jpg"}));
  app->m->input.reset();

  // A quoted path loads; the menu then offers to remove it.
  app->submit("/image \"photo.jpg\"");
  EXPECT_EQ(app->m->imageName, "photo.jpg");
  app->submit("/image");
  ASSERT_EQ(app->m->picker->items.size(), 3u);
  EXPECT_EQ(app->m->picker->items[2].label, "Remove");
  EXPECT_EQ(app->m->picker->items[2].detail, "photo.jpg");
  app->keys({"up", "enter"});
  EXPECT_TRUE(app->m->imageName.empty());
  EXPECT_TRUE(app->m->imageData.empty());

  // Failures are red sentences (a file's name keeps its letters), and leave
  // an earlier attachment in place.
  app->submit("/image photo.jpg");
  app->submit("/image nosuch.png");
  EXPECT_TRUE(app->says("Can't open image: "));
  app->submit("/image notes.png");
  EXPECT_TRUE(app->says("notes.png doesn't look like an image."));
  EXPECT_FALSE(app->says("Notes.png"));
  EXPECT_EQ(app->m->imageName, "photo.jpg");

  app->submit("/image clear");
  EXPECT_TRUE(app->m->imageData.empty());
  EXPECT_FALSE(app->shows("image: photo.jpg")) << app->screen();
}

TEST_F(Pictures, AnAttachedPictureGoesWithTheNextQuestionOnly) {
  svc.reply("POST", "/solve", 200,
            R"({"response":"[topic] Graphs\n[answer] 4","creditsUsed":3,)"
            R"("creditsRemaining":47,"solveId":11})");
  write(dir.work() / "photo.jpg", jpeg());
  start();
  app->submit("/image photo.jpg");

  // With a picture the limit is 50 characters.
  app->submit(std::string(51, 'x'));
  EXPECT_TRUE(app->says("That's 51 characters. The limit is 50."));
  app->m->input.reset();
  app->submit("what is the gradient");
  app->settle();
  EXPECT_TRUE(app->says("what is the gradient"));
  EXPECT_TRUE(app->says("image: photo.jpg"));
  auto sent = bodies("/solve");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"image\":\"data:image/jpeg;base64,"), std::string::npos);
  EXPECT_TRUE(app->m->imageData.empty());
  EXPECT_TRUE(app->m->imageName.empty());

  app->submit("and again");
  app->settle();
  sent = bodies("/solve");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].find("\"image\""), std::string::npos);
}

// --- Snipping
// ---------------------------------------------------------------------------------------

// A stand-in region tool ("maim -s FILE") alone on PATH: it notes each run
// and does what the test asks.
class Snipping : public Pictures {
 protected:
  void tool(const std::string& body) {
    const fs::path bin = dir.root() / "bin";
    fs::create_directories(bin);
    write(bin / "maim",
          "#!/bin/sh\necho run >> '" + (dir.root() / "runs").string() + "'\n" + body + "\n");
    fs::permissions(bin / "maim", fs::perms::owner_all);
  }
  int runs() const {
    std::ifstream in(dir.root() / "runs");
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }
  void SetUp() override {
    Pictures::SetUp();
    write(dir.root() / "screen.png", pngHeader(800, 600));
  }
  std::string copyScreen() const {
    return "/bin/cp '" + (dir.root() / "screen.png").string() + "' \"$2\"";
  }
  ScopedEnv path{"PATH", (dir.root() / "bin").string()};
};

TEST_F(Snipping, CtrlXAttachesTheSelectionAndASecondPressStartsNothing) {
  tool(copyScreen());
  start();
  app->runner().hold();
  app->key("ctrl+x");
  EXPECT_TRUE(app->m->snipping);
  EXPECT_TRUE(app->shows("selecting a region…"));
  app->key("ctrl+x");
  app->submit("/image snip");
  EXPECT_EQ(app->runner().held(), 1u);
  app->runner().release();
  EXPECT_EQ(runs(), 1);
  EXPECT_FALSE(app->m->snipping);
  EXPECT_EQ(app->m->imageName, "snip 800×600");
  EXPECT_TRUE(app->m->imageData.starts_with("data:image/png;base64,"));
  EXPECT_TRUE(app->shows("image: snip 800×600"));
  EXPECT_FALSE(app->shows("selecting a region"));

  // The menu's Snip item snips too.
  app->submit("/image");
  app->key("enter");
  EXPECT_EQ(runs(), 2);
}

TEST_F(Snipping, ACancelledSnipShowsNothingAndAMissingToolSaysSo) {
  tool("echo 'selection cancelled' >&2; exit 1");
  start();
  const size_t before = app->m->entries.size();
  app->key("ctrl+x");
  EXPECT_EQ(runs(), 1);
  EXPECT_FALSE(app->m->snipping);
  EXPECT_EQ(app->m->entries.size(), before);
  EXPECT_TRUE(app->m->imageName.empty());

  // A region under 4 × 4 counts as cancelled.
  write(dir.root() / "screen.png", pngHeader(2, 300));
  tool(copyScreen());
  app->key("ctrl+x");
  EXPECT_EQ(app->m->entries.size(), before);

  fs::remove(dir.root() / "bin" / "maim");
  app->key("ctrl+x");
  EXPECT_TRUE(app->says("Snipping isn't available on this computer ("));
  EXPECT_TRUE(app->says("Attach a file instead."));
  EXPECT_FALSE(app->m->snipping);
}

TEST_F(Snipping, WithNothingToSnipWithTheMenusOfferFileFirst) {
  start();
  app->submit("/image");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->items[0].label, "File");
  EXPECT_EQ(app->m->picker->items[1].label, "Snip");
  app->key("enter");
  EXPECT_EQ(app->m->input.value(), "/image ");
  app->m->input.reset();
  app->submit("/worksheet");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->items[0].label, "File");
  app->key("esc");

  // A tool on PATH: Snip first again.
  tool(copyScreen());
  app->submit("/image");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->items[0].label, "Snip");
}

// --- Worksheets
// -------------------------------------------------------------------------------------

const std::string kSheet =
    R"({"response":"","creditsUsed":1,"creditsRemaining":49,"worksheetId":7,"questions":[)"
    R"("  Solve 2x + 3 = 11 ","Work out \\frac{1}{2} + \\frac{1}{4}","Expand (x+1)(x+2)\u001b[2J",)"
    R"("Factorise x^2 + 5x + 6","Find 15% of 80"]})";

std::string answerFor(int n) {
  return R"({"response":"[topic] Sheet\n[answer] answer )" + std::to_string(n) +
         R"(","creditsUsed":3,"creditsRemaining":40,"solveId":)" + std::to_string(100 + n) + "}";
}

class Worksheets : public Snipping {
 protected:
  void SetUp() override {
    Snipping::SetUp();
    answer::SetRendering("both");
    write(dir.work() / "sheet.jpg", jpeg());
  }
  // Frames until the queue is empty and nothing is solving or typing.
  void runQueue() {
    for (int i = 0; i < 3000; ++i) {
      const auto& s = app->m->sheet;
      if ((!s || s->queue.empty()) && !app->m->solving && !app->m->typing) break;
      app->advance(16'666'666ns);
    }
  }
  std::vector<bool> ticks() const { return app->m->sheet->checked; }
  void read() {
    app->submit("/worksheet sheet.jpg");
    ASSERT_TRUE(app->m->sheet);
    ASSERT_TRUE(app->m->sheet->choosing);
  }
  // Opens /worksheet's menu and picks the item with this label.
  void pick(std::string_view label) {
    app->submit("/worksheet");
    ASSERT_TRUE(app->m->picker);
    const auto& items = app->m->picker->items;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].label != label) continue;
      app->m->picker->selected = static_cast<int>(i);
      app->key("enter");
      return;
    }
    FAIL() << "no item " << label;
  }
};

TEST_F(Worksheets, ReadTickAndSolveTheTickedQuestionsInTurn) {
  svc.reply("POST", "/worksheet/extract", 200, kSheet);
  replies(svc, "POST", "/solve", {{200, answerFor(2)}, {200, answerFor(4)}});
  start();
  read();
  auto sent = bodies("/worksheet/extract");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"image\":\"data:image/jpeg;base64,"), std::string::npos);
  EXPECT_TRUE(app->says("Read my worksheet"));
  EXPECT_EQ(app->m->credits, 49);

  // Questions cleaned, prettified and trimmed; every one ticked.
  const auto& qs = app->m->sheet->questions;
  ASSERT_EQ(qs.size(), 5u);
  EXPECT_EQ(qs[0], "Solve 2x + 3 = 11");
  EXPECT_EQ(qs[1], "Work out ½ + ¼");
  EXPECT_EQ(qs[2], "Expand (x+1)(x+2)[2J");
  EXPECT_EQ(qs[3], "Factorise x² + 5x + 6");
  EXPECT_EQ(ticks(), std::vector<bool>(5, true));
  EXPECT_TRUE(app->shows("We found 5 questions  You only pay for the ones you tick."));
  EXPECT_TRUE(app->shows(std::string("› [") + (platform::legacyConsole ? "+" : "✓") +
                         "] Solve 2x + 3 = 11"));
  EXPECT_TRUE(app->shows("Solve 5 · Full · 15 tokens"));
  EXPECT_TRUE(app->shows("space tick · a all · tab level · enter solve · esc later"));
  EXPECT_EQ(app->m->popupHeight(), 8);

  // "a" unticks all, Enter with nothing ticked keeps the list, "a" ticks
  // all again; Tab changes the level and the price with it.
  app->key("a");
  EXPECT_EQ(ticks(), std::vector<bool>(5, false));
  EXPECT_TRUE(app->shows("Solve 0 · Full · 0 tokens"));
  app->key("enter");
  EXPECT_TRUE(app->m->sheet->choosing);
  app->key("a");
  EXPECT_EQ(ticks(), std::vector<bool>(5, true));
  app->key("tab");
  EXPECT_TRUE(app->shows("Solve 5 · Short · 7.5 tokens"));
  app->key("tab");
  app->key("tab");
  EXPECT_TRUE(app->shows("Solve 5 · Full · 15 tokens"));

  // Untick 1, 3 and 5 (up wraps to the last), then solve.
  app->key("space");
  app->keys({"down", "down"});
  app->type(" ");
  app->keys({"up", "up", "up"});
  app->key("space");
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, true, false}));
  EXPECT_TRUE(app->shows("Solve 2 · Full · 6 tokens"));

  app->key("enter");
  EXPECT_FALSE(app->m->sheet->choosing);
  EXPECT_EQ(app->m->popupHeight(), 0);
  // The first question starts on the next frame.
  app->runner().hold();
  app->advance(16'666'666ns);
  EXPECT_TRUE(app->says("2. Work out ½ + ¼"));
  EXPECT_TRUE(app->shows("Question 1 of 2…"));
  app->runner().release();
  runQueue();
  EXPECT_TRUE(app->says("4. Factorise x² + 5x + 6"));
  EXPECT_TRUE(app->says("answer 4"));
  EXPECT_FALSE(app->says("1. Solve"));
  EXPECT_FALSE(app->says("5. Find"));

  sent = bodies("/solve");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("\"worksheetId\":7"), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("\"questionIndex\":1"), std::string::npos) << sent[0];
  EXPECT_NE(sent[1].find("\"questionIndex\":3"), std::string::npos) << sent[1];
  EXPECT_EQ(sent[0].find("\"prompt\""), std::string::npos) << sent[0];
  EXPECT_EQ(sent[0].find("\"image\""), std::string::npos) << sent[0];

  // The frames stop once the queue is done and the last answer has landed.
  app->advance(1s);
  EXPECT_FALSE(app->m->animating());

  // "Last sheet" reopens the checklist with nothing left ticked, free.
  pick("Last sheet");
  EXPECT_TRUE(app->m->sheet->choosing);
  EXPECT_EQ(ticks(), std::vector<bool>(5, false));
  EXPECT_EQ(bodies("/worksheet/extract").size(), 1u);
}

TEST_F(Worksheets, AFailedSolveDropsTheRestOfTheQueue) {
  svc.reply("POST", "/worksheet/extract", 200, kSheet);
  replies(svc, "POST", "/solve",
          {{200, answerFor(1)},
           {200, answerFor(2)},
           {500, R"({"error":"The tutor fell over."})"},
           {200, answerFor(4)}});
  start();
  read();
  app->key("enter");
  runQueue();
  EXPECT_EQ(bodies("/solve").size(), 3u);
  EXPECT_TRUE(app->says("3. Expand"));
  EXPECT_TRUE(app->says("The tutor fell over."));
  EXPECT_FALSE(app->says("4. Factorise"));
  EXPECT_TRUE(app->m->sheet->queue.empty());
  app->advance(1s);
  EXPECT_FALSE(app->m->animating());

  pick("Last sheet");
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false, true, true}));
  app->key("enter");
  runQueue();
  EXPECT_TRUE(app->says("4. Factorise"));
  EXPECT_TRUE(app->says("5. Find 15% of 80"));
}

TEST_F(Worksheets, EscKeepsTheSheetAndCtrlCClosesItQuietly) {
  svc.reply("POST", "/worksheet/extract", 200, kSheet);
  start();
  read();
  app->key("esc");
  EXPECT_FALSE(app->m->sheet->choosing);
  EXPECT_TRUE(app->says("Kept for later. Reopen it with /worksheet."));

  pick("Last sheet");
  EXPECT_TRUE(app->m->sheet->choosing);
  // The checklist takes the keys: ctrl+x does not snip from here.
  app->key("ctrl+x");
  EXPECT_EQ(runs(), 0);
  const size_t before = app->m->entries.size();
  app->key("ctrl+c");
  EXPECT_FALSE(app->m->sheet->choosing);
  EXPECT_EQ(app->m->entries.size(), before);
  EXPECT_EQ(bodies("/worksheet/extract").size(), 1u);
}

TEST_F(Worksheets, RefusalsFlagsAndAnEmptySheet) {
  replies(svc, "POST", "/worksheet/extract",
          {{402, R"({"error":"Not enough tokens"})"},
           {200, R"({"flagged":true,"reason":"Not a worksheet \u001b[31m","creditsUsed":1,)"
                 R"("creditsRemaining":48,"worksheetId":0})"},
           {200, R"({"flagged":true,"creditsRemaining":47})"},
           {200, R"({"creditsUsed":1,"creditsRemaining":46,"worksheetId":9,"questions":[]})"}});
  start();
  app->submit("/worksheet sheet.jpg");
  EXPECT_TRUE(app->says("Not enough tokens for that. Use /buy to top up."));
  EXPECT_FALSE(app->m->sheet);
  EXPECT_FALSE(app->m->solving);

  app->submit("/worksheet sheet.jpg");
  EXPECT_TRUE(app->says("Not a worksheet [31m"));
  EXPECT_FALSE(app->m->sheet);
  EXPECT_EQ(app->m->credits, 48);
  app->submit("/worksheet sheet.jpg");
  EXPECT_TRUE(app->says("That image was rejected."));

  // No questions: the title says 0, and the keys do nothing.
  app->submit("/worksheet sheet.jpg");
  ASSERT_TRUE(app->m->sheet);
  EXPECT_TRUE(app->shows("We found 0 questions"));
  app->keys({"down", "space", "a", "enter"});
  EXPECT_TRUE(app->m->sheet->choosing);
  EXPECT_EQ(app->m->sheet->cursor, 0);
  app->key("esc");
  // An empty sheet is not offered again.
  app->submit("/worksheet");
  for (const auto& it : app->m->picker->items) EXPECT_NE(it.label, "Last sheet");
}

TEST_F(Worksheets, TheWorkTypeMenuSnipAttachedAndBusy) {
  svc.reply("POST", "/worksheet/extract", 200, kSheet);
  tool(copyScreen());
  start();
  app->keys({"shift+tab", "shift+tab"});
  EXPECT_EQ(app->m->work, workWorksheet);
  EXPECT_TRUE(app->shows("Press enter to choose a photo of your worksheet, or ctrl+x to snip it"));

  // Enter on an empty line opens the menu.
  app->key("enter");
  ASSERT_TRUE(app->m->picker);
  EXPECT_EQ(app->m->picker->title,
            "Read a worksheet. 1 token to read it, then you choose what to solve.");
  ASSERT_EQ(app->m->picker->items.size(), 2u);
  EXPECT_EQ(app->m->picker->items[0].detail, "Select the sheet on your screen");
  EXPECT_EQ(app->m->picker->items[1].detail, "Choose a photo of it");
  app->keys({"down", "enter"});
  EXPECT_EQ(app->m->input.value(), "/worksheet ");
  app->m->input.reset();

  // ctrl+o offers files for the worksheet; a typed path is read as one.
  app->key("ctrl+o");
  EXPECT_EQ(app->m->input.value(), "/worksheet ");
  app->m->input.reset();
  app->submit("sheet.jpg");
  ASSERT_TRUE(app->m->sheet);
  EXPECT_EQ(bodies("/worksheet/extract").size(), 1u);
  app->key("esc");

  // ctrl+x in worksheet mode snips a sheet, not an attachment.
  app->key("ctrl+x");
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(app->m->imageName.empty());
  auto sent = bodies("/worksheet/extract");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find("data:image/png;base64,"), std::string::npos);
  EXPECT_FALSE(app->m->pendingSheet);
  app->key("esc");

  // An attachment can be read as the sheet; it is used up.
  app->keys({"shift+tab"});
  app->submit("/image sheet.jpg");
  ASSERT_FALSE(app->m->imageData.empty());
  pick("Attached");
  EXPECT_EQ(bodies("/worksheet/extract").size(), 3u);
  EXPECT_TRUE(app->m->imageData.empty());
  EXPECT_TRUE(app->m->sheet->choosing);
  app->key("esc");

  // A second snip while one runs does nothing; a cancelled sheet snip
  // forgets that it was for a sheet.
  tool("echo 'selection cancelled' >&2; exit 1");
  app->runner().hold();
  app->submit("/worksheet snip");
  app->submit("/worksheet snip");
  EXPECT_EQ(app->runner().held(), 1u);
  EXPECT_TRUE(app->m->pendingSheet);
  app->runner().release();
  EXPECT_FALSE(app->m->pendingSheet);
  EXPECT_FALSE(app->m->snipping);

  // While a question is being solved, /worksheet only says so.
  app->runner().hold();
  app->submit("/worksheet sheet.jpg");
  app->runner().runNext();  // loaded: now reading, and solving until it returns
  ASSERT_TRUE(app->m->solving);
  app->submit("/worksheet");
  EXPECT_TRUE(app->says("Still working on the last question."));
  EXPECT_FALSE(app->m->picker);
  app->runner().release();
}

}  // namespace
}  // namespace tavrin::app::testing
