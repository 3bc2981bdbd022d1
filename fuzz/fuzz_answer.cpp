// Feeds arbitrary bytes, as a hostile service might send them, through every
// step between a reply and the terminal, and aborts when anything reaching
// the terminal is invalid UTF-8 or holds an escape or control sequence other
// than the SGR styling the answer writes itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "answer/latex.h"
#include "answer/layout.h"
#include "answer/print.h"
#include "answer/reply.h"
#include "answer/reveal.h"
#include "answer/sanitize.h"
#include "core/utf8.h"
#include "term/color.h"
#include "theme/theme.h"

namespace {

using namespace tavrin::answer;

[[noreturn]] void fail(const char* what, std::string_view out, size_t at) {
  std::fprintf(stderr, "fuzz_answer: %s at byte %zu of %zu\n", what, at, out.size());
  std::abort();
}

// Valid UTF-8, no C0 control but line feed, no DEL, no C1 control, and every
// ESC starts an SGR sequence: ESC [ digits and semicolons m.
void check(std::string_view out, bool allowStyling) {
  if (!utf8::IsValid(out)) fail("invalid UTF-8", out, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      if (!allowStyling) fail("escape in plain text", out, i);
      size_t j = i + 1;
      if (j >= out.size() || out[j] != '[') fail("escape that is not CSI", out, i);
      ++j;
      while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
      if (j >= out.size() || out[j] != 'm') fail("CSI that is not SGR", out, i);
      i = j;
      continue;
    }
    if ((c < 0x20 && c != '\n') || c == 0x7f) fail("control byte", out, i);
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0) {
      fail("C1 control", out, i);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Three bytes choose the render mode, the width and the reveal position.
  static constexpr std::string_view kModes[] = {"both", "latex", "simple"};
  SetRendering(kModes[data[0] % 3]);
  tavrin::platform::legacyConsole = (data[0] & 0x80) != 0;
  const int width = 8 + data[1] % 120;
  const int cut = data[2];
  const std::string_view reply(reinterpret_cast<const char*>(data + 3), size - 3);
  term::SetColorProfile(term::Profile::TrueColor);

  const std::string clean = sanitize(reply);
  check(clean, false);
  check(plainMath(clean), false);
  check(PlainAnswer(reply), false);

  const std::vector<Section> sections = ParseReply(reply);
  for (const Section& s : sections) {
    if (s.Body.empty()) std::abort();
    check(s.Body, false);
  }
  const std::vector<row> rows = layoutSections(sections, contentWidth(width));
  const int total = countLetters(rows);
  check(renderRowsAt(rows, total, false, -1), true);
  check(renderRowsAt(rows, total * cut / 255, true, -1), true);
  check(renderRowsAt(rows, total, false, cut / 4.0 - 8), true);

  // The app's path: a streamed answer, then the complete one.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  answerState a = newAnswer(t0, (data[2] & 1) != 0);
  a.streaming = true;
  a.setText(reply.substr(0, reply.size() * cut / 255), contentWidth(width));
  a.advance(t0 + std::chrono::milliseconds(16));
  check(a.draw(), true);
  a.streaming = false;
  a.footer = sanitize(reply.substr(0, 40));
  a.thought = std::chrono::milliseconds(cut * 100);
  a.setText(reply, contentWidth(width));
  a.advance(t0 + std::chrono::milliseconds(32));
  check(a.draw(), true);
  a.next();
  check(a.draw(), true);
  a.done = true;
  a.sweep = true;
  a.doneAt = t0;
  check(a.finished(t0 + std::chrono::milliseconds(cut * 4)), true);
  return 0;
}
