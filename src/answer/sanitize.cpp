#include "answer/sanitize.h"

#include "core/utf8.h"

namespace tavrin::answer {

namespace {

// C1 controls, and the bidirectional controls (embeddings, overrides,
// isolates and the direction marks U+200E, U+200F and U+061C): a reply
// could otherwise reorder what the user reads around them.
bool dropped(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

}  // namespace

std::string sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        out.push_back('\n');
        i += 2;
        continue;
      }
      if (c == '\n') {
        out.push_back('\n');
      } else if (c == '\t') {
        out.push_back(' ');
      } else if (c >= 0x20 && c != 0x7F) {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = utf8::ValidLength(text, i, &cp);
    if (n == 0) {
      out += utf8::kReplacementText;
      i += utf8::Next(text, i).len;
      continue;
    }
    if (!dropped(cp)) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace tavrin::answer
