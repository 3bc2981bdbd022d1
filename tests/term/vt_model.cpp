/*
 * Models a terminal as a grid of cells and uses it to check term::Renderer. Bytes given to
 * Screen::feed are split by the term scanner, then either drawn at the cursor or passed to csi and
 * osc, which move the cursor, erase, or change the attributes and link that later cells take.
 * CheckRenderer keeps one renderer and one screen through a list of steps and compares the screen
 * after each step with a fresh one on which the whole frame was drawn. A difference means that the
 * renderer's output left something stale or wrong behind.
 */
#include "vt_model.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "term/text_scan.h"

namespace vt {
namespace {

// "a;b:c;d" as numbers (empty fields are -1); sub-parameters after ':' are
// kept in the same list, marked by `sub`.
struct Param {
  int value;
  bool sub;
};

// "4:3" gives {4, false} and {3, true}; "1;" gives 1 and an empty field of -1. An empty string
// gives no fields at all, which callers treat apart from a list with an empty field.
std::vector<Param> parseParams(std::string_view p) {
  std::vector<Param> out;
  if (p.empty()) return out;
  size_t i = 0;
  bool sub = false;
  while (true) {
    size_t j = p.find_first_of(";:", i);
    std::string_view f = p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    int v = -1;
    // On a failed or overflowing conversion from_chars leaves v alone, so such a field reads as
    // empty.
    if (!f.empty()) std::from_chars(f.data(), f.data() + f.size(), v);
    out.push_back({v, sub});
    if (j == std::string_view::npos) break;
    // The separator describes the field after it, so it is kept for the next round.
    sub = p[j] == ':';
    i = j + 1;
  }
  return out;
}

}  // namespace

// At least one cell exists, so the cursor's start is inside the grid. grid_ is built from width_
// and height_, which therefore have to be declared before it.
Screen::Screen(int width, int height)
    : width_(std::max(1, width)),
      height_(std::max(1, height)),
      grid_(height_, std::vector<Cell>(width_)) {}

// Only the background is taken over; other attributes and the link keep their defaults.
Cell Screen::blank() const {
  Cell c;
  c.attrs.bg = attrs_.bg;  // erases take the current background
  return c;
}

void Screen::feed(std::string_view s) {
  term::detail::Scanner sc(s);
  term::detail::Token t;
  using term::detail::Kind;
  while (sc.next(t)) {
    std::string_view bytes = s.substr(t.pos, t.len);
    switch (t.kind) {
      case Kind::Escape:
        if (bytes[1] == '[') {
          // The sequence is cut into parameters, an optional intermediate and the final byte:
          // "\x1b[?25l" gives "?25", none and 'l'.
          size_t i = 2;
          while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
          std::string_view params = bytes.substr(2, i - 2);
          char inter = 0;
          while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) inter = bytes[i++];
          csi(params, inter, bytes.back());
        } else {
          // Drops the terminator, one byte for BEL and two for ESC and a backslash, so
          // "\x1b]8;;\x1b\\" leaves "8;;".
          size_t end = bytes.back() == '\a' ? bytes.size() - 1 : bytes.size() - 2;
          osc(bytes.substr(2, end - 2));
        }
        break;
      case Kind::Newline:
        // Two bytes mean CR LF, which returns to the first column. A lone line feed goes down in
        // the same column.
        if (t.len == 2) {
          col_ = 0;
          pendingWrap_ = false;
        }
        lineFeed();
        break;
      case Kind::Tab:
        // Tab stops lie every 8 columns: from column 3 to 8, from 8 to 16, but never past the last
        // column.
        col_ = std::min(width_ - 1, (col_ / 8 + 1) * 8);
        pendingWrap_ = false;
        break;
      case Kind::Replace:
        if (bytes == "\r") {
          col_ = 0;
          pendingWrap_ = false;
        } else if (bytes == "\b") {
          // With a wrap pending the cursor already stands on the last character, so a backspace
          // only cancels the wrap.
          if (col_ > 0 && !pendingWrap_) --col_;
          pendingWrap_ = false;
        } else if (static_cast<unsigned char>(bytes[0]) >= 0x20) {
          print("\xEF\xBF\xBD", 1);  // an invalid byte
        }
        break;
      default:
        print(bytes, t.width);
    }
  }
}

void Screen::lineFeed() {
  if (row_ + 1 < height_) {
    ++row_;
    return;
  }
  // On the last row the screen scrolls: the top row is lost and a row in the current background
  // comes in below. The column is left to the caller.
  grid_.erase(grid_.begin());
  grid_.emplace_back(width_, blank());
}

