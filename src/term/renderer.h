// The renderer: turns views into the bytes that bring the screen from the
// last frame to the next one.
//
// A frame is the view split into lines, each cut to the width by display
// columns (so nothing wraps), at most `height` of them (the last ones when
// the view is taller). Only changed lines are written, each ending with an
// erase of the rest of the line, and lines the new frame no longer has are
// erased. The whole frame is one write wrapped in synchronized output (DEC
// 2026), so terminals that know it show it at once. Escape sequences,
// OSC 8 hyperlinks included, pass through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace term {

using Frame = std::vector<std::string>;

// The view as a frame for a width × height screen.
Frame MakeFrame(std::string_view view, int width, int height);

// The bytes that turn `prev` into `next` on a screen `width` columns wide;
// with `repaint`, the screen is cleared and every line written. Empty when
// nothing changed.
std::string DiffFrames(const Frame& prev, const Frame& next, int width, bool repaint);

class Renderer {
 public:
  // The next frame's bytes (empty when nothing changed); remembers the frame.
  std::string render(std::string_view view);
  // A new size: the next frame repaints everything.
  void resize(int width, int height);
  // Forget the screen: the next frame repaints everything.
  void invalidate() { repaint_ = true; }
  int width() const { return width_; }
  int height() const { return height_; }
  const Frame& last() const { return last_; }

 private:
  Frame last_;
  std::vector<std::string> lastRaw_;  // the uncut lines of last_
  std::string lastView_;
  int width_ = 80, height_ = 24;
  bool repaint_ = true;
};

}  // namespace term
