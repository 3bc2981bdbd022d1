/*
 * Checks how the parsed sections of an answer become terminal text. layoutSections and wrapRows
 * build rows of gutter, text and role; countLetters measures them, and renderRowsAt draws them up
 * to a letter position, optionally with a typing cursor or a sweep of light. PrintAnswerWith is
 * then run from reply to file, while PlainAnswer gives one line per section. The colour profile
 * and the legacy console flag are shared global state, so tests that depend on them hold a scope
 * object that puts the old value back.
 */
#include "answer/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer/print.h"
#include "core/utf8.h"
#include "render_util.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::answer {
namespace {

using namespace std::chrono_literals;
using testing::onlyOurStyling;
using testing::ProfileScope;
using testing::stripSgr;

// Each row as "gutter|text" with styling removed, "" for blank rows.
std::vector<std::string> plainRows(const std::vector<row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(
        r.text.empty() && r.gutter.empty() ? "" : stripSgr(r.gutter) + "|" + utf8::Encode(r.text));
  }
  return out;
}

TEST(Layout, AnswerWidthFollowsTheScreen) {
  // The width is the screen less 4 columns, capped at 88 and never below 20: 60 gives 56, 92 just
  // reaches the cap, and 10 would give 6 but is raised to 20.
  EXPECT_EQ(contentWidth(200), 88);
  EXPECT_EQ(contentWidth(92), 88);
  EXPECT_EQ(contentWidth(60), 56);
  EXPECT_EQ(contentWidth(10), 20);
}

TEST(Layout, SectionsBecomeRows) {
  ProfileScope plain(term::Profile::None);
  std::vector<Section> sections = {
      {SectionKind::Text, "", "Intro"},
      {SectionKind::Topic, "", "Fractions"},
      {SectionKind::Step, "9", "Nine is a step whose body is long enough to wrap"},
      {SectionKind::Step, "10", "Ten"},
      {SectionKind::Ans, "", "x = ½"},
      {SectionKind::Mistake, "", "Sign flipped"},
      {SectionKind::Verdict, "", " Correct "},
      {SectionKind::Warn, "", "Kept plain"},
  };
  auto rows = layoutSections(sections, 24);
  // At width 24 the longest step number, "10", makes the step gutter four columns, so step text
  // wraps at 20: "Nine is a step whose" fills that exactly. The verdict is 25 columns with its
  // mark and wraps before its last word.
  std::vector<std::string> want = {
      "|Intro",
      "",
      "|Fractions",
      "",
      " 9  |Nine is a step whose",
      "    |body is long enough",
      "    |to wrap",
      "",
      "10  |Ten",
      "",
      "▌ |Answer",
      "▌ |x = ½",
      "",
      "▌ |First mistake",
      "▌ |Sign flipped",
      "",
      "|✓ Your working is",
      "|correct",
      "",
      "|Kept plain",
  };
  EXPECT_EQ(plainRows(rows), want);
  std::vector<std::pair<rowRole, int>> roles;
  for (const auto& r : rows) {
    // A text row carries the index of its section in the input list, even a row the layout adds
    // itself, such as the "Answer" label at index 4.
    if (!r.text.empty()) roles.push_back({r.role, r.section});
  }
  std::vector<std::pair<rowRole, int>> wantRoles = {
      {roleBody, 0}, {roleTopic, 1}, {roleBody, 2},   {roleBody, 2}, {roleBody, 2},
      {roleBody, 3}, {roleLabel, 4}, {roleAnswer, 4}, {roleBad, 5},  {roleBody, 5},
      {roleGood, 6}, {roleGood, 6},  {roleBody, 7},
  };
  EXPECT_EQ(roles, wantRoles);
  for (const auto& r : rows) {
    if (r.text.empty()) {
      EXPECT_EQ(r, row{});
    }
  }
}