// Writing over half of a wide character blanks its other half.
void Screen::clearWide(int row, int col) {
  // Empty text marks the right half of a wide character. If this cell is a right half, the left
  // one before it becomes a space; if the next cell is a right half, that one does.
  auto& line = grid_[row];
  if (line[col].text.empty() && col > 0) line[col - 1].text = " ";
  if (col + 1 < width_ && line[col + 1].text.empty()) line[col + 1].text = " ";
}

void Screen::print(std::string_view cluster, int w) {
  // A wide character on a one-column screen is dropped, which also keeps col_ + 1 inside the row
  // below.
  if (w > width_) return;
  if (w == 0) {
    // A mark joins the character before the cursor.
    int c = pendingWrap_ ? col_ : col_ - 1;
    if (c < 0) return;
    Cell& cell = grid_[row_][c].text.empty() && c > 0 ? grid_[row_][c - 1] : grid_[row_][c];
    cell.text += cluster;
    return;
  }
  // The wrap happens only when another character arrives, so a row filled exactly to its end does
  // not scroll the screen. A wide character with one column left wraps as well.
  if (pendingWrap_ || (w == 2 && col_ == width_ - 1)) {
    col_ = 0;
    pendingWrap_ = false;
    lineFeed();
  }
  clearWide(row_, col_);
  // The right half may land on the start of another wide character. Both checks come before
  // writing, while the cells still show what was there.
  if (w == 2) clearWide(row_, col_ + 1);
  Cell& cell = grid_[row_][col_];
  cell.text = std::string(cluster);
  cell.attrs = attrs_;
  cell.link = link_;
  if (w == 2) {
    Cell& tail = grid_[row_][col_ + 1];
    tail.text.clear();
    tail.attrs = attrs_;
    tail.link = link_;
  }
  col_ += w;
  if (col_ >= width_) {
    // The cursor stays on the last column, so col_ is a valid index at all times.
    col_ = width_ - 1;
    pendingWrap_ = true;
  }
}

void Screen::eraseCells(int row, int from, int to) {
  // The range runs from `from` up to but not including `to`, and is clipped to the row; an empty
  // one changes nothing.
  from = std::max(0, from);
  to = std::min(width_, to);
  if (from >= to) return;
  auto& line = grid_[row];
  // A wide character cut by the erase goes whole.
  if (line[from].text.empty() && from > 0) line[from - 1] = blank();
  if (to < width_ && line[to].text.empty()) line[to] = blank();
  for (int c = from; c < to; ++c) line[c] = blank();
}

void Screen::csi(std::string_view params, char inter, char final) {
  // An intermediate byte makes it a different command, which must not be taken for the plain one
  // with the same final byte.
  if (inter) return;
  if (!params.empty() && params[0] == '?') {
    if (params == "?25") {
      if (final == 'h') cursorVisible_ = true;
      if (final == 'l') cursorVisible_ = false;
    }
    return;
  }
  // Returns before the pending wrap is cleared: a colour change after the last column must not
  // stop the next character from wrapping. The raw text is passed on because sgr parses it itself.
  if (final == 'm') {
    sgr(params);
    return;
  }
  auto p = parseParams(params);
  // A missing, empty or zero parameter takes the default, so "H", "0H" and "1;1H" all go to the
  // top left, cell 0,0.
  auto arg = [&](size_t i, int def) { return i < p.size() && p[i].value > 0 ? p[i].value : def; };
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(arg(0, 1) - 1, 0, height_ - 1);
      col_ = std::clamp(arg(1, 1) - 1, 0, width_ - 1);
      break;
    case 'A':
      row_ = std::max(0, row_ - arg(0, 1));
      break;
    case 'B':
      row_ = std::min(height_ - 1, row_ + arg(0, 1));
      break;
    case 'C':
      col_ = std::min(width_ - 1, col_ + arg(0, 1));
      break;
    case 'D':
      col_ = std::max(0, col_ - arg(0, 1));
      break;
    case 'G':
      col_ = std::clamp(arg(0, 1) - 1, 0, width_ - 1);
      break;
    case 'K': {
      // Zero is a mode of its own here, so `arg` is not used; an empty field counts as 0.
      int mode = p.empty() ? 0 : std::max(0, p[0].value);
      if (mode == 0) eraseCells(row_, col_, width_);
      // The cell under the cursor is erased too, hence col_ + 1.
      if (mode == 1) eraseCells(row_, 0, col_ + 1);
      if (mode == 2) eraseCells(row_, 0, width_);
      break;
    }
    case 'J': {
      int mode = p.empty() ? 0 : std::max(0, p[0].value);
      if (mode == 0) {
        eraseCells(row_, col_, width_);
        for (int r = row_ + 1; r < height_; ++r) eraseCells(r, 0, width_);
      } else if (mode == 1) {
        for (int r = 0; r < row_; ++r) eraseCells(r, 0, width_);
        eraseCells(row_, 0, col_ + 1);
      } else if (mode == 2 || mode == 3) {
        // No scrollback is modelled, so mode 3 does the same as mode 2.
        for (int r = 0; r < height_; ++r) eraseCells(r, 0, width_);
      }
      break;
    }
    default:
      return;  // no cursor move: the pending wrap stays
  }
  pendingWrap_ = false;
}

