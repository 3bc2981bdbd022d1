// The chat screen: the transcript (its entries, push operations, drawing
// and scrolling), the chat keys and the screen's layout.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "answer/layout.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/utf8.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

std::string styled(std::string_view hex, std::string_view text) {
  return theme::fg(hex).render(text);
}

std::string hyperlink(std::string_view url, std::string_view text) {
  std::string out = "\x1b]8;;";
  out += url;
  out += "\x1b\\";
  out += text;
  out += "\x1b]8;;\x1b\\";
  return out;
}

std::string cleanAddress(std::string_view url) {
  // An address is drawn and placed inside an OSC 8 sequence: a control
  // character (ESC, BEL, a line feed, C1 controls) could end the sequence
  // early or start another, so none survives.
  std::u32string cps = utf8::Decode(url);
  std::u32string kept;
  for (char32_t c : cps) {
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) continue;
    kept.push_back(c);
  }
  return utf8::Encode(kept);
}

std::string clip(std::string_view s, int width) {
  if (term::StringWidth(s) <= width) return std::string(s);
  return term::Truncate(s, std::max(width, 0), "…");
}

// --- Push operations ----------------------------------------------------------------------

void model::push(entryPtr e) {
  vp.gotoBottom();
  // Entries added or removed other than by a push: all are looked at again.
  if (entries.size() != knownEntries) transcriptChanged();
  entries.push_back(std::move(e));
  knownEntries = entries.size();
}

void model::pushInfo(std::string_view text) {
  auto e = std::make_shared<entry>();
  e->draw = [t = answer::sanitize(text)](int w) {
    return styled(theme::theme.muted, term::WordWrap(t, w));
  };
  push(std::move(e));
}

void model::pushError(std::string_view text) {
  auto e = std::make_shared<entry>();
  e->draw = [t = answer::sanitize(text)](int w) {
    return styled(theme::theme.red, term::WordWrap(t, w));
  };
  push(std::move(e));
}

std::string linkLines(std::string_view url, int w) {
  const std::string u = cleanAddress(url);
  auto link = theme::fg(theme::theme.accent).underline();
  std::string out;
  const std::string pieces = term::HardWrap(u, std::max(w, 1));
  for (std::string_view piece : term::SplitLines(pieces)) {
    if (!out.empty()) out += '\n';
    out += hyperlink(u, link.render(piece));
  }
  return u.empty() ? std::string() : out;
}

void model::pushInfoLink(std::string_view text, std::string_view url) {
  auto e = std::make_shared<entry>();
  e->draw = [t = answer::sanitize(text), u = cleanAddress(url)](int w) {
    std::string out = styled(theme::theme.muted, term::WordWrap(t, w));
    if (u.empty()) return out;
    return out + '\n' + linkLines(u, w);
  };
  push(std::move(e));
}

void model::pushQuestion(std::string_view text, std::string_view image) {
  auto e = std::make_shared<entry>();
  std::string t = answer::sanitize(text);
  if (t.empty()) t = "(image only)";
  e->draw = [t, img = answer::sanitize(image)](int w) {
    std::string wrapped = term::WordWrap(t, std::max(w - 2, 8));
    auto bold = theme::fg(theme::theme.text).bold();
    std::string out;
    bool first = true;
    for (std::string_view line : term::SplitLines(wrapped)) {
      if (!first) out += '\n';
      out += first ? styled(theme::theme.accent, "› ") : "  ";
      out += bold.render(line);
      first = false;
    }
    if (!img.empty()) out += "\n  " + styled(theme::theme.amber, "image: " + img);
    return out;
  };
  push(std::move(e));
}

void model::pushWelcome() {
  auto e = std::make_shared<entry>();
  e->draw = [](int w) {
    return styled(theme::theme.muted,
                  term::WordWrap("Ask a question to get a step by step walkthrough.", w)) +
           "\n" +
           styled(theme::theme.muted,
                  term::WordWrap("Press F1 for every shortcut, or F2 for a quick tour.", w));
  };
  push(std::move(e));
}

