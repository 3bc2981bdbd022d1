/*
 * Turns the arguments of the ask and check commands into one solve request, sends it and prints
 * the reply. Both commands take the same path: register options whose defaults come from the
 * settings, parse them, stop if help was asked for, require a login, fill in the request, then
 * hand over to solveAndPrint. That step sets the math rendering before anything is formatted.
 * Option values are kept in locals, so they shape this request and leave the settings as they
 * were.
 */
#include "cli/ask.h"

#include <unistd.h>

#include <cstdio>

#include "answer/credits.h"
#include "answer/latex.h"
#include "answer/layout.h"
#include "answer/print.h"
#include "cli/flags.h"
#include "platform/console.h"
#include "pictures/image.h"
#include "pictures/snip.h"
#include "theme/theme.h"

namespace tavrin::cli {

namespace {

constexpr std::chrono::seconds kSolveTime{180};

constexpr const char* kDifficultyHelp = "auto, primary, ks3, gcse, alevel or university";
constexpr const char* kSubjectHelp = "maths, physics, chemistry and so on";

// Joins with single spaces, so an unquoted question arrives as typed: "what", "is", "2+2" becomes
// "what is 2+2". No words give an empty string, which runAsk tests for.
std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Parses the options; nullopt means -h was answered and the command is done.
Result<std::optional<std::vector<std::string>>> parseOptions(FlagSet& set, Args args) {
  std::string diag;
  auto parsed = set.parse(args, diag);
  // Printed before the result is looked at, because parse fills diag both for help and for a
  // failure.
  if (!diag.empty()) err(diag);
  if (!parsed) return fail(parsed.error());
  if (parsed->help) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(parsed->rest));
}

// Sends the request (once more after the user accepts changed terms) and
// prints the answer: typed in colour on a terminal, plain lines otherwise.
Result<void> solveAndPrint(config::Config& cfg, const api::Client& client,
                           const wire::SolveRequest& req) {
  answer::SetRendering(cfg.Rendering);
  auto dl = timeout(kSolveTime);
  auto res = client.Solve(dl, req);
  if (!res) {
    // Without a terminal nobody can answer the question, so the terms error is kept and explain
    // turns it into advice to run 'tavrin tos'.
    if (auto terms = api::TermsRequired(res.error()); terms && canAsk()) {
      auto agreed = agreeToTerms(client, *terms);
      if (!agreed) return fail(agreed.error());
      if (!*agreed) return fail("you need to agree to the Terms of Service to keep using Tavrin");
      // A second terms error is not asked about again; it goes to explain like any other.
      res = client.Solve(dl, req);
    }
  }
  if (!res) return fail(explain(res.error()));
  const wire::SolveResponse& r = *res;
  // A flagged reply arrives as a successful call but is returned as an error, so the program exits
  // with 1 and prints no answer. The message still states the charge.
  if (r.Flagged) {
    return fail("flagged (" + clean(r.FlagType) + "), " + answer::CreditCount(r.CreditsUsed) +
                " charged: " + clean(r.Reason));
  }
  if (int width = platform::ConsoleWidth(STDOUT_FILENO); width > 0) {
    theme::PrepareColors(cfg.Colors);
    std::fflush(stdout);
    answer::PrintAnswer(stdout, r.Response, width);
  } else {
    out(answer::PlainAnswer(r.Response));
  }
  // Sent to standard error, so redirecting standard output to a file captures the answer without
  // the token count.
  err(answer::CreditCount(r.CreditsUsed) + " used, " + answer::FormatCredits(r.CreditsRemaining) +
      " left\n");
  return {};
}

}  // namespace

Result<void> runAsk(config::Config& cfg, const api::Client& client, Args args) {
  // These must hold the settings before they are registered below, since text takes the present
  // value as the default. With a saved level of "short" and no -level, the request says "short".
  std::string level = cfg.Level, difficulty = cfg.Difficulty, subject = cfg.Subject, image;
  bool snip = false;
  FlagSet set("ask");
  set.text("level", &level, "long, short or answer");
  set.text("difficulty", &difficulty, kDifficultyHelp);
  set.text("subject", &subject, kSubjectHelp);
  set.text("image", &image, "path to an image");
  set.flag("snip", &snip, "select part of your screen and attach it");
  auto rest = parseOptions(set, args);
  if (!rest) return fail(rest.error());
  if (!*rest) return {};
  // Comes after parsing so that -h works without a login, and before the pictures so that nobody
  // selects part of the screen for a request that can't be sent.
  if (auto ok = requireLogin(client); !ok) return ok;

  wire::SolveRequest req;
  req.Prompt = joinWords(**rest);
  req.Level = level;
  req.Difficulty = difficulty;
  req.Subject = subject;
  if (!image.empty()) {
    auto loaded = pictures::LoadImage(image);
    if (!loaded) return fail(loaded.error());
    req.Image = std::move(loaded->dataURL);
  }
  // Runs after -image, so when both are given the snip replaces the loaded picture. The file must
  // still load, as a failure there has already returned.
  if (snip) {
    auto snipped = pictures::SnipImage();
    if (!snipped) {
      if (snipped.error().is<pictures::SnipCancelled>()) return fail("cancelled");
      return fail(snipped.error());
    }
    req.Image = std::move(snipped->dataURL);
  }
  // Checked once the pictures are in, because a picture alone is enough of a question.
  if (req.Prompt.empty() && req.Image.empty()) return fail("give a question, -image or -snip");
  return solveAndPrint(cfg, client, req);
}

Result<void> runCheck(config::Config& cfg, const api::Client& client, Args args) {
  std::string working, difficulty = cfg.Difficulty, subject = cfg.Subject, image;
  FlagSet set("check");
  set.text("working", &working, "your attempt");
  set.text("difficulty", &difficulty, kDifficultyHelp);
  set.text("subject", &subject, kSubjectHelp);
  set.text("image", &image, "path to a photo of your working");
  auto rest = parseOptions(set, args);
  if (!rest) return fail(rest.error());
  if (!*rest) return {};
  if (auto ok = requireLogin(client); !ok) return ok;

  wire::SolveRequest req;
  // The level is fixed here: this command has no -level option and does not read the saved level.
  req.Level = "check";
  req.Prompt = joinWords(**rest);
  req.Working = working;
  req.Difficulty = difficulty;
  req.Subject = subject;
  if (!image.empty()) {
    auto loaded = pictures::LoadImage(image);
    if (!loaded) return fail(loaded.error());
    req.Image = std::move(loaded->dataURL);
  }
  // The question itself may be left out, but the attempt must come as text or as a photo.
  if (req.Working.empty() && req.Image.empty()) {
    return fail("give your attempt with -working, or a photo of it with -image");
  }
  return solveAndPrint(cfg, client, req);
}

}  // namespace tavrin::cli
