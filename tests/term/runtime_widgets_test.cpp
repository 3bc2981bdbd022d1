// The widgets: text input, text area and viewport, editing and views at given
// widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/key.h"
#include "term/testing.h"
#include "term/textarea.h"
#include "term/textinput.h"
#include "term/viewport.h"
#include "term/widget.h"

using term::KeyMsg;
using term::Msg;
using term::PasteMsg;
using term::TextArea;
using term::TextInput;
using term::Viewport;

namespace {

// The cursor drawn as [x] in place of its reverse-video form.
std::string plain(std::string s) {
  // Both forms hold an ESC that the replacement removes, so each loop ends. The lengths are 4 and
  // 5 bytes, and the first pass cannot match inside "\x1b[27m", so the order of the two does not
  // matter.
  for (size_t at; (at = s.find("\x1b[7m")) != std::string::npos;) s.replace(at, 4, "[");
  for (size_t at; (at = s.find("\x1b[27m")) != std::string::npos;) s.replace(at, 5, "]");
  return s;
}

KeyMsg key(const std::string& name) {
  if (name == "space") return KeyMsg{"space", " "};
  // Named keys type nothing; a single character types itself.
  return KeyMsg{name, name.size() == 1 ? name : ""};
}

// Types a string character by character; words in <…> are named keys.
template <typename W>
void type(W& w, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '<') {
      // Every '<' must have its '>', so a literal '<' cannot be typed with this helper.
      size_t e = s.find('>', i);
      w.update(Msg(key(std::string(s.substr(i + 1, e - i - 1)))));
      i = e + 1;
      continue;
    }
    size_t n = 1;
    auto c = static_cast<unsigned char>(s[i]);
    // The first byte of a UTF-8 character tells its length: 語 starts with 0xE8, so its three bytes
    // go out as one key. Sent byte by byte, it would arrive as three keys.
    if (c >= 0xF0)
      n = 4;
    else if (c >= 0xE0)
      n = 3;
    else if (c >= 0xC0)
      n = 2;
    std::string ch(s.substr(i, n));
    w.update(Msg(ch == " " ? KeyMsg{"space", " "} : KeyMsg{ch, ch}));
    i += n;
  }
}

TextInput newInput(int width = 0) {
  TextInput in;
  in.prompt = "";
  in.setWidth(width);
  // Keys are ignored while blurred, so the input starts focused. The command that focus() returns
  // is dropped, as no loop runs it here.
  in.focus();
  return in;
}

TEST(RuntimeTextInput, EditingKeys) {
  struct Case {
    const char* keys;
    const char* value;
    int pos;
  };
  // Positions count characters, not bytes. A word erase first skips the spaces before the cursor:
  // "one two  " loses "two  " and stops at 4. Moving back by words stops at a word's start (13, 8,
  // 4, so X leaves the cursor at 5), moving forward at its end (0 to 3, so X leaves it at 4).
  const Case cases[] = {
      {"hello", "hello", 5},
      {"hello<left><left>XY", "helXYlo", 5},
      {"hello<home>X<end>Y", "XhelloY", 7},
      {"hello<ctrl+a>X<ctrl+e>Y", "XhelloY", 7},
      {"hello<backspace><backspace>", "hel", 3},
      {"hello<home><delete><right>", "ello", 1},
      {"hello<left><left><ctrl+k>", "hel", 3},
      {"hello<left><left><ctrl+u>", "lo", 0},
      {"one two three<ctrl+w>", "one two ", 8},
      {"one two three<alt+backspace><alt+backspace>", "one ", 4},
      {"one two  <ctrl+w>", "one ", 4},
      {"one two three<alt+left><alt+left>X", "one Xtwo three", 5},
      {"one two three<home><alt+right>X", "oneX two three", 4},
      {"one two<home><alt+delete>", " two", 0},
      {"a<left><left><left>b", "ba", 1},
      {"<backspace><delete>x", "x", 1},
      {"a<space>b", "a b", 3},
      {"語é<left>x", "語xé", 2},
      {"abc<ctrl+b>x<ctrl+f>y", "abxcy", 5},
      {"ab<up><down><ctrl+z><f1><esc>", "ab", 2},  // keys that type nothing
  };
  for (const auto& c : cases) {
    TextInput in = newInput();
    type(in, c.keys);
    EXPECT_EQ(in.value(), c.value) << c.keys;
    EXPECT_EQ(in.position(), c.pos) << c.keys;
  }
}

