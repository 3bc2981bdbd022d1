// The input decoder: byte sequences to keys and pastes, split reads, the ESC
// wait and unknown sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/input.h"

using term::InputDecoder;
using term::InputEvent;
using term::KeyMsg;
using term::PasteMsg;

namespace {

// Events as text: keys by name, pastes as paste(<text>).
std::string describe(const std::vector<InputEvent>& evs) {
  std::string out;
  for (const auto& e : evs) {
    if (!out.empty()) out += ' ';
    if (auto* k = std::get_if<KeyMsg>(&e))
      out += k->name;
    else
      out += "paste(" + std::get<PasteMsg>(e).text + ")";
  }
  return out;
}

// Feeds every chunk, then lets the ESC wait expire.
std::string decode(const std::vector<std::string>& chunks) {
  InputDecoder d;
  std::vector<InputEvent> evs;
  for (const auto& c : chunks) d.feed(c, evs);
  d.expire(evs);
  return describe(evs);
}

struct Case {
  const char* bytes;
  const char* keys;
};

TEST(RuntimeInput, SequencesDecodeToNamedKeys) {
  const Case cases[] = {
      {"a", "a"},
      {"Ab1", "A b 1"},
      {"é語😀", "é 語 😀"},
      {" ", "space"},
      {"\r", "enter"},
      {"\t", "tab"},
      {"\x7f", "backspace"},
      {"\x08", "backspace"},
      {"\x1b", "esc"},
      {"\x01\x03\x0f\x11\x13\x16\x1a", "ctrl+a ctrl+c ctrl+o ctrl+q ctrl+s ctrl+v ctrl+z"},
      {"\x0a", "ctrl+j"},
      {"\x00", "ctrl+@"},
      // xterm / VT cursor keys, normal and application mode
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "up down right left"},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", "up down right left"},
      {"\x1b[H\x1b[F\x1bOH\x1bOF", "home end home end"},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "home end home end"},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "insert delete pgup pgdown"},
      {"\x1b[Z", "shift+tab"},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", "f1 f2 f3 f4"},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "f1 f2 f3 f4 f5"},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~", "f6 f7 f8 f9 f10 f11 f12"},
      // linux console F1–F5
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "f1 f2 f3 f4 f5"},
      // modifiers
      {"\x1b[1;3A\x1b[1;5C\x1b[1;2D\x1b[1;3D", "alt+up ctrl+right shift+left alt+left"},
      {"\x1b[3;5~\x1b[1;2P", "ctrl+delete shift+f1"},
      // rxvt
      {"\x1b[a\x1bOd\x1b[3$\x1b[7^", "shift+up ctrl+left shift+delete ctrl+home"},
      // alt + key (ESC prefix)
      {"\x1b"
       "b\x1b"
       "f\x1b\x7f\x1b\r",
       "alt+b alt+f alt+backspace alt+enter"},
      {"\x1b\x1b[A", "alt+up"},
      {"\x1b ", "alt+space"},
      {"\x1b\x01", "alt+ctrl+a"},
      {"\x1bé", "alt+é"},
      // keypad enter, kitty-style CSI u
      {"\x1bOM", "enter"},
      {"\x1b[97;5u\x1b[13u", "ctrl+a enter"},
      // unknown sequences are dropped, not typed
      {"\x1b[I\x1b[O\x1b[?1;2c\x1b[99~x", "x"},
      {"\x1b[<0;10;5Mq", "q"},
      // C1 controls are never typed: raw, or as a CSI u code point
      {"\xc2\x9b"
       "a\x1b[155u\x1b[133ub",
       "a b"},
      // invalid UTF-8 bytes are dropped
      {"\xff"
       "a\xc3(",
       "a ("},
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    if (bytes.empty()) bytes.push_back('\0');  // the NUL case
    EXPECT_EQ(decode({bytes}), c.keys) << "bytes: " << testing::PrintToString(bytes);
  }
}

TEST(RuntimeInput, SpaceAnswersToBothNames) {
  InputDecoder d;
  std::vector<InputEvent> evs;
  d.feed(" ", evs);
  auto& k = std::get<KeyMsg>(evs.at(0));
  EXPECT_TRUE(k.is("space"));
  EXPECT_TRUE(k.is(" "));
  EXPECT_TRUE(k == " ");
  EXPECT_EQ(k.text, " ");
  EXPECT_FALSE(k.is("a"));
}

