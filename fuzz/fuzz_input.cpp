// Feeds arbitrary bytes, as a terminal (or whatever is piped in) might send
// them, to the input decoder, and aborts when:
//  - the keys depend on how the bytes arrived (fed whole, cut in two at any
//    point, or one byte at a time, then the ESC delay passing, must give the
//    same events);
//  - a key has no name, a name or typed text holding ESC or another control
//    byte, typed text that is not one whole character, or typed text while
//    alt is held;
//  - a paste is not valid UTF-8 or still holds a carriage return;
//  - something is still waiting for the ESC delay after it passed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utf8.h"
#include "term/input.h"

namespace {

using term::InputDecoder;
using term::InputEvent;
using term::KeyMsg;
using term::PasteMsg;

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_input: %s: ", what);
  for (unsigned char c : detail) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

void checkEvents(const std::vector<InputEvent>& events) {
  for (const InputEvent& ev : events) {
    if (const auto* k = std::get_if<KeyMsg>(&ev)) {
      if (k->name.empty()) fail("key without a name", k->name);
      if (hasControl(k->name) || !utf8::IsValid(k->name)) fail("control byte in key name", k->name);
      if (k->text.empty()) continue;
      if (k->alt) fail("alt key that types text", k->name);
      if (hasControl(k->text)) fail("control byte in typed text", k->text);
      if (char32_t cp = 0; utf8::ValidLength(k->text, 0, &cp) != k->text.size())
        fail("typed text is not one character", k->text);
    } else {
      const auto& p = std::get<PasteMsg>(ev);
      if (!utf8::IsValid(p.text)) fail("paste is not valid UTF-8", p.text);
      if (p.text.find('\r') != std::string::npos) fail("carriage return in paste", p.text);
    }
  }
}

bool same(const std::vector<InputEvent>& a, const std::vector<InputEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto* ka = std::get_if<KeyMsg>(&a[i]);
    const auto* kb = std::get_if<KeyMsg>(&b[i]);
    if ((ka == nullptr) != (kb == nullptr)) return false;
    if (ka != nullptr) {
      if (ka->name != kb->name || ka->text != kb->text || ka->alt != kb->alt) return false;
    } else if (std::get<PasteMsg>(a[i]).text != std::get<PasteMsg>(b[i]).text) {
      return false;
    }
  }
  return true;
}

// The ESC delay passed: nothing may still wait for it.
void expire(InputDecoder& d, std::vector<InputEvent>& out) {
  d.expire(out);
  if (d.pending() == InputDecoder::Pending::Timeout) fail("still waiting after the delay", {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte says where to cut; the rest is what the terminal sent.
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = in.size() * data[0] / 255;

  std::vector<InputEvent> whole;
  {
    InputDecoder d;
    d.feed(in, whole);
    expire(d, whole);
  }
  checkEvents(whole);

  std::vector<InputEvent> split;
  {
    InputDecoder d;
    d.feed(in.substr(0, cut), split);
    d.feed(in.substr(cut), split);
    expire(d, split);
  }
  if (!same(whole, split)) fail("keys depend on where the input was cut", in);

  if (in.size() <= 256) {
    std::vector<InputEvent> bytes;
    InputDecoder d;
    for (size_t i = 0; i < in.size(); ++i) d.feed(in.substr(i, 1), bytes);
    expire(d, bytes);
    if (!same(whole, bytes)) fail("keys depend on bytes arriving one at a time", in);
  }

  // The delay passing at the cut (a slow terminal, a lone ESC typed): other
  // keys, but the same rules.
  std::vector<InputEvent> late;
  {
    InputDecoder d;
    d.feed(in.substr(0, cut), late);
    expire(d, late);
    d.feed(in.substr(cut), late);
    expire(d, late);
  }
  checkEvents(late);
  return 0;
}