TEST(Layout, WrappingDropsBlankLinesAndCutsLongWords) {
  ProfileScope plain(term::Profile::None);
  auto rows = wrapRows("one\n\n  \ntwo   \nabcdefghijklmnop", 10, roleBody, "", "");
  EXPECT_EQ(plainRows(rows), (std::vector<std::string>{"|one", "|two", "|abcdefghij", "|klmnop"}));
  // The wrap width is never below 8, whatever the gutter takes.
  rows = wrapRows("aaaa bbbb cccc", 10, roleBody, "123456789 ", "  ");
  // The first gutter takes all 10 columns, leaving 0, which is raised to 8; "aaaa bbbb" needs 9,
  // so each word gets its own row. Rows after the first use the second gutter.
  EXPECT_EQ(plainRows(rows), (std::vector<std::string>{"123456789 |aaaa", "  |bbbb", "  |cccc"}));
  // Wide characters take two columns.
  rows = wrapRows("数学数学数学", 8, roleBody, "", "");
  EXPECT_EQ(plainRows(rows), (std::vector<std::string>{"|数学数学", "|数学"}));
}

TEST(Layout, VerdictWording) {
  // Matching ignores case and surrounding white space. Wording that is no known verdict passes
  // through unchanged with the note role.
  struct Case {
    std::string in, text;
    rowRole role;
  } cases[] = {
      {" Correct ", "✓ Your working is correct", roleGood},
      {"INCORRECT", "✗ There's a mistake in your working", roleBad},
      {"incomplete\n", "… Your working isn't finished yet", roleNote},
      {"Mostly right", "Mostly right", roleNote},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdictText(c.in), std::make_pair(c.text, c.role)) << c.in;
  }
}

std::vector<row> sample() {
  return layoutSections({{SectionKind::Topic, "", "Topic line"},
                         {SectionKind::Step, "1", "First step"},
                         {SectionKind::Ans, "", "42"}},
                        40);
}

TEST(RenderRows, RevealsByCharacters) {
  ProfileScope plain(term::Profile::None);
  auto rows = sample();
  const int total = countLetters(rows);
  // Gutters and separator rows don't count as letters; they appear along with the text they lead
  // to.
  EXPECT_EQ(total, 10 + 10 + 6 + 2);
  EXPECT_EQ(renderRowsAt(rows, 0, false, -1), "");
  EXPECT_EQ(renderRowsAt(rows, total, false, -1), "Topic line\n\n1  First step\n\n▌ Answer\n▌ 42");
  // Partly revealed: no trailing blank lines, rows cut at the position.
  EXPECT_EQ(renderRowsAt(rows, 10, false, -1), "Topic line");
  // Position 13 is the 10 letters of the topic plus 3 of the step, whose gutter is drawn whole
  // once its row is reached.
  EXPECT_EQ(renderRowsAt(rows, 13, false, -1), "Topic line\n\n1  Fir");
  EXPECT_EQ(renderRowsAt(rows, 1000, false, -1), renderRowsAt(rows, total, false, -1));
  // With typing, the cursor follows the last revealed character.
  EXPECT_EQ(renderRowsAt(rows, 13, true, -1), "Topic line\n\n1  Fir▏");
  EXPECT_EQ(renderRowsAt(rows, total, true, -1), "Topic line\n\n1  First step\n\n▌ Answer\n▌ 42▏");
}

TEST(RenderRows, NewestCharactersFadeIn) {
  ProfileScope color(term::Profile::TrueColor);
  const auto& p = theme::theme;
  auto rows = wrapRows("abcdefghijklmnopqrst", 40, roleBody, "", "");
  ASSERT_EQ(rows[0].text.size(), 20u);
  std::string got = renderRowsAt(rows, 5, true, -1);
  // All five are in the fading tail, each alone, the newest nearly faint.
  std::string want;
  for (int k = 0; k < 5; ++k) {
    // The weight towards the text colour is the distance behind the reveal position over 14: "a"
    // gets 5/14, about 0.36, and "e" 1/14, about 0.07.
    double t = (5.0 - k) / 14;
    want += style(roleBody)
                .foreground(term::Color::hex(theme::lerpHex(p.faint, p.text, t)))
                .render(std::string(1, static_cast<char>('a' + k)));
  }
  want += theme::fg(p.accent).render("▏");
  EXPECT_EQ(got, want);
  // Deeper in, the characters more than 14 back form one solid run.
  got = renderRowsAt(rows, 18, true, -1);
  // 18 letters less the 14 still fading leaves 4, so the output must open with "abcd" styled as
  // one piece.
  EXPECT_EQ(got.find(style(roleBody).render("abcd")), 0u);
  // Without typing there is one run and no cursor.
  EXPECT_EQ(renderRowsAt(rows, 20, false, -1), style(roleBody).render("abcdefghijklmnopqrst"));
}

