/*
 * Keeps the text as a list of logical lines of code points, with a cursor given as a line and an
 * index into it, and edits, soft-wraps and draws it. Wrapped rows are not stored: wrap() computes
 * them from a line and the width whenever movement, scrolling or drawing needs them. Messages
 * enter through update(), which edits or moves the cursor, then calls fit() so that the scroll
 * offset follows the cursor's wrapped row, and restarts the cursor. The line list must hold at
 * least one line, and the cursor must stay within its line, since the code indexes both without
 * checks.
 */
#include "term/textarea.h"

#include <algorithm>

#include "term/text.h"

namespace term {

// The line breaks are not stored, so they are counted as one fewer than the lines: "ab" and "c"
// give 1 + 3 = 4. An empty line list would make this subtraction wrap around.
int TextArea::length() const {
  size_t n = lines_.size() - 1;
  for (const auto& l : lines_) n += l.size();
  return static_cast<int>(n);
}

std::string TextArea::value() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += chars::encode(lines_[i]);
  }
  return out;
}

// Leaves one empty line rather than none, which the cursor and length() depend on.
void TextArea::reset() {
  lines_.assign(1, std::u32string());
  row_ = col_ = 0;
  wantCol_ = -1;
  scroll_ = 0;
}

// Clearing first gives the new text the whole character limit, and the cursor ends up after its
// last character.
void TextArea::setValue(std::string_view s) {
  reset();
  insertString(s);
}

void TextArea::insertString(std::string_view s) {
  insert(chars::Clean(s, U'\n'));
  fit();
}

void TextArea::setWidth(int w) {
  width_ = w;
  fit();
}

void TextArea::setHeight(int h) {
  height_ = h;
  fit();
}

// Does not adjust the scroll, so callers follow it with fit(). It may reallocate the line list, so
// a reference to a line held across the call must not be used afterwards.
void TextArea::insert(std::u32string_view s) {
  if (charLimit > 0) {
    // Over the limit, the end of the inserted text is dropped and the existing text stays. The max
    // covers a limit that was lowered below the current length.
    int room = std::max(0, charLimit - length());
    s = s.substr(0, static_cast<size_t>(room));
  }
  while (!s.empty()) {
    size_t nl = s.find(U'\n');
    std::u32string_view piece = s.substr(0, nl);
    lines_[row_].insert(col_, piece);
    col_ += piece.size();
    if (nl == std::u32string_view::npos) break;
    // The text after the cursor moves to a new line below, and the next piece goes in front of it.
    // Inserting "x\ny" in "abcd" at index 2 gives "abx" and "ycd", with the cursor at index 1 of
    // the second line.
    std::u32string tail = lines_[row_].substr(col_);
    lines_[row_].erase(col_);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1, std::move(tail));
    ++row_;
    col_ = 0;
    s.remove_prefix(nl + 1);
  }
}

// Greedy wrap that prefers the position after the last white space in the row and otherwise breaks
// before the character that does not fit. At width 8, "hello world" overflows at "r" and goes back
// to index 6, so the result is {0, 6}. The first start is 0 even for an empty line, so each line
// has a row.
std::vector<size_t> TextArea::wrap(const std::u32string& line) const {
  const int w = std::max(1, width_);
  std::vector<size_t> starts{0};
  size_t segStart = 0;
  size_t brk = std::u32string::npos;
  int colw = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    int cw = chars::Width(line[i]);
    // The second condition keeps at least one character in a row, so a character wider than the
    // whole area cannot cause endless empty rows.
    if (colw + cw > w && i > segStart) {
      size_t ns = (brk != std::u32string::npos && brk > segStart && brk <= i) ? brk : i;
      starts.push_back(ns);
      segStart = ns;
      // The characters between the break and i have moved to the new row, so their width is
      // counted again: 2 for "wo" in "hello world" at width 8.
      colw = chars::Width(std::u32string_view(line).substr(ns, i - ns));
      brk = std::u32string::npos;
    }
    colw += cw;
    if (chars::IsSpace(line[i])) brk = i + 1;
  }
  // "abcd" at width 4 gives {0, 4}: the empty second row leaves a column for the cursor after the
  // last character.
  if (colw >= w) starts.push_back(line.size());
  return starts;
}

void TextArea::cursorRow(size_t& rowInLine, int& col) const {
  const auto& line = lines_[row_];
  auto starts = wrap(line);
  // Finds the last row start that is not past the cursor. A cursor exactly on a start belongs to
  // the row beginning there: with starts {0, 6}, index 6 gives row 1. The subtraction is valid
  // because the first start is 0.
  size_t k =
      static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), col_) - starts.begin()) -
      1;
  rowInLine = k;
  col = chars::Width(std::u32string_view(line).substr(starts[k], col_ - starts[k]));
}