TEST(RuntimeTextInput, CharacterLimitCountsCharactersAndClipsPastes) {
  TextInput in = newInput();
  in.charLimit = 5;
  type(in, "語語語語語語");
  EXPECT_EQ(in.value(), "語語語語語");
  in.reset();
  type(in, "ab");
  // Two characters are in and the limit is 5, so three more fit and the paste is cut after "one".
  in.update(Msg(PasteMsg{"one\ntwo"}));
  EXPECT_EQ(in.value(), "abone");
  in.reset();
  // The carriage return and line feed make one space, not two, and the limit counts after that
  // change: "a b c" is five characters.
  in.update(Msg(PasteMsg{"a\r\nb\nc\td\x1b[31m"}));
  EXPECT_EQ(in.value(), "a b c");
  in.charLimit = 0;
  in.reset();
  in.update(Msg(PasteMsg{"x\ny\tz\x1b[31m"}));
  EXPECT_EQ(in.value(), "x y z[31m");  // line feeds become spaces, ESC is dropped
  in.charLimit = 3;
  in.setValue("abcdef");
  EXPECT_EQ(in.value(), "abc");
  EXPECT_EQ(in.position(), 3);
}

TEST(RuntimeTextInput, ViewScrollsHorizontallyToKeepTheCursorVisible) {
  struct Case {
    const char* keys;
    int width;
    const char* view;
  };
  // The cursor past the end needs a column too: "abcdef" takes seven, so at width 5 the first two
  // scroll off. Four 語 at width 5 show two, which is four columns, plus the cursor; from the
  // start, the fifth column stays unused since half a character cannot be drawn. Width 0 does not
  // scroll.
  const Case cases[] = {
      {"abc", 5, "abc[ ]"},
      {"abcdef", 5, "cdef[ ]"},
      {"abcdef<home>", 5, "[a]bcde"},
      {"abcdefgh<home><right><right><right><right><right><right>", 5, "cdef[g]"},
      {"abcdefgh<left><left><left><left><left><left><left><left><right>", 5, "a[b]cde"},
      {"語語語語", 5, "語語[ ]"},
      {"語語語語<home>", 5, "[語]語"},
      {"abcdef<backspace><backspace><backspace>", 5, "abc[ ]"},
      {"abc<left>", 0, "ab[c]"},
  };
  for (const auto& c : cases) {
    TextInput in = newInput(c.width);
    type(in, c.keys);
    EXPECT_EQ(plain(in.view()), c.view) << c.keys;
  }
}

TEST(RuntimeTextInput, PasswordEchoPlaceholderPromptAndStyles) {
  TextInput pw = newInput(4);
  pw.echo = TextInput::Echo::kPassword;
  pw.echoChar = "•";
  type(pw, "secret");
  EXPECT_EQ(plain(pw.view()), "•••[ ]");
  EXPECT_EQ(pw.value(), "secret");
  type(pw, "<home>");
  EXPECT_EQ(plain(pw.view()), "[•]•••");
  type(pw, "<end><ctrl+w>");  // no word boundaries to reveal
  EXPECT_EQ(pw.value(), "");

  TextInput in = newInput(10);
  in.prompt = "> ";
  in.placeholder = "Ask a question";
  in.placeholderStyle = [](std::string_view s) { return "<" + std::string(s) + ">"; };
  in.promptStyle = [](std::string_view s) { return "{" + std::string(s) + "}"; };
  // The width covers the text without the prompt: "Ask a ques" is ten columns. The first character
  // sits under the cursor and so outside the placeholder style; once blurred, the style takes it
  // in.
  EXPECT_EQ(plain(in.view()), "{> }[A]<sk a ques>");
  in.blur();
  EXPECT_EQ(plain(in.view()), "{> }<Ask a ques>");
  type(in, "x");  // blurred: keys do nothing
  EXPECT_EQ(in.value(), "");

  TextInput styled = newInput();
  styled.textStyle = [](std::string_view s) { return "(" + std::string(s) + ")"; };
  styled.cursorStyle = [](std::string_view s) { return "|" + std::string(s) + "|"; };
  type(styled, "ab<left>");
  EXPECT_EQ(plain(styled.view()), "(a)|[b]|");
}

