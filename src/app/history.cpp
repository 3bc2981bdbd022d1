// The history browser: a full-screen list of past questions, searched as
// the user types (after a pause), loaded a page at a time as the selection
// nears the end, previewed beside the list on wide screens, saved and
// unsaved in place, and reopened into the transcript.
#include "app/history.h"

#include <algorithm>

#include "answer/credits.h"
#include "answer/latex.h"
#include "answer/layout.h"
#include "answer/reply.h"
#include "answer/sanitize.h"
#include "app/practice.h"
#include "core/ascii.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Each edit of the search starts its own timer, and only the one from the latest edit leads to a
// request.
constexpr auto kSearchDelay = 220ms;
// Lets the selection pass quickly over rows without asking for the detail of each.
constexpr auto kPeekDelay = 120ms;
constexpr int kPreviewFrom = 90;  // narrower screens show the list alone
constexpr int kNearEnd = 6;       // the next page loads this close to the end
constexpr std::string_view kUnsaved =
    "This answer wasn't saved. Questions asked before history launched only kept the question.";
constexpr std::string_view kKeyHelp =
    "↑/↓ choose · enter open · ctrl+s save · tab saved only · esc back";

// Gives 0 when the error holds no service error, so a comparison with 401 is simply false for
// other failures.
int statusOf(const Error& e) {
  const auto* s = e.find<api::ServiceError>();
  return s ? s->Status : 0;
}

// Exactly `h` lines, each padded with spaces (or cut) to `w` columns.
std::vector<std::string> block(std::string_view text, int w, int h) {
  // The exact line count is what lets viewBrowser join the list and the preview by index. A
  // negative width is raised to 0 before it becomes a size_t.
  std::vector<std::string> out;
  for (std::string_view line : term::SplitLines(text)) {
    if (static_cast<int>(out.size()) == h) break;
    std::string l = clip(line, w);
    const int pad = w - term::StringWidth(l);
    if (pad > 0) l.append(static_cast<size_t>(pad), ' ');
    out.push_back(std::move(l));
  }
  while (static_cast<int>(out.size()) < h)
    out.emplace_back(static_cast<size_t>(std::max(w, 0)), ' ');
  return out;
}

// Appended piece by piece because the line character takes several bytes and can't fill a string
// as a single char. A width of 0 or less gives an empty string.
std::string rule(int w) {
  std::string r;
  for (int i = 0; i < w; ++i) r += "─";
  return r;
}

// A reply laid out at `width` and drawn whole, without typing or sweep.
std::string renderReply(std::string_view text, int width) {
  // Passing the full letter count as the number to show is what draws the reply finished.
  const std::vector<answer::row> rows = answer::layoutSections(answer::ParseReply(text), width);
  return answer::renderRowsAt(rows, answer::countLetters(rows), false, -1);
}

}  // namespace

// An excerpt that is blank after sanitizing gets a fixed title. Line breaks become spaces because
// the list counts on exactly two lines for each entry.
std::string historyTitle(std::string_view excerpt) {
  std::string t = answer::sanitize(excerpt);
  if (TrimSpace(t).empty()) return "Image question";
  t = std::string(TrimSpace(answer::plainMath(t)));
  std::replace(t.begin(), t.end(), '\n', ' ');
  return t;
}

// --- Opening and loading ------------------------------------------------------------------

term::Cmd model::runHistory(std::string_view arg) {
  // The word "saved", in any case, selects the saved filter instead of being searched for.
  // Anything else, an empty argument included, becomes the search text.
  if (Lower(arg) == "saved") return openBrowser("", true);
  return openBrowser(arg, false);
}

// Replaces any open browser, along with its cached details. The query and the filter must be set
// before loadHistory at the end, which reads both from the browser.
term::Cmd model::openBrowser(std::string_view search, bool savedOnly) {
  browser = std::make_shared<historyBrowser>();
  historyBrowser& b = *browser;
  b.query.prompt = "";
  b.query.placeholder = "Type to search questions and topics";
  b.query.placeholderStyle = [](std::string_view s) {
    return theme::fg(theme::theme.faint).render(s);
  };
  b.query.textStyle = [](std::string_view s) { return theme::fg(theme::theme.text).render(s); };
  b.query.cursorStyle = [](std::string_view s) { return theme::fg(theme::theme.accent).render(s); };
  b.query.cursor.blinks = input.cursor.blinks;
  b.query.setWidth(std::max(width - 20, 10));
  b.query.setValue(search);
  b.query.cursorEnd();
  b.savedOnly = savedOnly;
  // The two clocks are read together so that historyList can work out the present wall time from
  // the time passed on the other one.
  b.wallOpened = std::chrono::system_clock::now();
  b.opened = now();
  picker = nullptr;
  resize();
  return term::Batch(b.query.focus(), loadHistory(0));
}

