// The renderer: previous frame + next frame → bytes written.
#include <gtest/gtest.h>

#include <string>

#include "term/renderer.h"

using term::DiffFrames;
using term::Frame;
using term::MakeFrame;
using term::Renderer;

namespace {

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

TEST(RuntimeRenderer, DiffWritesOnlyChangedLines) {
  struct Case {
    const char* what;
    Frame prev, next;
    int width;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing changed", {"a", "b"}, {"a", "b"}, 10, ""},
      {"one line changed", {"a", "b", "c"}, {"a", "B", "c"}, 10, kBegin + "\x1b[2HB\x1b[K" + kEnd},
      {"first line uses the short home",
       {"a", "b"},
       {"x", "b"},
       10,
       kBegin + "\x1b[Hx\x1b[K" + kEnd},
      {"two lines",
       {"a", "b", "c"},
       {"A", "b", "C"},
       10,
       kBegin + "\x1b[HA\x1b[K\x1b[3HC\x1b[K" + kEnd},
      {"fewer lines erase below", {"a", "b", "c"}, {"a"}, 10, kBegin + "\x1b[2H\x1b[J" + kEnd},
      {"more lines", {"a"}, {"a", "b"}, 10, kBegin + "\x1b[2Hb\x1b[K" + kEnd},
      {"full-width line is not erased", {"a"}, {"abcd"}, 4, kBegin + "\x1b[Habcd" + kEnd},
      {"wide characters count two columns", {"a"}, {"語語"}, 4, kBegin + "\x1b[H語語" + kEnd},
      {"emptied line", {"abc", "x"}, {"", "x"}, 10, kBegin + "\x1b[H\x1b[K" + kEnd},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiffFrames(c.prev, c.next, c.width, false), c.bytes) << c.what;
}

TEST(RuntimeRenderer, RepaintClearsAndWritesEveryLine) {
  EXPECT_EQ(DiffFrames({"a", "b"}, {"a", "", "c"}, 10, true),
            kBegin + "\x1b[H\x1b[2J\x1b[Ha\x1b[3Hc" + kEnd);
}

TEST(RuntimeRenderer, FramesAreCutToTheWidthByColumns) {
  struct Case {
    const char* view;
    int width, height;
    Frame frame;
  };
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
  EXPECT_TRUE(f[0].starts_with("ab\x1b]8;;https://example.com/a?b=c\x1b\\si")) << f[0];
}

TEST(RuntimeRenderer, RendererRepaintsOnResizeAndDiffsOtherwise) {
  Renderer r;
  r.resize(10, 3);
  std::string first = r.render("one\ntwo\nthree");
  EXPECT_EQ(first, kBegin + "\x1b[H\x1b[2J\x1b[Hone\x1b[2Htwo\x1b[3Hthree" + kEnd);
  EXPECT_EQ(r.render("one\ntwo\nthree"), "");
  EXPECT_EQ(r.render("one\n2\nthree"), kBegin + "\x1b[2H2\x1b[K" + kEnd);
  r.resize(4, 3);
  EXPECT_EQ(r.render("one\n2\nthree"), kBegin + "\x1b[H\x1b[2J\x1b[Hone\x1b[2H2\x1b[3Hthre" + kEnd);
  r.invalidate();
  EXPECT_TRUE(r.render("one\n2\nthree").starts_with(kBegin + "\x1b[H\x1b[2J"));
}

TEST(RuntimeRenderer, OneChangedLineCostsAboutThatLine) {
  // A 200 × 60 styled screen where one line changes.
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
  Frame f = MakeFrame(changed, 200, 60);
  size_t lineBytes = f[30].size();
  EXPECT_NE(out.find(f[30]), std::string::npos);
  EXPECT_LE(out.size(), 2 * lineBytes);
  EXPECT_EQ(out.find("row 29"), std::string::npos);
}

}  // namespace
