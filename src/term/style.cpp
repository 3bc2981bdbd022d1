/*
 * Turns text and a set of style attributes into terminal output, and arranges finished multi-line
 * blocks beside, above or inside one another. Setters work on a copy and return it, so a Style can
 * be shared and extended without changing the original. Rendering first builds the escape sequence
 * for the given profile, then either wraps each line in it or, once a size, padding, alignment or
 * border is set, builds rows of equal width and frames them. The placing and joining functions
 * know nothing of styles: they measure lines in display columns and add plain spaces and newlines.
 */
#include "term/style.h"

#include <algorithm>

#include "term/text.h"

namespace term {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

void appendSpaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

void appendRepeat(std::string& out, std::string_view piece, int n) {
  for (int i = 0; i < n; ++i) out += piece;
}

int widest(const std::vector<std::string_view>& lines) {
  int w = 0;
  for (auto l : lines) w = std::max(w, StringWidth(l));
  return w;
}

// Left and right fill for a line of width w in room columns.
std::pair<int, int> spread(int room, int w, Position pos) {
  // A line wider than the room gets no fill rather than a negative one. When centred, an odd gap
  // puts the spare column on the right: room 10 and width 5 give 2 and 3.
  int gap = std::max(room - w, 0);
  int left = pos == Position::Start ? 0 : pos == Position::End ? gap : gap / 2;
  return {left, gap - left};
}

}  // namespace

Style Style::foreground(Color c) const {
  Style s = *this;
  s.fg_ = c;
  return s;
}
Style Style::background(Color c) const {
  Style s = *this;
  s.bg_ = c;
  return s;
}
Style Style::bold(bool on) const {
  Style s = *this;
  s.bold_ = on;
  return s;
}
Style Style::faint(bool on) const {
  Style s = *this;
  s.faint_ = on;
  return s;
}
Style Style::italic(bool on) const {
  Style s = *this;
  s.italic_ = on;
  return s;
}
Style Style::underline(bool on) const {
  Style s = *this;
  s.underline_ = on;
  return s;
}
Style Style::reverse(bool on) const {
  Style s = *this;
  s.reverse_ = on;
  return s;
}
Style Style::padding(int all) const {
  return padding(all, all, all, all);
}
Style Style::padding(int vertical, int horizontal) const {
  return padding(vertical, horizontal, vertical, horizontal);
}
Style Style::padding(int top, int right, int bottom, int left) const {
  Style s = *this;
  s.padTop_ = std::max(top, 0);
  s.padRight_ = std::max(right, 0);
  s.padBottom_ = std::max(bottom, 0);
  s.padLeft_ = std::max(left, 0);
  return s;
}
Style Style::width(int w) const {
  Style s = *this;
  // Negative sizes become 0, which render and isBlock read as not set; the other size limits
  // follow the same rule.
  s.width_ = std::max(w, 0);
  return s;
}
Style Style::height(int h) const {
  Style s = *this;
  s.height_ = std::max(h, 0);
  return s;
}
Style Style::maxHeight(int h) const {
  Style s = *this;
  s.maxHeight_ = std::max(h, 0);
  return s;
}
Style Style::maxWidth(int w) const {
  Style s = *this;
  s.maxWidth_ = std::max(w, 0);
  return s;
}
Style Style::align(Position p) const {
  Style s = *this;
  s.align_ = p;
  // Kept apart from align_ so that asking for any position, Start included, makes render pad the
  // lines to a common width.
  s.aligned_ = true;
  return s;
}
Style Style::border(Border b) const {
  Style s = *this;
  s.border_ = b;
  return s;
}
Style Style::borderForeground(Color c) const {
  Style s = *this;
  s.borderFg_ = c;
  return s;
}

// Joins the codes with semicolons into one sequence, so bold with underline gives ESC[1;4m. The
// colours append their own codes for the profile, so their separator is written beforehand.
std::string Style::sgr(Profile profile) const {
  if (profile == Profile::None) return {};
  std::string codes;
  auto add = [&](std::string_view c) {
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold_) add("1");
  if (faint_) add("2");
  if (italic_) add("3");
  if (underline_) add("4");
  if (reverse_) add("7");
  if (!fg_.none()) {
    if (!codes.empty()) codes += ';';
    fg_.appendSgr(codes, profile);
  }
  if (!bg_.none()) {
    if (!codes.empty()) codes += ';';
    bg_.appendSgr(codes, profile, true);
  }
  // With nothing to set the result must be empty: ESC[m would itself be a reset, and renderInline
  // takes an empty string as no styling.
  if (codes.empty()) return {};
  std::string out = "\x1b[";
  out += codes;
  out += 'm';
  return out;
}

