// The transcript in the viewport is kept up to date block by block: each
// entry's rendering is cached and only what changed is laid in again. These
// tests compare the viewport after every step with the transcript drawn
// from scratch (no cache at all), through an answer's life, resizes,
// clearing, entries replaced or removed in the middle, dropped caches and a
// new palette.
#include <gtest/gtest.h>

#include "../cli/harness.h"
#include "answer/layout.h"
#include "harness.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app::testing {
namespace {

using Scripted = tavrin::testing::Service;

constexpr std::string_view kReply =
    "[topic] Sums\n[step 1] Add 2 and 3 to get five, the whole of it.\n"
    "[step 2] Check it by counting on from 2.\n[answer] 5";

// The transcript as the viewport would hold it were nothing ever cached:
// every entry drawn now, from a copy without its cache.
std::string drawnFromScratch(model& m) {
  const int w = answer::contentWidth(m.width);
  std::string text;
  for (const entryPtr& e : m.entries) {
    entry bare = *e;
    bare.cache.clear();
    bare.cacheW = 0;
    const std::string drawing = m.drawEntry(bare, w);
    for (std::string_view line : term::SplitLines(drawing)) text += "  " + std::string(line) + "\n";
    text += "\n";
  }
  if (m.solving && !m.stream) text += "  " + m.workingLine();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string inViewport(const model& m) {
  std::string text;
  for (const std::string& line : m.vp.lines()) {
    if (&line != &m.vp.lines().front()) text += '\n';
    text += line;
  }
  return text;
}

class Transcript : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.reply("GET", "/me", 200, R"({"username":"sam","credits":50})");
    svc.reply("POST", "/solve", 200,
              R"({"response":")" + escaped(kReply) +
                  R"(","creditsUsed":3,"creditsRemaining":47,"solveId":11})");
    app = std::make_unique<AppDriver>(svc.address(), signedIn("tok"));
    app->start();
    ASSERT_EQ(app->m->screen, screenChat);
  }
  static std::string escaped(std::string_view s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  }
  // One message through the update step (which refreshes the transcript),
  // then the viewport must hold what a drawing from scratch gives.
  void redraw() { app->send(quitWindowMsg{}); }
  void redrawAndCheck(const char* when) {
    redraw();
    EXPECT_EQ(inViewport(*app->m), drawnFromScratch(*app->m)) << when;
  }
  // A finished answer with its own reply, as reopening one from history adds.
  std::shared_ptr<answer::answerState> finishedAnswer(std::string_view reply) {
    auto a = std::make_shared<answer::answerState>(answer::newAnswer(app->now(), false));
    a->setText(reply, answer::contentWidth(app->m->width));
    a->done = true;
    a->revealed = answer::countLetters(a->rows);
    a->footer = "From 2h ago · 3 tokens";
    return a;
  }
  Scripted svc;
  std::unique_ptr<AppDriver> app;
};

TEST_F(Transcript, MatchesAFreshDrawingFrameByFrameThroughAnAnswerAndResizes) {
  for (int i = 0; i < 5; ++i) app->m->pushInfo("note " + std::to_string(i));
  app->cfg().NoStepReveal = true;
  app->runner().hold();
  app->submit("2+3");
  redrawAndCheck("the working line under the question");
  app->runner().release();
  auto a = app->m->typing;
  ASSERT_TRUE(a);
  for (int f = 0; f < 12; ++f) {
    app->advance(16'666'666ns);
    EXPECT_EQ(inViewport(*app->m), drawnFromScratch(*app->m)) << "typing frame " << f;
  }
  ASSERT_FALSE(a->done);

  // Narrower and wider while it types: laid out again at once, the same
  // share still revealed.
  for (int width : {50, 120}) {
    const double share = a->revealed / answer::countLetters(a->rows);
    app->resize(width, 30);
    EXPECT_EQ(inViewport(*app->m), drawnFromScratch(*app->m)) << "resized to " << width;
    EXPECT_NEAR(a->revealed / answer::countLetters(a->rows), share, 0.02) << width;
  }

  app->key("esc");
  EXPECT_TRUE(a->done);
  redrawAndCheck("the landing sweep");
  app->advance(1s);
  redrawAndCheck("done and cached");
  app->m->pushInfo("after it");
  redrawAndCheck("an entry after the answer");
  app->resize(70, 30);
  redrawAndCheck("finished entries at a new width");
}

TEST_F(Transcript, OnlyEntriesThatChangedAreDrawnAgain) {
  int draws = 0;
  auto counted = std::make_shared<entry>();
  counted->draw = [&draws](int w) {
    ++draws;
    return "drawn at " + std::to_string(w);
  };
  app->m->push(counted);
  app->m->pushInfo("below it");
  redraw();
  ASSERT_EQ(draws, 1);
  app->type("typing leaves the transcript alone");
  app->advance(1s);
  for (int i = 0; i < 5; ++i) app->m->pushInfo("more " + std::to_string(i));
  redraw();
  EXPECT_EQ(draws, 1);

  // Dropping its cache (as a changed entry does, and says so) draws it
  // again, in place.
  counted->cache.clear();
  app->m->transcriptChanged();
  redraw();
  EXPECT_EQ(draws, 2);
  app->resize(60, 30);
  EXPECT_EQ(draws, 3) << "a new width";
  redrawAndCheck("at the new width");
  EXPECT_NE(inViewport(*app->m).find("drawn at " + std::to_string(answer::contentWidth(60))),
            std::string::npos);
}