void model::pushBurst(std::string_view colour, std::string_view text) {
  const TimePoint start = now();
  animUntil = start + std::chrono::milliseconds(900);
  auto e = std::make_shared<entry>();
  auto clockNow = env.now;
  e->live = [clockNow, start] { return clockNow() < start + std::chrono::milliseconds(900); };
  e->draw = [clockNow, start, c = std::string(colour), t = answer::sanitize(text)](int w) {
    const double x = std::min(std::chrono::duration<double>(clockNow() - start).count() / 0.9, 1.0);
    std::string out = theme::fg(c).bold().render(t);
    if (x < 1) out = answer::burst(std::min(w, 44), c, x) + "\n" + out;
    return out;
  };
  push(std::move(e));
}

void model::pushAnswer(const std::shared_ptr<answer::answerState>& a) {
  auto e = std::make_shared<entry>();
  e->answer = a;
  push(std::move(e));
}

bool model::hasAnswer(const std::shared_ptr<answer::answerState>& a) const {
  // From the end: the answer asked about is almost always one of the last.
  return std::any_of(entries.rbegin(), entries.rend(),
                     [&](const entryPtr& e) { return e->answer == a; });
}

void model::dropAnswer(const std::shared_ptr<answer::answerState>& a) {
  if (std::erase_if(entries, [&](const entryPtr& e) { return e->answer == a; }) > 0)
    transcriptChanged();
}

void model::redrawAnswer(const std::shared_ptr<answer::answerState>& a) {
  for (const entryPtr& e : entries) {
    if (e->answer != a) continue;
    e->cache.clear();
    e->cacheW = 0;
  }
  transcriptChanged();
}

void model::transcriptChanged() {
  relook = true;
}

// --- Drawing the transcript --------------------------------------------------------------

namespace {

// Stamps name drawings: every rendering put in an entry's cache, and every
// drawing made afresh, gets one never used before.
uint64_t newStamp() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// One transcript block as viewport lines: a blank line before every block
// but the first, then the drawing with every line indented by two spaces.
int appendBlock(std::vector<std::string>& out, std::string_view drawing, bool first) {
  const size_t before = out.size();
  if (!first) out.emplace_back();
  for (std::string_view line : term::SplitLines(drawing)) {
    std::string& l = out.emplace_back();
    l.reserve(line.size() + 2);
    l += "  ";
    l += line;
  }
  return static_cast<int>(out.size() - before);
}

// What an entry shows now: the stamp of its cached rendering, or (`cached`
// false) a fresh stamp and the drawing made this time (a typing answer, a
// live entry).
struct look {
  uint64_t stamp = 0;
  bool cached = true;
  std::string drawing;
  std::string_view shows(const entry& e) const { return cached ? e.cache : drawing; }
};

look lookAt(const model& m, entry& e, int w) {
  if (!m.drawnFromCache(e, w)) {
    std::string drawing = m.drawEntry(e, w);
    if (!m.drawnFromCache(e, w)) return {newStamp(), false, std::move(drawing)};
  }
  return {e.cacheStamp, true, {}};
}

}  // namespace

std::string model::drawEntry(entry& e, int w) const {
  if (e.answer) {
    answer::answerState& a = *e.answer;
    if (a.rowsW != w) a.relayout(w);
    // Drawn afresh while it types or lands; a rendering cached before (an
    // answer made to type again) would be stale once it is done.
    if (!a.done || a.landing(now())) {
      e.cache.clear();
      e.cacheW = 0;
      return a.done ? a.finished(now()) : a.draw();
    }
  }
  if (e.live && e.live()) {
    e.cache.clear();
    e.cacheW = 0;
    return e.draw ? e.draw(w) : std::string();
  }
  // An answer laid out again (a new reply, another width, new colours)
  // has rows its cached rendering does not show.
  if (e.cacheW == w && !e.cache.empty() && (!e.answer || e.cacheRows == e.answer->laidOut))
    return e.cache;
  if (e.answer)
    e.cache = e.answer->finished(TimePoint{});
  else
    e.cache = e.draw ? e.draw(w) : std::string();
  e.cacheW = w;
  e.cacheRows = e.answer ? e.answer->laidOut : 0;
  e.cacheStamp = newStamp();
  return e.cache;
}

bool model::drawnFromCache(const entry& e, int w) const {
  if (e.cacheW != w || e.cache.empty()) return false;
  if (e.answer) {
    const answer::answerState& a = *e.answer;
    if (a.rowsW != w || e.cacheRows != a.laidOut || !a.done || a.landing(now())) return false;
  }
  return !(e.live && e.live());
}

