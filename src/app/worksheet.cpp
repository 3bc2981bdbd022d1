// Worksheets: a photo (a file or a snip) of a sheet is read once by the
// service into a list of questions; the checklist lets the student untick
// what they don't want; the ticked questions are then solved one after
// another, each charged like an ordinary question. The sheet is kept so
// its checklist can be reopened without paying again.
#include <algorithm>
#include <chrono>

#include "answer/credits.h"
#include "answer/latex.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/strings.h"
#include "term/text.h"
#include "theme/theme.h"
#include "wire/json_reader.h"
#include "wire/json_writer.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// A question on one checklist row: its line breaks become spaces.
std::string oneLine(std::string s) {
  // Needed because viewSheet gives each question one row; a line break inside would push the
  // checklist out of shape.
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// The sheet as kept between runs: the account it belongs to, its id, its
// questions as shown and which are still ticked.
std::string encodeSheet(const worksheetRun& s, std::string_view email) {
  // The cursor and the queue are not written, so a sheet read back has its questions and ticks but
  // no run in progress. decodeSheet must know every key written here.
  wire::JsonWriter w(wire::JsonWriter::Layout::Indented);
  w.beginObject();
  w.key("email");
  w.string(email);
  w.key("worksheetId");
  w.integer(s.id);
  w.key("questions");
  w.beginArray();
  for (const std::string& q : s.questions) {
    w.element();
    w.string(q);
  }
  w.endArray();
  w.key("checked");
  w.beginArray();
  for (bool c : s.checked) {
    w.element();
    w.boolean(c);
  }
  w.endArray();
  w.endObject();
  return w.take();
}

// The kept sheet when it is whole and the account's; otherwise null.
std::shared_ptr<worksheetRun> decodeSheet(std::string_view text, std::string_view email) {
  std::string owner;
  auto s = std::make_shared<worksheetRun>();
  wire::JsonReader r(text);
  r.object("", [&](std::string_view key) {
    if (key == "email") return r.get(owner, key);
    if (key == "worksheetId") return r.get(s->id, key);
    if (key == "questions") {
      return r.array(key, [&] {
        std::string q;
        if (!r.get(q, "questions")) return false;
        // Cleaned again on the way in, because the kept text may have changed since it was
        // written.
        s->questions.push_back(answer::sanitize(q));
        return true;
      });
    }
    if (key == "checked") {
      return r.array(key, [&] {
        bool c = false;
        if (!r.get(c, "checked")) return false;
        s->checked.push_back(c);
        return true;
      });
    }
    return false;
  });
  // One test for everything. The text must end cleanly and the owner must match the account,
  // ignoring case, so another student on the same computer doesn't get this sheet. The two lists
  // must be equally long because they share one index throughout.
  if (!r.finish(wire::Trailing::Reject) || owner.empty() || !EqualFold(owner, email) ||
      s->id <= 0 || s->questions.empty() || s->checked.size() != s->questions.size())
    return nullptr;
  return s;
}

}  // namespace

// --- Keeping the sheet between runs --------------------------------------------------------

Result<void> model::keepSheet() {
  if (!sheet || sheet->questions.empty()) return env.keepSheet("");
  return env.keepSheet(encodeSheet(*sheet, cfg->Email));
}

void model::restoreSheet() {
  // A sheet already in memory is newer than the kept one and must not be replaced. Without an
  // email there is no account to match the owner against.
  if (sheet || cfg->Email.empty()) return;
  auto text = env.loadSheet();
  if (!text || !*text) return;
  // Stays null when the kept text is damaged or belongs to another account.
  sheet = decodeSheet(**text, cfg->Email);
}

// --- Choosing the sheet ----------------------------------------------------------------------