TEST(RuntimeTextInput, ViewChangesNothingAndResizingKeepsTheCursorShown) {
  TextInput in = newInput(10);
  type(in, "abcdef");
  const TextInput& shown = in;
  EXPECT_EQ(plain(shown.view()), "abcdef[ ]");
  EXPECT_EQ(plain(shown.view()), "abcdef[ ]");
  // Three columns hold two characters and the cursor cell, so the window now starts at "e".
  in.setWidth(3);
  EXPECT_EQ(plain(in.view()), "ef[ ]");
  in.setCursor(1);  // moving left scrolls back only as far as needed
  EXPECT_EQ(plain(in.view()), "[b]cd");
  in.setWidth(10);  // room again: the whole value shows
  EXPECT_EQ(plain(in.view()), "a[b]cdef");
  in.setValue("0123456789abc");
  EXPECT_EQ(plain(in.view()), "456789abc[ ]");
  // A changed echo is drawn right even before the next edit.
  in.echo = TextInput::Echo::kNone;
  EXPECT_EQ(plain(in.view()), "[ ]");
}

TEST(RuntimeTextArea, ResizingKeepsTheCursorRowShown) {
  TextArea ta;
  ta.setWidth(4);
  ta.setHeight(4);
  ta.focus();
  type(ta, "a<enter>b<enter>c<enter>d");
  EXPECT_EQ(plain(ta.view()), "a   \nb   \nc   \nd[ ]  ");
  ta.setHeight(2);
  EXPECT_EQ(plain(ta.view()), "c   \nd[ ]  ");
  // Two rows up lands above the window, which then starts at the cursor's row.
  type(ta, "<up><up>");
  EXPECT_EQ(plain(ta.view()), "b[ ]  \nc   ");
  ta.setWidth(2);
  EXPECT_EQ(plain(ta.view()), "b[ ]\nc ");
  const TextArea& shown = ta;
  EXPECT_EQ(shown.view(), shown.view());
}

TEST(RuntimeOverlay, DrawsABlockOverTheScreenByColumns) {
  const std::string red = "\x1b[31m", bold = "\x1b[1m", reset = "\x1b[0m";
  const std::string link = "\x1b]8;;https://example.com\x1b\\", unlink = "\x1b]8;;\x1b\\";
  struct Case {
    const char* what;
    std::string base, block;
    int x, y;
    std::string want;
  };
  // Sizes are columns. 語 takes two, so an X at column 1 cuts the first in half and its other
  // column turns into a space; at column 2 it cuts the second and the space follows the X. A short
  // block row is padded to the block's width, as with W. Escapes under the block are still
  // followed: red is set and reset there, so just bold is reopened for "d".
  const Case cases[] = {
      {"plain", "abcdef\nghijkl\nmnopqr", "XY\nZW", 2, 1, "abcdef\nghXYkl\nmnZWqr"},
      {"a block as wide as its widest line", "abcdef\nghijkl", "XYZ\nW", 1, 0, "aXYZef\ngW  kl"},
      {"below the base and right of short lines", "ab", "XY", 4, 1, "ab\n    XY"},
      {"short base line padded", "a", "X", 3, 0, "a  X"},
      {"wide character cut by the left edge", "語語語", "X", 1, 0, " X語語"},
      {"wide character cut by the right edge", "語語語", "X", 2, 0, "語X 語"},
      {"at the left edge", "abc", "X", 0, 0, "Xbc"},
      {"styling closed and reopened", red + "redred" + reset, "X", 2, 0,
       red + "re" + reset + "X" + red + "red" + reset},
      {"escapes under the block still count", "a" + red + "b" + reset + bold + "cd", "XY", 1, 0,
       "aXY" + bold + "d"},
      {"the block's own styling is closed", "abc", bold + "B", 1, 0,
       "a" + bold + "B" + reset + "c"},
      {"hyperlinks closed and reopened", link + "link" + unlink, "X", 1, 0,
       link + "l" + unlink + "X" + link + "nk" + unlink},
  };
  for (const auto& c : cases) EXPECT_EQ(term::Overlay(c.base, c.block, c.x, c.y), c.want) << c.what;
}

// A focused text input as a whole program, for the blinking that runs on
// ticks.
class InputModel : public term::Model {
 public:
  TextInput in = newInput();
  // newInput dropped the focus command, so focusing again here hands it to the loop, together with
  // the blink command.
  term::Cmd init() override { return term::Batch(in.focus(), term::Blink()); }
  term::Cmd update(const Msg& m) override { return in.update(m); }
  std::string view() const override { return plain(in.view()); }
};

// The message a tick command delivers, fired at once.
Msg fired(const term::Cmd& c) {
  Msg m = c();
  auto* t = m.getIf<term::TickMsg>();
  // A tick command gives a TickMsg, and fire() turns it into the message due at that time, so no
  // test has to wait. A fixed time will do here. Other messages pass as they are.
  return t ? t->fire(std::chrono::system_clock::time_point{}) : m;
}

