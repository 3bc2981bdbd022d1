#include "term/widget.h"

#include <atomic>

#include "term/text.h"

namespace term {

Cmd blink() {
  return []() -> Msg { return CursorBlinkStartMsg{}; };
}

namespace {
std::atomic<int> g_nextCursorId{1};
}

Cursor::Cursor() : id_(g_nextCursorId.fetch_add(1)) {}

Cursor::Cursor(const Cursor& o)
    : blinkSpeed(o.blinkSpeed),
      blinks(o.blinks),
      id_(g_nextCursorId.fetch_add(1)),
      tag_(o.tag_),
      focused_(o.focused_),
      visible_(o.visible_) {}

Cursor& Cursor::operator=(const Cursor& o) {
  if (this != &o) {
    blinkSpeed = o.blinkSpeed;
    blinks = o.blinks;
    id_ = g_nextCursorId.fetch_add(1);
    tag_ = o.tag_;
    focused_ = o.focused_;
    visible_ = o.visible_;
  }
  return *this;
}

Cmd Cursor::next() {
  if (!focused_ || !blinks) return nullptr;
  int id = id_, tag = tag_;
  return tick(blinkSpeed, [id, tag](auto) -> Msg { return CursorBlinkMsg{id, tag}; });
}

Cmd Cursor::focus() {
  focused_ = true;
  return restart();
}

void Cursor::blur() {
  focused_ = false;
  visible_ = true;
  ++tag_;
}

Cmd Cursor::restart() {
  visible_ = true;
  ++tag_;
  return next();
}

Cmd Cursor::update(const Msg& msg) {
  if (msg.is<CursorBlinkStartMsg>()) return focused_ ? restart() : nullptr;
  if (auto* b = msg.getIf<CursorBlinkMsg>()) {
    if (b->id != id_ || b->tag != tag_ || !focused_) return nullptr;
    visible_ = !visible_;
    ++tag_;
    return next();
  }
  return nullptr;
}

std::string Cursor::render(std::string_view ch, const StyleFn& cursorStyle,
                           const StyleFn& textStyle) const {
  if (!visible()) return applyStyle(textStyle, ch);
  std::string rev = "\x1b[7m";
  rev += ch;
  rev += "\x1b[27m";
  return cursorStyle ? cursorStyle(rev) : rev;
}

namespace chars {

int width(char32_t c) {
  if (c >= 0x20 && c < 0x7f) return 1;
  return StringWidth(utf8::Encode(c));
}

int width(std::u32string_view s) {
  int w = 0;
  for (char32_t c : s) w += width(c);
  return w;
}

bool isSpace(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u00A0' || c == U'\u3000';
}

std::u32string clean(std::string_view s, char32_t lineBreak) {
  std::u32string in = utf8::Decode(s);
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'\r') {
      if (i + 1 < in.size() && in[i + 1] == U'\n') continue;
      c = U'\n';
    }
    if (c == U'\n') {
      out += lineBreak;
    } else if (c == U'\t') {
      out += U' ';
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace chars
}  // namespace term
