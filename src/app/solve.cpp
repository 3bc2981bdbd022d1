// Asking a question: Enter on the chat input, the streamed solve on a
// background task, the answer growing in the transcript and settling when
// the final result arrives.
#include "answer/layout.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "term/job.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Carries a question from Enter to a settled answer. submit sorts the input into file picks,
// commands, follow-ups, checks, worksheets and plain questions; the last go to startSolve, whose
// job sends streamMsg pieces and then one solveMsg. onStream grows the answer from the pieces, and
// onSolved settles, flags or drops it. solving is true from startSolve until onSolved, stream
// points at the growing answer, and asked keeps the question so that a refused one can be given
// back.
constexpr size_t kStreamRoom = 256;

}  // namespace

term::Cmd model::submit(const std::vector<command>& matches) {
  if (const fileMatch* f = selectedFile()) {
    const bool dir = f->isDir;
    completeFile();
    if (dir) return nullptr;
  }
  const std::string line(TrimAsciiSpace(input.value()));
  // An empty line still goes on as a question when a picture is attached, except in worksheet
  // mode. Otherwise Enter moves on the answer being typed out or, with none, falls to submitEmpty.
  if (line.empty() && (imageData.empty() || work == workWorksheet)) {
    if (typing) {
      typing->next();
      return nullptr;
    }
    return submitEmpty();
  }
  if (line == "!!") {
    input.reset();
    if (lastCommand.empty()) {
      pushError("No command to repeat yet.");
      return nullptr;
    }
    pushInfo("!! " + lastCommand);
    return runCommand(lastCommand);
  }
  if (line.starts_with("/")) {
    std::string run = line;
    // The palette index may lie past the end of the list, so it is limited to the last match:
    // index 5 with 3 matches runs the one at index 2.
    if (!matches.empty())
      run = matches[static_cast<size_t>(
                        std::min<int>(paletteIndex, static_cast<int>(matches.size()) - 1))]
                .name;
    input.reset();
    paletteIndex = 0;
    return runCommand(run);
  }
  // Commands have been dealt with above, so they work during a solve. Returning before input.reset
  // leaves the waiting question in the input.
  if (solving) {
    pushInfo("Still working on the last question.");
    return nullptr;
  }
  remember(line);
  // Without an earlier answer to follow up, a line starting with ? passes on to the branches below
  // like other text.
  if (line.starts_with("?") && last) {
    input.reset();
    return runFollowup(TrimSpace(std::string_view(line).substr(1)));
  }
  if (work == workCheck) {
    input.reset();
    return checkWithQuestion(line);
  }
  if (work == workWorksheet) {
    input.reset();
    return runWorksheet(line);
  }
  const int count = static_cast<int>(utf8::Count(line));
  const int limit = imageData.empty() ? kQuestionLimit : kPictureQuestionLimit;
  if (count > limit) {
    pushError("That's " + std::to_string(count) + " characters. The limit is " +
              std::to_string(limit) + ".");
    return nullptr;
  }
  input.reset();
  pushQuestion(line, imageName);
  wire::SolveRequest req;
  req.Prompt = line;
  req.Level = cfg->Level;
  req.Difficulty = cfg->Difficulty;
  req.Subject = cfg->Subject;
  req.Image = imageData;
  question q{line, std::move(imageName), std::move(imageData)};
  imageName.clear();
  imageData.clear();
  const bool stepwise = cfg->Level != "answer" && !cfg->NoStepReveal;
  // startSolve clears asked, so the question is stored after the call. Stored before it, the
  // question would be lost and a refusal would have nothing to give back.
  term::Cmd c = startSolve(stepwise, std::move(req));
  asked = std::move(q);
  return c;
}

term::Cmd model::startSolve(bool stepwise, wire::SolveRequest request) {
  if (typing) finishTyping();
  asked.reset();
  solving = true;
  solveStart = now();
  stream = nullptr;
  streamText.clear();
  streamStepwise = stepwise;
  vp.gotoBottom();
  api::Client c = *client;
  // The job owns its copies; it ends by itself when the call returns or its
  // time runs out. The pieces wait for room; the result is always delivered.
  return term::Job(kStreamRoom, [c, req = std::move(request)](term::JobSink& out) mutable {
    ScopedDeadline dl(kTutorLimit);
    auto r = c.SolveStream(
        dl, [&](std::string_view text) { out.send(term::Msg(streamMsg{std::string(text)})); },
        std::move(req));
    solveMsg m;
    if (r)
      m.resp = std::make_shared<wire::SolveResponse>(std::move(*r));
    else
      m.err = r.error();
    out.send(term::Msg(std::move(m)));
  });
}