void TextArea::moveRows(int delta) {
  size_t k;
  int c;
  cursorRow(k, c);
  // The aimed-for column is set only by the first of a series of vertical moves. Going from column
  // 5 through the line "ab" to a longer line thus stops at 2 and then returns to 5.
  if (wantCol_ < 0) wantCol_ = c;
  auto starts = wrap(lines_[row_]);
  for (; delta < 0; ++delta) {
    if (k > 0) {
      --k;
    } else if (row_ > 0) {
      --row_;
      starts = wrap(lines_[row_]);
      k = starts.size() - 1;
    } else {
      // Moving above the first row goes to the start of the text; moving below the last one goes
      // to its end. A page move that runs out of rows ends there too.
      col_ = 0;
      return;
    }
  }
  for (; delta > 0; --delta) {
    if (k + 1 < starts.size()) {
      ++k;
    } else if (row_ + 1 < lines_.size()) {
      ++row_;
      starts = wrap(lines_[row_]);
      k = 0;
    } else {
      col_ = lines_[row_].size();
      return;
    }
  }
  const auto& line = lines_[row_];
  size_t s = starts[k];
  bool last = k + 1 == starts.size();
  size_t e = last ? line.size() : starts[k + 1];
  size_t i = s;
  int acc = 0;
  // Turns the wanted column into an index by adding up widths. With two wide characters and column
  // 3 wanted, it stops before the second, since 2 + 2 passes 3.
  while (i < e) {
    int w = chars::Width(line[i]);
    if (acc + w > wantCol_) break;
    acc += w;
    ++i;
  }
  // The end index of a row that is not the line's last is the start of the next row, so the cursor
  // stays on the last character instead of showing one row too low.
  if (!last && i == e && e > s) i = e - 1;
  col_ = i;
}

bool TextArea::handleKey(const KeyMsg& k) {
  const std::string& n = k.name;
  auto& line = lines_[row_];
  auto joinNext = [&] {
    if (row_ + 1 >= lines_.size()) return;
    line += lines_[row_ + 1];
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_) + 1);
  };
  // The cursor goes to the old end of the previous line, so its length is read before the text is
  // appended. The erase removes the element that `line` refers to, so `line` must not be used
  // after this call.
  auto joinPrev = [&] {
    if (row_ == 0) return;
    col_ = lines_[row_ - 1].size();
    lines_[row_ - 1] += line;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(row_));
    --row_;
  };
  auto wordStart = [&] {
    size_t p = col_;
    while (p > 0 && chars::IsSpace(line[p - 1])) --p;
    while (p > 0 && !chars::IsSpace(line[p - 1])) --p;
    return p;
  };
  auto wordEnd = [&] {
    size_t p = col_;
    while (p < line.size() && chars::IsSpace(line[p])) ++p;
    while (p < line.size() && !chars::IsSpace(line[p])) ++p;
    return p;
  };

  if (n == "up" || n == "ctrl+p") {
    moveRows(-1);
    return true;
  }
  if (n == "down" || n == "ctrl+n") {
    moveRows(1);
    return true;
  }
  if (n == "pgup") {
    moveRows(-std::max(1, height_));
    return true;
  }
  if (n == "pgdown") {
    moveRows(std::max(1, height_));
    return true;
  }
  // Vertical keys have returned by now; other keys drop the aimed-for column, so the next vertical
  // move takes it from the cursor's new place.
  wantCol_ = -1;
  if (n == "left" || n == "ctrl+b") {
    if (col_ > 0) {
      --col_;
    } else if (row_ > 0) {
      --row_;
      col_ = lines_[row_].size();
    }
  } else if (n == "right" || n == "ctrl+f") {
    if (col_ < line.size()) {
      ++col_;
    } else if (row_ + 1 < lines_.size()) {
      ++row_;
      col_ = 0;
    }
  } else if (n == "alt+left" || n == "alt+b" || n == "ctrl+left") {
    if (col_ == 0 && row_ > 0) {
      --row_;
      col_ = lines_[row_].size();
    } else {
      col_ = wordStart();
    }
  } else if (n == "alt+right" || n == "alt+f" || n == "ctrl+right") {
    if (col_ == line.size() && row_ + 1 < lines_.size()) {
      ++row_;
      col_ = 0;
    } else {
      col_ = wordEnd();
    }
  } else if (n == "home" || n == "ctrl+a") {
    col_ = 0;
  } else if (n == "end" || n == "ctrl+e") {
    col_ = line.size();
  } else if (n == "ctrl+home") {
    row_ = col_ = 0;
  } else if (n == "ctrl+end") {
    row_ = lines_.size() - 1;
    col_ = lines_[row_].size();
  } else if (n == "enter" || n == "ctrl+m") {
    insert(U"\n");
  } else if (n == "backspace") {
    if (col_ > 0)
      line.erase(--col_, 1);
    else
      joinPrev();
  } else if (n == "delete" || n == "ctrl+d") {
    if (col_ < line.size())
      line.erase(col_, 1);
    else
      joinNext();
  } else if (n == "ctrl+k") {
    if (col_ < line.size())
      line.erase(col_);
    else
      joinNext();
  } else if (n == "ctrl+u") {
    line.erase(0, col_);
    col_ = 0;
  } else if (n == "ctrl+w" || n == "alt+backspace") {
    if (col_ == 0) {
      joinPrev();
    } else {
      size_t p = wordStart();
      line.erase(p, col_ - p);
      col_ = p;
    }
  } else if (n == "alt+delete" || n == "alt+d") {
    if (col_ == line.size()) {
      joinNext();
    } else {
      size_t p = wordEnd();
      line.erase(col_, p - col_);
    }
  } else if (k.typesText()) {
    insert(chars::Clean(k.text, U'\n'));
  } else {
    return false;
  }
  return true;
}