void model::refresh() {
  const int lines = vp.totalLineCount();
  const int offset = vp.yOffset();
  const int oldHeight = vp.height;
  vp.height = height - chromeHeight();
  if (vp.height <= 0) vp.height = 1;
  const int w = answer::contentWidth(width);
  const bool working = solving && !stream;

  // A new width, entries added or removed other than by a push, or a
  // viewport given other content: every entry is looked at again.
  if (w != shownWidth || entries.size() != knownEntries || shownLines != lines) relook = true;
  if (relook || !refreshChanged(w, working)) refreshAll(w, working);

  if (anchor) {
    const viewAnchor a = *anchor;
    anchor.reset();
    restoreView(a);
    return;
  }
  const bool atBottom = offset >= std::max(0, lines - oldHeight);
  if (atBottom)
    vp.gotoBottom();
  else
    vp.setYOffset(offset);
}

void model::holdView() {
  if (anchor) return;
  viewAnchor a;
  if (!vp.atBottom()) {
    const int offset = vp.yOffset();
    int at = 0;
    for (size_t k = 0; k < shownBlocks.size(); ++k) {
      const int n = shownBlocks[k].lines;
      if (offset < at + n) {
        a = {.bottom = false, .block = k, .into = offset - at, .lines = n};
        break;
      }
      at += n;
    }
  }
  anchor = a;
}

void model::restoreView(const viewAnchor& a) {
  if (a.bottom || a.block >= shownBlocks.size()) {
    vp.gotoBottom();
    return;
  }
  int at = 0;
  for (size_t k = 0; k < a.block; ++k) at += shownBlocks[k].lines;
  // As far into the block as before, in proportion to its new length.
  const int n = shownBlocks[a.block].lines;
  const int into = a.lines > 0 ? a.into * n / a.lines : 0;
  vp.setYOffset(at + std::clamp(into, 0, std::max(n - 1, 0)));
}

void model::refreshAll(int w, bool working) {
  const int lines = vp.totalLineCount();

  // What each block shows now: the stamp of its entry's cached rendering,
  // or a fresh stamp for a drawing made this time (a typing answer, a live
  // entry, the working line). The entries drawn afresh are watched.
  const size_t n = entries.size();
  std::vector<uint64_t> stamps(n + (working ? 1 : 0));
  std::vector<std::pair<size_t, std::string>> fresh;
  watched.clear();
  for (size_t i = 0; i < n; ++i) {
    look l = lookAt(*this, *entries[i], w);
    stamps[i] = l.stamp;
    if (l.cached) continue;
    watched.push_back({i, entries[i]});
    fresh.emplace_back(i, std::move(l.drawing));
  }
  if (working) {
    stamps[n] = newStamp();
    fresh.emplace_back(n, workingLine());
  }

  // The blocks that kept their drawing at the start and at the end stay in
  // the viewport as they are; the run between them is laid in again.
  std::vector<transcriptBlock>& shown = shownBlocks;
  const size_t oldN = shown.size(), newN = stamps.size();
  size_t head = 0;
  while (head < oldN && head < newN && shown[head].stamp == stamps[head]) ++head;
  // A block keeps its leading blank line only while it is not the first.
  const size_t floor = std::max<size_t>(head, 1);
  const size_t most = std::min(oldN, newN);
  size_t tail = 0;
  while (tail + floor < most && shown[oldN - 1 - tail].stamp == stamps[newN - 1 - tail]) ++tail;
  int first = 0, replaced = 0, total = 0;
  for (size_t i = 0; i < oldN; ++i) {
    if (i < head) first += shown[i].lines;
    if (i >= head && i < oldN - tail) replaced += shown[i].lines;
    total += shown[i].lines;
  }
  if (total != lines) {
    // The viewport holds something else (it was given other content):
    // lay the whole transcript in again.
    head = tail = 0;
    first = 0;
    replaced = lines;
  }
  std::vector<std::string> laid;
  std::vector<transcriptBlock> blocks;
  blocks.reserve(newN - tail - head);
  auto next = fresh.begin();
  for (size_t i = head; i < newN - tail; ++i) {
    while (next != fresh.end() && next->first < i) ++next;
    std::string_view drawing = next != fresh.end() && next->first == i
                                   ? std::string_view(next->second)
                                   : std::string_view(entries[i]->cache);
    blocks.push_back({stamps[i], appendBlock(laid, drawing, i == 0)});
  }
  shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(head),
              shown.begin() + static_cast<std::ptrdiff_t>(oldN - tail));
  shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(head), blocks.begin(), blocks.end());
  vp.replaceLines(first, replaced, std::move(laid));

  knownEntries = shownEntries = n;
  shownLines = vp.totalLineCount();
  shownWidth = w;
  shownTyping = typing;
  relook = false;
}