// A frame looks only at what can change: keys typed into the input and the
// frames of an answer typing below never ask an idle entry anything (an
// entry that is not live nor typing is only looked at again when told), and
// a new width draws every entry again.
TEST_F(Transcript, KeysAndATypingAnswerLeaveIdleEntriesAlone) {
  int asked = 0, draws = 0;
  for (int i = 0; i < 3; ++i) {
    auto idle = std::make_shared<entry>();
    idle->live = [&asked] {
      ++asked;
      return false;
    };
    idle->draw = [&draws, i](int w) {
      ++draws;
      return "idle " + std::to_string(i) + " at " + std::to_string(w);
    };
    app->m->push(idle);
  }
  redraw();
  ASSERT_EQ(draws, 3);
  const int looked = asked;
  app->type("keys that change nothing above");
  app->key("backspace");
  EXPECT_EQ(asked, looked) << "a key looked at idle entries";
  app->cfg().NoStepReveal = true;
  app->key("esc");
  app->submit("2+3");
  ASSERT_TRUE(app->m->typing);
  for (int f = 0; f < 10; ++f) app->advance(16'666'666ns);
  ASSERT_TRUE(app->m->typing) << "still typing";
  EXPECT_EQ(asked, looked) << "a typing frame looked at idle entries";
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(inViewport(*app->m), drawnFromScratch(*app->m)) << "typing";

  const int drawn = draws;  // the drawing from scratch draws too
  app->resize(64, 30);
  EXPECT_EQ(draws, drawn + 3) << "a new width draws every entry again";
  EXPECT_EQ(inViewport(*app->m), drawnFromScratch(*app->m)) << "at the new width";
  EXPECT_NE(inViewport(*app->m).find("idle 0 at " + std::to_string(answer::contentWidth(64))),
            std::string::npos);
}

TEST_F(Transcript, ASavedStarShowsOnceTheAnswersCacheIsDropped) {
  auto a = finishedAnswer("[topic] Sums\n[answer] 5");
  app->m->pushAnswer(a);
  app->m->pushInfo("a later line");
  redrawAndCheck("cached");
  ASSERT_EQ(inViewport(*app->m).find("saved"), std::string::npos);
  a->saved = true;
  app->m->redrawAnswer(a);
  redrawAndCheck("star added");
  EXPECT_NE(plain(inViewport(*app->m)).find("★ saved"), std::string::npos);
}

TEST_F(Transcript, ClearingEmptiesTheViewportAndTheNextEntryStartsAtTheTop) {
  for (int i = 0; i < 30; ++i) app->m->pushInfo("line " + std::to_string(i));
  app->submit("2+3");
  ASSERT_TRUE(app->m->typing);
  app->submit("/clear");
  EXPECT_TRUE(app->m->vp.lines().empty()) << inViewport(*app->m);
  EXPECT_EQ(app->m->vp.yOffset(), 0);
  app->m->pushInfo("fresh start");
  redrawAndCheck("after clearing");
  EXPECT_EQ(plain(app->m->vp.lines().front()), "  fresh start");
}

TEST_F(Transcript, EntriesReplacedRemovedOrReopenedInTheMiddleAreRedrawnInPlace) {
  for (int i = 0; i < 4; ++i) app->m->pushInfo("before " + std::to_string(i));
  auto a = finishedAnswer("[topic] Old topic\n[answer] 1");
  app->m->pushAnswer(a);
  for (int i = 0; i < 4; ++i) app->m->pushInfo("after " + std::to_string(i));
  redrawAndCheck("laid out");

  // One entry swapped for another (a new entry, no cache of its own).
  auto swapped = std::make_shared<entry>();
  swapped->draw = [](int) { return std::string("replacement\nof two lines"); };
  app->m->entries[1] = swapped;
  app->m->transcriptChanged();
  redrawAndCheck("entry 1 replaced");

  // The same answer reopened to type a new reply: drawn live, and once done
  // its new text, never the rendering cached before.
  a->setText("[topic] New topic\n[step 1] Work.\n[answer] 2", answer::contentWidth(app->m->width));
  a->done = false;
  a->revealed = 0;
  app->m->typing = a;
  redrawAndCheck("typing again");
  app->advance(100ms);
  EXPECT_EQ(inViewport(*app->m), drawnFromScratch(*app->m)) << "typing again, later";
  app->key("esc");
  app->advance(2s);
  ASSERT_TRUE(a->done);
  redrawAndCheck("done again");
  EXPECT_NE(inViewport(*app->m).find("New topic"), std::string::npos);
  EXPECT_EQ(inViewport(*app->m).find("Old topic"), std::string::npos);

  // A finished answer given another reply stays finished and shows it.
  a->setText("[topic] Third topic\n[answer] 3", answer::contentWidth(app->m->width));
  app->m->transcriptChanged();
  redrawAndCheck("a new reply while done");
  EXPECT_NE(inViewport(*app->m).find("Third topic"), std::string::npos);

  // The first entry removed (unannounced: the count changed): the next one
  // becomes the first, without the blank line that separated it.
  app->m->entries.erase(app->m->entries.begin());
  redrawAndCheck("first entry removed");
  app->m->dropAnswer(a);
  redrawAndCheck("the answer removed from the middle");
  EXPECT_EQ(inViewport(*app->m).find("Third topic"), std::string::npos);
}

TEST_F(Transcript, ANewPaletteRedrawsEveryEntry) {
  app->m->pushInfo("a muted line");
  app->m->pushAnswer(finishedAnswer("[topic] Sums\n[answer] 5"));
  redrawAndCheck("first palette");
  const std::string before = inViewport(*app->m);
  const theme::palette saved = theme::theme;
  theme::theme.muted = "#123456";
  theme::theme.accent = "#654321";
  app->m->recolor();
  redrawAndCheck("new palette");
  EXPECT_NE(inViewport(*app->m), before);
  EXPECT_EQ(plain(inViewport(*app->m)), plain(before));
  theme::theme = saved;
}

}  // namespace
}  // namespace tavrin::app::testing
