// Checking a student's working, line by line: the three kinds of check.
#include <algorithm>
#include <cmath>

#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// True when n has a letter without a value in `known`.
bool hasLetterOtherThan(const NodeP& n, const std::map<char, Rational>& known) {
  // Missing children count as holding no letter, so number leaves and one-operand nodes such as
  // Neg need no case of their own.
  if (!n) return false;
  if (n->op == Op::Var) return !known.count(n->letter);
  return hasLetterOtherThan(n->a, known) || hasLetterOtherThan(n->b, known);
}

// An empty result means the text did not parse and v already holds the "incorrect" verdict, so a
// caller must test for empty and return v before it touches parts[0] or parts.back(). letters and
// timesX are set opposite to each other: equation and identity lines are read with letters, value
// lines without.
std::vector<NodeP> readLine(const WorkLine& l, bool letters, Verdict& v) {
  try {
    ParseOptions o;
    o.letters = letters;
    o.timesX = !letters;
    o.roots = true;
    return parseParts(normaliseSigns(l.joined), o);
  } catch (const MathError& e) {
    v.verdict = "incorrect";
    v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
    return {};
  }
}

bool contains(const std::vector<Rational>& vs, const Rational& v) {
  return std::find(vs.begin(), vs.end(), v) != vs.end();
}

// "3", or "3 + \\sqrt{5} or 3 - \\sqrt{5}".
std::string valuesText(const Roots& r) {
  std::string s;
  for (size_t i = 0; i < r.values.size(); ++i) s += (i ? " or " : "") + r.values[i].latex();
  return s;
}

// mistake stays empty for both outcomes. An unfinished but true piece of working is "incomplete",
// not "incorrect".
Verdict finishedVerdict(bool finished) {
  Verdict v;
  v.verdict = finished ? "correct" : "incomplete";
  v.note = finished ? "Every line follows from the one before, and the answer is right."
                    : "Every line so far follows from the one before, but the working stops "
                      "before the final answer.";
  return v;
}

Verdict noWorking() {
  Verdict v;
  v.verdict = "incomplete";
  v.note = "There is no working to check yet: write each step on its own line.";
  return v;
}

}  // namespace

