// Stray Markdown in replies: backticks, bold marks and heading marks go.
#include <algorithm>

#include "answer/passes.h"

namespace tavrin::answer::detail {

namespace {

void removeBackticks(std::string& s) {
  if (s.find('`') == std::string::npos) return;
  std::erase(s, '`');
}

// **bold** and __bold__ keep their words; the marks vanish. The words may
// not span lines.
void boldPass(std::string& s) {
  const size_t n = s.size();
  std::string out;
  bool any = false;
  size_t last = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    char c = s[i];
    if ((c != '*' && c != '_') || s[i + 1] != c) continue;
    size_t a = i + 2;
    if (a >= n || s[a] == '\n') continue;
    size_t nl = s.find('\n', a);
    std::string_view line = std::string_view(s).substr(0, nl == std::string::npos ? n : nl);
    char close[2] = {c, c};
    size_t k = line.find(std::string_view(close, 2), a + 1);
    if (k == std::string_view::npos) continue;
    if (!any) out.reserve(n);
    any = true;
    out.append(s, last, i - last);
    out.append(s, a, k - a);
    last = k + 2;
    i = last - 1;
  }
  if (!any) return;
  out.append(s, last, n - last);
  s.swap(out);
}

// One to six '#' at a line start and the white space after them.
void headingPass(std::string& s) {
  replaceAll(s, '#', [](std::string_view t, size_t i, std::string&) -> size_t {
    if (i > 0 && t[i - 1] != '\n') return 0;
    size_t j = i;
    while (j < t.size() && t[j] == '#' && j - i < 6) ++j;
    if (!isSpace(at(t, j))) return 0;
    return skipSpace(t, j);
  });
}

}  // namespace

void stripMarkdown(std::string& s) {
  removeBackticks(s);
  boldPass(s);
  headingPass(s);
}

}  // namespace tavrin::answer::detail
