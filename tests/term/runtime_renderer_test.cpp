// The renderer: previous frame + next frame → bytes written.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "term/renderer.h"
#include "vt_model.h"

using term::DiffFrames;
using term::Frame;
using term::MakeFrame;
using term::Renderer;

namespace {

// These switch synchronized output on and off: a terminal that supports it shows what lies between
// them in one go, so a half-drawn frame is not seen.
const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

TEST(RuntimeRenderer, DiffWritesOnlyChangedLines) {
  struct Case {
    const char* what;
    Frame prev, next;
    int width;
    std::string bytes;
  };
  // Rows count from one: ESC[2H starts row 2, and row 1 has the shorter ESC[H. From the end of row
  // 1, \r\n\n reaches the start of row 3. ESC[K follows only where the old line reached further,
  // as from "abcd" to "ab". One changed line goes out bare, while two are wrapped in kBegin and
  // kEnd.
  const Case cases[] = {
      {"nothing changed", {"a", "b"}, {"a", "b"}, 10, ""},
      {"one line changed", {"a", "b", "c"}, {"a", "B", "c"}, 10, "\x1b[2HB"},
      {"first line uses the short home", {"a", "b"}, {"x", "b"}, 10, "\x1b[Hx"},
      {"two lines, the second reached by line feeds",
       {"a", "b", "c"},
       {"A", "b", "C"},
       10,
       kBegin + "\x1b[HA\r\n\nC" + kEnd},
      {"fewer lines erase below", {"a", "b", "c"}, {"a"}, 10, "\x1b[2H\x1b[J"},
      {"more lines", {"a"}, {"a", "b"}, 10, "\x1b[2Hb"},
      {"a shorter line erases the rest", {"abcd"}, {"ab"}, 10, "\x1b[Hab\x1b[K"},
      {"full-width line is not erased", {"a"}, {"abcd"}, 4, "\x1b[Habcd"},
      {"wide characters count two columns", {"a"}, {"語語"}, 4, "\x1b[H語語"},
      {"emptied line", {"abc", "x"}, {"", "x"}, 10, "\x1b[H\x1b[K"},
      {"open styling is closed at the end of the line",
       {"a"},
       {"\x1b[31mred"},
       10,
       "\x1b[H\x1b[31mred\x1b[0m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiffFrames(c.prev, c.next, c.width, false), c.bytes) << c.what;
}

TEST(RuntimeRenderer, AChangeWithinALineRewritesOnlyItsSpan) {
  // Twenty-six letters make the lines long enough for a jump to the span to cost less than
  // rewriting the line. They also fix the columns: what follows them starts at column 27.
  const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string link = "\x1b]8;;https://x.example\x1b\\", unlink = "\x1b]8;;\x1b\\";
  const std::string green = "\x1b[38;5;82m", reset = "\x1b[0m";
  struct Case {
    const char* what;
    std::string prev, next;
    std::string bytes;
  };
  // In the first case 26 letters and five digits come before the change, so it is written at
  // column 32. A wide character is replaced as a whole, its second column included. A combining
  // mark rewrites the character it joins. ESC[5C moves the cursor, so a line containing it is not
  // split into spans.
  const Case cases[] = {
      {"one character", abc + "0123456789", abc + "01234X6789", "\x1b[1;32HX"},
      {"the style at the span is set again and closed", green + abc + reset + " tail",
       green + "ABCDEFGHIJxLMNOPQRSTUVWXYZ" + reset + " tail", "\x1b[1;11H" + green + "x" + reset},
      {"a shorter line", abc + "0123", abc, "\x1b[1;27H\x1b[K"},
      {"a longer line", abc, abc + "++", "\x1b[1;27H++"},
      {"a wide character for two narrow ones", abc + "語abc", abc + "xyabc", "\x1b[1;27Hxy"},
      {"a narrow one for half of a wide one: the whole wide one", abc + "語abc", abc + "x abc",
       "\x1b[1;27Hx "},
      {"inside a hyperlink: the link is opened again", abc + " " + link + "site" + unlink,
       abc + " " + link + "Site" + unlink, "\x1b[1;28H" + link + "S" + unlink},
      {"a combining mark joins its character", abc + "e", abc + "e\u0301", "\x1b[1;27He\u0301"},
      {"only the escapes changed, not the cells", abc + "\x1b[0m", abc, ""},
      {"a line with other escapes is written whole", abc + "\x1b[5Cx", abc + "\x1b[5Cy",
       "\x1b[H" + abc + "\x1b[5Cy"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiffFrames({c.prev}, {c.next}, 80, false), c.bytes) << c.what;

  // Not cheaper than the whole line: the whole line.
  EXPECT_EQ(DiffFrames({"ab"}, {"aB"}, 80, false), "\x1b[HaB");
}

TEST(RuntimeRenderer, RepaintClearsAndWritesEveryLine) {
  // The unchanged "a" is written too, because a repaint does not rely on the previous frame. The
  // empty second line adds nothing but its line feed.
  EXPECT_EQ(DiffFrames({"a", "b"}, {"a", "", "c"}, 10, true),
            kBegin + "\x1b[H\x1b[2Ja\r\n\nc" + kEnd);
}

TEST(RuntimeRenderer, TheCursorIsHiddenWhileDrawingThenPlacedAndShownOnce) {
  Renderer r;
  r.resize(10, 3);
  // The first render after a resize repaints. Position {1, 0} counts from zero and becomes row 1,
  // column 2, placed and shown before the synchronized update ends.
  EXPECT_EQ(r.render("abc\ndef", term::ScreenPos{1, 0}),
            kBegin + "\x1b[H\x1b[2Jabc\r\ndef\x1b[1;2H\x1b[?25h" + kEnd);
  // Only the cursor moved: no drawing, so no hiding.
  EXPECT_EQ(r.render("abc\ndef", term::ScreenPos{2, 0}), "\x1b[C");
  // Same view and same cursor: not a single byte is written.
  EXPECT_EQ(r.render("abc\ndef", term::ScreenPos{2, 0}), "");
  // A change: hidden, drawn, moved back once, shown.
  EXPECT_EQ(r.render("abc\ndeF", term::ScreenPos{2, 0}), "\x1b[?25l\r\ndeF\x1b[1;3H\x1b[?25h");
  // No cursor wanted: hidden, and it stays so.
  EXPECT_EQ(r.render("abc\ndeF"), "\x1b[?25l");
  // The cursor was left on row 1, so \r is enough to reach the start of that line. It is already
  // hidden and is not hidden again.
  EXPECT_EQ(r.render("abX\ndeF"), "\rabX");
}

TEST(RuntimeRenderer, FramesAreCutToTheWidthByColumns) {
  struct Case {
    const char* view;
    int width, height;
    Frame frame;
  };
  // A final \n starts one more, empty line. Three wide characters need six columns, so at width 5
  // two fit and the fifth column stays empty. A combining mark takes no column, so é with a mark
  // and e fit into two. The \r of \r\n is dropped.
  const Case cases[] = {
      {"hello world", 5, 3, {"hello"}},
      {"ab\ncd\n", 5, 3, {"ab", "cd", ""}},
      {"語語語", 5, 1, {"語語"}},  // a wide character never straddles the edge
      {"é\u0301e", 2, 1, {"é\u0301e"}},
      {"1\n2\n3\n4", 5, 2, {"3", "4"}},  // a taller view keeps its last lines
      {"a\r\nb", 5, 5, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeFrame(c.view, c.width, c.height), c.frame) << c.view;

  // Styling is kept whole and closed at the cut.
  Frame f = MakeFrame("\x1b[31mred text here\x1b[0m", 3, 1);
  // Stops here if there is no line, since the checks below read f[0].
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("\x1b[31mred")) << f[0];
  EXPECT_EQ(f[0].find("text"), std::string::npos);
}

TEST(RuntimeRenderer, HyperlinksPassThroughUnchanged) {
  const std::string link = "\x1b]8;;https://example.com/a?b=c\x1b\\site\x1b]8;;\x1b\\";
  Renderer r;
  r.resize(20, 2);
  std::string out = r.render("go " + link);
  EXPECT_NE(out.find("go " + link), std::string::npos);
  // Cut inside the link text: the sequences stay whole.
  Frame f = MakeFrame("ab" + link, 4, 1);
  // The link's escape sequences take no columns: "ab" and "si" fill the width of four, however
  // long the address is.
  EXPECT_TRUE(f[0].starts_with("ab\x1b]8;;https://example.com/a?b=c\x1b\\si")) << f[0];
}

TEST(RuntimeRenderer, RendererRepaintsOnResizeAndDiffsOtherwise) {
  Renderer r;
  r.resize(10, 3);
  std::string first = r.render("one\ntwo\nthree");
  EXPECT_EQ(first, kBegin + "\x1b[H\x1b[2Jone\r\ntwo\r\nthree" + kEnd);
  EXPECT_EQ(r.render("one\ntwo\nthree"), "");
  // Only row 2 is written. "2" is shorter than "two", so the rest of the old word is erased.
  EXPECT_EQ(r.render("one\n2\nthree"), "\x1b[2H2\x1b[K");
  r.resize(4, 3);
  // The view is the same as before, yet the new size forces a full repaint, with "three" cut to
  // the four columns.
  EXPECT_EQ(r.render("one\n2\nthree"), kBegin + "\x1b[H\x1b[2Jone\r\n2\r\nthre" + kEnd);
  // Makes the next render a full repaint although neither the view nor the size has changed.
  r.invalidate();
  EXPECT_TRUE(r.render("one\n2\nthree").starts_with(kBegin + "\x1b[H\x1b[2J"));
}

TEST(RuntimeRenderer, OneChangedWordCostsAboutThatWord) {
  // A 200 × 60 styled screen where one word changes.
  std::string view;
  for (int i = 0; i < 60; ++i) {
    if (i) view += '\n';
    view += "\x1b[38;5;" + std::to_string(i % 200) + "m";
    for (int j = 0; j < 20; ++j) view += "row " + std::to_string(i) + " ";
    view.resize(view.size() + 0);
    view += "\x1b[0m";
  }
  Renderer r;
  r.resize(200, 60);
  r.render(view);
  std::string changed = view;
  size_t at = changed.find("row 30 ");
  changed.replace(at, 6, "ROW 30");
  std::string out = r.render(changed);
  // Only the changed word, in its line's colour.
  EXPECT_EQ(out, "\x1b[31H\x1b[38;5;30mROW\x1b[0m");
}

// Random views edited step by step, the way an app's screen changes: a line
// gains, loses or swaps a piece, lines come and go, the window is resized or
// the screen invalidated, the cursor moves.
TEST(RuntimeRenderer, ScreensMatchWholeFramesOverRandomEdits) {
  const auto& pieces = vt::LinePieces();
  // The seed is the only source of chance, so the seed in a failure message is enough to repeat
  // that run.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    // Gives 0 to n - 1 and needs n above zero, which is why callers add one or check for emptiness
    // first. The plain remainder gives the same numbers with any standard library, which the
    // library's distributions do not promise.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int widths[] = {1, 2, 3, 5, 8, 13, 24, 40, 60, 80};
    int width = widths[pick(10)], height = 1 + pick(6);
    // Lines are kept as indexes into pieces, so an edit adds, removes or swaps a whole piece and
    // cannot split an escape sequence or a character inside one.
    std::vector<std::vector<int>> lines;
    auto randomLine = [&] {
      std::vector<int> l;
      for (int k = pick(20); k > 0; --k) l.push_back(pick(static_cast<int>(pieces.size())));
      return l;
    };
    // From none up to height + 1 lines, so some views start out taller than the screen.
    for (int k = pick(height + 2); k > 0; --k) lines.push_back(randomLine());
    std::vector<vt::RenderStep> steps;
    for (int step = 0; step < 40; ++step) {
      vt::RenderStep st;
      switch (pick(12)) {
        case 0:
          width = widths[pick(10)];
          height = 1 + pick(6);
          break;
        case 1:
          st.invalidate = true;
          break;
        case 2:
          // The added one lets the new line also go after the last, and keeps pick valid when
          // there are no lines.
          lines.insert(lines.begin() + pick(static_cast<int>(lines.size()) + 1), randomLine());
          break;
        case 3:
          if (!lines.empty()) lines.erase(lines.begin() + pick(static_cast<int>(lines.size())));
          break;
        default:
          // Edits within lines: most steps.
          for (int e = 1 + pick(2); e > 0 && !lines.empty(); --e) {
            auto& l = lines[static_cast<size_t>(pick(static_cast<int>(lines.size())))];
            // May equal the line's length, which is right for an insertion at the end. Removing
            // and swapping check for that and then change nothing.
            int at = pick(static_cast<int>(l.size()) + 1);
            int piece = pick(static_cast<int>(pieces.size()));
            // An empty line has nothing to remove or swap, so it can only gain a piece.
            int kind = l.empty() ? 0 : pick(3);
            if (kind == 0)
              l.insert(l.begin() + at, piece);
            else if (kind == 1 && at < static_cast<int>(l.size()))
              l.erase(l.begin() + at);
            else if (at < static_cast<int>(l.size()))
              l[static_cast<size_t>(at)] = piece;
          }
      }
      // Width and height carry over from step to step until the first case picks new ones.
      st.width = width;
      st.height = height;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) st.view += '\n';
        for (int p : lines[i]) st.view += pieces[static_cast<size_t>(p)];
      }
      // About one step in three asks for a cursor, so the cursor also appears and vanishes between
      // frames. The position is within the current screen.
      if (pick(3) == 0) st.cursor = term::ScreenPos{pick(width), pick(height)};
      steps.push_back(std::move(st));
    }
    // The 40 steps are checked together as one history; an empty string means that no difference
    // was found.
    std::string failure = vt::CheckRenderer(steps);
    ASSERT_EQ(failure, "") << "seed " << seed;
  }
}

}  // namespace
