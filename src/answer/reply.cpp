/*
 * Splits a reply into sections in two passes over one sanitized copy: the first collects the
 * marker spans from left to right, the second turns the text before, between and after them into
 * bodies. Markers hold offsets and views into that copy, so they are of use only inside
 * ParseReply, while the sections own their strings. A bracket that does not form a known marker
 * stays in the text, so no input is an error.
 */
#include "answer/reply.h"

#include <cstring>

#include "answer/latex.h"
#include "answer/sanitize.h"
#include "core/strings.h"

namespace tavrin::answer {

namespace {

inline bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// One marker: the whole "[...]" span, the tag and, for steps, the digits.
struct Marker {
  // `end` is one past the ']', so a body starts right there.
  size_t start = 0, end = 0;
  std::string_view tag, digits;
};

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Whether s holds `word` (lower-case ASCII letters) at i, without regard to
// letter case. Markers are looked for at every '[', so this stays a plain
// byte loop rather than HasPrefixFold.
bool wordAt(std::string_view s, size_t i, std::string_view word) {
  // Needs i <= s.size(), or the unsigned difference would wrap; markerAt tests j first and looks
  // at j + 3 only after "ans" has matched.
  if (s.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if ((static_cast<unsigned char>(s[i + k]) | 0x20) != static_cast<unsigned char>(word[k])) {
      return false;
    }
  }
  return true;
}

// The closing bracket after optional white space from i: the end of the
// marker, or 0.
size_t closeAt(std::string_view s, size_t i) {
  i = skipSpace(s, i);
  // 0 can stand for "no marker" because a real end is at least 1.
  return i < s.size() && s[i] == ']' ? i + 1 : 0;
}

// A marker that begins with the '[' at i: "[ topic ]", "[Answer]", "[step 3]".
bool markerAt(std::string_view s, size_t i, Marker* m) {
  // For "[step 3]" at i = 0: j = 1, the digits span 6 to 7, end = 8, and the tag is "step 3".
  size_t j = skipSpace(s, i + 1);
  if (j >= s.size()) return false;
  size_t tagEnd = 0, end = 0;
  for (std::string_view w : {"topic", "verdict", "mistake"}) {
    if (wordAt(s, j, w)) {
      tagEnd = j + w.size();
      end = closeAt(s, tagEnd);
      break;
    }
  }
  if (tagEnd == 0 && wordAt(s, j, "ans")) {
    // The long form is tried first; "[answers]" fails both ways, as neither "answer" nor "ans" is
    // followed by the bracket.
    if (wordAt(s, j + 3, "wer") && (end = closeAt(s, j + 6)) != 0) {
      tagEnd = j + 6;
    } else {
      tagEnd = j + 3;
      end = closeAt(s, tagEnd);
    }
  }
  if (tagEnd == 0 && wordAt(s, j, "step")) {
    size_t d0 = skipSpace(s, j + 4), d1 = d0;
    while (d1 < s.size() && isDigit(static_cast<unsigned char>(s[d1]))) ++d1;
    // "[step]" without a number is ordinary text, while "[step3]" counts, the space being
    // optional.
    if (d1 == d0) return false;
    tagEnd = d1;
    end = closeAt(s, d1);
    m->digits = s.substr(d0, d1 - d0);
  }
  if (end == 0) return false;
  m->start = i;
  m->end = end;
  m->tag = s.substr(j, tagEnd - j);
  return true;
}

SectionKind kindOf(std::string_view tag) {
  auto is = [&](std::string_view w) { return tag.size() == w.size() && wordAt(tag, 0, w); };
  if (is("topic")) return SectionKind::Topic;
  if (is("verdict")) return SectionKind::Verdict;
  if (is("mistake")) return SectionKind::Mistake;
  if (wordAt(tag, 0, "ans")) return SectionKind::Ans;
  return SectionKind::Step;
}

std::string prettyBody(std::string_view text) {
  std::string body = plainMath(text);
  // Trimming comes after plainMath, so white space the conversion leaves at the ends goes too.
  std::string_view t = TrimSpace(body);
  if (t.size() == body.size()) return body;
  return std::string(t);
}

}  // namespace

std::string_view KindName(SectionKind kind) {
  switch (kind) {
    case SectionKind::Text:
      return "text";
    case SectionKind::Topic:
      return "topic";
    case SectionKind::Verdict:
      return "verdict";
    case SectionKind::Mistake:
      return "mistake";
    case SectionKind::Ans:
      return "ans";
    case SectionKind::Step:
      return "step";
    case SectionKind::Warn:
      return "warn";
  }
  return "text";
}

std::vector<Section> ParseReply(std::string_view reply) {
  // Must outlive `s` and the markers, which point into it.
  const std::string clean = sanitize(reply);
  std::string_view s = clean;
  std::vector<Section> out;
  std::vector<Marker> markers;
  for (size_t i = 0; i < s.size();) {
    const void* p = std::memchr(s.data() + i, '[', s.size() - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(static_cast<const char*>(p) - s.data());
    Marker m;
    if (markerAt(s, i, &m)) {
      markers.push_back(m);
      i = m.end;
    } else {
      // Moving on by one byte lets "[[answer]" still match at its second bracket.
      ++i;
    }
  }
  size_t lead = markers.empty() ? s.size() : markers.front().start;
  if (std::string body = prettyBody(s.substr(0, lead)); !body.empty()) {
    out.push_back({SectionKind::Text, "", std::move(body)});
  }
  for (size_t k = 0; k < markers.size(); ++k) {
    const Marker& m = markers[k];
    // "Hi [step 1] a [ans] b" gives Text "Hi", Step 1 "a" and Ans "b".
    size_t stop = k + 1 < markers.size() ? markers[k + 1].start : s.size();
    std::string body = prettyBody(s.substr(m.end, stop - m.end));
    // A marker directly followed by another one, or by the end, leaves no section.
    if (body.empty()) continue;
    const SectionKind kind = kindOf(m.tag);
    out.push_back(
        {kind, kind == SectionKind::Step ? std::string(m.digits) : std::string(), std::move(body)});
  }
  return out;
}

}  // namespace tavrin::answer
