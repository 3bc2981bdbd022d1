#include "term/renderer.h"

#include <charconv>

#include "term/terminal.h"
#include "term/text.h"

namespace term {
namespace {

void appendInt(std::string& out, int v) {
  char buf[16];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, p);
}

// Cursor to column 1 of `row` (0-based).
void moveTo(std::string& out, int row) {
  out += "\x1b[";
  if (row > 0) appendInt(out, row + 1);
  out += 'H';
}

// A line with no escape sequence and only printable ASCII: its width is its
// length, and it needs no cutting below the width.
bool plainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

int lineWidth(std::string_view s) {
  return plainAscii(s) ? static_cast<int>(s.size()) : stringWidth(s);
}

void writeLine(std::string& out, std::string_view line, int width) {
  out += line;
  // A line that fills the width leaves the cursor on its last cell, where an
  // erase would remove the last character.
  if (lineWidth(line) < width) out += "\x1b[K";
}

std::vector<std::string_view> splitLines(std::string_view view) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = view.find('\n', start);
    std::string_view line =
        view.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string cutLine(std::string_view line, int width) {
  if (width <= 0) return {};
  if (plainAscii(line)) return std::string(line.substr(0, static_cast<size_t>(width)));
  return truncate(line, width, "");
}

}  // namespace

Frame MakeFrame(std::string_view view, int width, int height) {
  Frame f;
  if (height <= 0) return f;
  auto lines = splitLines(view);
  size_t first = lines.size() > static_cast<size_t>(height) ? lines.size() - height : 0;
  for (size_t i = first; i < lines.size(); ++i) f.push_back(cutLine(lines[i], width));
  return f;
}

std::string DiffFrames(const Frame& prev, const Frame& next, int width, bool repaint) {
  std::string out;
  if (repaint) {
    out += seq::kSyncBegin;
    out += "\x1b[H\x1b[2J";
    for (size_t i = 0; i < next.size(); ++i) {
      if (next[i].empty()) continue;
      moveTo(out, static_cast<int>(i));
      out += next[i];
    }
    out += seq::kSyncEnd;
    return out;
  }
  for (size_t i = 0; i < next.size(); ++i) {
    if (i < prev.size() && prev[i] == next[i]) continue;
    if (out.empty()) out += seq::kSyncBegin;
    moveTo(out, static_cast<int>(i));
    writeLine(out, next[i], width);
  }
  if (prev.size() > next.size()) {
    if (out.empty()) out += seq::kSyncBegin;
    moveTo(out, static_cast<int>(next.size()));
    out += "\x1b[J";
  }
  if (!out.empty()) out += seq::kSyncEnd;
  return out;
}

std::string Renderer::render(std::string_view view) {
  if (!repaint_ && view == lastView_) return {};
  // Lines the view repeats from the last frame keep their cut form: only
  // changed lines are measured and cut.
  auto lines = splitLines(view);
  size_t first = height_ <= 0
                     ? lines.size()
                     : (lines.size() > static_cast<size_t>(height_) ? lines.size() - height_ : 0);
  Frame next;
  next.reserve(lines.size() - first);
  std::vector<std::string> raw;
  raw.reserve(lines.size() - first);
  for (size_t i = first; i < lines.size(); ++i) {
    size_t j = i - first;
    if (!repaint_ && j < lastRaw_.size() && lastRaw_[j] == lines[i])
      next.push_back(last_[j]);
    else
      next.push_back(cutLine(lines[i], width_));
    raw.emplace_back(lines[i]);
  }
  std::string out = DiffFrames(last_, next, width_, repaint_);
  repaint_ = false;
  last_ = std::move(next);
  lastRaw_ = std::move(raw);
  lastView_.assign(view);
  return out;
}

void Renderer::resize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  repaint_ = true;
}

}  // namespace term