bool model::refreshChanged(int w, bool working) {
  // Watched entries moved or replaced, or a typing answer that is neither
  // watched nor new (a finished one typing again): false, and every entry
  // is looked at instead.
  const size_t n = entries.size();
  for (const watchedEntry& we : watched)
    if (we.index >= n || entries[we.index] != we.e) return false;
  if (typing && typing != shownTyping) {
    auto isTyping = [&](const entryPtr& e) { return e->answer == typing; };
    if (std::none_of(watched.begin(), watched.end(),
                     [&](const watchedEntry& we) { return isTyping(we.e); }) &&
        std::none_of(entries.begin() + static_cast<std::ptrdiff_t>(shownEntries), entries.end(),
                     isTyping))
      return false;
  }

  // The watched entries whose drawing changed, each laid out alone.
  struct redrawn {
    size_t index = 0;
    uint64_t stamp = 0;
    std::vector<std::string> lines;
  };
  std::vector<redrawn> changed;
  std::vector<watchedEntry> still;
  for (watchedEntry& we : watched) {
    look l = lookAt(*this, *we.e, w);
    if (l.stamp != shownBlocks[we.index].stamp) {
      redrawn& r = changed.emplace_back();
      r.index = we.index;
      r.stamp = l.stamp;
      appendBlock(r.lines, l.shows(*we.e), we.index == 0);
    }
    if (!l.cached) still.push_back(std::move(we));
  }
  // The end, from the first entry not yet shown: the entries pushed since
  // and the working line, in place of the working line shown before.
  const size_t from = shownEntries;
  std::vector<std::string> tailLines;
  std::vector<transcriptBlock> tailBlocks;
  for (size_t i = from; i < n; ++i) {
    look l = lookAt(*this, *entries[i], w);
    tailBlocks.push_back({l.stamp, appendBlock(tailLines, l.shows(*entries[i]), i == 0)});
    if (!l.cached) still.push_back({i, entries[i]});
  }
  if (working) tailBlocks.push_back({newStamp(), appendBlock(tailLines, workingLine(), n == 0)});

  // Replaced from the end back, so that the lines before each replacement
  // stay where they were counted.
  int at = shownLines;  // the first line of block k
  size_t k = shownBlocks.size();
  for (; k > from; --k) at -= shownBlocks[k - 1].lines;
  if (k < shownBlocks.size() || !tailBlocks.empty()) {
    const int added = static_cast<int>(tailLines.size());
    vp.replaceLines(at, shownLines - at, std::move(tailLines));
    shownLines = at + added;
    shownBlocks.resize(from);
    shownBlocks.insert(shownBlocks.end(), tailBlocks.begin(), tailBlocks.end());
  }
  for (auto r = changed.rbegin(); r != changed.rend(); ++r) {
    for (; k > r->index; --k) at -= shownBlocks[k - 1].lines;
    transcriptBlock& b = shownBlocks[k];
    const int lines = static_cast<int>(r->lines.size());
    vp.replaceLines(at, b.lines, std::move(r->lines));
    shownLines += lines - b.lines;
    b = {r->stamp, lines};
  }

  watched = std::move(still);
  knownEntries = shownEntries = n;
  shownTyping = typing;
  return true;
}

// --- Keys --------------------------------------------------------------------------------

