// Practice questions: a similar question to the last answer shown in a
// card, then its solution, free, revealed like any answer with the time
// the student took.
#include "app/practice.h"

#include <algorithm>
#include <chrono>

#include "answer/credits.h"
#include "answer/latex.h"
#include "answer/layout.h"
#include "answer/reveal.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/strings.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

term::Cmd model::runPractice(std::string_view) {
  if (busy()) return nullptr;
  const std::shared_ptr<answer::answerState> a = needsAnswer();
  if (!a) return nullptr;
  // If that answer is still being typed out, it is finished first, so the card comes after the
  // whole answer.
  if (typing == a) finishTyping();
  // Marks the request as running; handlePractice clears it on success and on failure.
  solving = true;
  solveStart = now();
  vp.gotoBottom();
  return serviceCmd(
      *client, kTutorLimit, practiceMsg{},
      [id = a->solveID](const api::Client& c, const Deadline& dl) { return c.Practice(dl, id); },
      [](practiceMsg& m, wire::PracticeResponse r) {
        m.resp = std::make_shared<wire::PracticeResponse>(std::move(r));
      });
}

term::Cmd model::runReveal(std::string_view) {
  // Tested before busy, so the user gets this hint even while another request runs.
  if (!practice) {
    pushInfo("No practice question to reveal. Start one with /practice.");
    return nullptr;
  }
  if (busy()) return nullptr;
  solving = true;
  solveStart = now();
  // practice stays set during the request and is cleared once the solution arrives.
  return serviceCmd(
      *client, kRequestLimit, revealMsg{},
      [id = practice->id](const api::Client& c, const Deadline& dl) {
        return c.RevealPractice(dl, id);
      },
      [](revealMsg& m, std::string text) { m.text = std::move(text); });
}

// Returns nullopt for messages that belong elsewhere. An empty Cmd means the message was handled
// and nothing more has to run.
std::optional<term::Cmd> model::handlePractice(const term::Msg& msg) {
  if (const auto* m = msg.getIf<practiceMsg>()) {
    solving = false;
    if (m->err) return studyFailed(*m->err);
    if (!m->resp) return term::Cmd{};
    const wire::PracticeResponse& r = *m->resp;
    // Set before the Flagged test, so a rejected request updates the balance as well.
    setCredits(r.CreditsRemaining);
    if (r.Flagged) {
      pushError(r.Reason.empty() ? "That request was rejected." : r.Reason);
      return term::Cmd{};
    }
    // The student's time runs from the arrival of the question, not from the command. A new
    // question replaces an unrevealed one, so /reveal refers to the latest.
    practice = std::make_shared<practiceRun>(practiceRun{r.SolveID, now()});
    auto e = std::make_shared<entry>();
    // The callback holds its own copies of the text and cost, because it outlives the message. The
    // width comes with each draw, so the card wraps anew after a resize.
    e->draw = [q = r.Question, cost = r.CreditsUsed](int w) { return practiceCard(q, cost, w); };
    push(std::move(e));
    vp.gotoBottom();
    return term::Cmd{};
  }
  if (const auto* m = msg.getIf<revealMsg>()) {
    solving = false;
    // A failed reveal keeps the practice open for another try.
    if (m->err) return studyFailed(*m->err);
    // Signed out meanwhile: nothing is waiting for this solution.
    if (!practice) return term::Cmd{};
    // Copied before practice is cleared, as the id and start time are needed below.
    const practiceRun run = *practice;
    practice = nullptr;
    auto a = std::make_shared<answer::answerState>(answer::newAnswer(now(), !cfg->NoStepReveal));
    a->identify(run.id, "practice");
    a->settle(m->text,
              "You took " + answer::shortDuration(now() - run.started) + " · the solution is free",
              answer::contentWidth(width), animations());
    // An answer still being typed is finished before typing points to the new one.
    if (typing) finishTyping();
    typing = a;
    last = a;
    pushAnswer(a);
    vp.gotoBottom();
    return term::Cmd{};
  }
  return std::nullopt;
}

std::string practiceCard(std::string_view question, double cost, int width) {
  const auto& p = theme::theme;
  // Sanitizing comes first, on the raw text, and the math conversion works on its result.
  const std::string q(TrimSpace(answer::plainMath(answer::sanitize(question))));
  // The 4 columns are for border and padding. A width of 80 gives 68, 50 gives 46, and 10 gives
  // the minimum of 12.
  const int w = std::max(std::min(width - 4, 68), 12);
  std::string body = theme::fg(p.amber).bold().render("Your turn") + "\n\n" +
                     theme::fg(p.text).bold().render(term::WordWrap(q, w));
  term::Style box = term::Style()
                        .border(term::Border::Rounded)
                        .borderForeground(term::Color::hex(p.amber))
                        .padding(0, 1)
                        .width(w + 2);
  return box.render(body) + "\n" +
         styled(p.muted, "Work it out, then /reveal to compare. It's free. ") +
         styled(p.faint, answer::CreditCount(cost) + " used");
}

}  // namespace tavrin::app
