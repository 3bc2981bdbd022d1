// The helpers the kinds of question share: solutions and their steps, the
// practice generator, words and lists in a question's text, small node
// tools and the student's working split into lines.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// The cast is needed because std::isalpha is undefined for a negative char, which a UTF-8 byte can
// be.
bool isLetter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Steps reach onStep as they are made, not at the end. The limit is tested first, so an 81st step
// throws without being stored or announced.
void Solution::add(std::string full, std::string brief) {
  if (steps.size() >= 80) throw MathError("this question has too many steps to work through");
  steps.push_back({std::move(full), std::move(brief)});
  if (onStep) onStep(steps.back());
}

// The state moves on by a fixed constant and only a copy is scrambled, so equal starting states
// give equal sequences.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Both ends can come up: for -3 to 3 the remainder by 7 is 0 to 6, added to -3. hi must not be
// below lo, since hi = lo - 1 would divide by zero.
long Rng::between(long lo, long hi) {
  return lo + static_cast<long>(next() % static_cast<uint64_t>(hi - lo + 1));
}

// Draws again on zero, which keeps the other values equally likely. The range must hold some other
// number: 0 to 0 would loop for ever.
long Rng::nonZero(long lo, long hi) {
  for (;;) {
    long v = between(lo, hi);
    if (v != 0) return v;
  }
}

// Finds word where no letter touches it on either side. Digits and signs do count as edges, so
// "2and3" has the word "and" but "sand" does not. A rejected hit moves the search on by one
// character.
bool hasWord(const std::string& lower, const std::string& word) {
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    bool startOk = pos == 0 || !isLetter(lower[pos - 1]);
    size_t end = pos + word.size();
    bool endOk = end >= lower.size() || !isLetter(lower[end]);
    if (startOk && endOk) return true;
  }
  return false;
}

// Searches lower but cuts from text, so the two must match byte for byte in length; the result
// keeps the capitals. It is empty both when the word isn't there and when nothing follows it.
std::string after(const std::string& text, const std::string& lower, const std::string& word) {
  for (size_t pos = lower.find(word); pos != std::string::npos; pos = lower.find(word, pos + 1)) {
    bool startOk = pos == 0 || !isLetter(lower[pos - 1]);
    size_t end = pos + word.size();
    bool endOk = end >= lower.size() || !isLetter(lower[end]);
    if (startOk && endOk) return trimmed(text.substr(end));
  }
  return {};
}

// The order of words decides, not their order in the question: the first one listed that occurs is
// used, even if nothing follows it.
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
  // The two options exclude each other: an x can't be both an unknown and a times sign in one
  // reading.
  o.timesX = !letters;
  std::vector<NodeP> parts = parseParts(text, o, found);
  if (parts.size() != 1) throw MathError("an expression was expected here, not an equation");
  return parts[0];
}