bool Style::isBlock() const {
  return border_ != Border::None || aligned_ || width_ > 0 || height_ > 0 || maxHeight_ > 0 ||
         maxWidth_ > 0 || padTop_ > 0 || padRight_ > 0 || padBottom_ > 0 || padLeft_ > 0;
}

// Appends one line to out, styled by the sequence in on and closed with a reset. The line must
// hold no newline; render splits the text first, so no style runs across a line break.
void Style::renderInline(std::string& out, std::string_view line, std::string_view on) const {
  if (on.empty() || line.empty()) {
    out += line;
    return;
  }
  out += on;
  // A reset inside the line would end this style early: start it again.
  size_t start = 0;
  while (true) {
    size_t at = line.find("\x1b[", start);
    if (at == std::string_view::npos) break;
    // Matches resets made only of zeros and semicolons, such as ESC[m and ESC[0m. For ESC[31m the
    // scan stops at the 3, and the sequence is copied unchanged.
    size_t j = at + 2;
    while (j < line.size() && (line[j] == '0' || line[j] == ';')) ++j;
    if (j < line.size() && line[j] == 'm') {
      out += line.substr(start, j + 1 - start);
      out += on;
      start = j + 1;
    } else {
      // Copies just past the two-byte introducer, so the next search moves on; the rest of the
      // sequence goes out with the following piece.
      out += line.substr(start, at + 2 - start);
      start = at + 2;
    }
  }
  out += line.substr(start);
  out += kReset;
}

std::string Style::render(std::string_view text) const {
  return render(text, ColorProfile());
}

std::string Style::render(std::string_view text, Profile profile) const {
  const std::string on = sgr(profile);
  std::string out;
  if (!isBlock()) {
    out.reserve(text.size() + 2 * on.size() + 8);
    size_t start = 0;
    while (true) {
      size_t nl = text.find('\n', start);
      renderInline(out, text.substr(start, nl == std::string_view::npos ? nl : nl - start), on);
      if (nl == std::string_view::npos) break;
      out += '\n';
      start = nl + 1;
    }
    return out;
  }

  // Content lines, wrapped to the width when one is set.
  std::string wrapped;
  std::string_view body = text;
  int inner = 0;  // columns between the paddings
  if (width_ > 0) {
    // The set width includes the padding but not the border. Width 20 with 2 columns each side
    // wraps at 16, and a border makes 22. At least one column is left for text, so padding wider
    // than the width widens the block.
    inner = std::max(width_ - padLeft_ - padRight_, 1);
    wrapped = WordWrap(text, inner);
    body = wrapped;
  }
  // These are views into wrapped or text, so wrapped must stay alive and unchanged until the rows
  // are built.
  std::vector<std::string_view> lines = SplitLines(body);
  if (width_ == 0) inner = widest(lines);

  // Styled, aligned and padded lines.
  const int blockWidth = inner + padLeft_ + padRight_;
  std::vector<std::string> rows;
  rows.reserve(lines.size() + static_cast<size_t>(padTop_ + padBottom_) + 2);
  std::string blank(static_cast<size_t>(blockWidth), ' ');
  for (int i = 0; i < padTop_; ++i) rows.push_back(blank);
  for (auto line : lines) {
    std::string row;
    auto [left, right] = spread(inner, StringWidth(line), align_);
    // Fill and padding stay outside the styled part, so a background or underline covers only the
    // line's own text.
    appendSpaces(row, padLeft_ + left);
    renderInline(row, line, on);
    appendSpaces(row, right + padRight_);
    rows.push_back(std::move(row));
  }
  for (int i = 0; i < padBottom_; ++i) rows.push_back(blank);
  // Counts the padding rows but not the border; missing rows are added at the bottom.
  if (height_ > 0) {
    while (static_cast<int>(rows.size()) < height_) rows.push_back(blank);
  }
  // Cuts from the bottom before the border is drawn, so the frame still closes and adds its two
  // lines on top of this limit.
  if (maxHeight_ > 0 && static_cast<int>(rows.size()) > maxHeight_) {
    rows.resize(static_cast<size_t>(maxHeight_));
  }

  const std::string edgeOn =
      borderFg_.none() ? std::string() : Style().foreground(borderFg_).sgr(profile);
  auto edge = [&](std::string& dst, std::string_view glyphs) {
    if (!edgeOn.empty()) dst += edgeOn;
    dst += glyphs;
    if (!edgeOn.empty()) dst += kReset;
  };
  const bool bordered = border_ == Border::Rounded;
  // With a border, i runs two further: the first and last turns draw the edges, and row i - 1 lies
  // between them.
  for (size_t i = 0; i < rows.size() + (bordered ? 2 : 0); ++i) {
    if (i > 0) out += '\n';
    std::string line;
    if (!bordered) {
      line = std::move(rows[i]);
    } else if (i == 0 || i == rows.size() + 1) {
      std::string glyphs = i == 0 ? "╭" : "╰";
      appendRepeat(glyphs, "─", blockWidth);
      glyphs += i == 0 ? "╮" : "╯";
      edge(line, glyphs);
    } else {
      edge(line, "│");
      line += rows[i - 1];
      edge(line, "│");
    }
    // Applied to the finished line, so here the border columns count towards the limit.
    if (maxWidth_ > 0) line = Truncate(line, maxWidth_, "");
    out += line;
  }
  return out;
}