// Works in two passes. The first evaluates each line and returns at the first one that is untrue
// in itself; the second runs once every line is true and decides between finished, stopped early
// and gone astray. The first pass must be complete before the second, which compares each line
// with the last one.
Verdict checkValues(const std::vector<WorkLine>& lines, const ValueCheck& c) {
  if (lines.empty()) return noWorking();
  Verdict v;
  struct Seen {
    const WorkLine* line;
    Rational value;
    NodeP last;
    std::vector<NodeP> parts;
  };
  std::vector<Seen> seen;
  for (const WorkLine& line : lines) {
    // A copy, so that joined can be extended below while seen keeps a pointer to the caller's own
    // line. The test for the first line compares addresses, so it must use line and not the copy.
    // For the question "6 + 4" a first line "= 10" is then read as "6 + 4 = 10".
    WorkLine l = line;
    if (&line == &lines.front() && trimmed(l.joined).rfind('=', 0) == 0)
      l.joined = c.question + " " + l.joined;  // continues the question itself
    std::vector<NodeP> parts = readLine(l, false, v);
    if (parts.empty()) return v;
    std::vector<Rational> values;
    // values[k] belongs to parts[k]. With percentUnit, "1/4 × 100 = 25%" first gives 25 and 1/4;
    // the operand of the percent sign is 25, equal to the value before it, so values[1] becomes 25
    // and the line holds. In "1/4 = 25%" the two values already agree and nothing is changed.
    try {
      for (const NodeP& p : parts) values.push_back(eval(p));
      // "\frac{1}{4} \times 100 = 25%": a percent sign after the answer
      // names its unit.
      if (c.percentUnit)
        for (size_t k = 1; k < parts.size(); ++k)
          if (parts[k]->op == Op::Pct && values[k] != values[k - 1] &&
              eval(parts[k]->a) == values[k - 1])
            values[k] = values[k - 1];
    } catch (const MathError& e) {
      v.verdict = "incorrect";
      v.mistake = l.where + ": " + e.what() + ".";
      return v;
    }
    // A lone expression has no equals sign to test, so it is measured against the answer, its
    // other forms and the shares.
    if (parts.size() == 1) {
      bool right = values[0] == c.answer || contains(c.alsoFinal, values[0]) ||
                   contains(c.finals, values[0]);
      if (!right) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(parts[0], c.decimal) + " is worth " +
                    values[0].latex(c.decimal) + ", but " + c.question + " is worth " +
                    c.answer.latex(c.decimal) + ".";
        return v;
      }
    }
    // Comparing neighbours is enough, since equality carries along the chain. "6 + 4 = 10 = 5 × 3"
    // passes at 10 and stops at 15, and the message shows the worth in brackets because 5 × 3 is
    // not a plain number.
    for (size_t k = 1; k < parts.size(); ++k) {
      if (values[k] != values[k - 1]) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(parts[k - 1], c.decimal) + " is worth " +
                    values[k - 1].latex(c.decimal) + ", not " + render(parts[k], c.decimal) +
                    (isNumber(parts[k]) ? "" : " (" + values[k].latex(c.decimal) + ")") + ".";
        return v;
      }
    }
    seen.push_back({&line, values.back(), parts.back(), parts});
  }
  // seen can't be empty here: lines has at least one entry, and each turn of the loop either adds
  // to seen or returns.
  const Seen& last = seen.back();
  // Finished when some part of the line is in the answer's final form
  // ("6 + 4 = 10 = 5 \times 2" has written 10).
  auto isFinal = [&](const Seen& s) {
    for (const NodeP& part : s.parts)
      if (c.finished ? c.finished(part) : isNumber(part)) return true;
    return false;
  };
  // The shares may be reached in any order and on different lines, but a line counts for the value
  // of its last part. For shares 20 and 30, one line must end at 20 and another at 30. When a
  // share is not reached, control goes on to the search for a stray line instead of returning at
  // once.
  if (!c.finals.empty()) {
    // Several answers (the shares of a ratio): each must be reached.
    bool all = true;
    for (const Rational& f : c.finals) {
      bool found = false;
      for (const Seen& s : seen) found = found || (s.value == f && isFinal(s));
      all = all && found;
    }
    if (all) return finishedVerdict(true);
  } else if (last.value == c.answer || contains(c.alsoFinal, last.value)) {
    // The value is right, so the form alone decides: an answer not yet in its final form is
    // "incomplete".
    return finishedVerdict(isFinal(last));
  }
  // Every line is true, yet the working ends away from the answer: name
  // the first line that leaves the method.
  const Seen* off = nullptr;
  // With expected values or shares to go by, the first line whose value is on no list is named.
  // With neither, there is no telling which middle values belong, so the first line worth the same
  // as the last is named. For the answer 12 and lines worth 5, 7 and 7, the 5 is passed over and
  // the first 7 is blamed.
  for (const Seen& s : seen) {
    bool onTheWay = s.value == c.answer || contains(c.alsoFinal, s.value) ||
                    contains(c.expected, s.value) || contains(c.finals, s.value);
    if (!onTheWay && (!c.expected.empty() || !c.finals.empty() || s.value == last.value)) {
      off = &s;
      break;
    }
  }
  // Each value was on the way to the answer, so the working has merely stopped too soon.
  if (!off) return finishedVerdict(false);
  v.verdict = "incorrect";
  std::string answer = c.finals.empty() ? c.answer.latex(c.decimal) : "";
  if (!c.finals.empty())
    for (size_t i = 0; i < c.finals.size(); ++i)
      answer += (i ? " and " : "") + c.finals[i].latex(c.decimal);
  v.mistake = off->line->where + " leads to " + off->value.latex(c.decimal) +
              ", which is not a step towards the answer to " + c.question + " (" + answer + ").";
  return v;
}

