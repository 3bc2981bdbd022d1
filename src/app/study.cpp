// What a student does with an answer once it is there: have their own
// working checked for the first mistake, ask for one step in more detail,
// ask a follow-up question, and save the answer for revision; and the
// router for the messages these send back.
#include <algorithm>
#include <charconv>

#include "answer/credits.h"
#include "answer/layout.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/constants.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Most characters the "Your working" field takes. The question field beside it has its own limit,
// which changes when an image is attached.
constexpr int kWorkingLimit = 1500;
constexpr int kStepDetailWidth = 60;

// Callers pass a utf8::Count, so the number shown is in characters, not bytes: a sign such as π
// counts once.
std::string tooLong(int count, int limit) {
  return "That's " + std::to_string(count) + " characters. The limit is " + std::to_string(limit) +
         ".";
}

// The whole text as a number, or nothing ("2x", "two", "+3" and numbers too
// large for an int are not).
std::optional<int> wholeNumber(std::string_view s) {
  int n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it can't use and still reports success, so the end has
  // to be checked too: "2x" gives 2 with the end at the "x". "-3" does pass here; the range check
  // in runExplain turns it away.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The pointers lead into a.sections, so they hold only while the answer lives and its sections
// stay as they are. The order is kept, which makes step k the element at k - 1.
std::vector<const answer::Section*> stepsOf(const answer::answerState& a) {
  std::vector<const answer::Section*> out;
  for (const answer::Section& s : a.sections)
    if (s.Kind == answer::SectionKind::Step) out.push_back(&s);
  return out;
}

// A step's text on one line, cut to fit the picker.
std::string stepDetail(std::string_view body) {
  std::string line = answer::sanitize(body);
  std::replace(line.begin(), line.end(), '\n', ' ');
  return clip(line, kStepDetailWidth);
}

}  // namespace

// The text is cleaned and copied into the returned function once, so the card doesn't depend on
// the argument staying alive. Wrapping is done again on each call, because the width can differ.
std::function<std::string(int width)> workingCard(std::string_view working) {
  return [text = answer::sanitize(working)](int w) {
    // Two columns go to the bar and the space after it. The floor of 8 keeps the wrap width usable
    // in a tiny window: w = 6 wraps at 8, not 4.
    const std::string wrapped = term::WordWrap(text, std::max(w - 2, 8));
    const std::string bar = theme::fg(theme::theme.faint).render("│ ");
    std::string out;
    for (std::string_view line : term::SplitLines(wrapped)) {
      if (!out.empty()) out += '\n';
      out += bar + theme::fg(theme::theme.muted).render(line);
    }
    return out;
  };
}

// --- Check my working ---------------------------------------------------------------------------

term::Cmd model::runCheck(std::string_view) {
  return checkWithQuestion("");
}

