/*
 * Edits a ";" separated folder list as plain text. Both edits split the list and compare entries
 * by their normalized form, yet entries they keep are copied with their original spelling. The
 * changed flag tells the caller whether there is anything to store.
 */
#include "platform/pathlist.h"

#include <vector>

#include "core/ascii.h"

namespace tavrin::platform {

namespace {

std::string normal(std::string_view s) {
  s = TrimAsciiSpace(s);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  return Lower(s);
}

// The pieces are views into s, and empty ones are kept: "a;;b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto i = s.find(';');
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) break;
    s.remove_prefix(i + 1);
  }
  return parts;
}

}  // namespace

bool SameFolder(std::string_view a, std::string_view b) {
  return normal(a) == normal(b);
}

PathEdit PathAdd(std::string_view path, std::string_view folder) {
  for (auto piece : split(path)) {
    if (SameFolder(piece, folder)) return {std::string(path), false};
  }
  std::string_view rest = path;
  while (!rest.empty() && rest.back() == ';') rest.remove_suffix(1);
  if (rest.empty()) return {std::string(folder), true};
  return {std::string(rest) + ";" + std::string(folder), true};
}

PathEdit PathRemove(std::string_view path, std::string_view folder) {
  std::string out;
  bool removed = false, first = true;
  for (auto piece : split(path)) {
    if (SameFolder(piece, folder)) {
      removed = true;
      continue;
    }
    // A flag is needed because the first kept entry may be empty: removing X from ";X;b" must give
    // ";b".
    if (!first) out += ';';
    out += piece;
    first = false;
  }
  if (!removed) return {std::string(path), false};
  return {out, true};
}

}  // namespace tavrin::platform
