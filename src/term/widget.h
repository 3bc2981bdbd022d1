// What the widgets share: styles, the blinking cursor and the editing
// helpers over characters (Unicode code points).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "term/program.h"
#include "term/text.h"

namespace term {

// A style renders text (colours, bold…); an empty style leaves it as it is.
using StyleFn = std::function<std::string(std::string_view)>;

inline std::string applyStyle(const StyleFn& s, std::string_view text) {
  if (text.empty()) return {};
  return s ? s(text) : std::string(text);
}

// Starts the blinking of every focused widget's cursor (an app's init
// returns it once).
struct CursorBlinkStartMsg {};
// One blink of the cursor of the widget with this id; stale tags are ignored.
struct CursorBlinkMsg {
  int id = 0;
  int tag = 0;
};
Cmd blink();

// The cursor of a text widget: shown in reverse video, blinking while the
// widget has focus. Every key press shows it again and restarts the blink.
class Cursor {
 public:
  Cursor();
  // A copy is a cursor of its own (it does not answer the original's blinks);
  // a moved cursor keeps its identity.
  Cursor(const Cursor& o);
  Cursor& operator=(const Cursor& o);
  Cursor(Cursor&&) = default;
  Cursor& operator=(Cursor&&) = default;

  std::chrono::milliseconds blinkSpeed{530};
  bool blinks = true;

  Cmd focus();
  void blur();
  bool focused() const { return focused_; }
  // Shown (not in the dark half of a blink).
  bool visible() const { return focused_ && (visible_ || !blinks); }
  // Handles blink messages.
  Cmd update(const Msg& msg);
  // After a key press: shown, blinking from now.
  Cmd restart();
  // The character under the cursor as drawn: reverse video in the cursor
  // style when shown, else in the text style.
  std::string render(std::string_view ch, const StyleFn& cursorStyle,
                     const StyleFn& textStyle) const;

 private:
  Cmd next();
  int id_;
  int tag_ = 0;
  bool focused_ = false;
  bool visible_ = true;
};

namespace chars {
int width(char32_t c);  // display columns of one character
int width(std::u32string_view s);
bool isSpace(char32_t c);
// Text fit for an input: line breaks become `lineBreak` (kept when it is
// '\n'), tabs spaces, other control characters are dropped.
std::u32string clean(std::string_view s, char32_t lineBreak);
}  // namespace chars

}  // namespace term