// Splits at commas and semicolons outside brackets, and with andOr at the words "and" and "or"
// too. Empty items are dropped, so "2,,3" gives two items and "(1,2),(3,4)" gives two pairs.
std::vector<std::string> splitList(const std::string& text, bool andOr) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  // Used for matching only; items are cut from text, so the two must stay the same length.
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
      // Exactly three digits must follow: "1,000" stays whole, while "1,2" and "1,0000" split. In
      // "1,000,000" each comma passes by itself. The price is that "100,200" is read as one
      // number.
      bool thousands = c == ',' && i > 0 && digitAt(i - 1) && digitAt(i + 1) && digitAt(i + 2) &&
                       digitAt(i + 3) && !digitAt(i + 4);
      if (!thousands) {
        flush();
        continue;
      }
    }
    // Looks at the character before in text, not in cur, so the "or" in "for" can't start a match.
    if (andOr && depth == 0 && (i == 0 || !isLetter(text[i - 1]))) {
      bool matched = false;
      for (const char* w : {"and", "or"}) {
        size_t n = std::string(w).size();
        if (low.compare(i, n, w) == 0 && (i + n >= text.size() || !isLetter(text[i + n]))) {
          flush();
          // Stops on the word's last letter, as the loop's own ++i then steps past it.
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

// Adds a decimal to a fraction that has an exact one, unless decimal was asked for already: 3/4
// gains " = 0.75", 1/3 gains nothing. The limit on the denominator keeps that decimal short.
std::string withDecimal(const Rational& v, bool decimal) {
  std::string s = v.latex(decimal);
  if (!v.isInt() && !(decimal && v.terminates()) && v.terminates() && v.den() <= 1000000)
    s += " = " + v.decimalText();
  return s;
}

// Takes a number under at most one minus sign; a double minus or a sum such as 2+3 is not one,
// even though it could be worked out.
bool isNumber(const NodeP& n) {
  if (n->op == Op::Num) return true;
  return n->op == Op::Neg && n->a->op == Op::Num;
}

// Builds a new tree and leaves the old one as it was, so other holders of n are unaffected. Leaves
// that don't change are shared between the two.
NodeP substitute(const NodeP& n, const std::map<char, Rational>& known) {
  if (!n) return n;
  if (n->op == Op::Var) {
    auto it = known.find(n->letter);
    if (it == known.end()) return n;
    // Only the value and brackets are set, so this relies on a new Node being a number by default.
    auto c = std::make_shared<Node>();
    c->value = it->second;
    // Brackets keep the value apart from its neighbours: 2x at x = 3 is 2(3), not 23.
    c->paren = true;
    return c;
  }
  if (!n->a) return n;
  // Copying the whole node first keeps its operation and brackets; then both operands are
  // replaced. b may be null, which the first test passes through.
  auto c = std::make_shared<Node>(*n);
  c->a = substitute(n->a, known);
  c->b = substitute(n->b, known);
  return c;
}

// --- Working lines -------------------------------------------------------------

std::vector<WorkLine> workingLines(std::string_view working) {
  std::vector<WorkLine> out;
  std::string cur;
  // Ends the current line. Blank ones are dropped before they are counted, so they don't use up a
  // line number.
  auto flush = [&] {
    std::string t = trimmed(cur);
    cur.clear();
    if (t.empty()) return;
    WorkLine l;
    l.text = t;
    l.joined = t;
    // After "x = 2+3", a line "= 5" is joined as "2+3 = 5". A further "= 10/2" then becomes "5 =
    // 10/2", because the joined form of the line before is searched, not its text. A first line
    // starting with "=" stays as typed.
    if (t[0] == '=' && !out.empty()) {
      // Continues the line before from its last part.
      const std::string& prev = out.back().joined;
      size_t eq = prev.rfind('=');
      std::string last = trimmed(eq == std::string::npos ? prev : prev.substr(eq + 1));
      // A line before with several answers ("x = 2 or x = 3") has no single last part.
      l.joined = last + " " + t;
    }
    // Numbered before the line is stored, hence the + 1. Pieces parted by ";" get numbers of their
    // own.
    l.where = "Line " + std::to_string(out.size() + 1) + " (" + t + ")";
    out.push_back(std::move(l));
  };
  for (char c : working) {
    if (c == '\n' || c == ';')
      flush();
    else
      cur.push_back(c);
  }
  // The last line has no line break after it to end it.
  flush();
  return out;
}

// A number from a piece of the question ("£50", "20%", "2.5").
Rational numberIn(const std::string& text, bool* decimal) {
  Parsed found;
  NodeP n = parseOne(stripInstructions(normaliseSigns(text)).rest, false, &found);
  if (!found.letters.empty()) throw MathError("a number was expected, not a letter");
  // Only ever turned on, so one flag can be passed through several calls to learn whether any
  // number had a decimal. The caller must set it beforehand.
  if (decimal) *decimal = *decimal || found.decimal;
  return eval(n);
}

// Three items give "a, b and c", two give "a and b", and none gives an empty string.
std::string andList(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i)
    s += (i == 0 ? "" : (i + 1 == items.size() ? " and " : ", ")) + items[i];
  return s;
}

// Phrases must be in lower case, as they are looked for in low, and must not be empty, or the
// inner loop would not end. They are removed inside longer words too.
std::string without(std::string text, std::initializer_list<const char*> phrases) {
  std::string low = Lower(text);
  for (const char* p : phrases) {
    std::string ph = p;
    // Searches from the start each time, since a removal can bring a new match together. Both
    // strings are cut alike to keep their positions in step.
    for (size_t at = low.find(ph); at != std::string::npos; at = low.find(ph)) {
      text.erase(at, ph.size());
      low.erase(at, ph.size());
    }
  }
  return trimmed(text);
}

// --- Instructions after the maths ------------------------------------------------

namespace {

// v rounded half away from zero to `places` decimal places (negative:
// to tens, hundreds...), written out.
std::string roundedText(const Rational& v, int places) {
  // The sign is taken off here and put back at the end, so the padding below deals with digits
  // alone.
  Rational r = v.rounded(places).abs();
  // Must follow the rounding, which needs the negative value; a number rounded to tens is whole
  // and has no decimals to write.
  if (places < 0) places = 0;
  Int ten = 1;
  for (int i = 0; i < places; ++i) ten *= 10;
  // Exact, as r has no more than `places` decimals: 5/2 to two places is 250, written "2.50" with
  // its final zero.
  const Int n = r.num() * ten / r.den();
  std::string digits = intText(n);
  // Pads until a digit is left before the point: 0.05 to two places is "5", then "005", then
  // "0.05".
  if (places > 0) {
    while (digits.size() <= static_cast<size_t>(places)) digits = "0" + digits;
    digits.insert(digits.size() - places, ".");
  }
  // Testing n avoids a negative zero: -0.004 to two places is "0.00".
  return (v.negative() && n != 0 ? "-" : "") + digits;
}

// Close enough to a surd's value for rounding to twelve places.
Rational nearValue(const Surd& s) {
  // Without a root part the value is already rational and is passed on exactly.
  if (s.b.isZero()) return s.a;
  double v = s.approx();
  if (!std::isfinite(v) || std::abs(v) > 1e15) throw MathError("this answer is too large to round");
  return Rational::of(Int(static_cast<long>(std::llround(v * 1e12))), Int(1000000000000L));
}

// Wraps a question whose wording also says how to give the answer. The inner question does the
// maths; this adds one last step that rewrites its answer in the form asked for.
class Obeying final : public Question {
 public:
  Obeying(std::unique_ptr<Question> inner, Instruction asked)
      : inner_(std::move(inner)), asked_(std::move(asked)) {}

  void solve(Solution& s) const override {
    // -2 marks a form named without its number, where -1 means not asked. Refused before the inner
    // question solves, so no steps are sent out first.
    if (asked_.places == -2 || asked_.figures == -2)
      throw MathError("say how many decimal places or significant figures to give");
    inner_->solve(s);
    // Each answer "x = v" (or v alone), its value exact or a surd.
    std::vector<std::string> names, values;
    std::vector<std::string> parts;
    std::string rest = s.answer;
    // Skips the four characters of " or ". "x = 2 or x = 3" gives two parts, the last one added
    // after the loop.
    for (size_t at; (at = rest.find(" or ")) != std::string::npos; rest = rest.substr(at + 4))
      parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    std::vector<Rational> exact;
    std::vector<bool> whole;
    for (const std::string& part : parts) {
      ParseOptions o;
      o.letters = true;
      o.roots = true;
      std::vector<NodeP> chain;
      try {
        chain = parseParts(normaliseSigns(part), o);
      } catch (const MathError&) {
        // A failure to read the answer is reported in terms of the form asked for, not of the
        // parser.
        throw MathError("this answer can't be given " + asked_.after);
      }
      std::string name;
      // A bare value has one part and gets no name.
      if (chain.size() > 1 && chain[0]->op == Node::Op::Var)
        name = std::string(1, chain[0]->letter);
      // The last part of a chain is its final form, so "x = 6/4 = 3/2" is read from 3/2.
      std::vector<Surd> vs = surdValues(chain.back(), {});
      if (vs.size() != 1) throw MathError("this answer can't be given " + asked_.after);
      names.push_back(name);
      exact.push_back(nearValue(vs[0]));
      // Here "whole" means free of roots, so exact, not an integer: 1/3 counts.
      whole.push_back(vs[0].b.isZero());
    }
    std::vector<std::string> shown;
    std::string how;
    for (size_t i = 0; i < exact.size(); ++i) {
      std::string text;
      const Rational& v = exact[i];
      if (asked_.places >= 0) {
        text = roundedText(v, asked_.places);
        how = "Round to " + std::to_string(asked_.places) + " decimal place" +
              (asked_.places == 1 ? "" : "s") + ", as asked";
      } else if (asked_.figures > 0) {
        // Zero has no leading digit to count from, so 0 to three figures is written 0.00.
        int places = asked_.figures - 1;
        if (!v.isZero()) {
          Rational a = v.abs();
          // e becomes the power of ten of the first digit. For 4567 to two figures e is 3 and
          // places is -2, giving 4600; for 0.00456 e is -3 and places is 4, giving 0.0046.
          int e = 0;
          for (; a >= Rational(10) && e < 4000; ++e) a = a / Rational(10);
          for (; a < Rational(1) && e > -4000; --e) a = a * Rational(10);
          places = asked_.figures - 1 - e;
        }
        text = roundedText(v, places);
        how = "Round to " + std::to_string(asked_.figures) + " significant figure" +
              (asked_.figures == 1 ? "" : "s") + ", as asked";
      } else if (asked_.standard) {
        // Standard form is given exactly or not at all: zero has no such form, and 1/3 or a surd
        // would need rounding.
        if (v.isZero() || !v.terminates() || !whole[i])
          throw MathError("this answer can't be written exactly in standard form");
        text = standardText(v);
        how = "Write the answer in standard form, as asked";
      } else {
        return;  // surd, index or simplest form: the answer is written so already
      }
      // Reading the text back shows whether rounding changed the value: 5/2 to one place stays "=
      // 2.5", 1/3 to two becomes "\approx 0.33". A surd is always approximate.
      bool same = asked_.standard || (whole[i] && Rational::parseDecimal(text) == v);
      shown.push_back((names[i].empty() ? "" : names[i] + " ") + (same ? "= " : "\\approx ") +
                      text);
    }
    std::string answer;
    for (size_t i = 0; i < shown.size(); ++i) answer += (i ? " or " : "") + shown[i];
    // An exact value without a name drops its sign, but "\approx" stays to show that it was
    // rounded.
    if (!names.empty() && names[0].empty() && answer.rfind("= ", 0) == 0) answer = answer.substr(2);
    if (answer == s.answer) return;  // written so already
    // Must come before the assignment below, as the step quotes the old answer.
    s.add(how + ": " + s.answer + " gives " + answer + ".", answer);
    s.answer = answer;
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const override {
    return inner_->check(lines, s);
  }

  // Repeats the instruction so that practice asks for the same form. One that starts with a comma
  // follows on without a space.
  std::string practice(Rng& rng) const override {
    return inner_->practice(rng) + (asked_.after.starts_with(",") ? "" : " ") + asked_.after;
  }

 private:
  std::unique_ptr<Question> inner_;
  Instruction asked_;
};

}  // namespace

// Hands q back unwrapped when no rounding or standard form was asked for. A -2 is still wrapped,
// so that solving can report the number left out.
std::unique_ptr<Question> obeying(std::unique_ptr<Question> q, const Instruction& asked) {
  if (asked.places == -1 && asked.figures == -1 && !asked.standard) return q;
  return std::make_unique<Obeying>(std::move(q), asked);
}

// --- Replies the client can show ------------------------------------------------

namespace {

// The commands replies use, which the client's math conversion turns into
// symbols; any other backslash is dropped.
bool knownCommand(std::string_view name) {
  // frac and sqrt are not listed because command() deals with them before it looks here.
  static constexpr std::string_view kKnown[] = {
      "times", "div", "pm",  "mp",    "approx", "cdot", "left",       "right",    "to",    "le",
      "leq",   "ge",  "geq", "ne",    "neq",    "pi",   "circ",       "degree",   "infty", "int",
      "sin",   "cos", "tan", "theta", "ldots",  "dots", "Rightarrow", "therefore"};
  return std::find(std::begin(kKnown), std::end(kKnown), name) != std::end(kKnown);
}

// Rewrites reply text group by group: see resolvable().
class Resolver {
 public:
  explicit Resolver(const std::string& s) : s_(s) {}

  // The text from the current place up to the closing brace of the group
  // it is in (consumed; *closed tells whether there was one), or to the end.
  std::string run(int depth, int roots, bool* closed) {
    std::string out;
    if (closed) *closed = false;
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '}') {
        ++p_;
        if (depth > 0) {
          if (closed) *closed = true;
          return out;
        }
        // A closing brace that nothing opened becomes a plain bracket, so reading goes on to the
        // end of the text.
        out += ')';
      } else if (c == '{') {
        ++p_;
        out += "(" + group(depth, roots) + ")";
      } else if (c == '\\') {
        // Moves p_ past the backslash at least, so the loop advances even when no name follows.
        command(out, depth, roots);
      } else if ((c == '^' || c == '_') && p_ + 1 < s_.size() && s_[p_ + 1] == '{') {
        p_ += 2;
        bool shut = false;
        std::string inner = depth < kDeepest ? run(depth + 1, roots, &shut) : "";
        // The text ended inside the script: "x^{2" becomes "x^(2)", with the bracket supplied.
        if (!shut) {
          out += c + std::string("(") + inner + ")";
          continue;
        }
        // Inside another argument a braced script can't be resolved: ^2,
        // ^-1, ^n or ^(...) instead.
        bool simple = !inner.empty() && inner.size() <= 4 &&
                      (inner.find_first_not_of("0123456789") == std::string::npos ||
                       (inner[0] == '-' && inner.size() > 1 &&
                        inner.find_first_not_of("0123456789", 1) == std::string::npos) ||
                       (inner.size() == 1 && isLetter(inner[0])));
        // Without its braces a script would run into what follows: "^{2}3" would turn into "^23",
        // so it becomes "^(2)3".
        bool next = p_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[p_]));
        // A script within a script ("6^{1^1}") is not resolved either.
        if (depth == 0 && inner.find_first_of("{}^_") == std::string::npos)
          out += c + ("{" + inner + "}");
        else if (simple && !next)
          out += c + inner;
        else
          out += c + ("(" + inner + ")");
      } else {
        out += c;
        ++p_;
      }
    }
    return out;
  }

 private:
  // Bounds the recursion, so that a long run of opening braces can't use up the stack.
  static constexpr int kDeepest = 60;
  // The client resolves fractions and roots eight levels deep.
  static constexpr int kRoots = 6;

  size_t skipSpaces(size_t i) const {
    while (i < s_.size() && s_[i] == ' ') ++i;
    return i;
  }
  // A group whose "{" was just read, as brackets would hold it.
  std::string group(int depth, int roots) {
    if (depth >= kDeepest) return "";
    return run(depth + 1, roots, nullptr);
  }
  // An argument in braces after a command: read when there is one.
  bool argument(int depth, int roots, std::string& arg) {
    // Spaces before the brace are allowed, but p_ moves only once a brace is found, so on failure
    // they are still there to be copied.
    size_t b = skipSpaces(p_);
    if (b >= s_.size() || s_[b] != '{' || depth >= kDeepest) return false;
    p_ = b + 1;
    bool shut = false;
    // Only arguments of fractions and roots raise roots; scripts and plain groups add to depth
    // alone.
    arg = run(depth + 1, roots + 1, &shut);
    return true;
  }
  void command(std::string& out, int depth, int roots) {
    size_t j = p_ + 1;
    while (j < s_.size() && isLetter(s_[j])) ++j;
    std::string name = s_.substr(p_ + 1, j - p_ - 1);
    p_ = j;
    if (name.empty()) return;  // "\{", "\," and the like: the sign alone
    bool frac = name == "frac" || name == "dfrac" || name == "tfrac";
    if (frac || name == "sqrt") {
      std::string top, bottom;
      // Without braces the name is left as a plain word and reading goes on after it: "\frac12"
      // becomes "frac12".
      if (!argument(depth, roots, top)) {
        out += name;
        return;
      }
      if (!frac) {
        out += roots < kRoots ? "\\sqrt{" + top + "}" : "\xe2\x88\x9a(" + top + ")";
        return;
      }
      // A fraction with no second argument keeps its top: "\frac{1}" becomes "(1)".
      if (!argument(depth, roots, bottom)) {
        out += "(" + top + ")";
        return;
      }
      out +=
          roots < kRoots ? "\\frac{" + top + "}{" + bottom + "}" : "(" + top + ")/(" + bottom + ")";
      return;
    }
    if (knownCommand(name)) out += "\\";
    out += name;
  }

  // Held by reference, so the text must outlive the Resolver.
  const std::string& s_;
  // The one reading position that all the nested calls share: an inner run leaves it just past its
  // closing brace, where the outer one carries on.
  size_t p_ = 0;
};

}  // namespace

// Text without a backslash or brace is returned as it is, so a plain "x^2" is not touched.
// Otherwise one run at depth 0 reads it all, since at that depth a closing brace doesn't end it.
std::string resolvable(const std::string& text) {
  if (text.find_first_of("\\{}") == std::string::npos) return text;
  Resolver r(text);
  return r.run(0, 0, nullptr);
}

}  // namespace tavrin::server::maths
