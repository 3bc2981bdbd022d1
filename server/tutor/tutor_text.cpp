// The helpers the kinds of question share: solutions and their steps, the
// practice generator, words and lists in a question's text, small node
// tools and the student's working split into lines.
#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

bool isLetter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

void Solution::add(std::string full, std::string brief) {
  if (steps.size() >= 80) throw MathError("this question has too many steps to work through");
  steps.push_back({std::move(full), std::move(brief)});
  if (onStep) onStep(steps.back());
}

uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

long Rng::between(long lo, long hi) {
  return lo + static_cast<long>(next() % static_cast<uint64_t>(hi - lo + 1));
}

long Rng::nonZero(long lo, long hi) {
  for (;;) {
    long v = between(lo, hi);
    if (v != 0) return v;
  }
}

bool hasWord(const std::string& lower, const std::string& word) {
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    bool startOk = pos == 0 || !isLetter(lower[pos - 1]);
    size_t end = pos + word.size();
    bool endOk = end >= lower.size() || !isLetter(lower[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

std::string after(const std::string& text, const std::string& lower, const std::string& word) {
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    bool startOk = pos == 0 || !isLetter(lower[pos - 1]);
    size_t end = pos + word.size();
    bool endOk = end >= lower.size() || !isLetter(lower[end]);
    if (startOk && endOk) return trimmed(text.substr(end));
  }
  return {};
}

std::string mathsAfter(const Asked& q, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (hasWord(q.lower, w))
      return stripInstructions(normaliseSigns(after(q.raw, q.lower, w))).rest;
  return {};
}

bool wordsIn(const Asked& q, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (hasWord(q.lower, w)) return true;
  return false;
}

NodeP parseOne(const std::string& text, bool letters, Parsed* found) {
  ParseOptions o;
  o.letters = letters;
  o.timesX = !letters;
  std::vector<NodeP> parts = parseParts(text, o, found);
  if (parts.size() != 1) throw MathError("an expression was expected here, not an equation");
  return parts[0];
}

std::vector<std::string> splitList(const std::string& text, bool andOr) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  std::string low = Lower(text);
  auto flush = [&] {
    std::string t = trimmed(cur);
    if (!t.empty()) out.push_back(t);
    cur.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth == 0 && (c == ',' || c == ';')) {
      // "1,000": a comma between digit groups stays in the number.
      auto digitAt = [&](size_t k) {
        return k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]));
      };
      bool thousands = c == ',' && i > 0 && digitAt(i - 1) && digitAt(i + 1) && digitAt(i + 2) &&
                       digitAt(i + 3) && !digitAt(i + 4);
      if (!thousands) {
        flush();
        continue;
      }
    }
    if (andOr && depth == 0 && (i == 0 || !isLetter(text[i - 1]))) {
      bool matched = false;
      for (const char* w : {"and", "or"}) {
        size_t n = std::string(w).size();
        if (low.compare(i, n, w) == 0 && (i + n >= text.size() || !isLetter(text[i + n]))) {
          flush();
          i += n - 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    cur.push_back(c);
  }
  flush();
  return out;
}

std::string withDecimal(const Rational& v, bool decimal) {
  std::string s = v.latex(decimal);
  if (!v.isInt() && !(decimal && v.terminates()) && v.terminates() && v.den() <= 1000000)
    s += " = " + v.decimalText();
  return s;
}

bool isNumber(const NodeP& n) {
  if (n->op == Op::Num) return true;
  return n->op == Op::Neg && n->a->op == Op::Num;
}

NodeP substitute(const NodeP& n, const std::map<char, Rational>& known) {
  if (!n) return n;
  if (n->op == Op::Var) {
    auto it = known.find(n->letter);
    if (it == known.end()) return n;
    auto c = std::make_shared<Node>();
    c->value = it->second;
    c->paren = true;
    return c;
  }
  if (!n->a) return n;
  auto c = std::make_shared<Node>(*n);
  c->a = substitute(n->a, known);
  c->b = substitute(n->b, known);
  return c;
}

// --- Working lines -------------------------------------------------------------

std::vector<WorkLine> workingLines(std::string_view working) {
  std::vector<WorkLine> out;
  std::string cur;
  auto flush = [&] {
    std::string t = trimmed(cur);
    cur.clear();
    if (t.empty()) return;
    WorkLine l;
    l.text = t;
    l.joined = t;
    if (t[0] == '=' && !out.empty()) {
      // Continues the line before from its last part.
      const std::string& prev = out.back().joined;
      size_t eq = prev.rfind('=');
      std::string last = trimmed(eq == std::string::npos ? prev : prev.substr(eq + 1));
      // A line before with several answers ("x = 2 or x = 3") has no single last part.
      l.joined = last + " " + t;
    }
    l.where = "Line " + std::to_string(out.size() + 1) + " (" + t + ")";
    out.push_back(std::move(l));
  };
  for (char c : working) {
    if (c == '\n' || c == ';')
      flush();
    else
      cur.push_back(c);
  }
  flush();
  return out;
}

// A number from a piece of the question ("£50", "20%", "2.5").
Rational numberIn(const std::string& text, bool* decimal) {
  Parsed found;
  NodeP n = parseOne(stripInstructions(normaliseSigns(text)).rest, false, &found);
  if (!found.letters.empty()) throw MathError("a number was expected, not a letter");
  if (decimal) *decimal = *decimal || found.decimal;
  return eval(n);
}

std::string andList(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i)
    s += (i == 0 ? "" : (i + 1 == items.size() ? " and " : ", ")) + items[i];
  return s;
}

std::string without(std::string text, std::initializer_list<const char*> phrases) {
  std::string low = Lower(text);
  for (const char* p : phrases) {
    std::string ph = p;
    for (size_t at = low.find(ph); at != std::string::npos; at = low.find(ph)) {
      text.erase(at, ph.size());
      low.erase(at, ph.size());
    }
  }
  return trimmed(text);
}

}  // namespace tavrin::server::maths