TEST(RuntimeInput, AltKeysTypeNothing) {
  InputDecoder d;
  std::vector<InputEvent> evs;
  d.feed("x\x1bx", evs);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(std::get<KeyMsg>(evs[0]).text, "x");
  EXPECT_TRUE(std::get<KeyMsg>(evs[1]).alt);
  EXPECT_EQ(std::get<KeyMsg>(evs[1]).text, "");
}

TEST(RuntimeInput, SplitReadsAreJoined) {
  struct Split {
    std::vector<std::string> chunks;
    const char* keys;
  };
  const Split cases[] = {
      {{"\x1b", "[", "A"}, "up"},
      {{"\x1b[1", ";5", "C"}, "ctrl+right"},
      {{"\x1b[2", "4~"}, "f12"},
      {{"\xe8", "\xaa", "\x9e"}, "語"},
      {{"\xf0\x9f",
        "\x98\x80"
        "b"},
       "😀 b"},
      {{"a\x1b", "Ob"}, "a ctrl+down"},
      {{"\x1b[200~hel", "lo\x1b[20", "1~z"}, "paste(hello) z"},
      {{"\x1b[2", "00~x", "\x1b", "[201~"}, "paste(x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.chunks), c.keys);
}

TEST(RuntimeInput, PendingTellsWhetherToWaitForTheEscDelay) {
  InputDecoder d;
  std::vector<InputEvent> evs;
  EXPECT_EQ(d.feed("\x1b", evs), InputDecoder::Pending::Timeout);
  EXPECT_TRUE(evs.empty());
  EXPECT_EQ(d.feed("[", evs), InputDecoder::Pending::Timeout);
  EXPECT_EQ(d.feed("B", evs), InputDecoder::Pending::None);
  EXPECT_EQ(describe(evs), "down");

  evs.clear();
  EXPECT_EQ(d.feed("\xe2\x82", evs), InputDecoder::Pending::Bytes);  // half of "€"
  EXPECT_TRUE(evs.empty());
  EXPECT_EQ(d.feed("\xac", evs), InputDecoder::Pending::None);
  EXPECT_EQ(describe(evs), "€");

  evs.clear();
  EXPECT_EQ(d.feed("\x1b[200~abc", evs), InputDecoder::Pending::Bytes);
  EXPECT_TRUE(evs.empty());

  // A lone ESC, once the wait passed, is the esc key; ESC [ is alt+[.
  InputDecoder e;
  evs.clear();
  e.feed("\x1b", evs);
  e.expire(evs);
  EXPECT_EQ(describe(evs), "esc");
  EXPECT_EQ(e.pending(), InputDecoder::Pending::None);
  evs.clear();
  e.feed("\x1b[", evs);
  e.expire(evs);
  EXPECT_EQ(describe(evs), "alt+[");
  // A partial sequence that never completes is dropped.
  evs.clear();
  e.feed("\x1b[1;5", evs);
  e.expire(evs);
  e.feed("k", evs);
  EXPECT_EQ(describe(evs), "k");
}

TEST(RuntimeInput, PasteIsOneMessageWithItsTextIntact) {
  InputDecoder d;
  std::vector<InputEvent> evs;
  d.feed("\x1b[200~line one\r\nline\ttwo\rthree \x1b[A\x03 é\x1b[201~q", evs);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(std::get<PasteMsg>(evs[0]).text, "line one\nline\ttwo\nthree \x1b[A\x03 é");
  EXPECT_EQ(std::get<KeyMsg>(evs[1]).name, "q");
  // Invalid UTF-8 in a paste becomes U+FFFD.
  evs.clear();
  d.feed("\x1b[200~a\xffz\x1b[201~", evs);
  EXPECT_EQ(std::get<PasteMsg>(evs.at(0)).text, "a\xEF\xBF\xBDz");
}

TEST(RuntimeInput, EscDelayComesFromTheEnvironment) {
  setenv("ESCDELAY", "120", 1);
  EXPECT_EQ(term::EscDelayFromEnv().count(), 120);
  setenv("ESCDELAY", "soon", 1);
  EXPECT_EQ(term::EscDelayFromEnv().count(), 50);
  unsetenv("ESCDELAY");
  EXPECT_EQ(term::EscDelayFromEnv().count(), 50);
}

}  // namespace