// Needs an open browser. The loading flag stops moveSelection from asking for the same page twice,
// and the seq in the message lets handleBrowser drop a reply to an older search or filter. The
// query is captured by value, so the request doesn't depend on the browser still being there.
term::Cmd model::loadHistory(int64_t offset) {
  historyBrowser& b = *browser;
  b.loading = true;
  wire::HistoryQuery q;
  q.Search = std::string(TrimSpace(b.query.value()));
  q.SavedOnly = b.savedOnly;
  q.Limit = kHistoryPage;
  q.Offset = offset;
  return serviceCmd(
      *client, kRequestLimit, historyListMsg{.seq = b.seq, .offset = q.Offset},
      [q](const api::Client& c, const Deadline& dl) { return c.History(dl, q); },
      [](historyListMsg& m, api::Client::HistoryPage r) {
        m.items = std::move(r.items);
        m.total = r.total;
      });
}

// The open flag travels with the request and decides what the reply does: true reopens the solve
// in the transcript, false only stores it for the preview.
term::Cmd model::loadDetail(int64_t id, bool open) {
  return serviceCmd(
      *client, kRequestLimit, historyDetailMsg{.id = id, .open = open},
      [id](const api::Client& c, const Deadline& dl) { return c.GetSolve(dl, id); },
      [](historyDetailMsg& m, wire::SolveDetail d) {
        m.detail = std::make_shared<wire::SolveDetail>(std::move(d));
      });
}

// Does nothing where no preview is drawn or the detail is already cached. The timer carries the ID
// rather than the row, so handleBrowser can tell whether the selection is still on it.
term::Cmd model::peek() {
  if (!browser || browser->items.empty() || width < kPreviewFrom) return nullptr;
  const int64_t id = browser->items[static_cast<size_t>(browser->selected)].ID;
  if (browser->details.contains(id)) return nullptr;
  return term::Tick(kPeekDelay, [id](auto) { return term::Msg(historyPeekMsg{id}); });
}

// Stops at both ends instead of wrapping. With 50 of 120 entries loaded, reaching index 44 asks
// for the next page at offset 50, so the list has usually grown before the selection gets there.
term::Cmd model::moveSelection(int n) {
  historyBrowser& b = *browser;
  if (b.items.empty()) return nullptr;
  const int count = static_cast<int>(b.items.size());
  b.selected = std::clamp(b.selected + n, 0, count - 1);
  term::Cmd next;
  if (!b.loading && count < b.total && b.selected >= count - kNearEnd) next = loadHistory(count);
  return term::Batch(std::move(next), peek());
}

// --- Keys --------------------------------------------------------------------------------------

term::Cmd model::updateBrowser(const term::KeyMsg& key) {
  historyBrowser& b = *browser;
  if (key.is("up")) return moveSelection(-1);
  if (key.is("down")) return moveSelection(1);
  if (key.is("pgup") || key.is("pgdown")) {
    // Two screen lines per entry, so this is the number of entries historyList shows: a height of
    // 31 moves by 12.
    const int step = std::max((height - 7) / 2, 1);
    return moveSelection(key.is("pgup") ? -step : step);
  }
  if (key.is("enter")) {
    if (b.items.empty()) return nullptr;
    const int64_t id = b.items[static_cast<size_t>(b.selected)].ID;
    if (auto it = b.details.find(id); it != b.details.end()) {
      // Copied because the cached detail belongs to the browser, which the next line lets go.
      const wire::SolveDetail d = it->second;
      browser = nullptr;
      resize();
      openSolve(d);
      return nullptr;
    }
    // Not cached yet, so the browser stays open until the detail arrives.
    return loadDetail(id, true);
  }
  if (key.is("ctrl+s")) {
    if (b.items.empty()) return nullptr;
    const wire::SolveSummary& it = b.items[static_cast<size_t>(b.selected)];
    // Practice questions and flagged requests can't be saved from here.
    if (it.Kind == "practice" || it.Flagged != 0) return nullptr;
    // The state being asked for, the opposite of the present one. The list itself changes only
    // when the reply reports success, so a failed save leaves the star as it was.
    const bool saved = it.Saved == 0;
    return serviceCmd(*client, kRequestLimit, historySavedMsg{.id = it.ID, .saved = saved},
                      [id = it.ID, saved](const api::Client& c, const Deadline& dl) {
                        return c.SaveSolve(dl, id, saved);
                      });
  }
  if (key.is("tab")) {
    b.savedOnly = !b.savedOnly;
    // Makes replies for the other filter stale, and any search timer still waiting as well; the
    // load below already reads the current text.
    b.seq++;
    return loadHistory(0);
  }
  if (key.is("esc")) {
    browser = nullptr;
    resize();
    return input.focus();  // the chat's cursor blinks again
  }
  return updateBrowserInput(term::Msg(key));
}