TEST(RenderRows, SweepLightsOnlyAnswerRows) {
  ProfileScope color(term::Profile::TrueColor);
  const auto& p = theme::theme;
  auto rows = sample();
  std::string got = renderRowsAt(rows, countLetters(rows), false, 1);
  // The answer row "42" goes through the shimmer; the other rows keep their style.
  EXPECT_NE(got.find(theme::shimmer("42", p.accent, p.text, 1)), std::string::npos);
  // The last argument to renderRowsAt is the column of the band, or -1 for no sweep. At column 1
  // the band is centred on "2", which takes the full text colour.
  EXPECT_NE(got.find(theme::fg(p.text).render("2")), std::string::npos);
  EXPECT_NE(got.find(style(roleTopic).render("Topic line")), std::string::npos);
  EXPECT_NE(got.find(style(roleLabel).render("Answer")), std::string::npos);
}

TEST(TypeSchedule, RampsAtBothEnds) {
  EXPECT_TRUE(typeSchedule(0).empty());
  EXPECT_EQ(typeSchedule(1), std::vector<std::chrono::nanoseconds>{0ns});
  EXPECT_EQ(typeSchedule(2), (std::vector<std::chrono::nanoseconds>{0ns, 34ms}));
  auto due = typeSchedule(1000);
  ASSERT_EQ(due.size(), 1000u);
  // Cruising at 3 ms (3 s / 1000) in the middle, 34 ms at the ends.
  EXPECT_EQ(due[500] - due[499], 3ms);
  EXPECT_EQ(due[1] - due[0], 34ms);
  EXPECT_GT(due[999] - due[998], 33ms);
  for (size_t i = 1; i < due.size(); ++i) ASSERT_GT(due[i], due[i - 1]);
  // Roughly three seconds plus two ramps of 70 characters.
  EXPECT_GT(due.back(), 4s);
  EXPECT_LT(due.back(), 6s);
  // Cruising delay bounds: 6 ms for short answers, 1.5 ms for very long ones.
  auto shortOne = typeSchedule(100);
  // 3 s / 100 would be 30 ms, held down to 6; for 5000 characters it would be 0.6 ms, held up to
  // 1.5. Two ramps of 70 don't fit in 100 characters, yet the middle must still reach cruising
  // speed.
  EXPECT_EQ(shortOne[50] - shortOne[49], 6ms);
  auto longOne = typeSchedule(5000);
  EXPECT_EQ(longOne[2500] - longOne[2499], 1500us);
}

TEST(PlainAnswer, OneLinePerSection) {
  EXPECT_EQ(PlainAnswer("Intro\n[topic] T\n[step 2] Two\n[verdict] correct\n[mistake] M\n"
                        "[answer] \\frac{1}{2}"),
            "Intro\nT\n2. Two\nVerdict: correct\nFirst mistake: M\nAnswer: ½\n");
  EXPECT_EQ(PlainAnswer("  "), "");
}

