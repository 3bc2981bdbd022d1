/*
 * Drives the reveal of an answer through frames with hand-made times, so no test waits on a real
 * clock. Streamed, settled, stored or flagged text becomes sections and rows; advance then moves
 * revealed, a fractional letter position in those rows, towards limit and reports when the reveal
 * is over. In step-by-step mode limit stops at a step until next releases more, while skip and
 * finish lift the gates. An answer that is still streaming isn't done, however much of it is
 * shown, until it is settled or flagged.
 */
#include "answer/reveal.h"

#include <gtest/gtest.h>

#include <random>

#include "core/timefmt.h"
#include "render_util.h"
#include "term/text.h"
#include "wire/records.h"

namespace tavrin::answer {
namespace {

using namespace std::chrono_literals;
using testing::ProfileScope;
using testing::stripSgr;

const TimePoint t0 = TimePoint{} + 1000s;

// Runs frames 1/60 s apart until advance reports done or the reveal stops
// moving (a gate); returns the time of the last frame.
TimePoint runFrames(answerState& a, TimePoint now, int maxFrames = 100000) {
  // Starting at -1 keeps the first frame from looking like a stall when nothing is revealed yet. A
  // stall and a finished reveal both end the loop, so callers check waiting or revealed to tell
  // them apart.
  double before = -1;
  for (int i = 0; i < maxFrames; ++i) {
    now += 16666666ns;
    if (a.advance(now)) return now;
    if (a.revealed == before) return now;
    before = a.revealed;
  }
  return now;
}

const char* kStepwiseReply =
    "[topic] Fractions\n[step 1] One\n[step 2] Two\n[step 3] Three\n[answer] Done";

TEST(Reveal, WithoutStepsOrGatesTypesStraightThrough) {
  ProfileScope plain(term::Profile::None);
  // Two ways to have no gate: step-by-step mode with no steps in the reply, and steps with the
  // mode off. The hint's word "enter" is looked for before every frame, not just at the end.
  for (auto [reply, stepwise] :
       {std::pair{"[topic] T\n[answer] 42", true}, std::pair{kStepwiseReply, false}}) {
    answerState a = newAnswer(t0, stepwise);
    a.setText(reply, 40);
    EXPECT_EQ(a.limit(), countLetters(a.rows));
    TimePoint now = t0;
    bool done = false;
    for (int i = 0; i < 10000 && !done; ++i) {
      EXPECT_FALSE(a.waiting());
      EXPECT_EQ(a.draw().find("enter"), std::string::npos);
      now += 16666666ns;
      done = a.advance(now);
    }
    EXPECT_TRUE(done) << reply;
    EXPECT_EQ(a.revealed, countLetters(a.rows));
  }
}

TEST(Reveal, StepwiseGatesEachStep) {
  ProfileScope plain(term::Profile::None);
  answerState a = newAnswer(t0, true);
  a.setText(kStepwiseReply, 40);
  ASSERT_EQ(a.stepCount(), 3);
  TimePoint now = runFrames(a, t0);
  EXPECT_TRUE(a.waiting());
  std::string shown = stripSgr(a.draw());
  // The rail has one mark per step, with the ring on the step just shown; open circles are still
  // to come, and filled ones, seen further down, are behind.
  EXPECT_EQ(shown, "Fractions\n\n1  One\n\n◉─○─○  enter next step  ·  esc show everything");

  a.next();  // releases step 2
  EXPECT_FALSE(a.waiting());
  now = runFrames(a, now);
  a.next();  // releases step 3
  now = runFrames(a, now);
  ASSERT_TRUE(a.waiting());
  shown = stripSgr(a.draw());
  EXPECT_NE(shown.find("3  Three"), std::string::npos);
  EXPECT_EQ(shown.find("Done"), std::string::npos);
  EXPECT_NE(shown.find("●─●─◉  enter show the answer"), std::string::npos) << shown;

  a.next();  // the answer
  EXPECT_EQ(a.limit(), countLetters(a.rows));
  now = runFrames(a, now);
  EXPECT_EQ(a.revealed, countLetters(a.rows));
  EXPECT_FALSE(a.waiting());
}

TEST(Reveal, EnterWhileTypingFinishesOnlyTheReleasedPart) {
  answerState a = newAnswer(t0, true);
  a.setText(kStepwiseReply, 40);
  a.advance(t0 + 16ms);
  ASSERT_LT(a.revealed, a.limit());
  // The first press only jumps the reveal to the current limit and leaves shown at 1; step 2 takes
  // a second press. Without this split, an early press would run past the pause at the step.
  a.next();
  EXPECT_EQ(a.revealed, a.limit());
  EXPECT_EQ(a.shown, 1);
  EXPECT_TRUE(a.waiting());
  a.next();
  EXPECT_EQ(a.shown, 2);
}

TEST(Reveal, EscapeShowsEverythingWithoutGates) {
  ProfileScope plain(term::Profile::None);
  answerState a = newAnswer(t0, true);
  a.setText(kStepwiseReply, 40);
  runFrames(a, t0);
  ASSERT_TRUE(a.waiting());
  a.skip();
  EXPECT_FALSE(a.waiting());
  // One frame is enough: after skip the remaining text isn't typed out at reveal speed.
  EXPECT_TRUE(a.advance(t0 + 10s));
  EXPECT_EQ(a.revealed, countLetters(a.rows));
  EXPECT_EQ(stripSgr(a.draw()).find("enter"), std::string::npos);
}

TEST(Reveal, SettledPrefixHidesWhatMayStillChange) {
  // The cut falls before an open marker, before math that isn't closed, or else after the last
  // white space, since the final word may still grow. That is why "$x$ ok" loses "ok" and
  // "nospace" yields nothing. An escaped dollar sign doesn't open math.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"[step 1] Add them [ste", "[step 1] Add them "},
      {"So $x = ", "So "},
      {"Cost \\$5 is $x$ ok", "Cost \\$5 is $x$ "},
      {"We get \\(x + ", "We get "},
      {"We get \\(x\\) and \\[y", "We get \\(x\\) and "},
      {"nospace", ""},
      {"", ""},
      {"line\nnext", "line\n"},
      {"all settled ", "all settled "},
  };
  for (const auto& c : cases) EXPECT_EQ(settledPrefix(c.in), c.want) << c.in;
}

TEST(Reveal, StreamingIsNeverDoneUntilSettled) {
  ProfileScope plain(term::Profile::None);
  answerState a = newAnswer(t0, false);
  a.stream("[topic] Lines\n[step 1] Draw the li", 40);
  ASSERT_EQ(a.sections.size(), 2u);
  // "li" may be the start of a longer word, so it is held back.
  EXPECT_EQ(a.sections[1].Body, "Draw the");
  TimePoint now = t0;
  // 16 seconds of frames are ample to show the settled text, yet advance must go on returning
  // false while more may arrive.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(a.advance(now += 16ms));
  EXPECT_EQ(a.revealed, countLetters(a.rows));
  // The final result completes it, all of it parsed, at the width given.
  a.settle("[topic] Lines\n[step 1] Draw the li$", "2 tokens", 30);
  EXPECT_FALSE(a.streaming);
  EXPECT_EQ(a.rowsW, 30);
  EXPECT_EQ(a.sections[1].Body, "Draw the li$");
  runFrames(a, now);
  EXPECT_EQ(a.revealed, countLetters(a.rows));
  EXPECT_EQ(stripSgr(a.footerLine()), "── 1 step · 2 tokens ─────────");
}

// A reply streamed in pieces cut at random places: whenever the answer
// parses, it holds exactly what parsing its settled prefix at once gives,
// and settling gives the parse of the whole. A short reply parses with every
// piece; a long one in tiny pieces costs a few times its size in parsing,
// not a parse of everything per piece (counted by layouts, each of which
// parses the text so far).
TEST(Reveal, StreamingInPiecesParsesAsTheWholeAtACostOfItsSize) {
  ProfileScope plain(term::Profile::None);
  const std::string unit =
      "[step 3] Halve \\(\\frac{3}{4}\\) and $x^2$, so 3/4 of **it** is done; ";
  std::string shortReply = "[topic] Fractions\n";
  while (shortReply.size() < 3000) shortReply += unit;
  std::string longReply = "[topic] Fractions\n[step 1] ";
  while (longReply.size() < 100000) longReply += "the sum of 3/4 and $x^2$ is worked out here, ";
  longReply += "[answer] $x = 2$";
  std::mt19937 random(26);
  for (const std::string* reply : {&shortReply, &longReply}) {
    const bool everyPiece = reply == &shortReply;
    for (int trial = 0; trial < 3; ++trial) {
      answerState a = newAnswer(t0, true);
      uint64_t layouts = a.laidOut;
      size_t parsed = 0, at = 0;
      while (at < reply->size()) {
        at = std::min(reply->size(), at + 1 + random() % 60);
        const std::string_view sofar = std::string_view(*reply).substr(0, at);
        a.stream(sofar, 50);
        ASSERT_EQ(a.raw, sofar);
        // stream stores the text in raw each time but may put off parsing; sections and rows then
        // lag behind and can't be compared. The short reply must be parsed for every piece.
        if (a.laidOut == layouts) {
          ASSERT_FALSE(everyPiece) << at;
          continue;
        }
        layouts = a.laidOut;
        parsed += at;
        ASSERT_EQ(a.sections, ParseReply(settledPrefix(sofar))) << at;
        ASSERT_EQ(a.rows, layoutSections(a.sections, 50)) << at;
      }
      if (!everyPiece) {
        // Pieces average about 30 bytes, so the long reply takes some 3,300 calls; parsing
        // everything each time would total roughly 1,600 times its size.
        EXPECT_LT(parsed, 20 * reply->size());
      }
      a.settle(*reply, "2 tokens", 50);
      EXPECT_EQ(a.sections, ParseReply(*reply));
    }
  }
}

TEST(Reveal, SpeedFollowsWhatIsHidden) {
  std::string body(2000, 'a');
  for (size_t i = 10; i < body.size(); i += 11) body[i] = ' ';
  answerState a = newAnswer(t0, false);
  a.setText(body, 88);
  const int total = countLetters(a.rows);
  // Full speed once the start-up ramp is over: 1400/s with much hidden.
  a.lastFrame = t0 + 10s;
  a.advance(t0 + 10s + 50ms);
  // About 2000 letters are hidden, and four times that is far over the cap of 1400 per second, so
  // 50 ms reveals 70.
  EXPECT_NEAR(a.revealed, 0.05 * 1400, 1e-6);
  // 45/s with 10 characters left (4 x 10 is below the minimum).
  a.revealed = total - 10;
  a.advance(t0 + 10s + 100ms);
  EXPECT_NEAR(a.revealed, total - 10 + 0.05 * 45, 1e-6);
  // A frame more than 0.1 s late counts as 1/60 s.
  a.revealed = 0;
  a.advance(t0 + 20s);
  EXPECT_NEAR(a.revealed, 1400.0 / 60, 1e-6);
  // The first frame of a new answer: 1/60 s at a quarter speed (and a bit).
  answerState b = newAnswer(t0, false);
  b.setText(body, 88);
  b.advance(t0);
  // One sixtieth of a second at 1400 per second is 23.3 letters, and the ramp starts at a quarter
  // of that, about 5.8.
  EXPECT_NEAR(b.revealed, 1400.0 / 60 * 0.25, 1e-6);
}

TEST(Reveal, FooterLineFillsOrCutsToTheWidth) {
  ProfileScope color(term::Profile::TrueColor);
  answerState a = newAnswer(t0, false);
  a.setText("[step 1] a [step 2] b [step 3] c", 40);
  a.footer = "2 tokens · 40 left";
  EXPECT_EQ(term::StringWidth(a.footerLine()), 40);
  EXPECT_EQ(stripSgr(a.footerLine()), "── 3 steps · 2 tokens · 40 left ────────");
  a.saved = true;
  // With the star added the line would pass 40 columns, so it is cut and the ellipsis takes the
  // last column.
  EXPECT_EQ(stripSgr(a.footerLine()), "── ★ saved · 3 steps · 2 tokens · 40 le…");
  a.footer = std::string(100, 'x');
  EXPECT_EQ(term::StringWidth(a.footerLine()), 40);
  EXPECT_EQ(stripSgr(a.footerLine()).substr(stripSgr(a.footerLine()).size() - 3), "…");
  a.rowsW = 0;
  EXPECT_GT(term::StringWidth(a.footerLine()), 40);
  answerState one = newAnswer(t0, false);
  one.setText("[step 1] a", 30);
  one.footer = "f";
  // rfind with position 0 matches only a prefix, which leaves most of the fill of dashes out of
  // the comparison.
  EXPECT_EQ(stripSgr(one.footerLine()).rfind("── 1 step · f ─", 0), 0u);
  testing::LegacyScope legacy(true);
  a.rowsW = 40;
  a.footer = "x";
  EXPECT_EQ(stripSgr(a.footerLine()).rfind("── * saved · 3 steps · x ─", 0), 0u);
}

TEST(Reveal, ThoughtLineAndDurations) {
  ProfileScope plain(term::Profile::None);
  answerState a = newAnswer(t0, false);
  EXPECT_EQ(a.thoughtLine(), "");
  // shortDuration rounds down, as 59999 ms gives 59s, but 300 ms of thought still shows as 1s.
  // Minutes aren't turned into hours: 3725 s is 62 x 60 + 5.
  a.thought = 300ms;
  EXPECT_EQ(a.thoughtLine(), "Thought for 1s\n\n");
  a.thought = 125s;
  EXPECT_EQ(a.thoughtLine(), "Thought for 2m 05s\n\n");
  EXPECT_EQ(shortDuration(7s), "7s");
  EXPECT_EQ(shortDuration(59999ms), "59s");
  EXPECT_EQ(shortDuration(65s), "1m 05s");
  EXPECT_EQ(shortDuration(3725s), "62m 05s");
}

TEST(Reveal, WarningsComeFirst) {
  ProfileScope plain(term::Profile::None);
  answerState a = newAnswer(t0, true);
  a.sections = {{SectionKind::Topic, "", "T"},
                {SectionKind::Step, "1", "s"},
                {SectionKind::Warn, "", "Flagged"},
                {SectionKind::Ans, "", "4"}};
  // layout puts the warning first and gives it the note role; layoutSections alone keeps its place
  // and uses the body role. The gate then lets through 7 letters of the warning plus one each of
  // topic and step.
  a.layout(40);
  EXPECT_EQ(renderRowsAt(a.rows, 100, false, -1), "Flagged\n\nT\n\n1  s\n\n▌ Answer\n▌ 4");
  EXPECT_EQ(a.rows[0].role, roleNote);
  // The gate counts within the non-warning sections: up to step 1.
  EXPECT_EQ(a.limit(), 7 + 1 + 1);
}

TEST(Reveal, FinishedAnswerSweepsOnce) {
  ProfileScope color(term::Profile::TrueColor);
  answerState a = newAnswer(t0, false);
  // The last argument asks for the sweep; an answer finished without it is at rest at once.
  a.settle("[answer] forty two", "f", 40, true);
  a.finish(t0);
  // Finishing again (a second path reaching the same answer) does not
  // start the sweep over.
  a.finish(t0 + 700ms);
  EXPECT_TRUE(a.done);
  EXPECT_EQ(a.revealed, countLetters(a.rows));
  EXPECT_EQ(a.answerWidth(), 9);
  EXPECT_TRUE(a.landing(t0 + 400ms));
  // Had the second finish restarted the sweep at 700 ms, it would still be running here, only 100
  // ms in.
  EXPECT_FALSE(a.landing(t0 + 800ms));
  // Half way: the band stands at (9 + 14) / 2 = column 11.5.
  const auto& p = theme::theme;
  std::string mid = a.finished(t0 + 400ms);
  EXPECT_NE(mid.find(theme::shimmer("forty two", p.accent, p.text, 11.5)), std::string::npos);
  std::string after = a.finished(t0 + 900ms);
  EXPECT_NE(after.find(style(roleAnswer).render("forty two")), std::string::npos);
  EXPECT_EQ(stripSgr(after).rfind("▌ Answer\n▌ forty two\n\n── f ─", 0), 0u);
  a.sweep = false;
  EXPECT_FALSE(a.landing(t0 + 100ms));
}

TEST(Reveal, FinishShowsAGatedAnswerWhole) {
  ProfileScope plain(term::Profile::None);
  answerState a = newAnswer(t0, true);
  a.setText(kStepwiseReply, 40);
  runFrames(a, t0);
  ASSERT_TRUE(a.waiting());
  a.finish(t0 + 1s);
  EXPECT_FALSE(a.waiting());
  EXPECT_FALSE(a.landing(t0 + 1s));  // no sweep was asked for
  EXPECT_TRUE(a.advance(t0 + 2s));
  EXPECT_NE(stripSgr(a.finished(t0 + 2s)).find("Done\n\n── 3 steps"), std::string::npos);
}

TEST(Reveal, FlaggedRequestShowsTheRefusalAndThePenalty) {
  ProfileScope plain(term::Profile::None);
  // Only the escape byte is removed from the reason, so "[2J" remains as ordinary text. An empty
  // reason gets a stock sentence instead.
  struct Case {
    std::string flagType, reason, want;
  } cases[] = {
      {"excessive", "", "This was flagged as an excessively large request.\n\nRequest rejected."},
      {"harmful", " \x1b[2JNot about study.\n ",
       "This was flagged as off-topic or harmful.\n\n[2JNot about study."},
  };
  for (const Case& c : cases) {
    // Refused after part of a step-by-step reply streamed in.
    answerState a = newAnswer(t0, true);
    a.stream(kStepwiseReply, 60);
    runFrames(a, t0);
    wire::SolveResponse r;
    r.Flagged = true;
    r.FlagType = c.flagType;
    r.Reason = c.reason;
    r.CreditsUsed = 1;
    r.CreditsRemaining = 4;
    // flag replaces the streamed sections and starts the reveal again from 0 with the refusal,
    // which has no steps and so no gates.
    a.flag(r, 60);
    EXPECT_FALSE(a.streaming);
    EXPECT_EQ(a.revealed, 0);
    EXPECT_EQ(a.stepCount(), 0);
    const TimePoint now = runFrames(a, t0 + 10s);
    EXPECT_FALSE(a.waiting());
    a.finish(now);
    EXPECT_FALSE(a.landing(now));
    EXPECT_EQ(stripSgr(a.finished(now)).rfind(c.want + "\n\n── Penalty: 1 token · 4 left ─", 0), 0u)
        << c.flagType;
  }
}

TEST(Reveal, StoredAnswerComesBackFinishedWithItsRecord) {
  ProfileScope plain(term::Profile::None);
  wire::SolveDetail d;
  d.ID = 7;
  d.Kind = "check";
  d.Saved = 1;
  d.TokensUsed = 2;
  d.CreatedAt = "2026-03-01T12:00:00Z";
  d.Response = "[step 1] Add\n[step 2] Halve\n[answer] 4";
  // The wall clock only dates the answer; frame times come from t0. 3 h 5 min after the stamp
  // reads as "3h ago".
  const auto wall = *ParseStamp(d.CreatedAt) + 3h + 5min;
  answerState a = storedAnswer(d, t0, wall, 50);
  EXPECT_TRUE(a.done);
  EXPECT_FALSE(a.streaming);
  EXPECT_FALSE(a.landing(t0));
  EXPECT_EQ(a.rowsW, 50);
  EXPECT_EQ(a.revealed, countLetters(a.rows));
  EXPECT_EQ(a.solveID, 7);
  EXPECT_EQ(a.kind, "check");
  EXPECT_EQ(term::StringWidth(a.footerLine()), 50);
  EXPECT_EQ(stripSgr(a.footerLine()).rfind("── ★ saved · 2 steps · From 3h ago · 2 tokens ─", 0),
            0u);
  a.markSaved(false);
  EXPECT_EQ(stripSgr(a.footerLine()).rfind("── 2 steps · From 3h ago · 2 tokens ─", 0), 0u);
  // Its reveal has nothing left to do.
  EXPECT_TRUE(a.advance(t0 + 16ms));
  EXPECT_EQ(a.revealed, countLetters(a.rows));
}

TEST(Reveal, RelayoutKeepsTheVisibleShare) {
  answerState a = newAnswer(t0, false);
  a.setText("[step 1] one two three four five six seven eight nine ten", 30);
  const int before = countLetters(a.rows);
  // A line break replaces a space, so the letter count depends on the width; the position is
  // scaled to keep the same share, not the same letter number.
  a.revealed = before / 2.0;
  a.relayout(20);
  EXPECT_EQ(a.rowsW, 20);
  EXPECT_NEAR(a.revealed, countLetters(a.rows) / 2.0, 1e-9);
}

TEST(AnswerFooter, CostSubjectAndTruncation) {
  wire::SolveResponse r;
  r.CreditsUsed = 2;
  r.CreditsRemaining = 40.5;
  EXPECT_EQ(answerFooter(r), "2 tokens · 40.5 left");
  r.CreditsUsed = 1;
  r.Subject = "Math\x1b[31m";
  r.Truncated = true;
  // The subject loses its escape byte but keeps "[31m", and one token is written in the singular.
  EXPECT_EQ(answerFooter(r),
            "Math[31m · 1 token · 40.5 left · cut off at the length limit, so half price");
}

TEST(Burst, SparksFlyOutAndFade) {
  ProfileScope plain(term::Profile::None);
  std::string start = burst(40, theme::theme.accent, 0);
  EXPECT_EQ(term::StringWidth(start), 40);
  // At the start every spark stands in the middle; a later one overwrites.
  EXPECT_EQ(start, std::string(20, ' ') + "✧" + std::string(19, ' '));
  std::string end = burst(40, theme::theme.accent, 1);
  EXPECT_EQ(term::StringWidth(end), 40);
  EXPECT_EQ(end.find("✦"), std::string::npos);
  EXPECT_NE(end.find("·"), std::string::npos);
  // Spaces are one byte each, so a first mark away from offset 20 means the sparks have left the
  // middle.
  EXPECT_NE(end.find_first_not_of(' '), 20u);
  {
    testing::LegacyScope legacy(true);
    std::string plainEnd = burst(40, theme::theme.accent, 1);
    EXPECT_EQ(plainEnd.find("·"), std::string::npos);
    EXPECT_NE(plainEnd.find("."), std::string::npos);
  }
  ProfileScope color(term::Profile::TrueColor);
  EXPECT_EQ(burst(10, "#000000", 0.5)
                .find(theme::fg(theme::lerpHex("#000000", theme::theme.faint, 0.5))
                          .sgr(term::Profile::TrueColor)),
            0u);
  EXPECT_EQ(burst(0, "#000000", 0.5), "");
}

TEST(Reveal, LegacyRail) {
  ProfileScope plain(term::Profile::None);
  testing::LegacyScope legacy(true);
  answerState a = newAnswer(t0, true);
  a.setText(kStepwiseReply, 40);
  a.shown = 2;
  // Passed, current and coming steps are o, O and a dot; shown was set directly to put the rail on
  // step 2.
  EXPECT_EQ(a.stepRail(), "o-O-.");
}

}  // namespace
}  // namespace tavrin::answer