// Moves the block as a whole: every line gets the same left fill, so the lines keep their
// positions relative to each other. Centring lines of 4 and 2 columns in 10 puts 3 spaces before
// both, then 3 and 5 after. A block already as wide is returned as it is.
std::string PlaceHorizontal(int width, Position pos, std::string_view block) {
  std::vector<std::string_view> lines = SplitLines(block);
  int w = widest(lines);
  if (w >= width) return std::string(block);
  auto [left, right] = spread(width, w, pos);
  std::string out;
  out.reserve(block.size() + lines.size() * static_cast<size_t>(width - w + 1));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    appendSpaces(out, left);
    out += lines[i];
    appendSpaces(out, w - StringWidth(lines[i]) + right);
  }
  return out;
}

std::string PlaceVertical(int height, Position pos, std::string_view block) {
  std::vector<std::string_view> lines = SplitLines(block);
  int h = static_cast<int>(lines.size());
  if (h >= height) return std::string(block);
  int w = widest(lines);
  auto [top, bottom] = spread(height, h, pos);
  std::string blank(static_cast<size_t>(w), ' ');
  std::string out;
  for (int i = 0; i < top; ++i) {
    out += blank;
    out += '\n';
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
    appendSpaces(out, w - StringWidth(lines[i]));
  }
  for (int i = 0; i < bottom; ++i) {
    out += '\n';
    out += blank;
  }
  return out;
}

std::string Place(int width, int height, Position horizontal, Position vertical,
                  std::string_view block) {
  // Width comes first so that the blank rows added above and below are as wide as the widened
  // block.
  return PlaceVertical(height, vertical, PlaceHorizontal(width, horizontal, block));
}

std::string JoinHorizontal(Position pos, const std::vector<std::string_view>& blocks) {
  if (blocks.empty()) return {};
  std::vector<std::vector<std::string_view>> split;
  std::vector<int> widths;
  size_t height = 0;
  for (auto b : blocks) {
    split.push_back(SplitLines(b));
    widths.push_back(widest(split.back()));
    height = std::max(height, split.back().size());
  }
  std::string out;
  for (size_t row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    for (size_t k = 0; k < split.size(); ++k) {
      const auto& lines = split[k];
      // Shorter blocks are shifted down by their own top fill. Centring 2 lines beside 5 gives top
      // 1, so they land on rows 1 and 2; on other rows idx is out of range and the block's columns
      // are filled with spaces, keeping later blocks aligned.
      auto [top, bottom] = spread(static_cast<int>(height), static_cast<int>(lines.size()), pos);
      (void)bottom;
      long idx = static_cast<long>(row) - top;
      std::string_view line;
      if (idx >= 0 && idx < static_cast<long>(lines.size())) line = lines[static_cast<size_t>(idx)];
      out += line;
      appendSpaces(out, widths[k] - StringWidth(line));
    }
  }
  return out;
}

// Stacks the blocks and aligns each line by itself against the widest of all, unlike
// PlaceHorizontal, so centring also shifts lines within a block of uneven lines.
std::string JoinVertical(Position pos, const std::vector<std::string_view>& blocks) {
  std::vector<std::string_view> lines;
  for (auto b : blocks) {
    auto part = SplitLines(b);
    lines.insert(lines.end(), part.begin(), part.end());
  }
  int w = widest(lines);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    auto [left, right] = spread(w, StringWidth(lines[i]), pos);
    appendSpaces(out, left);
    out += lines[i];
    appendSpaces(out, right);
  }
  return out;
}

}  // namespace term