term::Cmd model::onStream(const streamMsg& m) {
  if (solving) {
    streamText += m.text;
    // A plain screen writes the answer once, when it is complete.
    if (plain) return nullptr;
    // The first piece creates the answer. Each piece extends streamText, and the answer is handed
    // the whole text so far, not just the new part.
    if (!stream) {
      stream = std::make_shared<answer::answerState>(
          answer::newAnswer(now(), streamStepwise, now() - solveStart));
      typing = stream;
      pushAnswer(stream);
    }
    stream->stream(streamText, answer::contentWidth(width));
  }
  return nullptr;
}

term::Cmd model::onSolved(const solveMsg& m) {
  solving = false;
  std::shared_ptr<answer::answerState> a = std::move(stream);
  stream = nullptr;
  sheetSolved(m.err == std::nullopt && m.resp != nullptr);
  if (m.err || !m.resp) {
    if (a) {
      dropAnswer(a);
      if (typing == a) typing = nullptr;
    }
    const Error err = m.err ? *m.err : Error("the answer went missing");
    // Refused before any answer: the question is kept for the student.
    if (api::IsInsufficientCredits(err) || api::IsUnauthorized(err) || api::TermsRequired(err))
      heldQuestion = std::move(asked);
    asked.reset();
    // A lack of tokens gives the question back at once. For the other two refusals it stays in
    // heldQuestion while apiFailed deals with the error.
    if (api::IsInsufficientCredits(err)) {
      pushError("Not enough tokens for that. Use /buy to top up, or Tab to pick a cheaper level.");
      giveBackQuestion();
      return nullptr;
    }
    term::Cmd c = apiFailed(err);
    if (screen == screenChat) return term::Batch(std::move(c), meCmd(false));
    return c;
  }
  asked.reset();
  const wire::SolveResponse& resp = *m.resp;
  setCredits(resp.CreditsRemaining);
  // There is no streamed answer on a plain screen or when no piece arrived, so one is made here. A
  // streamed one that is no longer in the transcript is added again.
  if (a) {
    if (!hasAnswer(a)) {
      pushAnswer(a);
      typing = a;
    }
  } else {
    a = std::make_shared<answer::answerState>(
        answer::newAnswer(now(), streamStepwise, now() - solveStart));
    typing = a;
    pushAnswer(a);
  }
  a->identify(resp.SolveID, pendingKind);
  pendingKind.clear();
  const int w = answer::contentWidth(width);
  if (!resp.Flagged) {
    a->settle(resp.Response, answer::answerFooter(resp), w, animations());
    if (a->solveID != 0) last = a;
    vp.gotoBottom();
    // Fresh progress figures, and a burst when this answer reached the
    // weekly goal or lengthened the streak.
    return insightsCmd(true);
  }
  a->flag(resp, w);
  vp.gotoBottom();
  return nullptr;
}

void model::giveBackQuestion() {
  if (!heldQuestion) return;
  question q = std::move(*heldQuestion);
  // Cleared before the check on the input, so a question is given back at most once, even when
  // typed text keeps it from being restored.
  heldQuestion.reset();
  // What the student typed since stays; so does a picture attached since.
  if (!input.value().empty()) return;
  input.setValue(q.text);
  input.cursorEnd();
  if (imageData.empty()) {
    imageName = std::move(q.imageName);
    imageData = std::move(q.imageData);
  }
}

void model::finishTyping() {
  if (!typing) return;
  std::shared_ptr<answer::answerState> a = typing;
  a->finish(now());
  typing = nullptr;
  if (a->sweep) animUntil = a->doneAt + 850ms;
  if (animations() && isCorrect(*a))
    pushBurst(theme::theme.accent, "Nice work. " + std::string(answer::checkGlyph()));
}

// The whole trimmed body of a verdict has to be the word, whatever its case: " Correct " counts,
// while "Correct." and "Partly correct" don't.
bool isCorrect(const answer::answerState& a) {
  for (const answer::Section& s : a.sections) {
    if (s.Kind != answer::SectionKind::Verdict) continue;
    if (Lower(TrimSpace(s.Body)) == "correct") return true;
  }
  return false;
}

}  // namespace tavrin::app