TEST(RuntimeTextInput, CursorBlinksWhileFocused) {
  using namespace std::chrono_literals;
  InputModel m;
  term::testing::Runner r(m);
  r.init().type("ab");
  EXPECT_EQ(r.view(), "ab[ ]");
  // One millisecond short of the 530 ms half period, then exactly on it, so a wrong length shows
  // on either side.
  r.advance(529ms);
  EXPECT_EQ(r.view(), "ab[ ]");
  r.advance(1ms);
  EXPECT_EQ(r.view(), "ab ");  // the dark half of the blink
  r.advance(530ms);
  EXPECT_EQ(r.view(), "ab[ ]");
  // A key press shows the cursor and restarts the blink: the tick set before
  // it is stale and changes nothing.
  r.advance(300ms).type("c");
  // The old tick was due 530 ms after the last flip and the key came at 300, so the new one is due
  // at 830. These steps look at 529 and at 830; had the stale tick flipped the cursor as well, it
  // would be shown again by then.
  r.advance(229ms);
  EXPECT_EQ(r.view(), "abc[ ]");
  r.advance(301ms);
  EXPECT_EQ(r.view(), "abc ");
  // Blurred: the cursor stays hidden and the blinking stops.
  m.in.blur();
  r.advance(5s);
  // Blurring takes away the cursor's cell too, where the dark half keeps it as a space.
  EXPECT_EQ(r.view(), "abc");
  EXPECT_EQ(r.pendingTicks(), 0u);

  // A copy blinks on its own: the original's blinks do not reach it.
  TextInput in = newInput();
  TextInput copy = in;
  // The tick belongs to in, though copy started as an equal value. Given to in, it hides the
  // cursor and asks for the next tick; given to copy, it returns no command.
  Msg tickForIn = fired(in.update(Msg(term::CursorBlinkStartMsg{})));
  ASSERT_TRUE(tickForIn.is<term::CursorBlinkMsg>());
  EXPECT_TRUE(in.update(tickForIn));
  EXPECT_FALSE(in.cursor.visible());
  EXPECT_FALSE(copy.update(tickForIn));
  EXPECT_TRUE(copy.cursor.visible());
  in.blur();
  EXPECT_FALSE(in.update(Msg(term::CursorBlinkStartMsg{})));
}

// With the terminal's own cursor, a widget only marks the spot: nothing
// ticks while it sits still, and the mark comes out of the view as a screen
// position, counted in columns as displayed.
TEST(RuntimeTextInput, TerminalCursorMarksTheSpotAndNeverTicks) {
  using namespace std::chrono_literals;
  const std::string mark(term::CursorMark);
  InputModel m;
  m.in.cursor.terminal = true;
  term::testing::Runner r(m);
  r.init().type("ab");
  r.key("left");
  EXPECT_EQ(r.view(), "a" + mark + "b");
  r.advance(5s);
  EXPECT_EQ(r.view(), "a" + mark + "b");
  EXPECT_EQ(r.pendingTicks(), 0u);
  m.in.blur();
  EXPECT_EQ(r.view(), "ab");

  TextArea area;
  area.cursor.terminal = true;
  area.setWidth(10);
  area.setHeight(2);
  area.focus();
  type(area, "x<enter>y");
  EXPECT_NE(area.view().find("y" + mark), std::string::npos) << area.view();

  struct Case {
    std::string view;
    std::optional<term::ScreenPos> at;
    std::string left;
  };
  // 界 is two columns wide, the escapes none, and the space one, so the mark lies at column 3 of
  // row 1. The second mark is taken out too but does not change the position.
  const std::vector<Case> cases = {
      {"no mark here", std::nullopt, "no mark here"},
      {mark + "top", term::ScreenPos{0, 0}, "top"},
      {"one\n\x1b[1m界\x1b[0m " + mark + "x\n" + mark, term::ScreenPos{3, 1},
       "one\n\x1b[1m界\x1b[0m x\n"},
  };
  for (const Case& c : cases) {
    std::string v = c.view;
    EXPECT_EQ(term::TakeCursorMark(v), c.at) << c.view;
    EXPECT_EQ(v, c.left);
  }
}

