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
  // The same with the content already split into lines (none may hold a
  // line feed).
  void setLines(std::vector<std::string> lines);
  // Replaces `count` lines from `first` on with `lines` and keeps the rest,
  // so a caller that knows which part changed (the end of a log, one block
  // of a list) hands over only that part. `first` and `count` are clamped to
  // the content; the offset is kept as by setContent.
  void replaceLines(int first, int count, std::vector<std::string> lines);
  const std::vector<std::string>& lines() const { return lines_; }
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
