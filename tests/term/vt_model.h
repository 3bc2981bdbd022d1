// A small terminal model for tests: enough of an xterm to replay what the
// renderer writes and compare the screens it leaves. It keeps a grid of
// cells (a character with its combining marks, its attributes and its
// hyperlink), wide characters taking two cells, and the cursor with its
// pending wrap. It knows printing with auto-wrap, CR, LF (scrolling at the
// bottom), BS, cursor moves (CUP, CUU, CUD, CUF, CUB, CHA), erases (EL and
// ED, with the background of the current attributes), SGR, OSC 8 links and
// cursor visibility; other sequences change nothing. Character widths are
// the library's own (the renderer's assumptions about the terminal are
// checked in tmux, not here).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/renderer.h"

namespace vt {

struct Attrs {
  bool bold = false, faint = false, italic = false, blink = false, reverse = false, conceal = false,
       strike = false, overline = false;
  int underline = 0;
  std::string fg, bg, ul;  // "" is the default colour
  bool operator==(const Attrs&) const = default;
};

struct Cell {
  std::string text = " ";  // "" for the second cell of a wide character
  Attrs attrs;
  std::string link;  // the URI of the OSC 8 link, "" for none
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen(int width, int height);
  void feed(std::string_view bytes);

  int width() const { return width_; }
  int height() const { return height_; }
  const Cell& at(int row, int col) const { return grid_[row][col]; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Every cell equal (the cursor not compared).
  bool sameCells(const Screen& o) const { return grid_ == o.grid_; }
  // The screen as text with attributes marked, for failure messages.
  std::string dump() const;

 private:
  void print(std::string_view cluster, int w);
  void csi(std::string_view params, char intermediate, char final);
  void sgr(std::string_view params);
  void osc(std::string_view body);
  void lineFeed();
  void eraseCells(int row, int from, int to);
  void clearWide(int row, int col);
  Cell blank() const;

  int width_, height_;
  std::vector<std::vector<Cell>> grid_;
  int row_ = 0, col_ = 0;
  bool pendingWrap_ = false;
  bool cursorVisible_ = true;
  Attrs attrs_;
  std::string link_;
};

// The renderer checked against whole frames: each step's view is rendered
// (after a resize or an invalidate when asked) and its bytes fed to one
// screen, which must then hold the same cells as a fresh screen on which
// every line of the frame was drawn whole from the default style, with the
// cursor shown where asked and hidden otherwise. Returns an empty string, or
// what differed first.
struct RenderStep {
  std::string view;
  int width = 80, height = 24;
  bool invalidate = false;
  std::optional<term::ScreenPos> cursor;
};
std::string CheckRenderer(const std::vector<RenderStep>& steps);

// What test lines are made of: text (plain, wide, combining, emoji),
// styles, resets and hyperlinks.
const std::vector<std::string>& LinePieces();

}  // namespace vt
