// The renderer: turns views into the bytes that bring the screen from the
// last frame to the next one.
//
// A frame is the view split into lines, each cut to the width by display
// columns (so nothing wraps), at most `height` of them (the last ones when
// the view is taller). Each line shows as if drawn from the default style:
// styling a line leaves open is closed at its end.
//
// Only what changed is written. Within a changed line the old and new cells
// (characters with their styles and hyperlinks) are compared, and only the
// span between the common start and the common end is rewritten: the cursor
// moves there, the style in effect at the span's first cell is set again,
// and the styling is closed after it. Wide characters, combining marks and
// hyperlinks are never split; when the span costs no fewer bytes than the
// whole line, the whole line is written. Lines the new frame no longer has
// are erased. A frame that touches more than one line is wrapped in
// synchronized output (DEC 2026), so terminals that know it show it at once.
// Cursor moves are the shortest of the absolute and relative forms, and none
// is written where the cursor already is.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/terminal.h"

namespace term {

using Frame = std::vector<std::string>;

// The view as a frame for a width × height screen.
Frame MakeFrame(std::string_view view, int width, int height);

// The bytes that turn `prev` into `next` on a screen `width` columns wide;
// with `repaint`, the screen is cleared and every line written. Empty when
// nothing changed.
std::string DiffFrames(const Frame& prev, const Frame& next, int width, bool repaint);

namespace detail {
struct LineCells;
// What the renderer learnt about a line of the last frame: its columns (-1
// until measured) and its cells (once compared).
struct LineSlot {
  int width = -1;
  std::shared_ptr<const LineCells> cells;
};
}  // namespace detail

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(Renderer&&) noexcept;
  Renderer& operator=(Renderer&&) noexcept;

  // The next frame's bytes (empty when nothing changed); remembers the frame.
  // With a cursor, the terminal's cursor is shown there after the frame
  // (hidden while the frame is drawn); without, it stays hidden.
  std::string render(std::string_view view, std::optional<ScreenPos> cursor = std::nullopt);
  // A new size: the next frame repaints everything.
  void resize(int width, int height);
  // Forget the screen: the next frame repaints everything.
  void invalidate() { repaint_ = true; }
  int width() const { return width_; }
  int height() const { return height_; }
  const Frame& last() const { return last_; }

 private:
  Frame last_;
  std::vector<std::string_view> lastRaw_;  // the uncut lines of last_, in lastView_
  std::vector<detail::LineSlot> slots_;    // one for each line of last_
  std::string lastView_;
  std::optional<ScreenPos> cursor_;  // where the shown cursor is
  int row_ = -1, col_ = -1;          // where the cursor is (-1: unknown)
  int width_ = 80, height_ = 24;
  bool repaint_ = true;
};

}  // namespace term
