/*
 * Runs the blinking cursor, draws one styled block over another and measures or cleans characters.
 * A blink is a chain: focus or a start message calls restart, next schedules a tick carrying the
 * cursor's id and tag, and update flips the cursor and schedules the following tick. Raising the
 * tag cuts off ticks already on their way. Overlay splits both texts into lines and hands the rows
 * under the block to overlayLine, which walks the base line token by token.
 */
#include "term/widget.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/utf8.h"
#include "term/text.h"
#include "term/text_scan.h"

namespace term {

Cmd Blink() {
  return []() -> Msg { return CursorBlinkStartMsg{}; };
}

namespace {
std::atomic<int> g_nextCursorId{1};
}

Cursor::Cursor() : id_(g_nextCursorId.fetch_add(1)) {}

// The copy gets a fresh id but no tick of its own: even when copied with focus, it starts blinking
// only after focus, restart or a start message.
Cursor::Cursor(const Cursor& o)
    : blinkSpeed(o.blinkSpeed),
      blinks(o.blinks),
      terminal(o.terminal),
      id_(g_nextCursorId.fetch_add(1)),
      tag_(o.tag_),
      focused_(o.focused_),
      visible_(o.visible_) {}

Cursor& Cursor::operator=(const Cursor& o) {
  // Assigning to itself must keep the id, or the pending tick would no longer match and the
  // blinking would stop.
  if (this != &o) {
    blinkSpeed = o.blinkSpeed;
    blinks = o.blinks;
    terminal = o.terminal;
    id_ = g_nextCursorId.fetch_add(1);
    tag_ = o.tag_;
    focused_ = o.focused_;
    visible_ = o.visible_;
  }
  return *this;
}

Cmd Cursor::next() {
  if (!focused_ || !blinks || terminal) return nullptr;
  // Copied by value so that the callback does not refer to the cursor, which may be moved or
  // destroyed before the tick fires.
  int id = id_, tag = tag_;
  return Tick(blinkSpeed, [id, tag](auto) -> Msg { return CursorBlinkMsg{id, tag}; });
}

Cmd Cursor::focus() {
  focused_ = true;
  return restart();
}

void Cursor::blur() {
  focused_ = false;
  visible_ = true;
  ++tag_;
}

Cmd Cursor::restart() {
  visible_ = true;
  ++tag_;
  return next();
}

Cmd Cursor::update(const Msg& msg) {
  if (msg.is<CursorBlinkStartMsg>()) return focused_ ? restart() : nullptr;
  if (auto* b = msg.getIf<CursorBlinkMsg>()) {
    // Only the newest tick counts. If focus sends tag 1 and a key press then restarts with tag 2,
    // the tick with tag 1 is dropped here, so two chains never blink at once.
    if (b->id != id_ || b->tag != tag_ || !focused_) return nullptr;
    visible_ = !visible_;
    ++tag_;
    return next();
  }
  return nullptr;
}

std::string Cursor::render(std::string_view ch, const StyleFn& cursorStyle,
                           const StyleFn& textStyle) const {
  if (!visible()) return ApplyStyle(textStyle, ch);
  if (terminal) return std::string(CursorMark) + ApplyStyle(textStyle, ch);
  std::string rev = "\x1b[7m";
  rev += ch;
  // Ends reverse video alone; a full reset would also end styling that is already in ch.
  rev += "\x1b[27m";
  return cursorStyle ? cursorStyle(rev) : rev;
}

std::optional<ScreenPos> TakeCursorMark(std::string& view) {
  size_t at = view.find(CursorMark);
  if (at == std::string::npos) return std::nullopt;
  // For "ab", a line feed, "cd" and then the mark, at is 5 and the line feed is at 2, so from is
  // 3, the row 1 and the column 2.
  const size_t lineStart = view.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = lineStart == std::string::npos || at == 0 ? 0 : lineStart + 1;
  ScreenPos pos;
  pos.row = static_cast<int>(std::count(view.begin(), view.begin() + static_cast<long>(at), '\n'));
  pos.col = StringWidth(std::string_view(view).substr(from, at - from));
  // The search resumes at the erased spot, so marks standing side by side are all found.
  for (; at != std::string::npos; at = view.find(CursorMark, at)) view.erase(at, CursorMark.size());
  return pos;
}

namespace {

// One base line with `piece` (a block line, padded to `blockWidth`) over
// columns [x, x + blockWidth).
void overlayLine(std::string& out, std::string_view line, std::string_view piece, int blockWidth,
                 int x) {
  using detail::Kind;
  // Moves only forward: tokens are copied up to x, swallowed under the block, then copied again.
  enum class Part { kLeft, kCovered, kRight } part = Part::kLeft;
  detail::StyleState style;  // the base line's styling so far
  const int right = x + blockWidth;
  int col = 0;

  auto cover = [&] {
    style.close(out);
    // The piece is scanned first to learn which styling it leaves open, so that this can be closed
    // before the padding and the rest of the base line.
    detail::StyleState pieceStyle;
    detail::Scanner ps(piece);
    detail::Token pt;
    while (ps.next(pt))
      if (pt.kind == Kind::Escape) pieceStyle.apply(piece.substr(pt.pos, pt.len));
    out += piece;
    pieceStyle.close(out);
    int w = StringWidth(piece);
    if (w < blockWidth) out.append(static_cast<size_t>(blockWidth - w), ' ');
    part = Part::kCovered;
  };
  auto uncover = [&] {
    style.reopen(out);
    part = Part::kRight;
  };

  if (x == 0) cover();
  detail::Scanner sc(line, 0, true);
  detail::Token t;
  while (sc.next(t)) {
    if (t.kind == Kind::Newline) continue;
    // The base styling is reopened only when another token follows, so a line that ends under the
    // block gets nothing after it.
    if (part == Part::kCovered && col >= right) uncover();
    if (t.kind == Kind::Escape) {
      std::string_view seq = line.substr(t.pos, t.len);
      // Tracked even under the block, where the sequence itself is not written, so that uncover
      // can restore the styling in force at the right edge.
      style.apply(seq);
      if (part != Part::kCovered) out += seq;
      continue;
    }
    if (part == Part::kLeft) {
      if (col + t.width <= x) {
        detail::appendToken(out, line, t);
        col += t.width;
        if (col == x) cover();
        continue;
      }
      // The token crosses the block's left edge.
      if (t.run) {
        // With x 3 and blockWidth 4, a run 10 columns wide from column 0 keeps its first 3
        // columns, loses 4 under the block and keeps the last 3.
        int keep = x - col;
        detail::appendToken(out, line, t.head(keep));
        t = t.tail(keep);
        col = x;
      } else {
        // A wide character at column 2 with x 3 leaves one space. col stays at 2 because the code
        // below adds the token's full width to it.
        out.append(static_cast<size_t>(x - col), ' ');
      }
      cover();
    }
    if (part == Part::kCovered) {
      int end = col + t.width;
      if (end <= right) {
        col = end;
        continue;
      }
      // The token crosses the block's right edge.
      uncover();
      if (t.run) {
        int skip = right - col;
        detail::appendToken(out, line, t.tail(skip));
      } else {
        out.append(static_cast<size_t>(end - right), ' ');
      }
      col = end;
      continue;
    }
    detail::appendToken(out, line, t);
    col += t.width;
  }
  if (part == Part::kLeft) {
    // The base line ended before x. Its styling is closed first so that the padding stays plain,
    // then cleared so that cover has nothing left to close.
    style.close(out);
    style = {};
    out.append(static_cast<size_t>(x - col), ' ');
    cover();
  }
}

}  // namespace

std::string Overlay(std::string_view base, std::string_view block, int x, int y) {
  x = std::max(0, x);
  y = std::max(0, y);
  const auto baseLines = SplitLines(base);
  const auto blockLines = SplitLines(block);
  int blockWidth = 0;
  for (auto l : blockLines) blockWidth = std::max(blockWidth, StringWidth(l));
  const size_t top = static_cast<size_t>(y);
  // A base of 2 lines with a 2-line block at y 4 gives 6 rows; rows 2 and 3 come out empty.
  const size_t rows = std::max(baseLines.size(), top + blockLines.size());
  std::string out;
  out.reserve(base.size() + block.size() + 16 * blockLines.size());
  for (size_t r = 0; r < rows; ++r) {
    if (r) out += '\n';
    std::string_view line = r < baseLines.size() ? baseLines[r] : std::string_view();
    if (r < top || r >= top + blockLines.size())
      out += line;
    else
      overlayLine(out, line, blockLines[r - top], blockWidth, x);
  }
  return out;
}

namespace chars {

int Width(char32_t c) {
  if (c >= 0x20 && c < 0x7f) return 1;
  return StringWidth(utf8::Encode(c));
}

int Width(std::u32string_view s) {
  int w = 0;
  for (char32_t c : s) w += Width(c);
  return w;
}

bool IsSpace(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\u00A0' || c == U'\u3000';
}

std::u32string Clean(std::string_view s, char32_t lineBreak) {
  std::u32string in = utf8::Decode(s);
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == U'\r') {
      // Skipping the carriage return of a pair leaves its line feed to make one break; a lone
      // carriage return becomes a break itself.
      if (i + 1 < in.size() && in[i + 1] == U'\n') continue;
      c = U'\n';
    }
    if (c == U'\n') {
      out += lineBreak;
    } else if (c == U'\t') {
      out += U' ';
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace chars
}  // namespace term
