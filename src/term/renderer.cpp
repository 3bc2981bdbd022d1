#include "term/renderer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "term/terminal.h"
#include "term/text.h"
#include "term/text_scan.h"

namespace term {

namespace detail {

// One cell of a line as the terminal shows it: a character (with the marks
// that combine with it) taking `width` columns from `col`.
struct Cell {
  uint32_t pos = 0, end = 0;  // its bytes in the line (escapes inside included)
  uint32_t col = 0;
  uint32_t width = 0;
  uint32_t style = 0;  // the style in effect at the cell ...
  uint32_t after = 0;  // ... and after its bytes (a mark behind an escape)
};

struct LineCells {
  std::vector<Cell> cells;
  std::vector<StyleState> styles;  // indexed by Cell::style; [0] is the default
  int width = 0;
  // Only escapes that style or link: a span can be cut anywhere between
  // cells. Lines with cursor moves or other controls are written whole.
  bool simple = true;
};

}  // namespace detail

namespace {

using detail::Cell;
using detail::Kind;
using detail::LineCells;
using detail::LineSlot;
using detail::StyleState;
using detail::Token;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kLinkClose = "\x1b]8;;\x1b\\";

void appendInt(std::string& out, int v) {
  char buf[16];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, p);
}

size_t digits(int v) {
  size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// Bytes of CSI n f.
size_t csiLen(int n) {
  return n == 1 ? 3 : 3 + digits(n);
}

// CSI n f, with n left out when it is 1.
void appendCsi(std::string& out, int n, char f) {
  out += "\x1b[";
  if (n != 1) appendInt(out, n);
  out += f;
}

// A line with no escape sequence and only printable ASCII: its width is its
// length, and it needs no cutting below the width.
bool plainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

int lineWidth(std::string_view s) {
  return plainAscii(s) ? static_cast<int>(s.size()) : StringWidth(s);
}


std::string cutLine(std::string_view line, int width) {
  if (width <= 0) return {};
  if (plainAscii(line)) return std::string(line.substr(0, static_cast<size_t>(width)));
  return Truncate(line, width, "");
}

bool sameStyle(const StyleState& a, const StyleState& b) {
  return a.sgr == b.sgr && a.link == b.link;
}

// An SGR sequence or an OSC 8 hyperlink.
bool stylesOrLinks(std::string_view seq) {
  if (seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm') {
    for (char c : seq.substr(2, seq.size() - 3))
      if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
    return true;
  }
  return seq.size() >= 4 && seq[1] == ']' && seq[2] == '8' && seq[3] == ';';
}

// The styling in effect at the end of `s` (from the default), following its
// escape sequences only.
StyleState styleAtEnd(std::string_view s, StyleState st = {}) {
  for (size_t i = s.find('\x1b'); i != std::string_view::npos; i = s.find('\x1b', i)) {
    detail::Scanner sc(s, i);
    Token t;
    sc.next(t);
    if (t.kind == Kind::Escape) st.apply(s.substr(t.pos, t.len));
    i = t.pos + t.len;
  }
  return st;
}

// Writes what closes the styling `line` leaves open at its end.
void closeLine(std::string& out, std::string_view line) {
  if (line.find('\x1b') == std::string_view::npos) return;
  // Most styled lines end with a reset and hold no hyperlink (no OSC).
  if ((line.ends_with("\x1b[0m") || line.ends_with("\x1b[m")) &&
      (line.find(']') == std::string_view::npos || line.find("\x1b]") == std::string_view::npos))
    return;
  StyleState st = styleAtEnd(line);
  if (!st.sgr.empty()) out += kReset;
  if (!st.link.empty()) out += kLinkClose;
}

std::shared_ptr<const LineCells> scanLine(std::string_view line) {
  auto lc = std::make_shared<LineCells>();
  lc->styles.emplace_back();
  lc->cells.reserve(line.size());
  StyleState st;
  bool changed = false;
  auto current = [&]() -> uint32_t {
    if (changed) {
      if (!sameStyle(st, lc->styles.back())) lc->styles.push_back(st);
      changed = false;
    }
    return static_cast<uint32_t>(lc->styles.size() - 1);
  };
  uint32_t col = 0;
  const size_t n = line.size();
  size_t i = 0;
  Token t;
  while (i < n) {
    // Printable ASCII a byte a cell, without the scanner; the last one
    // before a non-ASCII byte may start a cluster and goes to the scanner.
    auto printable = [&](size_t k) {
      auto c = static_cast<unsigned char>(line[k]);
      return c >= 0x20 && c < 0x7F;
    };
    if (printable(i)) {
      size_t j = i + 1;
      while (j < n && printable(j)) ++j;
      if (j < n && static_cast<unsigned char>(line[j]) >= 0x80) --j;
      if (j > i) {
        const uint32_t s = current();
        for (size_t k = i; k < j; ++k, ++col) {
          const auto pos = static_cast<uint32_t>(k);
          lc->cells.push_back({pos, pos + 1, col, 1, s, s});
        }
        i = j;
        continue;
      }
    }
    detail::Scanner sc(line, i);
    sc.next(t);
    i = sc.pos();
    const auto pos = static_cast<uint32_t>(t.pos);
    const auto len = static_cast<uint32_t>(t.len);
    switch (t.kind) {
      case Kind::Escape: {
        std::string_view seq = line.substr(t.pos, t.len);
        if (!stylesOrLinks(seq)) lc->simple = false;
        st.apply(seq);
        changed = true;
        continue;
      }
      case Kind::Newline:
      case Kind::Tab:
      case Kind::Replace:
        lc->simple = false;  // never in a frame's lines
        break;
      default:
        break;
    }
    if (t.width == 0) {
      // A mark that joins the character before it on the terminal.
      if (lc->cells.empty()) {
        lc->simple = false;
        continue;
      }
      Cell& c = lc->cells.back();
      c.end = pos + len;
      c.after = current();
      continue;
    }
    const auto w = static_cast<uint32_t>(t.width);
    lc->cells.push_back({pos, pos + len, col, w, current(), 0});
    lc->cells.back().after = lc->cells.back().style;
    col += w;
  }
  lc->width = static_cast<int>(col);
  return lc;
}

// One line of a frame as the diff sees it; its width and cells are worked
// out when first needed and kept in its slot.
struct Line {
  std::string_view text;
  LineSlot* slot;

  int columns() {
    if (slot->width < 0) slot->width = slot->cells ? slot->cells->width : lineWidth(text);
    return slot->width;
  }
  const LineCells& scanned() {
    if (!slot->cells) {
      slot->cells = scanLine(text);
      slot->width = slot->cells->width;
    }
    return *slot->cells;
  }
};

// Writes to the terminal and follows where the cursor goes. A cursor on the
// last column may wait to wrap: only absolute moves and carriage returns are
// sure from there, so its column is taken as unknown.
class Writer {
 public:
  Writer(int width, int row, int col) : width_(width), row_(row), col_(col) {}

  std::string out;

  int row() const { return row_; }
  int col() const { return col_; }
  int width() const { return width_; }
  // A fork writes elsewhere from the same place.
  Writer fork() const { return Writer(width_, row_, col_); }
  void take(Writer&& other) {
    out += other.out;
    row_ = other.row_;
    col_ = other.col_;
  }

  // The shortest of the absolute move and the relative ones; nothing when
  // the cursor is already there.
  void moveTo(int row, int col) {
    if (row == row_ && col == col_) return;
    // The absolute form: ESC [ row ; col H, each 1 left out.
    const size_t cup =
        3 + (row > 0 || col > 0 ? digits(row + 1) : 0) + (col > 0 ? 1 + digits(col + 1) : 0);
    enum class Rel { kNone, kRight, kBack, kLeft, kDown, kColumn } rel = Rel::kNone;
    size_t relLen = SIZE_MAX;
    if (row == row_ && col != 0) {
      // ESC [ col G: to a column of this line, wherever the cursor is on it.
      rel = Rel::kColumn;
      relLen = 3 + digits(col + 1);
    }
    if (row_ >= 0 && row >= row_ && row - row_ <= 4) {
      auto take = [&](Rel r, size_t len) {
        if (len < relLen) {
          rel = r;
          relLen = len;
        }
      };
      if (row == row_ && col_ >= 0 && col != 0) {
        if (col > col_)
          take(Rel::kRight, csiLen(col - col_));
        else if (col_ - col == 1)
          take(Rel::kBack, 1);
        else
          take(Rel::kLeft, csiLen(col_ - col));
      } else {
        take(Rel::kDown, 1 + static_cast<size_t>(row - row_) + (col > 0 ? csiLen(col) : 0));
      }
    }
    if (relLen < cup) {
      switch (rel) {
        case Rel::kRight:
          appendCsi(out, col - col_, 'C');
          break;
        case Rel::kBack:
          out += '\b';
          break;
        case Rel::kLeft:
          appendCsi(out, col_ - col, 'D');
          break;
        case Rel::kColumn:
          out += "\x1b[";
          appendInt(out, col + 1);
          out += 'G';
          break;
        default:
          out += '\r';
          out.append(static_cast<size_t>(row - row_), '\n');
          if (col > 0) appendCsi(out, col, 'C');
      }
    } else {
      out += "\x1b[";
      if (row > 0 || col > 0) appendInt(out, row + 1);
      if (col > 0) {
        out += ';';
        appendInt(out, col + 1);
      }
      out += 'H';
    }
    row_ = row;
    col_ = col;
  }
  // Text that moves the cursor `cols` columns on.
  void text(std::string_view bytes, int cols) {
    out += bytes;
    if (col_ >= 0) col_ += cols;
    if (col_ >= width_) col_ = -1;
  }
  void raw(std::string_view bytes) { out += bytes; }
  void close(const StyleState& st) {
    if (!st.sgr.empty()) out += kReset;
    if (!st.link.empty()) out += kLinkClose;
  }
  void home() {
    row_ = 0;
    col_ = 0;
  }
  void forgetColumn() { col_ = -1; }

 private:
  int width_;
  int row_, col_;  // -1: unknown
};

// The whole new line from column 0, its styling closed, and what is left of
// a longer old line erased.
void writeWhole(Writer& w, int row, Line& prev, Line& next) {
  w.moveTo(row, 0);
  const int cols = next.columns();
  w.text(next.text, cols);
  closeLine(w.out, next.text);
  // A line takes at least a byte a column: a short old line needs no
  // measuring. An old line not measured yet is taken as longer unless the
  // new one fills the screen.
  bool erase;
  if (prev.slot->width >= 0)
    erase = prev.slot->width > cols;
  else if (prev.text.size() <= static_cast<size_t>(cols))
    erase = false;
  else
    erase = cols < w.width();
  if (erase) w.raw("\x1b[K");
}

// Only the cells between the common start and the common end. False when
// the lines cannot be cut into cells safely.
bool writeSpan(Writer& w, int row, Line& prev, Line& next) {
  const LineCells& a = prev.scanned();
  const LineCells& b = next.scanned();
  if (!a.simple || !b.simple) return false;
  std::string_view at = prev.text, bt = next.text;
  // Styles compared once per pair of indices met in a row.
  uint32_t lastA = UINT32_MAX, lastB = UINT32_MAX;
  bool lastSame = false;
  auto sameStyleIdx = [&](uint32_t x, uint32_t y) {
    if (x != lastA || y != lastB) {
      lastA = x;
      lastB = y;
      lastSame = sameStyle(a.styles[x], b.styles[y]);
    }
    return lastSame;
  };
  auto same = [&](const Cell& x, const Cell& y) {
    const uint32_t len = x.end - x.pos;
    return x.width == y.width && len == y.end - y.pos &&
           std::memcmp(at.data() + x.pos, bt.data() + y.pos, len) == 0 &&
           sameStyleIdx(x.style, y.style) && sameStyleIdx(x.after, y.after);
  };
  const size_t na = a.cells.size(), nb = b.cells.size();
  size_t i = 0;
  while (i < na && i < nb && same(a.cells[i], b.cells[i])) ++i;
  // The common end: only cells at the same columns are shared.
  size_t j = 0;
  if (a.width == b.width)
    while (j < na - i && j < nb - i && same(a.cells[na - 1 - j], b.cells[nb - 1 - j])) ++j;
  const int c0 = i < nb ? static_cast<int>(b.cells[i].col) : b.width;
  const int c1 = j > 0 ? static_cast<int>(b.cells[nb - j].col) : std::max(a.width, b.width);
  if (c0 >= c1) return true;  // only invisible changes

  w.moveTo(row, c0);
  const size_t last = nb - j;  // cells [i, last) are written
  if (i < last) {
    const Cell& first = b.cells[i];
    const StyleState& open = b.styles[first.style];
    std::string reopen = open.link + open.sgr;
    // Up to the end of the line (its closing escapes too) when the span
    // reaches it, else to the end of the last cell written.
    const size_t end = last == nb ? bt.size() : b.cells[last - 1].end;
    std::string_view bytes = bt.substr(first.pos, end - first.pos);
    const int cols = (last == nb ? b.width : static_cast<int>(b.cells[last].col)) - c0;
    w.raw(reopen);
    w.text(bytes, cols);
    const StyleState& after = b.styles[b.cells[last - 1].after];
    w.close(last == nb ? styleAtEnd(bytes, open) : after);
  }
  if (j == 0 && a.width > b.width) w.raw("\x1b[K");
  return true;
}

// Is the line worth comparing cell by cell? Only when at least half of it
// is the same bytes at its start and end: for less, the few bytes a span
// saves are not worth the time.
bool worthASpan(std::string_view a, std::string_view b) {
  const size_t need = std::max<size_t>(24, (b.size() + 1) / 2);
  const size_t n = std::min(a.size(), b.size());
  if (n < need) return false;
  // Eight bytes at a time, then one.
  auto word = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  size_t p = 0;
  while (p + 8 <= n && word(a.data() + p) == word(b.data() + p)) p += 8;
  while (p < n && a[p] == b[p]) ++p;
  if (p >= need) return true;
  const char* ae = a.data() + a.size();
  const char* be = b.data() + b.size();
  size_t s = 0;
  while (s + 8 <= n - p && word(ae - s - 8) == word(be - s - 8)) s += 8;
  while (s < n - p && ae[-1 - static_cast<ptrdiff_t>(s)] == be[-1 - static_cast<ptrdiff_t>(s)]) ++s;
  return p + s >= need;
}

// Brings one line from `prev` to `next`: the span or the whole line,
// whichever takes fewer bytes.
void updateLine(Writer& w, int row, Line& prev, Line& next) {
  if (!worthASpan(prev.text, next.text)) {
    writeWhole(w, row, prev, next);
    return;
  }
  // The span first: it measures both lines on the way.
  Writer span = w.fork();
  const bool cut = writeSpan(span, row, prev, next);
  Writer whole = w.fork();
  writeWhole(whole, row, prev, next);
  if (cut && span.out.size() < whole.out.size())
    w.take(std::move(span));
  else
    w.take(std::move(whole));
}

// What turns prev into next: the changed lines, and an erase below when
// next is shorter. Slots, when given, keep what was learnt about each line.
// Returns the number of lines written.
int writeDiff(Writer& w, const Frame& prev, const Frame& next, LineSlot* prevSlots,
              LineSlot* nextSlots) {
  int touched = 0;
  for (size_t r = 0; r < next.size(); ++r) {
    if (r < prev.size() && prev[r] == next[r]) continue;
    LineSlot ownPrev, ownNext;
    Line a{r < prev.size() ? std::string_view(prev[r]) : std::string_view(),
           r < prev.size() && prevSlots ? &prevSlots[r] : &ownPrev};
    Line b{next[r], nextSlots ? &nextSlots[r] : &ownNext};
    if (r >= prev.size()) ownPrev.width = 0;
    const size_t before = w.out.size();
    updateLine(w, static_cast<int>(r), a, b);
    if (w.out.size() != before) ++touched;
  }
  if (prev.size() > next.size()) {
    w.moveTo(static_cast<int>(next.size()), 0);
    w.raw("\x1b[J");
    ++touched;
  }
  return touched;
}

void writeRepaint(Writer& w, const Frame& next) {
  w.raw("\x1b[H\x1b[2J");
  w.home();
  for (size_t r = 0; r < next.size(); ++r) {
    if (next[r].empty()) continue;
    w.moveTo(static_cast<int>(r), 0);
    w.raw(next[r]);
    w.forgetColumn();  // not worth measuring: the next move goes to another line
    closeLine(w.out, next[r]);
  }
}

// The frame's bytes, in synchronized output when they touch several lines.
std::string wrap(std::string body, int touched) {
  if (body.empty() || touched < 2) return body;
  std::string out;
  out.reserve(body.size() + seq::kSyncBegin.size() + seq::kSyncEnd.size());
  out += seq::kSyncBegin;
  out += body;
  out += seq::kSyncEnd;
  return out;
}

}  // namespace

Frame MakeFrame(std::string_view view, int width, int height) {
  Frame f;
  if (height <= 0) return f;
  auto lines = SplitLines(view);
  size_t first = lines.size() > static_cast<size_t>(height) ? lines.size() - height : 0;
  for (size_t i = first; i < lines.size(); ++i) f.push_back(cutLine(lines[i], width));
  return f;
}

std::string DiffFrames(const Frame& prev, const Frame& next, int width, bool repaint) {
  Writer w(width, -1, -1);
  if (repaint) {
    writeRepaint(w, next);
    return wrap(std::move(w.out), 2);
  }
  int touched = writeDiff(w, prev, next, nullptr, nullptr);
  return wrap(std::move(w.out), touched);
}

Renderer::Renderer() = default;
Renderer::~Renderer() = default;
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;

std::string Renderer::render(std::string_view view, std::optional<ScreenPos> cursor) {
  if (cursor &&
      (cursor->col < 0 || cursor->row < 0 || cursor->col >= width_ || cursor->row >= height_))
    cursor.reset();
  const bool sameView = !repaint_ && view == lastView_;
  if (sameView && cursor == cursor_) return {};

  Writer w(width_, repaint_ ? -1 : row_, repaint_ ? -1 : col_);
  // The frame goes where it will be sent: room is kept in front for the
  // synchronized output and the hidden cursor, and given back when unused.
  const bool shown = cursor_.has_value();
  w.raw(seq::kSyncBegin);
  if (shown) w.raw(seq::kHideCursor);
  const size_t head = w.out.size();
  int touched = 0;
  if (!sameView) {
    // Lines the view repeats from the last frame keep their cut form, width
    // and cells: only changed lines are measured and cut.
    auto lines = SplitLines(view);
    size_t first = height_ <= 0
                       ? lines.size()
                       : (lines.size() > static_cast<size_t>(height_) ? lines.size() - height_ : 0);
    const size_t n = lines.size() - first;
    Frame next;
    next.reserve(n);
    std::vector<std::string_view> raw;  // into `view` until it is kept
    raw.reserve(n);
    std::vector<LineSlot> slots(n);
    for (size_t j = 0; j < n; ++j) {
      std::string_view line = lines[first + j];
      if (!repaint_ && j < lastRaw_.size() && lastRaw_[j] == line) {
        next.push_back(last_[j]);
        slots[j] = std::move(slots_[j]);  // the diff skips unchanged lines
      } else {
        next.push_back(cutLine(line, width_));
      }
      raw.emplace_back(line);
    }
    if (repaint_) {
      writeRepaint(w, next);
      touched = 2;
    } else {
      touched = writeDiff(w, last_, next, slots_.data(), slots.data());
    }
    repaint_ = false;
    last_ = std::move(next);
    lastView_.assign(view);
    for (auto& l : raw) l = std::string_view(lastView_).substr(l.data() - view.data(), l.size());
    lastRaw_ = std::move(raw);
    slots_ = std::move(slots);
  }

  // The terminal's cursor: hidden while the frame is drawn, then placed and
  // shown once.
  const bool drawn = w.out.size() > head;
  if (cursor) {
    w.moveTo(cursor->row, cursor->col);
    if (drawn || !shown) w.raw(seq::kShowCursor);
  }
  const bool sync = touched >= 2;
  const bool hide = shown && (drawn || !cursor);
  if (sync) w.raw(seq::kSyncEnd);
  if (!hide)
    w.out.erase(head - (shown ? seq::kHideCursor.size() : 0), shown ? seq::kHideCursor.size() : 0);
  if (!sync) w.out.erase(0, seq::kSyncBegin.size());
  cursor_ = cursor;
  row_ = w.row();
  col_ = w.col();
  return std::move(w.out);
}

void Renderer::resize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  repaint_ = true;
}

}  // namespace term