TEST(PrintAnswer, TypesEveryCharacterOnSchedule) {
  ProfileScope plain(term::Profile::None);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::vector<std::chrono::nanoseconds> waits;
  const std::string reply = "[topic] T\n[step 1] ab\n[answer] 7";
  // The callback gets the due time of each character and here only records it, so the test never
  // sleeps.
  PrintAnswerWith(f, reply, 80, [&](std::chrono::nanoseconds at) { waits.push_back(at); });
  // C requires a flush or repositioning between writing and reading one stream.
  std::rewind(f);
  std::string got;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) got.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(got, "T\n\n1  ab\n\n▌ Answer\n▌ 7\n");
  // T, ab, the added "Answer" label and 7 make 10 scheduled letters; gutters and line breaks get
  // no wait of their own.
  EXPECT_EQ(waits, typeSchedule(1 + 2 + 6 + 1));
}

// Hostile text from the service never reaches the terminal as an escape or
// control sequence: only our own SGR styling comes out.
TEST(RenderRows, HostileReplyPrintsOnlyOurStyling) {
  ProfileScope color(term::Profile::TrueColor);
  // Mixes title, screen and link escapes with C1 controls, invalid UTF-8, an encoded surrogate and
  // bare control bytes. The literal is split where a hex escape would otherwise swallow the digits
  // after it, as with \x9b before 31m.
  const std::string hostile =
      "\x1b]0;pwned\x07[topic] \x1b[2J\x1b[H title \xc2\x9b"
      "31m\n[step 1] \x1b]8;;http://x\x1b\\link"
      "\x1b\\ \xff\xfe bad \xed\xa0\x80 \r\x08\x7f\x1b[?1049h [answer] \x9b\x1bP$q\x1b\\ 42 "
      "\\text{\x1b[31m} $\x1b$";
  auto rows = layoutSections(ParseReply(hostile), 30);
  for (bool typing : {false, true}) {
    // Stopping 3 letters short with a sweep running also draws a partial reveal and, when typing,
    // the fading tail and cursor.
    std::string out = renderRowsAt(rows, countLetters(rows) - 3, typing, 2);
    std::string why;
    EXPECT_TRUE(onlyOurStyling(out, &why)) << why;
    EXPECT_TRUE(utf8::IsValid(out));
  }
  std::string plain = PlainAnswer(hostile);
  std::string why;
  EXPECT_TRUE(onlyOurStyling(plain, &why)) << why;
  // onlyOurStyling accepts colour sequences, but the plain form may hold no escape at all, even
  // with a colour profile set.
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_TRUE(utf8::IsValid(plain));

  std::FILE* f = std::tmpfile();
  PrintAnswerWith(f, hostile, 40, [](std::chrono::nanoseconds) {});
  std::rewind(f);
  std::string printed;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) printed.append(buf, n);
  std::fclose(f);
  EXPECT_TRUE(onlyOurStyling(printed, &why)) << why;
  EXPECT_TRUE(utf8::IsValid(printed));
}

}  // namespace
}  // namespace tavrin::answer

namespace tavrin::answer {
namespace {

TEST(Layout, LegacyConsoleUsesPlainGlyphs) {
  testing::ProfileScope plain(term::Profile::None);
  testing::LegacyScope legacy(true);
  EXPECT_EQ(verdictText("correct").first, "+ Your working is correct");
  EXPECT_EQ(verdictText("incorrect").first, "x There's a mistake in your working");
  EXPECT_EQ(verdictText("incomplete").first, "… Your working isn't finished yet");
  // The bar has no plain form.
  auto rows = layoutSections({{SectionKind::Ans, "", "1"}}, 40);
  EXPECT_EQ(renderRowsAt(rows, 10, false, -1), "▌ Answer\n▌ 1");
}

}  // namespace
}  // namespace tavrin::answer

namespace tavrin::answer {
namespace {

TEST(Layout, StepNumbersKeepTheirDigits) {
  testing::ProfileScope plain(term::Profile::None);
  // Step numbers are kept as text, so "01" and "010" keep their zeros. The longest, three digits,
  // sets the column, and shorter ones are padded on the left.
  auto rows = layoutSections(ParseReply("[step 01] first [step 7] second [step 010] third"), 40);
  EXPECT_EQ(renderRowsAt(rows, 100, false, -1), " 01  first\n\n  7  second\n\n010  third");
}

}  // namespace
}  // namespace tavrin::answer