// Only opens the form; the request is built in its submit function. An empty question leaves the
// form blank, while a given one is filled in and the form is advanced, unless it is over the
// limit.
term::Cmd model::checkWithQuestion(std::string_view question) {
  if (busy()) return nullptr;
  const bool picture = !imageData.empty();
  const int limit = picture ? kPictureQuestionLimit : kQuestionLimit;
  std::string hint =
      picture ? "Using your image: " + answer::sanitize(imageName) + ". Text is optional."
              : std::string("Have a photo of your working instead? Add it with /image first.");
  double cost = 0;
  if (auto it = prices.Levels.find("check"); it != prices.Levels.end()) cost = it->second;
  hint += " Costs " + answer::CreditCount(cost) + ".";

  auto f = std::make_shared<composer>();
  f->title = "Check my working";
  f->hint = std::move(hint);
  // The order matters: submit reads the question from v[0] and the working from v[1]. Both may be
  // left blank only when an image carries the content.
  f->fields = {
      {.label = "The question",
       .placeholder = "e.g. Solve 3x + 5 = 20",
       .limit = limit,
       .optional = picture},
      {.label = "Your working",
       .placeholder = "Type each line of your attempt",
       .limit = kWorkingLimit,
       .multiline = true,
       .optional = picture},
  };
  f->submit = [](model& m, const std::vector<std::string>& v) -> term::Cmd {
    // Nothing else may have started meanwhile: one request at a time.
    if (m.busy()) return nullptr;
    const std::string q(TrimSpace(v[0]));
    const std::string w(TrimSpace(v[1]));
    // Must run before imageName is cleared below. The fallback text is for the chat only: the
    // request's Prompt stays empty when no question was typed.
    m.pushQuestion(q.empty() ? std::string("Check my working") : q, m.imageName);
    if (!w.empty()) {
      auto e = std::make_shared<entry>();
      e->draw = workingCard(w);
      m.push(std::move(e));
      m.vp.gotoBottom();
    }
    wire::SolveRequest req;
    req.Prompt = q;
    req.Working = w;
    req.Level = "check";
    req.Difficulty = m.cfg->Difficulty;
    req.Subject = m.cfg->Subject;
    req.Image = m.imageData;
    // The image is already copied into the request. Clearing it here keeps it from being attached
    // to the next question as well.
    m.imageName.clear();
    m.imageData.clear();
    m.pendingKind = "check";
    return m.startSolve(false, std::move(req));
  };

  term::Cmd cmd = openCompose(std::move(f));
  if (question.empty()) return cmd;
  const int count = static_cast<int>(utf8::Count(question));
  if (count > limit) {
    // The form was opened before the length was known, so it is taken down again and the focus
    // goes back to the chat input before the error is shown.
    compose = nullptr;
    cmd = input.focus();
    resize();
    pushError(tooLong(count, limit));
    return cmd;
  }
  compose->input.setValue(question);
  compose->input.cursorEnd();
  // Both commands are needed, the one from opening the form and the one from advancing it, so they
  // are batched.
  return term::Batch(std::move(cmd), composeAdvance());
}

// --- Explaining a step
// ----------------------------------------------------------------------------

term::Cmd model::runExplain(std::string_view arg) {
  // This shared pointer keeps the answer alive while the raw section pointers in steps are in use.
  const std::shared_ptr<answer::answerState> a = needsAnswer();
  if (!a) return nullptr;
  const std::vector<const answer::Section*> steps = stepsOf(*a);
  const int count = static_cast<int>(steps.size());
  if (!arg.empty()) {
    const std::optional<int> n = wholeNumber(arg);
    // A typed number is checked against every step of the answer, even while it is being revealed;
    // only the picker below is limited to the steps reached.
    if (n && *n >= 1 && *n <= count) return askFollowup(*n, "");
    pushError("Choose a step from 1 to " + std::to_string(count) + ".");
    return nullptr;
  }
  if (count == 0) {
    pushInfo("That answer has no steps. Ask about it with ?your question.");
    return nullptr;
  }
  // While the answer is still being revealed step by step, only the steps
  // the student has reached are offered.
  int offered = count;
  // With shown = 0 the first step is still offered. The clamp needs count to be at least 1, which
  // the early return above ensures.
  if (typing == a && a->stepwise && !a->skipped) offered = std::clamp(a->shown, 1, count);
  auto p = std::make_shared<app::picker>();
  p->title = "Explain which step? " + answer::CreditCount(prices.Followup);
  for (int k = 1; k <= offered; ++k) {
    const answer::Section& s = *steps[static_cast<size_t>(k - 1)];
    // Each item captures the position k by value and no section pointer, as it runs after this
    // method has returned. The row shows the step's own Num, but askFollowup gets the position.
    p->items.push_back(
        {"Step " + s.Num, stepDetail(s.Body), [k](model& m) { return m.askFollowup(k, ""); }});
  }
  // Starts on the last step offered, so with 3 of 5 steps revealed, step 3 is selected.
  p->selected = offered - 1;
  openPicker(std::move(p));
  return nullptr;
}

// --- Follow-ups ---------------------------------------------------------------------------------

term::Cmd model::runFollowup(std::string_view arg) {
  if (!needsAnswer()) return nullptr;
  const std::string question(TrimSpace(arg));
  if (question.empty()) {
    pushInfo("Add your question, like ?why did we subtract.");
    return nullptr;
  }
  if (const int count = static_cast<int>(utf8::Count(question)); count > kQuestionLimit) {
    pushError(tooLong(count, kQuestionLimit));
    return nullptr;
  }
  return askFollowup(0, question);
}

