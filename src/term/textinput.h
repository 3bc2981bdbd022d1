// A single-line text input: prompt, placeholder, value, cursor, width with
// horizontal scrolling, a character limit, focus with a blinking cursor and
// password echo.
#pragma once

#include <string>

#include "term/key.h"
#include "term/program.h"
#include "term/widget.h"

namespace term {

class TextInput {
 public:
  enum class Echo { kNormal, kPassword, kNone };

  std::string prompt = "> ";
  std::string placeholder;
  // Most characters (code points) the value may hold; 0: no limit.
  int charLimit = 0;
  Echo echo = Echo::kNormal;
  std::string echoChar = "*";
  StyleFn promptStyle, textStyle, placeholderStyle, cursorStyle;
  Cursor cursor;

  // Keys: left/right (ctrl+b/ctrl+f), alt+left/alt+right (alt+b/alt+f) by
  // word, home/end and ctrl+a/ctrl+e, backspace, delete (ctrl+d), ctrl+k,
  // ctrl+u, ctrl+w and alt+backspace (word back), alt+delete/alt+d (word
  // forward); typed characters and pastes insert (line breaks become spaces),
  // clipped to the limit. Only while focused; blink messages always.
  Cmd update(const Msg& msg);
  std::string view() const;

  // Columns for the text (the prompt not counted); 0: no limit. The text
  // scrolls horizontally to keep the cursor inside.
  int width() const { return width_; }
  void setWidth(int w);

  std::string value() const;
  // Sets the value (clipped to the limit) and puts the cursor at its end.
  void setValue(std::string_view s);
  // Cursor position in characters.
  int position() const { return static_cast<int>(pos_); }
  void setCursor(int pos);
  void cursorStart() { setCursor(0); }
  void cursorEnd() { setCursor(static_cast<int>(value_.size())); }
  Cmd focus() { return cursor.focus(); }
  void blur() { cursor.blur(); }
  bool focused() const { return cursor.focused(); }
  // Empties the value.
  void reset();
  int length() const { return static_cast<int>(value_.size()); }

 private:
  void insert(std::u32string_view s);
  bool handleKey(const KeyMsg& k);
  void wordLeft();
  void wordRight();
  std::u32string shown() const;  // the value as echoed
  // The first character to show, from `offset`, for the cursor to stay
  // inside the width.
  size_t fitOffset(size_t offset) const;
  void fit() { offset_ = fitOffset(offset_); }

  std::u32string value_;
  size_t pos_ = 0;
  size_t offset_ = 0;  // first character shown
  int width_ = 0;
};

}  // namespace term