Cmd TextArea::update(const Msg& msg) {
  // Blink messages go to the cursor before the focus check, so they reach it without focus too.
  if (msg.is<CursorBlinkMsg>() || msg.is<CursorBlinkStartMsg>()) return cursor.update(msg);
  if (!focused()) return nullptr;
  if (auto* k = msg.getIf<KeyMsg>()) {
    if (!handleKey(*k)) return nullptr;
  } else if (auto* p = msg.getIf<PasteMsg>()) {
    wantCol_ = -1;
    insertString(p->text);
  } else {
    return nullptr;
  }
  fit();
  return cursor.restart();
}

// Lists the rows of all lines in display order; a row's index here is the unit that the scroll
// offset counts in. The cursor test matches cursorRow(): a row's end index belongs to the next
// row, except on the line's last row.
std::vector<TextArea::Segment> TextArea::segments(size_t& cursor) const {
  std::vector<Segment> segs;
  cursor = 0;
  for (size_t li = 0; li < lines_.size(); ++li) {
    auto starts = wrap(lines_[li]);
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t e = k + 1 < starts.size() ? starts[k + 1] : lines_[li].size();
      if (li == row_ && col_ >= starts[k] && (col_ < e || k + 1 == starts.size()))
        cursor = segs.size();
      segs.push_back({li, starts[k], e});
    }
  }
  return segs;
}

// Scrolls no further than the cursor needs: with 10 rows, height 5 and the cursor on row 7, scroll
// 0 becomes 3. The final clamp leaves no blank rows at the bottom while earlier rows could fill
// them.
int TextArea::fitScroll(int scroll) const {
  size_t cur = 0;
  const int total = static_cast<int>(segments(cur).size());
  const int h = std::max(1, height_);
  const int c = static_cast<int>(cur);
  if (c < scroll) scroll = c;
  if (c >= scroll + h) scroll = c - h + 1;
  return std::clamp(scroll, 0, std::max(0, total - h));
}

std::string TextArea::view() const {
  const int w = std::max(1, width_);
  const int h = std::max(1, height_);
  auto pad = [&](std::string& row, int used) {
    if (used < w) row.append(static_cast<size_t>(w - used), ' ');
  };
  std::vector<std::string> rows;
  if (length() == 0 && !placeholder.empty()) {
    std::string ph = truncate(placeholder, w, "");
    std::u32string p = chars::decode(ph);
    std::string row;
    if (focused() && !p.empty()) {
      row += cursor.render(chars::encode(p[0]), cursorStyle, placeholderStyle);
      row += ApplyStyle(placeholderStyle, chars::encode(std::u32string_view(p).substr(1)));
    } else {
      row += ApplyStyle(placeholderStyle, ph);
    }
    pad(row, stringWidth(ph));
    rows.push_back(std::move(row));
  } else {
    size_t curSeg = 0;
    const std::vector<Segment> segs = segments(curSeg);
    const int total = static_cast<int>(segs.size());
    const int cur = static_cast<int>(curSeg);
    // The stored scroll, unless the size changed since the last edit.
    const int scroll = fitScroll(scroll_);
    for (int r = scroll; r < std::min(total, scroll + h); ++r) {
      const Segment& s = segs[static_cast<size_t>(r)];
      std::u32string_view text =
          std::u32string_view(lines_[s.line]).substr(s.start, s.end - s.start);
      std::string row;
      int used = chars::Width(text);
      if (r == cur && focused()) {
        size_t c = col_ - s.start;
        row += ApplyStyle(textStyle, chars::encode(text.substr(0, c)));
        // The cursor stands past the text only on a line's last row. It is then drawn on an extra
        // blank, which takes one column off the padding; wrap() has kept that column free.
        if (c < text.size()) {
          row += cursor.render(chars::encode(text[c]), cursorStyle, textStyle);
          row += ApplyStyle(textStyle, chars::encode(text.substr(c + 1)));
        } else {
          row += cursor.render(" ", cursorStyle, textStyle);
          ++used;
        }
      } else {
        row += ApplyStyle(textStyle, chars::encode(text));
      }
      pad(row, used);
      rows.push_back(std::move(row));
    }
  }
  std::string out;
  for (int r = 0; r < h; ++r) {
    if (r) out += '\n';
    if (static_cast<size_t>(r) < rows.size())
      out += rows[static_cast<size_t>(r)];
    else
      out.append(static_cast<size_t>(w), ' ');
  }
  return out;
}

}  // namespace term