// Shared by both kinds of follow-up. A step above 0 asks for that step and sends an empty
// question; step 0 sends the question text. The label made here comes back in the message and
// heads the reply in the chat.
term::Cmd model::askFollowup(int step, std::string_view question) {
  if (busy()) return nullptr;
  const std::shared_ptr<answer::answerState> a = needsAnswer();
  if (!a) return nullptr;
  // The answer asked about is completed first if it is still being revealed.
  if (typing == a) finishTyping();
  std::string label = step > 0 ? "Explain step " + std::to_string(step) : std::string(question);
  solving = true;
  // pushAnswerText measures the reply's elapsed time from this moment.
  solveStart = now();
  vp.gotoBottom();
  return serviceCmd(
      *client, kTutorLimit, followupMsg{.label = std::move(label)},
      [id = a->solveID, step, q = step > 0 ? std::string() : std::string(question)](
          const api::Client& c, const Deadline& dl) { return c.AskFollowup(dl, id, step, q); },
      [](followupMsg& m, wire::SolveResponse r) {
        m.resp = std::make_shared<wire::SolveResponse>(std::move(r));
      });
}

term::Cmd model::onFollowup(const followupMsg& m) {
  solving = false;
  // A reply without an error can still lack a response, so both are checked before resp is
  // dereferenced.
  if (m.err || !m.resp) return studyFailed(m.err ? *m.err : Error("the reply went missing"));
  const wire::SolveResponse& resp = *m.resp;
  // Done before the Flagged check, so a rejected follow-up also updates the balance.
  setCredits(resp.CreditsRemaining);
  if (resp.Flagged) {
    pushError(resp.Reason.empty() ? std::string("That follow-up was rejected.") : resp.Reason);
    return nullptr;
  }
  pushAnswerText(m.label, resp.Response,
                 answer::CreditCount(resp.CreditsUsed) + " · " +
                     answer::FormatCredits(resp.CreditsRemaining) + " left");
  return nullptr;
}

void model::pushAnswerText(std::string_view label, std::string_view text, std::string_view footer) {
  // Only one answer is revealed at a time: typing is about to point at the new one, so the current
  // one is finished first.
  if (typing) finishTyping();
  if (!label.empty()) pushQuestion(label, "");
  auto a =
      std::make_shared<answer::answerState>(answer::newAnswer(now(), false, now() - solveStart));
  // The reply is parsed (and so cleaned of control characters) here.
  a->settle(text, footer, answer::contentWidth(width));
  typing = a;
  pushAnswer(a);
  vp.gotoBottom();
}

// --- Saving
// ---------------------------------------------------------------------------------------

term::Cmd model::runSave(std::string_view) {
  const std::shared_ptr<answer::answerState> a = needsAnswer();
  if (!a) return nullptr;
  // The wanted state is fixed now, in both the message and the request. onSave then applies that
  // value instead of flipping the flag again, so it matches what was asked for.
  return serviceCmd(*client, kRequestLimit, saveMsg{.answer = a, .saved = !a->saved},
                    [id = a->solveID, want = !a->saved](const api::Client& c, const Deadline& dl) {
                      return c.SaveSolve(dl, id, want);
                    });
}

term::Cmd model::onSave(const saveMsg& m) {
  // The mark changes only after the service has agreed; on failure the answer keeps its old state.
  if (m.err) return studyFailed(*m.err);
  if (!m.answer) return nullptr;
  m.answer->markSaved(m.saved);
  // The saved mark is in the answer's footer: its drawings are redrawn.
  redrawAnswer(m.answer);
  pushInfo(m.saved ? "Saved. Find it again with /history saved." : "Removed from saved.");
  return nullptr;
}

// --- Routing
// ----------------------------------------------------------------------------------------

std::optional<term::Cmd> model::handleStudy(const term::Msg& msg) {
  if (const auto* m = msg.getIf<followupMsg>()) return onFollowup(*m);
  if (const auto* m = msg.getIf<saveMsg>()) return onSave(*m);
  if (auto c = handlePractice(msg)) return c;
  if (auto c = handleProgress(msg)) return c;
  if (auto c = handlePictures(msg)) return c;  // pictures and read worksheets
  return std::nullopt;
}

}  // namespace tavrin::app