term::Cmd model::updateBrowserInput(const term::Msg& msg) {
  historyBrowser& b = *browser;
  // Comparing the text before and after means that cursor movement and blinking don't start a
  // search.
  const std::string before = b.query.value();
  term::Cmd c = b.query.update(msg);
  if (b.query.value() == before) return c;
  // Raised at once, not when the timer ends, so a list reply for the old text is dropped even
  // during the pause. If seq is 4, two quick letters make it 5 and 6; the timer carrying 5 is then
  // ignored and the one carrying 6 loads.
  const int64_t seq = ++b.seq;
  return term::Batch(std::move(c), term::Tick(kSearchDelay, [seq](auto) {
                       return term::Msg(historySearchMsg{seq});
                     }));
}

// --- Answers ---------------------------------------------------------------------------------

std::optional<term::Cmd> model::handleBrowser(const term::Msg& msg) {
  if (const auto* m = msg.getIf<historyListMsg>()) {
    if (!browser || m->seq != browser->seq) return term::Cmd{};
    historyBrowser& b = *browser;
    b.loading = false;
    if (m->err) {
      // A 401 closes the browser and goes to apiFailed. Other failures keep the entries already
      // loaded and show the message at the bottom.
      if (statusOf(*m->err) == 401) {
        browser = nullptr;
        return apiFailed(*m->err);
      }
      b.problem = answer::sanitize(failureText(*m->err));
      return term::Cmd{};
    }
    b.problem.clear();
    // The first page replaces the list and moves the selection to the top, since the old index
    // might lie past the end of a shorter result. Later pages are added after the entries already
    // there.
    if (m->offset == 0) {
      b.items = m->items;
      b.selected = 0;
    } else {
      b.items.insert(b.items.end(), m->items.begin(), m->items.end());
    }
    b.total = m->total;
    return peek();
  }
  if (const auto* m = msg.getIf<historySearchMsg>()) {
    if (!browser || m->seq != browser->seq) return term::Cmd{};
    return loadHistory(0);
  }
  if (const auto* m = msg.getIf<historyPeekMsg>()) {
    if (!browser || browser->items.empty()) return term::Cmd{};
    historyBrowser& b = *browser;
    // The selection has moved on, or the detail has come in some other way since the timer
    // started.
    if (b.items[static_cast<size_t>(b.selected)].ID != m->id || b.details.contains(m->id))
      return term::Cmd{};
    return loadDetail(m->id, false);
  }
  if (const auto* m = msg.getIf<historyDetailMsg>()) {
    if (m->err) {
      if (!m->open && statusOf(*m->err) != 401) return term::Cmd{};  // a preview: dropped
      // Signing in again or accepting terms replaces the screen; any other
      // failure is written to the transcript and said in the browser too.
      if (browser && (api::IsUnauthorized(*m->err) || api::TermsRequired(*m->err)))
        browser = nullptr;
      if (browser) browser->problem = answer::sanitize(failureText(*m->err));
      return apiFailed(*m->err);
    }
    if (m->open) {
      browser = nullptr;
      resize();
      openSolve(*m->detail);
      return term::Cmd{};
    }
    // Stored by ID even if another row is selected by now, so coming back to it needs no request.
    if (browser) browser->details[m->id] = *m->detail;
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<historySavedMsg>()) {
    if (m->err) {
      if (browser) browser->problem = answer::sanitize(failureText(*m->err));
      return term::Cmd{};
    }
    // The saved state is held in the list, in the cached detail and in the last answer of the
    // transcript, and all three have to agree. The last answer is updated outside this test
    // because it can be on screen with the browser closed.
    if (browser) {
      for (wire::SolveSummary& it : browser->items)
        if (it.ID == m->id) it.Saved = m->saved ? 1 : 0;
      if (auto it = browser->details.find(m->id); it != browser->details.end())
        it->second.Saved = m->saved ? 1 : 0;
    }
    if (last && last->solveID == m->id) {
      last->markSaved(m->saved);
      redrawAnswer(last);
    }
    return term::Cmd{};
  }
  // Tells the caller that the message isn't one of these. An empty command, returned above, means
  // it was handled and nothing more needs to run.
  return std::nullopt;
}