TEST(RuntimeTextArea, EditingAcrossLines) {
  struct Case {
    const char* keys;
    const char* value;
    int line, col;
  };
  // Going up or down cuts the column to the line: from 4 in "abcd" down to "x" gives 1, so Y makes
  // "xY" and column 2. At a line's edge, erasing joins lines: the first ctrl+k empties "ab" and
  // the second removes the line feed, and ctrl+w on an empty line goes back to the one above.
  const Case cases[] = {
      {"ab<enter>cd", "ab\ncd", 1, 2},
      {"ab<enter>cd<up>X", "abX\ncd", 0, 3},
      {"abcd<enter>x<up><end><down>Y", "abcd\nxY", 1, 2},
      {"ab<enter>cd<home><backspace>", "abcd", 0, 2},
      {"ab<enter>cd<up><end><delete>", "abcd", 0, 2},
      {"ab<enter>cd<home><left>X", "abX\ncd", 0, 3},
      {"ab<enter>cd<up><end><right>X", "ab\nXcd", 1, 1},
      {"ab<enter>cd<up><home><ctrl+k><ctrl+k>", "cd", 0, 0},
      {"one two<ctrl+w>", "one ", 0, 4},
      {"x<enter><ctrl+w>", "x", 0, 1},
      {"abc<ctrl+u>", "", 0, 0},
  };
  for (const auto& c : cases) {
    TextArea ta;
    ta.focus();
    type(ta, c.keys);
    EXPECT_EQ(ta.value(), c.value) << c.keys;
    EXPECT_EQ(ta.line(), c.line) << c.keys;
    EXPECT_EQ(ta.column(), c.col) << c.keys;
  }
}

TEST(RuntimeTextArea, SoftWrapsAtTheWidthAndShowsExactlyItsHeight) {
  TextArea ta;
  ta.setWidth(6);
  ta.setHeight(3);
  ta.focus();
  type(ta, "hello world again");
  // Word wrap: "hello " / "world " / "again" + cursor.
  EXPECT_EQ(plain(ta.view()), "hello \nworld \nagain[ ]");
  type(ta, "<up>");
  // The cursor was 5 into "again"; 5 into the row that starts at 6 gives 11.
  EXPECT_EQ(ta.column(), 11);  // same column, one wrapped row up
  EXPECT_EQ(plain(ta.view()), "hello \nworld[ ]\nagain ");
  type(ta, "<enter>x");
  // Rows are padded to the width.
  EXPECT_EQ(plain(ta.view()), "hello \nworld \nx[ ]    ");
  // The enter fell before the space after "world", which moves down and keeps "again" apart from
  // the x.
  EXPECT_EQ(ta.value(), "hello world\nx again");
  // The view scrolls to keep the cursor row.
  type(ta, "<down>");
  EXPECT_EQ(plain(ta.view()), "world \nx     \na[g]ain ");

  TextArea wide;
  wide.setWidth(4);
  wide.setHeight(2);
  wide.focus();
  type(wide, "語語語");
  EXPECT_EQ(plain(wide.view()), "語語\n語[ ] ");
  // A full last row leaves a row for the cursor.
  TextArea full;
  full.setWidth(3);
  full.setHeight(2);
  full.focus();
  type(full, "abc");
  EXPECT_EQ(plain(full.view()), "abc\n[ ]  ");
}

TEST(RuntimeTextArea, PlaceholderLimitPasteAndFocus) {
  TextArea ta;
  ta.setWidth(8);
  ta.placeholder = "Your working";
  EXPECT_EQ(ta.view(), "Your wor\n        \n        \n        \n        ");  // 5 rows by default
  ta.focus();
  EXPECT_EQ(plain(ta.view()).substr(0, 11), "[Y]our wor\n");
  ta.charLimit = 6;
  // Line feeds count toward the limit, and a carriage return with its line feed counts once: "ab",
  // "cd" and two line feeds make six. With no room left, neither a letter nor enter gets in.
  ta.update(Msg(PasteMsg{"ab\r\ncd\nefgh"}));
  EXPECT_EQ(ta.value(), "ab\ncd\n");
  EXPECT_EQ(ta.length(), 6);
  type(ta, "z<enter>");
  EXPECT_EQ(ta.value(), "ab\ncd\n");
  ta.blur();
  type(ta, "<backspace>");
  EXPECT_EQ(ta.value(), "ab\ncd\n");
  ta.setValue("x\ny");
  EXPECT_EQ(ta.lineCount(), 2);
  EXPECT_EQ(plain(ta.view()), "x       \ny       \n        \n        \n        ");
}

