// The command line: start-up, dispatch of the command word, and the small
// operations every command shares. Results go to standard output; notices,
// questions and errors to standard error.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "api/client.h"
#include "config/config.h"
#include "core/deadline.h"
#include "core/error.h"

namespace tavrin::cli {

using Args = std::span<const std::string>;

// Load the settings, build the client, then run the command named by the
// first argument (or, with none, the app on a terminal).
Result<void> run(Args args);

// The command word and what follows it; the settings and client live for
// the whole run.
Result<void> Dispatch(config::Config& cfg, const api::Client& client, Args args);

// The help text: the usage block, then the install block.
std::string_view UsageText();
std::string_view InstallHelpText();

// --- Shared by the commands ---------------------------------------------------

// "not logged in. Run 'tavrin login' first" without a token.
Result<void> requireLogin(const api::Client& client);

// A fresh deadline for one command's calls, cancelled when it goes out of scope.
inline constexpr std::chrono::seconds kCallTime{20};
inline ScopedDeadline timeout(std::chrono::seconds d) {
  return ScopedDeadline(d);
}

// Service errors turned into advice: changed terms, an expired session, too
// few tokens. Anything else comes back unchanged.
Error explain(Error err);

// Both standard input and standard error are terminals, so a question can
// be asked.
bool canAsk();

// Prints the address on its own line and, when standard output is a
// terminal, opens it in the browser.
Result<void> openLink(std::string_view url);

// Output helpers (standard output is flushed before anything goes to
// standard error, so the two interleave as written).
void out(std::string_view text);
void err(std::string_view text);
// Flushes standard output and fails with "can't write <what>: <cause>" when
// anything written to it since the start was lost (a full disk, a closed
// pipe), so that a script never takes lost output for success.
Result<void> finishOutput(std::string_view what);

// Service text made safe for the terminal.
std::string clean(std::string_view text);
// Padded with spaces to width characters (on the right for PadRight, the
// left for PadLeft); longer text is not cut.
std::string PadRight(std::string_view text, size_t width);
std::string PadLeft(std::string_view text, size_t width);

// --- Sign-in and terms -------------------------------------------------------

Result<void> runLogin(config::Config& cfg, const api::Client& client);
Result<void> runLogout(config::Config& cfg, const api::Client& client);
Result<void> runTerms(const api::Client& client);
// Shows the terms notice, asks on the terminal and records a yes. Declining
// is not an error.
Result<bool> agreeToTerms(const api::Client& client, const wire::TermsStatus& terms);
// The character filter of terms summaries: line feeds stay; other C0
// controls, DEL and C1 controls go. Returns false to drop the character.
bool printable(char32_t c);
// "2026-03-01" -> "1 March 2026"; anything else comes back cleaned.
std::string TermsVersionLabel(std::string_view version);

// --- Reports -------------------------------------------------------------------

Result<void> runHistory(const api::Client& client, Args args);
Result<void> runProgress(const api::Client& client);
Result<void> runCredits(const api::Client& client);
Result<void> runUsage(const api::Client& client, Args args);
Result<void> runSessions(config::Config& cfg, const api::Client& client, Args args);

// The day count of `usage`: a decimal integer at the start of the text
// (leading spaces and a sign allowed, the rest ignored), from 1 to 90.
// Fails with "days must be a number from 1 to 90"; never wraps around.
Result<int> ParseDays(std::string_view text);

}  // namespace tavrin::cli