term::Cmd model::updateChat(const term::KeyMsg& key) {
  switch (front()) {
    case overlayBrowser:
      return updateBrowser(key);
    case overlayGuide:
      return updateGuide(key);
    case overlayHelp:
      return updateHelp(key);
    case overlayCompose:
      return updateCompose(key);
    case overlaySheet:
      return updateSheet(key);
    case overlayPicker:
      return updatePicker(key);
    case overlayFiles:  // the chat's keys, which complete and choose
    case overlayNone:
      break;
  }

  const std::vector<command> matches = paletteMatches();
  const std::string text = input.value();
  if (auto [cmd, handled] = shortcut(key, text.empty()); handled) return cmd;

  const int n = static_cast<int>(matches.size());
  if (key.is("tab")) {
    if (!fileMatches.empty()) {
      completeFile();
      return nullptr;
    }
    if (text.starts_with("/image ") || text.starts_with("/worksheet ")) return nullptr;
    if (n > 0) {
      input.setValue(matches[static_cast<size_t>(std::min(paletteIndex, n - 1))].name + " ");
      input.cursorEnd();
      paletteIndex = 0;
      return nullptr;
    }
    cycleLevel();
    return nullptr;
  }
  if (key.is("enter")) return submit(matches);
  if (key.is("esc")) {
    if (typing) {
      typing->skip();
      if (!typing->streaming) finishTyping();
    } else if (!text.empty()) {
      input.reset();
      paletteIndex = 0;
    }
    return nullptr;
  }
  if (key.is("pgdown")) {
    vp.pageDown();
    return nullptr;
  }
  if (key.is("pgup")) {
    if (!vp.atTop()) vp.pageUp();
    return nullptr;
  }
  if (key.is("shift+tab")) {
    cycleWork();
    return nullptr;
  }
  if (key.is("down") || key.is("up")) {
    const int rows = std::max(n, static_cast<int>(fileMatches.size()));
    if (rows == 0) {
      if (key.is("down"))
        vp.lineDown(2);
      else
        vp.lineUp(2);
    } else {
      paletteIndex = key.is("down") ? (paletteIndex + 1) % rows : (paletteIndex + rows - 1) % rows;
    }
    return nullptr;
  }
  term::Cmd c = input.update(term::Msg(key));
  if (input.value() != text) paletteIndex = 0;
  return c;
}

// --- The screen -------------------------------------------------------------------------

std::string model::chatHeader() const {
  std::string left = theme::fg(theme::theme.accent).bold().render("tavrin");
  if (!username.empty()) left += "  " + styled(theme::theme.muted, answer::sanitize(username));
  std::string right = creditsText();
  if (insights && insights->Streak > 0) {
    right = styled(theme::theme.amber,
                   std::string(theme::glyph("▲ ", "^ ")) + std::to_string(insights->Streak)) +
            "   " + right;
  }
  return spread(left, right, width - 2);
}

std::string model::transcriptView() const {
  std::string view = vp.view();
  // Scrolled up while an answer comes in: the last row says there is more.
  const bool coming = solving || (typing && !typing->done && !typing->waiting());
  if (!coming || vp.atBottom() || vp.height < 2) return view;
  const size_t cut = view.rfind('\n');
  if (cut == std::string::npos) return view;
  view.resize(cut + 1);
  return view + "  " +
         styled(theme::theme.accent,
                std::string(theme::glyph("↓ ", "v ")) + std::string(kNewOutput));
}

std::string model::viewChat() const {
  switch (front()) {
    case overlayBrowser:
      return viewBrowser(" " + chatHeader());
    case overlayGuide:
      return viewGuide();
    case overlayHelp:
      return viewHelp();
    default:
      break;
  }
  std::string out = " " + chatHeader() + "\n";
  out += " " +
         styled(theme::theme.faint,
                [&] {
                  std::string rule;
                  for (int i = 0; i < width - 2; ++i) rule += "─";
                  return rule;
                }()) +
         "\n";
  out += transcriptView();
  if (std::string popup = viewPopup(); !popup.empty()) out += "\n" + popup;
  std::string_view border = solving ? theme::theme.faint : theme::theme.accentDim;
  if (compose) border = theme::theme.accent;
  term::Style box = term::Style()
                        .border(term::Border::Rounded)
                        .borderForeground(term::Color::hex(border))
                        .padding(0, 1)
                        .width(std::max(width - 2, 1));
  out += "\n" + box.render(compose ? compose->view() : input.view());
  out += "\n " + viewStatus();
  return out;
}

}  // namespace tavrin::app