// Each part of each line is turned into a polynomial and compared with the one target, which makes
// neighbouring lines equal to each other as well. prev serves the wording of the message and plays
// no part in the test.
Verdict checkIdentity(const std::vector<WorkLine>& lines, const IdentityCheck& c) {
  if (lines.empty()) return noWorking();
  Verdict v;
  std::string prev = c.question;
  NodeP lastPart;
  for (const WorkLine& l : lines) {
    WorkLine read = l;
    if (&l == &lines.front() && trimmed(read.joined).rfind('=', 0) == 0)
      read.joined = c.question + " " + read.joined;  // continues the question itself
    // prepare may change read.joined in place, so it must run before readLine. A skipped line
    // leaves prev and lastPart as they were.
    if (c.prepare && !c.prepare(read.joined)) continue;
    std::vector<NodeP> parts = readLine(read, true, v);
    if (parts.empty()) return v;
    for (const NodeP& part : parts) {
      Poly got;
      try {
        got = toPoly(part);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + e.what() + ".";
        return v;
      }
      // For the target x^2 + 5x + 6, a part (x + 2)(x + 4) comes to x^2 + 6x + 8 and is refused.
      // The target is spelt out in the message unless the line before already shows it.
      if (got != c.target) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + render(part, false) + " is not the same as " + prev +
                    (prev == c.targetText ? "" : ", which comes to " + c.targetText) + ".";
        return v;
      }
    }
    prev = l.text;
    lastPart = parts.back();
  }
  // Still null when prepare skipped every line: restating the question is not working.
  if (!lastPart) return noWorking();
  return finishedVerdict(c.finished ? c.finished(lastPart) : true);
}

