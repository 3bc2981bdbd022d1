// Practice questions: a similar question to the last answer shown in a
// card, then its solution, free, revealed like any answer with the time
// the student took.
#include <chrono>

#include "answer/layout.h"
#include "answer/reveal.h"
#include "app/browsing.h"
#include "app/model.h"
#include "app/progress.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kPracticeLimit = 180s;
constexpr auto kRevealLimit = 20s;

}  // namespace

term::Cmd model::runPractice(std::string_view) {
  if (busy()) return nullptr;
  const std::shared_ptr<answer::answerState> a = needsAnswer();
  if (!a) return nullptr;
  if (typing == a) finishTyping();
  solving = true;
  solveStart = now();
  vp.gotoBottom();
  return [c = *client, id = a->solveID]() -> term::Msg {
    Deadline dl = ctx(kPracticeLimit);
    practiceMsg m;
    if (auto r = c.Practice(dl, id))
      m.resp = std::make_shared<wire::PracticeResponse>(std::move(*r));
    else
      m.err = r.error();
    dl.cancel();
    return m;
  };
}

term::Cmd model::runReveal(std::string_view) {
  if (!practice) {
    pushInfo("No practice question to reveal. Start one with /practice.");
    return nullptr;
  }
  if (busy()) return nullptr;
  solving = true;
  solveStart = now();
  return [c = *client, id = practice->id]() -> term::Msg {
    Deadline dl = ctx(kRevealLimit);
    revealMsg m;
    if (auto r = c.RevealPractice(dl, id))
      m.text = std::move(*r);
    else
      m.err = r.error();
    dl.cancel();
    return m;
  };
}

std::optional<term::Cmd> model::handlePractice(const term::Msg& msg) {
  if (const auto* m = msg.getIf<practiceMsg>()) {
    solving = false;
    if (m->err) return studyFailed(*m->err);
    if (!m->resp) return term::Cmd{};
    const wire::PracticeResponse& r = *m->resp;
    setCredits(r.CreditsRemaining);
    if (r.Flagged) {
      pushError(r.Reason.empty() ? "That request was rejected." : r.Reason);
      return term::Cmd{};
    }
    practice = std::make_shared<practiceRun>(practiceRun{r.SolveID, now()});
    auto e = std::make_shared<entry>();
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
    const practiceRun run = *practice;
    practice = nullptr;
    auto a = std::make_shared<answer::answerState>(answer::newAnswer(now(), !cfg->NoStepReveal));
    a->solveID = run.id;
    a->kind = "practice";
    a->sweep = !cfg->NoAnimations;
    a->footer =
        "You took " + answer::shortDuration(now() - run.started) + " · the solution is free";
    a->setText(m->text, answer::contentWidth(width));
    if (typing) finishTyping();
    typing = a;
    last = a;
    pushAnswer(a);
    vp.gotoBottom();
    return term::Cmd{};
  }
  return std::nullopt;
}

}  // namespace tavrin::app