TEST(RuntimeViewport, ScrollsAndShowsExactlyItsHeight) {
  Viewport vp(5, 3);
  vp.setContent("1\n2\n3\n4\n5\n6\n7");
  EXPECT_EQ(vp.totalLineCount(), 7);
  EXPECT_EQ(vp.view(), "1\n2\n3");
  EXPECT_TRUE(vp.atTop());
  vp.lineDown(2);
  EXPECT_EQ(vp.view(), "3\n4\n5");
  // Seven lines at height 3 allow an offset up to 4, so a page down from 2 stops at 4 and not 5.
  vp.pageDown();
  EXPECT_EQ(vp.yOffset(), 4);
  EXPECT_TRUE(vp.atBottom());
  EXPECT_EQ(vp.view(), "5\n6\n7");
  vp.pageUp();
  EXPECT_EQ(vp.yOffset(), 1);
  vp.lineUp(5);
  EXPECT_EQ(vp.yOffset(), 0);
  vp.gotoBottom();
  EXPECT_EQ(vp.yOffset(), 4);
  vp.update(Msg(KeyMsg{"up"}));
  EXPECT_EQ(vp.yOffset(), 3);
  vp.update(Msg(KeyMsg{"pgdown"}));
  EXPECT_TRUE(vp.atBottom());

  // Shorter content: the view is padded to the height; the offset follows.
  vp.setContent("only");
  EXPECT_EQ(vp.view(), "only\n\n");
  EXPECT_EQ(vp.yOffset(), 0);
  EXPECT_TRUE(vp.atBottom());

  // Lines are cut to the width by columns.
  vp.setContent("語語語語\nabcdefgh");
  // A third 語 would need column 6 of 5, so it is left out whole. Rows are not padded to the width
  // here.
  EXPECT_EQ(vp.view(), "語語\nabcde\n");
}

TEST(RuntimeViewport, ReplacingARunOfLinesKeepsTheRest) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    int first, count;
    Lines with, want;
  };
  const Lines start = {"a", "b", "c", "d", "e"};
  // The start is first brought into 0 to 5, then the count is cut to the lines left: 3 and 10
  // remove "d" and "e", while 9 becomes 5 and removes nothing. A start of -3 becomes 0 with its
  // count intact, so "a" goes.
  const Case cases[] = {
      {"same number in the middle", 1, 2, {"X", "Y"}, {"a", "X", "Y", "d", "e"}},
      {"more than it replaces", 1, 1, {"X", "Y", "Z"}, {"a", "X", "Y", "Z", "c", "d", "e"}},
      {"fewer than it replaces", 1, 3, {"X"}, {"a", "X", "e"}},
      {"nothing: a pure removal", 0, 2, {}, {"c", "d", "e"}},
      {"an insertion", 2, 0, {"X"}, {"a", "b", "X", "c", "d", "e"}},
      {"the tail grows", 4, 1, {"E", "F"}, {"a", "b", "c", "d", "E", "F"}},
      {"an append at the end", 5, 0, {"f"}, {"a", "b", "c", "d", "e", "f"}},
      {"a run past the end is cut", 3, 10, {"X"}, {"a", "b", "c", "X"}},
      {"a start past the end appends", 9, 2, {"X"}, {"a", "b", "c", "d", "e", "X"}},
      {"a negative start is the start", -3, 1, {"X"}, {"X", "b", "c", "d", "e"}},
      {"everything", 0, 5, {}, {}},
  };
  for (const Case& c : cases) {
    Viewport vp(10, 2);
    vp.setLines(start);
    vp.replaceLines(c.first, c.count, c.with);
    EXPECT_EQ(vp.lines(), c.want) << c.what;
    EXPECT_EQ(vp.totalLineCount(), static_cast<int>(c.want.size())) << c.what;
  }

  // The offset stays where it was, and follows the end when the content
  // shrinks under it, as with setContent.
  Viewport vp(10, 2);
  vp.setLines({"1", "2", "3", "4", "5", "6"});
  vp.setYOffset(2);
  vp.replaceLines(5, 1, {"6", "7", "8"});
  EXPECT_EQ(vp.yOffset(), 2);
  EXPECT_EQ(vp.view(), "3\n4");
  // One line stays, so the largest offset is 0 and the view is filled up with an empty row.
  vp.replaceLines(1, 7, {});
  EXPECT_EQ(vp.lines(), (Lines{"1"}));
  EXPECT_EQ(vp.yOffset(), 0);
  EXPECT_EQ(vp.view(), "1\n");
}

}  // namespace