term::Cmd model::runWorksheet(std::string_view arg) {
  if (busy()) return nullptr;
  if (arg == "snip") return snipWorksheet();
  if (!arg.empty()) {
    // Set before the picture is fetched, here and in snipWorksheet, as both get it through the
    // same commands that ordinary images use.
    pendingSheet = true;
    return loadImageCmd(realPath(arg));
  }
  auto p = std::make_shared<app::picker>();
  p->title = "Read a worksheet. " + answer::CreditCount(prices.Worksheet) +
             " to read it, then you choose what to solve.";
  p->items.push_back(
      {"Snip", "Select the sheet on your screen", [](model& m) { return m.snipWorksheet(); }});
  // Only prepares the input line; the student adds the path, and sending it comes back to
  // runWorksheet with an argument.
  p->items.push_back({"File", "Choose a photo of it", [](model& m) -> term::Cmd {
                        m.input.setValue("/worksheet ");
                        m.input.cursorEnd();
                        return nullptr;
                      }});
  fileFirstWithoutSnipTool(*p);
  if (!imageData.empty()) {
    p->items.push_back({"Attached", imageName, [](model& m) -> term::Cmd {
                          // The picture is taken out before reading starts. After a move the
                          // string's content is unspecified, so the explicit clear is what makes
                          // imageData.empty() true again and shows that nothing is attached.
                          std::string data = std::move(m.imageData);
                          m.imageData.clear();
                          m.imageName.clear();
                          return m.readWorksheet(std::move(data));
                        }});
  }
  // Offered only while there is a sheet with questions. Reopening shows the list in memory and
  // asks the service for nothing.
  if (sheet && !sheet->questions.empty()) {
    p->items.push_back({"Last sheet", "Reopen the checklist, no charge", [](model& m) -> term::Cmd {
                          // Tested again because this runs when the item is chosen, not when the
                          // picker is built.
                          if (m.sheet) m.sheet->choosing = true;
                          m.resize();
                          return nullptr;
                        }});
  }
  openPicker(std::move(p));
  return nullptr;
}

term::Cmd model::snipWorksheet() {
  // Only one snip at a time: a second request while one is open is ignored.
  if (snipping) return nullptr;
  snipping = true;
  pendingSheet = true;
  return snipCmd();
}

// --- Reading -----------------------------------------------------------------------------------

term::Cmd model::readWorksheet(std::string dataURL) {
  // The menu's items run later than the check in runWorksheet, so the check is repeated before a
  // paid request goes out.
  if (busy()) return nullptr;
  pushQuestion("Read my worksheet", "");
  solving = true;
  solveStart = now();
  vp.gotoBottom();
  return serviceCmd(
      *client, kTutorLimit, worksheetReadMsg{},
      [image = std::move(dataURL)](const api::Client& c, const Deadline& dl) {
        return c.ExtractWorksheet(dl, image);
      },
      [](worksheetReadMsg& m, wire::Worksheet w) {
        m.sheet = std::make_shared<wire::Worksheet>(std::move(w));
      });
}

term::Cmd model::onWorksheetRead(const wire::Worksheet& w) {
  // Done first, so the balance is right even when the image is rejected.
  setCredits(w.CreditsRemaining);
  if (w.Flagged) {
    pushError(w.Reason.empty() ? std::string("That image was rejected.") : w.Reason);
    return nullptr;
  }
  auto run = std::make_shared<worksheetRun>();
  run->id = w.WorksheetID;
  // Control characters go first, then the maths is turned into plain text for the terminal.
  // Positions must match the service's list, because nextSheetQuestion sends only an index; a
  // question may not be dropped here, even a blank one.
  for (const std::string& q : w.Questions)
    run->questions.emplace_back(TrimSpace(answer::plainMath(answer::sanitize(q))));
  // Every question starts ticked. This also gives checked the same length as questions, which
  // decodeSheet insists on.
  run->checked.assign(run->questions.size(), true);
  run->choosing = true;
  // Replaces any earlier sheet, and must come before keepSheet, which writes whatever sheet points
  // at.
  sheet = std::move(run);
  // Paid for: kept at once, so a crash or a restart loses nothing.
  (void)keepSheet();
  resize();
  vp.gotoBottom();
  return nullptr;
}

// --- The checklist ---------------------------------------------------------------------------

term::Cmd model::updateSheet(const term::KeyMsg& key) {
  worksheetRun& s = *sheet;
  const int n = static_cast<int>(s.questions.size());
  if (key.is("down") || key.is("up")) {
    // The cursor wraps at both ends. Adding n before subtracting 1 avoids a negative remainder:
    // with 5 questions, up from 0 gives 4 % 5 = 4.
    if (n > 0) s.cursor = key.is("down") ? (s.cursor + 1) % n : (s.cursor + n - 1) % n;
  } else if (key.is(" ")) {
    if (n > 0) s.checked[static_cast<size_t>(s.cursor)] = !s.checked[static_cast<size_t>(s.cursor)];
  } else if (key.is("a")) {
    const bool all = std::all_of(s.checked.begin(), s.checked.end(), [](bool b) { return b; });
    // Ticks everything unless everything is ticked already, in which case it clears the lot. A
    // partly ticked list is therefore filled first.
    s.checked.assign(s.checked.size(), !all);
  } else if (key.is("tab")) {
    cycleLevel();
  } else if (key.is("enter")) {
    std::vector<int> queue;
    for (int i = 0; i < n; ++i)
      if (s.checked[static_cast<size_t>(i)]) queue.push_back(i);
    // With nothing ticked, the checklist stays open and the earlier queue is untouched.
    if (queue.empty()) return nullptr;
    s.queue = std::move(queue);
    s.total = static_cast<int>(s.queue.size());
    s.done = 0;
    s.choosing = false;
    resize();
  } else if (key.is("esc")) {
    s.choosing = false;
    resize();
    // The ticks changed since the sheet was last written are stored here. If that fails, the sheet
    // can still be reopened in this run, and the message says what is lost.
    if (auto kept = keepSheet(); kept)
      pushInfo("Kept for later. Reopen it with /worksheet. It's still here after you quit.");
    else
      pushInfo("Kept for later. Reopen it with /worksheet. Couldn't keep it after you quit: " +
               kept.error().message());
  }
  return nullptr;
}