// --- Reopening a past solve ------------------------------------------------------------------

void model::pushFinished(std::string_view text) {
  auto e = std::make_shared<entry>();
  // The entry keeps its own copy of the text, since it is drawn after this call returns, and lays
  // it out for whatever width it is given.
  e->draw = [t = std::string(text)](int w) { return renderReply(t, w); };
  push(std::move(e));
}

void model::openSolve(const wire::SolveDetail& d) {
  finishTyping();
  if (d.Kind == "practice") {
    pushQuestion("Practice question", "");
    auto e = std::make_shared<entry>();
    // The question and its cost are copied into the closure because d is only borrowed for this
    // call.
    e->draw = [q = d.Question, cost = d.TokensUsed](int w) { return practiceCard(q, cost, w); };
    push(std::move(e));
    if (d.Response.empty()) {
      // Never revealed: it is the practice waiting for its solution again.
      practice = std::make_shared<practiceRun>(practiceRun{d.ID, now()});
      vp.gotoBottom();
      return;
    }
  } else {
    pushQuestion(d.PromptExcerpt, "");
  }
  // Tested before the response, so a flagged request shows its reason and none of its answer.
  if (d.Flagged != 0) {
    pushError(d.FlagReason.empty() ? "This request was flagged." : d.FlagReason);
    vp.gotoBottom();
    return;
  }
  if (d.Response.empty()) {
    pushInfo(kUnsaved);
    vp.gotoBottom();
    return;
  }
  auto a = std::make_shared<answer::answerState>(answer::storedAnswer(
      d, now(), std::chrono::system_clock::now(), answer::contentWidth(width)));
  // The reopened answer becomes the last one, so a later save reply with its ID updates it too.
  last = a;
  pushAnswer(a);
  for (const wire::Followup& f : d.Followups) {
    // A flagged follow-up is left out whole, question and reply.
    if (f.Flagged != 0) continue;
    pushQuestion(f.FullPrompt.empty() ? "Follow-up" : f.FullPrompt, "");
    pushFinished(f.Response);
  }
  vp.gotoBottom();
}

// --- Drawing -------------------------------------------------------------------------------------

int model::listWidth() const {
  // At a width of 100 the list gets 45 columns and the preview 100 - 45 - 5 = 50.
  if (width >= kPreviewFrom) return width * 45 / 100;
  return std::max(width - 2, 10);
}

std::string model::historyList(int w) const {
  const historyBrowser& b = *browser;
  const auto& p = theme::theme;
  if (b.items.empty()) {
    // The order of the tests matters: loading and failure come first, so an empty list isn't
    // reported as "no match" before an answer has arrived.
    std::string_view note = "No questions yet. Anything you ask will be kept here.";
    if (b.loading)
      note = "Loading…";
    else if (!b.problem.empty())
      note = "Couldn't load your history.";
    else if (b.savedOnly && b.query.value().empty())
      note = "Nothing saved yet. Press ctrl+s after an answer.";
    else if (!b.query.value().empty())
      note = "Nothing matches that.";
    return "\n " + styled(p.muted, note);
  }
  const int n = static_cast<int>(b.items.size());
  const int shown = std::max((height - 7) / 2, 1);
  // Centres the selection and stops at the ends. With 40 entries and 12 shown, index 20 starts the
  // window at 14, and index 38 starts it at 28.
  const int first = std::max(std::min(b.selected - shown / 2, n - shown), 0);
  const auto wallNow =
      b.wallOpened +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(now() - b.opened);
  std::string out;
  for (int i = first; i < std::min(n, first + shown); ++i) {
    const wire::SolveSummary& it = b.items[static_cast<size_t>(i)];
    const bool sel = i == b.selected;
    const std::string marker = sel ? styled(p.accent, "▌ ") : "  ";
    std::string line1 = marker;
    if (it.Saved != 0) line1 += styled(p.amber, std::string(answer::starGlyph())) + " ";
    const std::string title = historyTitle(it.PromptExcerpt);
    line1 += sel ? theme::fg(p.accent).bold().render(title) : styled(p.text, title);
    std::string facts;
    auto add = [&](std::string_view f) {
      if (!facts.empty()) facts += " · ";
      facts += f;
    };
    // Flagged takes the place of the kind, and an ordinary question gets no label. The age is
    // added for each entry, so the second line is never empty.
    if (it.Flagged != 0)
      add("flagged");
    else if (it.Kind == "check")
      add("working check");
    else if (it.Kind == "practice")
      add("practice");
    if (std::string topic = answer::sanitize(it.Topic); !TrimSpace(topic).empty()) add(topic);
    add(TimeAgo(it.CreatedAt, wallNow));
    if (!out.empty()) out += '\n';
    out += clip(line1, w) + "\n" + clip(marker + styled(p.muted, facts), w);
  }
  return out;
}

