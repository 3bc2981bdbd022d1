#include "platform/pathlist.h"

#include <vector>

namespace tavrin::platform {

namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string normal(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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
    if (!first) out += ';';
    out += piece;
    first = false;
  }
  if (!removed) return {std::string(path), false};
  return {out, true};
}

}  // namespace tavrin::platform
