/*
 * Decides whether the terminal background is dark, first from the COLORFGBG variable and then,
 * outside Windows, by asking the terminal itself. The query path switches the input mode, writes
 * two requests, collects bytes until the second is answered or time runs out, restores the mode
 * and hands the text to the reply parser. Each step yields an empty optional when it cannot tell,
 * so the caller moves on to the next source and finally settles on dark.
 */
#include "term/background.h"

#ifndef _WIN32
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>

namespace term {

// Only the text after the last semicolon counts, so "15;default;0" gives index 0, dark, and the
// middle field is never parsed.
std::optional<bool> DarkFromColorFgBg(std::string_view value) {
  size_t semi = value.rfind(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string_view bg = value.substr(semi + 1);
  int index = -1;
  auto [ptr, ec] = std::from_chars(bg.data(), bg.data() + bg.size(), index);
  // Requiring the parse to reach the end rejects an empty field, "default" and "7x" alike.
  if (ec != std::errc() || ptr != bg.data() + bg.size() || index < 0 || index > 255) {
    return std::nullopt;
  }
  return index < 7 || index == 8;
}

namespace {

// Reads 1 to 4 hex digits as a fraction of the channel's full scale.
bool channel(std::string_view s, double* out) {
  if (s.empty() || s.size() > 4) return false;
  unsigned v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  // Scaling by digit count makes short and long forms agree: "f" is 15/15 and "ffff" is
  // 65535/65535, both 1.0.
  double full = static_cast<double>((1u << (4 * s.size())) - 1);
  *out = v / full;
  return true;
}

}  // namespace

std::optional<bool> DarkFromBackgroundReply(std::string_view reply) {
  size_t at = reply.find("\x1b]11;rgb:");
  if (at == std::string_view::npos) return std::nullopt;
  // 9 is the length of the prefix just found, ESC included.
  std::string_view rest = reply.substr(at + 9);
  size_t end = rest.find_first_of("\x07\x1b");
  // Without a terminator the answer may be cut short, and a truncated last channel would parse as
  // a different value.
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  double rgb[3];
  for (int i = 0; i < 3; ++i) {
    size_t slash = rest.find('/');
    // The last channel takes all that remains, so a fourth component leaves a slash in it and the
    // parse fails.
    std::string_view part = i < 2 ? rest.substr(0, slash) : rest;
    if ((i < 2 && slash == std::string_view::npos) || !channel(part, &rgb[i])) {
      return std::nullopt;
    }
    if (i < 2) rest.remove_prefix(slash + 1);
  }
  // Green weighs most: 1e1e/1e1e/2e2e comes to about 0.12, dark, while 00/ff/00 comes to 0.7152,
  // light.
  double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  return luminance < 0.5;
}

namespace {

// The device attributes answer, ESC [ ? ... c, which every terminal sends and
// which comes after its answer to the colour query.
[[maybe_unused]] bool hasAttributesReply(const std::string& s) {
  size_t at = s.find("\x1b[?");
  while (at != std::string::npos) {
    size_t j = at + 3;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    if (j < s.size() && s[j] == 'c') return true;
    // Another private sequence or a half-received answer doesn't match, so the search resumes one
    // byte further on.
    at = s.find("\x1b[?", at + 1);
  }
  return false;
}

}  // namespace

#ifdef _WIN32
// The Windows console does not answer the query; its background is dark
// unless COLORFGBG says otherwise.
std::optional<bool> QueryDarkBackground(int, int, std::chrono::milliseconds) {
  return std::nullopt;
}

bool HasDarkBackground(std::chrono::milliseconds) {
  if (const char* v = std::getenv("COLORFGBG"); v != nullptr && *v != '\0') {
    if (auto dark = DarkFromColorFgBg(v)) return *dark;
  }
  return true;
}
#else
std::optional<bool> QueryDarkBackground(int inFd, int outFd, std::chrono::milliseconds timeout) {
  termios saved{};
  if (tcgetattr(inFd, &saved) != 0) return std::nullopt;
  termios raw = saved;
  // The answer carries no newline, so line buffering would hold it back, and echo would print it
  // on the screen.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  // With both at zero a read returns at once with whatever is there; the waiting is left to poll,
  // which has the deadline.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(inFd, TCSANOW, &raw) != 0) return std::nullopt;

  std::optional<bool> result;
  // The attributes request goes second, so its answer marks the end even when a terminal ignores
  // the colour query, sparing the full timeout.
  static constexpr std::string_view kQuery = "\x1b]11;?\x1b\\\x1b[c";
  size_t written = 0;
  while (written < kQuery.size()) {
    ssize_t n = ::write(outFd, kQuery.data() + written, kQuery.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (written == kQuery.size()) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    char buf[256];
    while (true) {
      // Recomputed on each pass, so interrupted calls and partial reads don't extend the total
      // wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{inFd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      ssize_t n = ::read(inFd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      // Bounds the text kept when input keeps arriving without the expected answer.
      if (got.size() > 4096) break;
      if (hasAttributesReply(got)) break;
    }
    // Parsed even after a timeout, since the colour may have arrived without the attributes
    // answer.
    result = DarkFromBackgroundReply(got);
  }
  // Every exit from the loops above leads here, so the saved mode is put back on failure too.
  tcsetattr(inFd, TCSANOW, &saved);
  return result;
}

bool HasDarkBackground(std::chrono::milliseconds timeout) {
  // An empty or unreadable value counts as unset and falls through to the query.
  if (const char* v = std::getenv("COLORFGBG"); v != nullptr && *v != '\0') {
    if (auto dark = DarkFromColorFgBg(v)) return *dark;
  }
  // Only the terminal's foreground job may switch modes and read answers;
  // anything else would be stopped by SIGTTOU or SIGTTIN.
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
    if (auto dark = QueryDarkBackground(STDIN_FILENO, STDOUT_FILENO, timeout)) return *dark;
  }
  return true;
}

#endif  // !_WIN32

}  // namespace term
