/*
 * Keeps a list of lines and the index of the first one shown, and draws a window of height rows
 * from it. The content setters pull the offset back only when it lies past the last line, while
 * key presses scroll through setYOffset, which clamps to maxYOffset. width and height are public
 * and read at each call, so changing them does not move the offset.
 */
#include "term/viewport.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "term/key.h"
#include "term/text.h"

namespace term {

void Viewport::setContent(std::string_view s) {
  lines_.clear();
  for (std::string_view line : SplitLines(s)) lines_.emplace_back(line);
  // Empty content makes this limit -1, so even offset 0 goes through gotoBottom, which leaves 0.
  if (yOffset_ > static_cast<int>(lines_.size()) - 1) gotoBottom();
}

void Viewport::setLines(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  if (yOffset_ > static_cast<int>(lines_.size()) - 1) gotoBottom();
}

void Viewport::replaceLines(int first, int count, std::vector<std::string> lines) {
  const auto size = static_cast<std::ptrdiff_t>(lines_.size());
  const std::ptrdiff_t from = std::clamp<std::ptrdiff_t>(first, 0, size);
  const std::ptrdiff_t to = std::clamp<std::ptrdiff_t>(from + std::max(count, 0), from, size);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(lines.size());
  // Overwrite what both share, then insert or erase the difference.
  const std::ptrdiff_t common = std::min(n, to - from);
  std::move(lines.begin(), lines.begin() + common, lines_.begin() + from);
  if (n > common)
    lines_.insert(lines_.begin() + from + common, std::make_move_iterator(lines.begin() + common),
                  std::make_move_iterator(lines.end()));
  else
    lines_.erase(lines_.begin() + from + common, lines_.begin() + to);
  if (yOffset_ > static_cast<int>(lines_.size()) - 1) gotoBottom();
}

int Viewport::maxYOffset() const {
  return std::max(0, static_cast<int>(lines_.size()) - std::max(0, height));
}

void Viewport::setYOffset(int y) {
  yOffset_ = std::clamp(y, 0, maxYOffset());
}

int Viewport::visibleLineCount() const {
  return std::clamp(static_cast<int>(lines_.size()) - yOffset_, 0, std::max(0, height));
}

double Viewport::scrollPercent() const {
  // Also keeps the divisor t - h above zero: 30 lines, height 10 and offset 5 give 5 / 20 = 0.25.
  if (height >= static_cast<int>(lines_.size())) return 1.0;
  double y = yOffset_;
  double h = height;
  double t = static_cast<double>(lines_.size());
  return std::clamp(y / (t - h), 0.0, 1.0);
}

Cmd Viewport::update(const Msg& msg) {
  auto* k = msg.getIf<KeyMsg>();
  if (!k) return nullptr;
  if (k->name == "up")
    lineUp();
  else if (k->name == "down")
    lineDown();
  else if (k->name == "pgup")
    pageUp();
  else if (k->name == "pgdown")
    pageDown();
  return nullptr;
}

std::string Viewport::view() const {
  std::string out;
  int h = std::max(0, height);
  for (int r = 0; r < h; ++r) {
    if (r) out += '\n';
    size_t i = static_cast<size_t>(yOffset_ + r);
    // Rows past the content stay empty but keep their line break.
    if (i < lines_.size()) out += width > 0 ? Truncate(lines_[i], width, "") : lines_[i];
  }
  return out;
}

}  // namespace term
