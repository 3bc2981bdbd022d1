// A multi-line text area: placeholder, character limit, width and height,
// soft wrap at the width, enter inserts a line, cursor movement across lines
// and wrapped rows, focus with a blinking cursor. No line numbers and no
// highlighted cursor line.
#pragma once

#include <string>
#include <vector>

#include "term/key.h"
#include "term/program.h"
#include "term/widget.h"

namespace term {

class TextArea {
 public:
  std::string placeholder;
  // Most characters (code points, line breaks included); 0: no limit.
  int charLimit = 0;
  StyleFn textStyle, placeholderStyle, cursorStyle;
  Cursor cursor;

  // Keys: left/right across lines, up/down by wrapped row, home/end and
  // ctrl+a/ctrl+e (line), alt+left/alt+right by word, pgup/pgdown, enter (a
  // new line), backspace and delete (joining lines), ctrl+k, ctrl+u, ctrl+w
  // and alt+backspace, alt+delete; typed characters and pastes insert,
  // clipped to the limit. Only while focused; blink messages always.
  Cmd update(const Msg& msg);
  // Exactly height() rows, each width() columns wide.
  std::string view() const;

  int width() const { return width_; }    // columns of text
  int height() const { return height_; }  // rows shown
  void setWidth(int w);
  void setHeight(int h);

  std::string value() const;
  void setValue(std::string_view s);
  // Inserts at the cursor (clipped to the limit).
  void insertString(std::string_view s);
  void reset();
  Cmd focus() { return cursor.focus(); }
  void blur() { cursor.blur(); }
  bool focused() const { return cursor.focused(); }
  int line() const { return static_cast<int>(row_); }    // cursor's line
  int column() const { return static_cast<int>(col_); }  // in characters
  int lineCount() const { return static_cast<int>(lines_.size()); }
  int length() const;  // characters, line breaks included

 private:
  // Start index of each wrapped row of a line (a full last row gets an
  // empty row after it, where the cursor can stand).
  std::vector<size_t> wrap(const std::u32string& line) const;
  void insert(std::u32string_view s);
  bool handleKey(const KeyMsg& k);
  void moveRows(int delta);
  // The cursor's wrapped row within its line and column within that row.
  void cursorRow(size_t& rowInLine, int& col) const;
  // Every wrapped row of the text; `cursor` gets the one holding the cursor.
  struct Segment {
    size_t line, start, end;
  };
  std::vector<Segment> segments(size_t& cursor) const;
  // The first row to show, from `scroll`, for the cursor's row to be shown.
  int fitScroll(int scroll) const;
  void fit() { scroll_ = fitScroll(scroll_); }

  std::vector<std::u32string> lines_{std::u32string()};
  size_t row_ = 0, col_ = 0;
  int wantCol_ = -1;  // the column up/down aim for
  int scroll_ = 0;    // first wrapped row shown
  int width_ = 40;
  int height_ = 5;
};

}  // namespace term