void Screen::sgr(std::string_view params) {
  auto p = parseParams(params);
  // A sequence without parameters, "\x1b[m", is a full reset.
  if (p.empty()) p.push_back({0, false});
  for (size_t i = 0; i < p.size(); ++i) {
    // Sub-parameters belong to the code before them. Without this skip, the 3 in "4:3" would also
    // switch on italics.
    if (p[i].sub) continue;
    int v = std::max(0, p[i].value);
    // A colour: 5;n or 2;r;g;b after 38, 48 or 58, with ';' or ':'.
    auto colour = [&]() -> std::string {
      std::string c;
      // `j` finds the colour kind. For 38:2::10:20:30 the empty field after the 2 is a colour
      // space id, so `j` moves on one and the result is "2;10;20;30", the same as for
      // 38;2;10;20;30.
      size_t j = i + 1;
      if (j >= p.size()) return c;
      int kind = p[j].value;
      size_t n = kind == 5 ? 1 : kind == 2 ? 3 : 0;
      c = std::to_string(kind);
      // ':'-separated forms may carry a colour space id before r;g;b.
      if (kind == 2 && p[j].sub && j + 4 < p.size() && p[j + 4].sub) ++j;
      for (size_t k = 1; k <= n && j + k < p.size(); ++k)
        c += ";" + std::to_string(std::max(0, p[j + k].value));
      // Moves the outer loop to the last parameter used. Otherwise the 1 in 38;5;1 would be read
      // again as bold.
      i = j + n;
      return c;
    };
    if (v == 0) {
      attrs_ = {};
    } else if (v == 1) {
      attrs_.bold = true;
    } else if (v == 2) {
      attrs_.faint = true;
    } else if (v == 3) {
      attrs_.italic = true;
    } else if (v == 4) {
      // "4:3" stores style 3 and "4:0" turns the underline off, while "4;3" is a plain underline
      // followed by italics.
      int style = i + 1 < p.size() && p[i + 1].sub ? std::max(0, p[i + 1].value) : 1;
      attrs_.underline = style;
    } else if (v == 5 || v == 6) {
      attrs_.blink = true;
    } else if (v == 7) {
      attrs_.reverse = true;
    } else if (v == 8) {
      attrs_.conceal = true;
    } else if (v == 9) {
      attrs_.strike = true;
    } else if (v == 21) {
      attrs_.underline = 2;
    } else if (v == 22) {
      attrs_.bold = attrs_.faint = false;
    } else if (v == 23) {
      attrs_.italic = false;
    } else if (v == 24) {
      attrs_.underline = 0;
    } else if (v == 25) {
      attrs_.blink = false;
    } else if (v == 27) {
      attrs_.reverse = false;
    } else if (v == 28) {
      attrs_.conceal = false;
    } else if (v == 29) {
      attrs_.strike = false;
    } else if (v >= 30 && v <= 37) {
      // Stored in the form that 38;5;n gives, so 31 and 38;5;1 both become "5;1" and compare
      // equal. The bright codes continue from 8: 91 becomes "5;9".
      attrs_.fg = "5;" + std::to_string(v - 30);
    } else if (v == 38) {
      attrs_.fg = colour();
    } else if (v == 39) {
      attrs_.fg.clear();
    } else if (v >= 40 && v <= 47) {
      attrs_.bg = "5;" + std::to_string(v - 40);
    } else if (v == 48) {
      attrs_.bg = colour();
    } else if (v == 49) {
      attrs_.bg.clear();
    } else if (v == 53) {
      attrs_.overline = true;
    } else if (v == 55) {
      attrs_.overline = false;
    } else if (v == 58) {
      attrs_.ul = colour();
    } else if (v == 59) {
      attrs_.ul.clear();
    } else if (v >= 90 && v <= 97) {
      attrs_.fg = "5;" + std::to_string(v - 90 + 8);
    } else if (v >= 100 && v <= 107) {
      attrs_.bg = "5;" + std::to_string(v - 100 + 8);
    }
  }
}

void Screen::osc(std::string_view body) {
  if (!body.starts_with("8;")) return;
  size_t semi = body.find(';', 2);
  if (semi == std::string_view::npos) return;
  link_ = std::string(body.substr(semi + 1));
}