// Sorts each line into one of three kinds, tried in this order: definitions of other letters,
// calculations with known letters, and statements about the unknown. The last kind is compared
// with the target roots and sets finished and prev; the first two leave both alone, so working
// made of definitions alone ends as "incomplete".
Verdict checkEquation(const std::vector<WorkLine>& lines, const EquationCheck& c) {
  if (lines.empty()) return noWorking();
  Verdict v;
  std::string prev = c.question;
  std::map<char, Rational> known;
  bool finished = false;
  for (const WorkLine& l : lines) {
    std::vector<std::string> alternatives = splitList(l.joined, true);
    if (alternatives.empty()) continue;
    // Definitions of other letters: "a = 1, b = 5, c = 6".
    bool definitions = true;
    std::vector<std::pair<char, NodeP>> defs;
    for (const std::string& alt : alternatives) {
      std::string t = trimmed(normaliseSigns(alt));
      // A definition is one letter other than the unknown, followed directly by "=". A single
      // alternative of another shape, as in "a = 1, x = 2", makes the whole line something else.
      if (t.size() >= 2 && std::isalpha(static_cast<unsigned char>(t[0])) && t[0] != c.unknown &&
          trimmed(t.substr(1)).rfind('=', 0) == 0) {
        try {
          ParseOptions o;
          o.letters = true;
          o.roots = true;
          std::vector<NodeP> parts = parseParts(trimmed(t.substr(1)).substr(1), o);
          // "D = b^2 - 4ac = 5": every part is the letter's value.
          for (const NodeP& part : parts) defs.emplace_back(t[0], part);
        } catch (const MathError&) {
          // No verdict yet: the line is read again below, where readLine words the complaint.
          definitions = false;
        }
      } else {
        definitions = false;
      }
    }
    if (definitions) {
      // Holds the values given on this line, while known carries over from earlier lines. With a =
      // 1, b = 3 and c = 1, "D = b^2 - 4ac = 5" yields two entries for D: the first stores 9 - 4 =
      // 5, the second must match it. A later line may give the letter a new value.
      std::map<char, Rational> first;
      for (const auto& [letter, value] : defs) {
        try {
          Rational r = eval(value, &known);
          if (auto seen = first.find(letter); seen != first.end()) {
            if (seen->second != r) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + render(value, false) + " is worth " + r.latex() +
                          ", not " + seen->second.latex() + ".";
              return v;
            }
            continue;
          }
          first[letter] = r;
          if (c.definition)
            if (auto wrong = c.definition(letter, r)) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + *wrong;
              return v;
            }
          // Stored at once, so a later definition on the same line can use it, as in "a = 2, b =
          // 3a".
          known[letter] = r;
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + e.what() + ".";
          return v;
        }
      }
      continue;
    }
    // A calculation with known letters only ("b^2 - 4ac = 9 - 4 = 5") must
    // simply be true.
    if (alternatives.size() == 1) {
      WorkLine whole = l;
      std::vector<NodeP> parts = readLine(whole, true, v);
      if (parts.empty()) return v;
      // A lone part is left for the code below, which reads it as a value of the unknown. A part
      // with the unknown in it fails the test too, as the unknown is not entered in known.
      bool numeric = parts.size() > 1;
      for (const NodeP& part : parts) numeric = numeric && !hasLetterOtherThan(part, known);
      if (numeric) {
        // Values may hold ± and roots ("(6 ± √20)/2 = 3 ± √5", often a line
        // that starts with "="): each part must have the same values.
        try {
          Roots first;
          first.values = surdValues(parts[0], known);
          for (size_t k = 1; k < parts.size(); ++k) {
            Roots next;
            next.values = surdValues(parts[k], known);
            if (!sameRoots(next, first)) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": " + render(parts[k - 1], false) + " is worth " +
                          valuesText(first) + ", not " + valuesText(next) + ".";
              return v;
            }
            // Moves along the chain, so the message names the two neighbours that differ.
            first = next;
          }
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + e.what() + ".";
          return v;
        }
        continue;
      }
    }
    // Gathers the roots of all the alternatives, since "x = 2 or x = 3" answers the question as a
    // whole and neither half does alone.
    Roots got;
    bool allSolved = true;
    for (const std::string& alt : alternatives) {
      WorkLine part = l;
      part.joined = alt;
      std::vector<NodeP> parts = readLine(part, true, v);
      if (parts.empty()) return v;
      try {
        Roots r;
        if (parts.size() == 1) {
          // A value of the unknown alone: "x = 2 or -3".
          for (const Surd& s : surdValues(substitute(parts[0], known), known))
            addUnique(r.values, s);
        } else {
          for (size_t k = 0; k + 1 < parts.size(); ++k) {
            NodeP a = substitute(parts[k], known), b = substitute(parts[k + 1], known);
            Roots here;
            bool aAlone = a->op == Op::Var && a->letter == c.unknown;
            bool bAlone = b->op == Op::Var && b->letter == c.unknown;
            // The unknown alone on one side needs no solving: surdValues reads the other side,
            // with its ± and roots, straight into values. Other equations are solved as left minus
            // right, so "2x + 1 = 7" becomes 2x - 6 with the root 3.
            if ((aAlone && !hasUnknown(b)) || (bAlone && !hasUnknown(a))) {
              for (const Surd& s : surdValues(aAlone ? b : a, known)) addUnique(here.values, s);
            } else {
              if (!aAlone && !bAlone) allSolved = false;
              here = rootsOf(toPoly(a) - toPoly(b), c.unknown);
            }
            if (k == 0) {
              r = here;
            } else if (!sameRoots(here, r)) {
              v.verdict = "incorrect";
              v.mistake = l.where + ": its parts don't agree: one " + describeRoots(r, c.unknown) +
                          ", the next " + describeRoots(here, c.unknown) + ".";
              return v;
            }
          }
          if (parts.size() > 2) allSolved = false;
        }
        if (r.all) got.all = true;
        for (const Surd& s : r.values) addUnique(got.values, s);
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + ": " + e.what() + ".";
        return v;
      }
    }
    // Earlier lines have all passed this same test, so the target is also what the line before
    // gives, and the message may say so. For x^2 = 9, "x = 3" fails because -3 is lost, and "x = 3
    // or x = -3" passes.
    if (!sameRoots(got, c.target)) {
      v.verdict = "incorrect";
      v.mistake = l.where + " does not follow from " + prev + ": it " +
                  describeRoots(got, c.unknown) + ", but the line before " +
                  describeRoots(c.target, c.unknown) + ".";
      return v;
    }
    // Overwritten by each such line, so the last one decides. An equation true for every value, or
    // for none, has no "x = ..." to end on, so a line that agrees with it is enough.
    finished = allSolved || c.target.all || c.target.values.empty();
    prev = l.text;
  }
  return finishedVerdict(finished);
}

}  // namespace tavrin::server::maths
