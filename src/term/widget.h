// What the widgets share: styles, the blinking cursor and the editing
// helpers over characters (Unicode code points).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "term/program.h"
#include "term/terminal.h"
#include "term/text.h"

namespace term {

// A style renders text (colours, bold…); an empty style leaves it as it is.
using StyleFn = std::function<std::string(std::string_view)>;

inline std::string ApplyStyle(const StyleFn& s, std::string_view text) {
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
Cmd Blink();

// Where a widget puts the terminal's own cursor: an OSC sequence that no
// terminal acts on, of no width, written into the view at the cursor.
inline constexpr std::string_view CursorMark = "\x1b]cursor\x1b\\";

// Finds the first CursorMark in a view, removes every mark, and answers the
// screen position it stood at (columns counted as displayed); none when the
// view has no mark.
std::optional<ScreenPos> TakeCursorMark(std::string& view);

// The cursor of a text widget: shown in reverse video, blinking while the
// widget has focus. Every key press shows it again and restarts the blink.
// With `terminal` set, the widget marks the spot with CursorMark instead and
// leaves the drawing (and the blinking) to the terminal's own cursor, so an
// idle screen needs no redraws.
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
  bool terminal = false;

  Cmd focus();
  void blur();
  bool focused() const { return focused_; }
  // Shown (not in the dark half of a blink).
  bool visible() const { return focused_ && (visible_ || !blinks || terminal); }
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

// Draws `block` (lines of styled text) over `base` with its top-left corner
// at column x of line y (both from 0). The block covers a rectangle as wide
// as its widest line; base lines are added below when the block reaches
// past them, and padded with spaces up to x. Escape sequences are kept whole
// and wide characters never split: one only partly covered leaves spaces in
// its uncovered cells. Styling is reset on both sides of the block; the rest
// of a base line after it continues with the styling it had there.
std::string Overlay(std::string_view base, std::string_view block, int x, int y);

namespace chars {
int Width(char32_t c);  // display columns of one character
int Width(std::u32string_view s);
bool IsSpace(char32_t c);
// Text fit for an input: line breaks become `lineBreak` (kept when it is
// '\n'), tabs spaces, other control characters are dropped.
std::u32string Clean(std::string_view s, char32_t lineBreak);
}  // namespace chars

}  // namespace term