// Marks precede the text of a cell, so a bold red x shows as "{bF5;1}x". The right half of a wide
// character adds no text. Blink, conceal, strike, overline and underline colour have no mark.
std::string Screen::dump() const {
  std::string out;
  for (int r = 0; r < height_; ++r) {
    out += std::to_string(r) + ": ";
    for (int c = 0; c < width_; ++c) {
      const Cell& cell = grid_[r][c];
      const Attrs& a = cell.attrs;
      std::string mark;
      if (a.bold) mark += "b";
      if (a.faint) mark += "f";
      if (a.italic) mark += "i";
      if (a.reverse) mark += "r";
      if (a.underline) mark += "u";
      if (!a.fg.empty()) mark += "F" + a.fg;
      if (!a.bg.empty()) mark += "B" + a.bg;
      if (!cell.link.empty()) mark += "L";
      if (!mark.empty()) out += "{" + mark + "}";
      out += cell.text;
    }
    out += "\n";
  }
  return out;
}

// Returns an empty string when all steps pass, otherwise a report on the first one that fails.
std::string CheckRenderer(const std::vector<RenderStep>& steps) {
  if (steps.empty()) return {};
  // The renderer lives through all steps, because what it writes may depend on what it drew
  // before.
  term::Renderer r;
  Screen screen(steps[0].width, steps[0].height);
  screen.feed("\x1b[?25l");  // as the terminal session leaves it
  for (size_t i = 0; i < steps.size(); ++i) {
    const RenderStep& st = steps[i];
    if (st.width != screen.width() || st.height != screen.height()) {
      // A new window: the terminal keeps nothing the renderer relies on.
      screen = Screen(st.width, st.height);
      screen.feed("\x1b[?25l");
      r.resize(st.width, st.height);
    } else if (i == 0) {
      // On the first step the screen already has the right size, so the renderer is told of it
      // here.
      r.resize(st.width, st.height);
    }
    if (st.invalidate) r.invalidate();
    std::string out = r.render(st.view, st.cursor);
    screen.feed(out);

    // Drawn from nothing at each step. Each row starts with a reset, a link end and a cursor
    // position, so no style, link or pending wrap leaks in from the row above.
    Screen want(st.width, st.height);
    term::Frame f = term::MakeFrame(st.view, st.width, st.height);
    for (size_t row = 0; row < f.size(); ++row)
      want.feed("\x1b[0m\x1b]8;;\x1b\\\x1b[" + std::to_string(row + 1) + "H" + f[row]);
    std::string where = "step " + std::to_string(i) + " (" + std::to_string(st.width) + "x" +
                        std::to_string(st.height) + ")";
    // Makes control bytes visible in the report, so the terminal showing a failure does not act on
    // them.
    auto escaped = [](std::string_view s) {
      std::string e;
      for (unsigned char c : s) {
        if (c == 0x1b)
          e += "\\e";
        else if (c < 0x20)
          e += "\\x" + std::to_string(c);
        else
          e += static_cast<char>(c);
      }
      return e;
    };
    if (!screen.sameCells(want)) {
      std::string msg = where + ": the screens differ\nwritten: " + escaped(out) + "\ngot:\n" +
                        screen.dump() + "want:\n" + want.dump() + "frame:\n";
      for (const auto& l : f) msg += escaped(l) + "\n";
      return msg;
    }
    // The cells are compared first, then the cursor. Its position matters only when the step asks
    // for one; otherwise it merely has to be hidden.
    if (st.cursor) {
      if (!screen.cursorVisible() || screen.row() != st.cursor->row ||
          screen.col() != st.cursor->col)
        return where + ": the cursor is not shown at " + std::to_string(st.cursor->col) + "," +
               std::to_string(st.cursor->row) + "\nwritten: " + escaped(out);
    } else if (screen.cursorVisible()) {
      return where + ": the cursor shows\nwritten: " + escaped(out);
    }
  }
  return {};
}

// Building blocks for lines, kept in one static list. Every escape in it is complete, and some
// differ only in spelling, such as "\x1b[0m" and "\x1b[m". The lone combining mark joins whatever
// is placed before it.
const std::vector<std::string>& LinePieces() {
  static const std::vector<std::string> pieces = {
      "a",
      "b",
      "word",
      "another",
      " ",
      "  ",
      "-",
      "語",
      "日本",
      "é",
      "e\u0301",
      "\u0301",
      "🙂",
      "\x1b[31m",
      "\x1b[1m",
      "\x1b[0m",
      "\x1b[m",
      "\x1b[22m",
      "\x1b[7m",
      "\x1b[27m",
      "\x1b[38;5;200m",
      "\x1b[48;2;10;20;30m",
      "\x1b[4:3m",
      "\x1b]8;;https://a.example/x\x1b\\",
      "\x1b]8;id=7;https://b.example/\x07",
      "\x1b]8;;\x1b\\",
  };
  return pieces;
}

}  // namespace vt
