// A scrolling viewport over lines of content.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "term/program.h"

namespace term {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int w, int h) : width(w), height(h) {}

  int width = 0;   // lines are cut to this many columns (0: not cut)
  int height = 0;  // rows shown

  // Replaces the content; an offset past the new end moves to the bottom.
  void setContent(std::string_view s);
  int yOffset() const { return yOffset_; }
  void setYOffset(int y);
  int totalLineCount() const { return static_cast<int>(lines_.size()); }
  int visibleLineCount() const;
  int maxYOffset() const;
  bool atTop() const { return yOffset_ <= 0; }
  bool atBottom() const { return yOffset_ >= maxYOffset(); }
  double scrollPercent() const;

  void lineUp(int n = 1) { setYOffset(yOffset_ - n); }
  void lineDown(int n = 1) { setYOffset(yOffset_ + n); }
  void pageUp() { lineUp(std::max(1, height)); }
  void pageDown() { lineDown(std::max(1, height)); }
  void halfPageUp() { lineUp(std::max(1, height / 2)); }
  void halfPageDown() { lineDown(std::max(1, height / 2)); }
  void gotoTop() { yOffset_ = 0; }
  void gotoBottom() { yOffset_ = maxYOffset(); }

  // Keys: up, down (a line), pgup, pgdown (a page).
  Cmd update(const Msg& msg);
  // Exactly `height` lines.
  std::string view() const;

 private:
  std::vector<std::string> lines_;
  int yOffset_ = 0;
};

}  // namespace term
