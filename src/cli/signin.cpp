#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstring>

#include "cli/cli.h"
#include "core/constants.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/password.h"

namespace tavrin::cli {

namespace {

// Lines from a file descriptor through a 4,096-byte buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line with its line feed. When the input ends or fails first,
  // `partial` holds what was read and the error says why.
  Result<std::string> readLine(std::string* partial = nullptr) {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (partial) *partial = line;
          if (n == 0) return fail("unexpected end of input");
          return fail("can't read input: " + platform::ErrnoText(errno));
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      if (nl != nullptr) {
        size_t take = static_cast<const char*>(nl) - start + 1;
        line.append(start, take);
        pos_ += take;
        return line;
      }
      line.append(start, len_ - pos_);
      pos_ = len_;
    }
  }

 private:
  int fd_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// Surrounding white space removed (Unicode white space included), with
// each ill-formed subpart of the UTF-8 as U+FFFD.
std::string trimmed(std::string_view s) {
  const std::string valid = utf8::Valid(s);
  return std::string(TrimSpace(valid));
}

std::string toLower(std::string_view s) {
  std::string out;
  for (char32_t c : utf8::Decode(s)) {
    utf8::Append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string termsLink() {
  return std::string(WebsiteAddress()) + "/legal#tos";
}

}  // namespace

bool printable(char32_t c) {
  if (c == '\n') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  return true;
}

std::string TermsVersionLabel(std::string_view v) {
  if (auto date = LongDate(v)) return *date;
  // Not a real date: shown as the label it is.
  return clean(v);
}

Result<void> runLogin(config::Config& cfg, const api::Client& client) {
  LineReader in(0);
  out("Email: ");
  auto first = in.readLine();
  if (!first) return fail(std::move(first.error()));

  std::string password;
  if (platform::IsConsole(0)) {
    // The prompt goes out once echo is off, so nothing typed after it shows.
    auto typed = platform::ReadPassword(0, [] { out("Password: "); });
    if (!typed) return fail(std::move(typed.error()));
    password = std::move(*typed);
    out("\n");
  } else {
    out("Password: ");
    auto line = in.readLine();
    if (!line) return fail(std::move(line.error()));
    password = std::move(*line);
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
      password.pop_back();
    }
  }
  const std::string email = toLower(trimmed(*first));

  auto dl = timeout(kCallTime);
  auto name = client.Login(dl, email, password);
  std::fill(password.begin(), password.end(), '\0');
  if (!name) return fail(std::move(name.error()));

  cfg.Token = client.token();
  cfg.Email = *name;
  if (auto saved = config::Save(cfg); !saved) {
    return fail(Error::wrap("logged in, but couldn't save the session", saved.error()));
  }
  out("Logged in as " + clean(*name) + "\n");
  return {};
}

Result<void> runLogout(config::Config& cfg, const api::Client& client) {
  if (!client.token().empty()) {
    // Signing out here never depends on the service.
    auto dl = timeout(kCallTime);
    (void)client.Logout(dl);
  }
  cfg.Token.clear();
  if (auto saved = config::Save(cfg); !saved) return saved;
  out("Logged out\n");
  return {};
}

Result<bool> agreeToTerms(const api::Client& client, const wire::TermsStatus& terms) {
  if (!terms.Accepted.empty()) {
    err("The Tavrin Terms of Service changed on " + TermsVersionLabel(terms.Current) + ".\n");
  } else {
    err("Please review the Tavrin Terms of Service.\n");
  }
  std::string filtered;
  for (char32_t c : utf8::Decode(terms.Summary)) {
    if (printable(c)) utf8::Append(filtered, c);
  }
  std::string summary = clean(trimmed(filtered));
  if (!summary.empty()) err("\n" + summary + "\n\n");
  err("Read them at " + termsLink() + "\n");
  err("Do you agree to them? [y/N] ");

  LineReader in(0);
  std::string answer;
  auto line = in.readLine(&answer);
  if (line) answer = std::move(*line);  // a failed read counts with what it got
  answer = toLower(trimmed(answer));
  if (answer != "y" && answer != "yes") return false;

  auto dl = timeout(kCallTime);
  auto accepted = client.AcceptTerms(dl, terms.Current);
  if (!accepted) return fail(explain(std::move(accepted.error())));
  err("Thanks, that's recorded.\n");
  return true;
}

Result<void> runTerms(const api::Client& client) {
  if (auto opened = openLink(termsLink()); !opened) {
    // The link is already printed: without a browser (a server over SSH,
    // say) the terms can still be read there and accepted here.
    err("tavrin: can't open the link in a browser: " + clean(opened.error().message()) + "\n");
  }
  if (client.token().empty() || !canAsk()) return {};

  auto dl = timeout(kCallTime);
  auto me = client.Me(dl);
  if (!me) return fail(explain(std::move(me.error())));
  if (me->Terms.NeedsAcceptance) {
    auto agreed = agreeToTerms(client, me->Terms);
    if (!agreed) return fail(std::move(agreed.error()));
    return {};
  }
  err("You've already agreed to the current Terms of Service.\n");
  return {};
}

}  // namespace tavrin::cli
