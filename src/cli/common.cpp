/*
 * Output, login and error helpers that the commands share. Text for standard output goes through
 * out, which remembers the cause of the first failed write in outputFailure; finishOutput reads
 * that at the end of a command and turns it into an error. Commands can therefore ignore write
 * failures while they run.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "answer/sanitize.h"
#include "cli/cli.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/openurl.h"

namespace tavrin::cli {

namespace {

// The cause of the first failed write to standard output (0: none yet).
int outputFailure = 0;

// Keeps the first cause and ignores later ones. EIO stands in when errno is 0, since storing 0
// would read as "no failure".
void noteOutputFailure() {
  if (outputFailure == 0) outputFailure = errno != 0 ? errno : EIO;
}

}  // namespace

void out(std::string_view text) {
  // Successful library calls need not reset errno, so an old value could otherwise be reported as
  // the cause.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) noteOutputFailure();
  errno = 0;
  if (std::fflush(stdout) != 0) noteOutputFailure();
}

Result<void> finishOutput(std::string_view what) {
  errno = 0;
  // The stream's error mark stays set, so this also notices failed buffered writes to stdout that
  // did not go through out.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteOutputFailure();
  if (outputFailure == 0) return {};
  return fail("can't write " + std::string(what) + ": " + platform::ErrnoText(outputFailure));
}

void err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::string clean(std::string_view text) {
  return answer::sanitize(text);
}

std::string PadRight(std::string_view text, size_t width) {
  std::string s(text);
  // Counts characters, not bytes: "é" takes two bytes in UTF-8 but counts as one, so a width of 3
  // adds two spaces.
  size_t n = utf8::Count(text);
  if (n < width) s.append(width - n, ' ');
  return s;
}

std::string PadLeft(std::string_view text, size_t width) {
  size_t n = utf8::Count(text);
  std::string s = n < width ? std::string(width - n, ' ') : std::string();
  s.append(text);
  return s;
}

Result<void> requireLogin(const api::Client& client) {
  if (client.token().empty()) return fail("not logged in. Run 'tavrin login' first");
  return {};
}

Error explain(Error e) {
  if (api::TermsRequired(e)) {
    return Error("the Terms of Service have changed. Run 'tavrin tos' to read and accept them");
  }
  if (api::IsUnauthorized(e)) return Error("your session has expired. Run 'tavrin login'");
  if (api::IsInsufficientCredits(e)) return Error("not enough tokens for that level");
  return e;
}

bool canAsk() {
  return platform::IsConsole(0) && platform::IsConsole(2);
}

Result<void> openLink(std::string_view url) {
  out(std::string(url) + "\n");
  if (!platform::IsConsole(1)) return {};
  return platform::OpenURL(url);
}

}  // namespace tavrin::cli