std::string model::historyPreview(int w, int h) const {
  const historyBrowser& b = *browser;
  const auto& p = theme::theme;
  if (b.items.empty()) return "";
  const int64_t id = b.items[static_cast<size_t>(b.selected)].ID;
  auto it = b.details.find(id);
  if (it == b.details.end()) return styled(p.faint, "Loading…");
  // The laid-out text is reused while the entry and the size stay the same, which saves laying out
  // the reply on every redraw. Saving an entry needs no reset, as the preview doesn't show that
  // state. Anything new that alters the text must become part of this test.
  if (b.previewID == id && b.previewW == w && b.previewH == h) return b.previewText;
  const wire::SolveDetail& d = it->second;
  std::string text;
  // The order follows openSolve in hiding flagged answers, and a practice question without a
  // response shows its text and not the unsaved note.
  if (d.Flagged != 0) {
    const std::string reason = d.FlagReason.empty() ? "This request was flagged." : d.FlagReason;
    text = styled(p.amber, term::WordWrap(answer::sanitize(reason), w));
  } else if (d.Kind == "practice" && d.Response.empty()) {
    const std::string q(TrimSpace(answer::plainMath(answer::sanitize(d.Question))));
    text = theme::fg(p.text).bold().render(term::WordWrap(q, w)) + "\n\n" +
           styled(p.muted, "Solution hidden until you reveal it.");
  } else if (!d.Response.empty()) {
    text = renderReply(d.Response, w);
  } else {
    text = styled(p.muted, term::WordWrap(kUnsaved, w));
  }
  std::vector<std::string_view> lines = term::SplitLines(text);
  // Keeps h - 1 lines and uses the last for the hint: with h = 20, a reply of 35 lines shows 19.
  // The cut is built in a separate string because lines points into text.
  if (static_cast<int>(lines.size()) > h) {
    std::string cut;
    for (int i = 0; i < std::max(h - 1, 0); ++i) {
      cut += lines[static_cast<size_t>(i)];
      cut += '\n';
    }
    text = cut + styled(p.faint, "… enter to read it all");
  }
  b.previewID = id;
  b.previewW = w;
  b.previewH = h;
  b.previewText = text;
  return text;
}

std::string model::viewBrowser(std::string_view header) const {
  const historyBrowser& b = *browser;
  const auto& p = theme::theme;
  const int W = width, H = height;
  std::string out(header);
  out += "\n " + styled(p.faint, rule(W - 2));
  std::string title = theme::fg(p.accent).bold().render("History") +
                      styled(p.muted, "  " + std::to_string(b.total) + " question" +
                                          (b.total == 1 ? "" : "s") + "  ");
  if (b.savedOnly)
    title += styled(p.amber, std::string(answer::starGlyph()) + " saved");
  else
    title += styled(p.muted, "all");
  out += "\n " + spread(title, "", W - 2);
  out += "\n " + styled(p.accent, "› ") + b.query.view();
  // Leaves room for the header and the four lines drawn here: the rule, the title, the search box
  // and the bottom line.
  const int bodyH = std::max(H - 6, 1);
  const int lw = listWidth();
  if (W < kPreviewFrom) {
    for (const std::string& l : block(historyList(lw), lw, bodyH)) out += "\n" + l;
  } else {
    // Four of the 5 columns are the leading space and the bar with a space on either side; the
    // fifth stays free at the right edge.
    const int pw = std::max(W - lw - 5, 1);
    const std::vector<std::string> list = block(historyList(lw), lw, bodyH);
    const std::vector<std::string> prev = block(historyPreview(pw, bodyH), pw, bodyH);
    const std::string bar = styled(p.faint, "│");
    for (int i = 0; i < bodyH; ++i)
      out += "\n " + list[static_cast<size_t>(i)] + " " + bar + " " + prev[static_cast<size_t>(i)];
  }
  // A problem takes the place of the key help until a list load succeeds.
  out += "\n " + (b.problem.empty() ? styled(p.faint, clip(kKeyHelp, W - 2))
                                    : styled(p.red, clip(b.problem, W - 2)));
  return out;
}

}  // namespace tavrin::app