std::string model::viewSheet() const {
  const worksheetRun& s = *sheet;
  const int n = static_cast<int>(s.questions.size());
  std::string out =
      " " +
      theme::fg(theme::theme.accent).bold().render("We found " + std::to_string(n) + " questions") +
      styled(theme::theme.muted, "  You only pay for the ones you tick.");
  const int rows = popupRows(n);
  // Keeps the cursor near the middle, without running past either end. With 20 questions and 8
  // rows, cursor 10 starts the view at 6, cursor 18 at 12 and cursor 2 at 0.
  const int first = std::max(std::min(s.cursor - rows / 2, n - rows), 0);
  for (int i = first; i < std::min(n, first + rows); ++i) {
    const bool here = i == s.cursor;
    std::string line = " ";
    line += here ? styled(theme::theme.accent, "› ") : "  ";
    if (s.checked[static_cast<size_t>(i)])
      line += styled(theme::theme.accent, "[" + std::string(theme::glyph("✓", "+")) + "]");
    else
      line += styled(theme::theme.faint, "[ ]");
    line += " ";
    const std::string q = oneLine(s.questions[static_cast<size_t>(i)]);
    line += here ? theme::fg(theme::theme.accent).bold().render(q) : styled(theme::theme.text, q);
    out += "\n" + clip(line, width - 1);
  }
  const int ticked = static_cast<int>(std::count(s.checked.begin(), s.checked.end(), true));
  // The first level stands in when the configured one isn't in the list, so level is never null
  // below.
  const Level* level = &Levels.front();
  for (const Level& l : Levels)
    if (l.ID == cfg->Level) level = &l;
  // The price follows the ticks and the level as they change: 4 ticked at a cost of 1.5 each shows
  // 6.
  out += "\n " + theme::fg(theme::theme.amber)
                     .bold()
                     .render("Solve " + std::to_string(ticked) + " · " + level->Label + " · " +
                             answer::CreditCount(level->Cost * ticked));
  out += "\n " +
         styled(theme::theme.faint, "space tick · a all · tab level · enter solve · esc later");
  return out;
}

// --- Solving the queue -----------------------------------------------------------------------

term::Cmd model::nextSheetQuestion() {
  // Starts the next question only when nothing else is going on: no request out, no answer still
  // being revealed, and the chat on screen. Otherwise the queue is left as it is for a later call.
  if (!sheet || sheet->queue.empty() || solving || typing || screen != screenChat) return nullptr;
  worksheetRun& s = *sheet;
  const int index = s.queue.front();
  // Counted before the front is removed, so it is the number of questions already dealt with. With
  // a total of 3, the first call gives 0 and the second 1.
  s.done = s.total - static_cast<int>(s.queue.size());
  s.queue.erase(s.queue.begin());
  // Unticked and kept before the request is sent, so a restart in the middle doesn't offer a
  // question that may already be charged as still to do.
  s.checked[static_cast<size_t>(index)] = false;
  (void)keepSheet();
  pushQuestion(std::to_string(index + 1) + ". " + s.questions[static_cast<size_t>(index)], "");
  wire::SolveRequest req;
  req.Level = cfg->Level;
  req.Difficulty = cfg->Difficulty;
  req.Subject = cfg->Subject;
  // The sheet's id and the question's index, counted from 0, say which question is meant; its text
  // isn't sent. The chat shows index + 1.
  req.WorksheetID = s.id;
  req.QuestionIndex = index;
  term::Cmd c = startSolve(false, std::move(req));
  s.inFlight = true;
  return c;
}

// After a success the queue stays, ready for the next call of nextSheetQuestion. After a failure,
// the questions not yet started keep their ticks, since only started ones are unticked.
void model::sheetSolved(bool ok) {
  if (!sheet) return;
  sheet->inFlight = false;
  // A failed solve drops the rest; "Last sheet" can queue it again.
  if (!ok) sheet->queue.clear();
}

}  // namespace tavrin::app
