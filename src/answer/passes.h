// Internal to the prettifier (latex.cpp: the LaTeX passes and plainMath,
// markdown.cpp: stray Markdown marks, fractions.cpp: slash fractions): the
// character classes its hand-written scanners share and the scaffolding of a
// replace-all pass. Each pass looks for its trigger byte with memchr and
// matches its pattern by hand, so text without math costs almost nothing.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace tavrin::answer::detail {

// ASCII white space as regular expressions mean it: space, \t, \n, \f, \r.
inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool isLetter(unsigned char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool isWord(unsigned char c) {
  return isDigit(c) || isLetter(c) || c == '_';
}
inline unsigned char at(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

inline size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Shared scaffolding of a replace-all pass. `match(s, i, out)` is called at
// each occurrence i of `trigger` at or after the end of the previous match;
// it returns the end of its match, having written the replacement to its
// third argument, or 0 for no match. Returns
// whether anything matched; s is replaced only then.
template <class Match>
bool replaceAll(std::string& s, char trigger, Match match) {
  // Scratch buffers kept per thread: a pass allocates nothing once they
  // have grown to the size of the texts at hand.
  thread_local std::string out, repl;
  const char* base = s.data();
  const size_t n = s.size();
  size_t last = 0, i = 0;
  bool any = false;
  while (i < n) {
    const void* p = std::memchr(base + i, trigger, n - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - base);
    repl.clear();
    size_t end = match(std::string_view(s), i, repl);
    if (end == 0) {
      ++i;
      continue;
    }
    if (!any) {
      out.clear();
      out.reserve(n + 16);
    }
    any = true;
    out.append(base + last, i - last);
    out += repl;
    last = i = end;
  }
  if (!any) return false;
  out.append(base + last, n - last);
  s.swap(out);
  return true;
}

// Backticks, **bold** and __bold__ marks, and heading marks removed.
void stripMarkdown(std::string& s);

}  // namespace tavrin::answer::detail
