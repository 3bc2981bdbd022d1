// The terms screen: shown instead of the chat while the service waits for
// the student to accept new or changed terms of service. Enter or "y"
// records acceptance; ctrl+t opens the full terms in the browser.
#include <algorithm>

#include "answer/sanitize.h"
#include "app/model.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Bounds for the text column, in terminal columns. viewTerms takes the window width less 4 and
// clamps it: 50 gives 46, 100 gives 56, and 18 gives 20.
constexpr int kNarrowest = 20;
constexpr int kWidest = 56;

}  // namespace

// A version that reads as a date is shown as a long date; otherwise its own text is shown, cleaned
// of control characters because it comes from the service.
std::string TermsVersionLabel(std::string_view version) {
  if (auto date = LongDate(version)) return *date;
  return answer::sanitize(version);
}

term::Cmd model::updateTerms(const term::KeyMsg& key) {
  if (key.is("enter") || key.name == "y") {
    // A second press while the first request is out does nothing, so acceptance is sent once. The
    // null check guards the read of terms->Current below.
    if (termsBusy || !terms) return nullptr;
    termsBusy = true;
    termsErr.clear();
    // The version is copied into the request, so what gets accepted is the version on screen at
    // the key press, even if terms is replaced meanwhile.
    return serviceCmd(
        *client, kRequestLimit, termsAcceptedMsg{},
        [version = terms->Current](const api::Client& c, const Deadline& dl) {
          return c.AcceptTerms(dl, version);
        },
        [](termsAcceptedMsg& m, wire::TermsStatus t) {
          m.terms = std::make_shared<wire::TermsStatus>(std::move(t));
        });
  }
  if (key.is("ctrl+t")) {
    const std::string address = env.website + "/legal#tos";
    // When no browser can be opened, the address is shown in the status line for the student to
    // open by hand.
    if (!env.openURL(address)) termsErr = "Open " + cleanAddress(address) + " to read them.";
  }
  return nullptr;
}

term::Cmd model::onTermsAccepted(const termsAcceptedMsg& m) {
  // Cleared on success and failure alike; otherwise a failed attempt would block the next press of
  // enter.
  termsBusy = false;
  if (m.err) {
    const auto* se = m.err->find<api::ServiceError>();
    // A 401 concerns the sign-in rather than the terms, so it goes to the general failure handling
    // instead of this screen's status line.
    if (se && se->Status == 401) return apiFailed(*m.err);
    // The terms changed again while they were being read: show the newer
    // ones, with the service's word on it.
    if (se && se->Status == 409 && se->Terms)
      terms = std::make_shared<wire::TermsStatus>(*se->Terms);
    termsErr = answer::sanitize(failureText(*m.err));
    return nullptr;
  }
  terms = nullptr;
  termsErr.clear();
  term::Cmd c = toChat();
  // The welcome is added only to an empty chat, so a student interrupted in the middle of a
  // conversation gets it back unchanged.
  if (entries.empty()) pushWelcome();
  pushInfo("Thanks for agreeing to the Terms of Service.");
  return c;
}

std::string model::viewTerms() const {
  const int w = std::clamp(width - 4, kNarrowest, kWidest);
  // Also true when terms is null, which is what makes reading terms->Current in the other wording
  // below possible.
  const bool neverAccepted = !terms || terms->Accepted.empty();
  const std::string address = cleanAddress(env.website + "/legal#tos");

  std::vector<std::string> blocks;
  blocks.push_back(styled(theme::theme.accent, banner()));
  blocks.push_back(
      theme::fg(theme::theme.accent)
          .bold()
          .render(neverAccepted ? "Please review our Terms" : "We've updated our Terms"));
  const std::string explanation =
      neverAccepted ? "To keep using Tavrin, read the Terms of Service and confirm that you agree "
                      "to them."
                    : "The Terms of Service changed on " + TermsVersionLabel(terms->Current) +
                          ". To keep using Tavrin, read them and confirm that you agree.";
  blocks.push_back(styled(theme::theme.muted, term::WordWrap(explanation, w)));
  const std::string summary =
      terms ? std::string(TrimSpace(answer::sanitize(terms->Summary))) : std::string();
  if (!summary.empty()) {
    blocks.push_back(term::Style()
                         .border(term::Border::Rounded)
                         .borderForeground(term::Color::hex(theme::theme.faint))
                         .padding(0, 1)
                         .width(w - 2)
                         .render(styled(theme::theme.text, summary)));
  }
  blocks.push_back(term::WordWrap(
      styled(theme::theme.muted, "Read them at ") + styled(theme::theme.accent, address), w));
  std::string status;
  // One status at a time, in order of urgency: the quit prompt hides "Saving…", and that hides an
  // old error.
  if (quitArmed())
    status = styled(theme::theme.amber, "Press ctrl+c again to quit");
  else if (termsBusy)
    status = styled(theme::theme.muted, "Saving…");
  else if (!termsErr.empty())
    status = styled(theme::theme.red, term::WordWrap(termsErr, w));
  // Added even when empty, so the lines below don't jump when a one-line status appears or goes.
  blocks.push_back(status);
  blocks.push_back(
      styled(theme::theme.faint, "enter I agree · ctrl+t open the terms\nctrl+c twice quit"));

  std::string body;
  for (const std::string& b : blocks) {
    if (!body.empty()) body += "\n\n";
    body += b;
  }
  return center(body);
}

}  // namespace tavrin::app
