// Number topics asked in words: percentage increases and decreases, one
// number as a percentage of another, ratios (simplifying and sharing),
// the mean, median, mode and range of a list, and standard form.
#include <algorithm>
#include <cctype>
#include <map>

#include "tutor/expr_internal.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// A number from a piece of the question ("£50", "20%", "2.5").
Rational numberIn(const std::string& text, bool* decimal = nullptr) {
  Parsed found;
  NodeP n = parseOne(stripInstructions(normaliseSigns(text)).rest, false, &found);
  if (!found.letters.empty()) throw MathError("a number was expected, not a letter");
  if (decimal) *decimal = *decimal || found.decimal;
  return eval(n);
}

std::string show(const Rational& v, bool decimal) {
  return v.latex(decimal || !v.isInt());
}

// Decimals when they end, fractions otherwise: money and measures.
std::string amount(const Rational& v) {
  return v.terminates() ? v.latex(true) : v.latex(false);
}

bool isPercentNode(const NodeP& n) {
  return n->op == Op::Pct && isNumber(n->a);
}

// --- Percentage change and one number as a percentage of another -----------

class PercentChange final : public Question {
 public:
  PercentChange(Rational base, Rational pct, bool up) : base_(base), pct_(pct), up_(up) {}

  void solve(Solution& s) const override {
    s.topic = "Percentages";
    s.principle =
        "A percentage is a number of hundredths, so p% of an amount is \\frac{p}{100} "
        "of it; an increase adds that part on and a decrease takes it away.";
    Rational part = pct_ / Rational(100) * base_;
    Rational result = up_ ? base_ + part : base_ - part;
    Rational factor = up_ ? Rational(1) + pct_ / Rational(100) : Rational(1) - pct_ / Rational(100);
    std::string p = amount(pct_) + "%", b = amount(base_);
    s.add("Find " + p + " of " + b + ": \\frac{" + amount(pct_) + "}{100} \\times " + b + " = " +
              amount(part) + ".",
          p + " of " + b + " = " + amount(part));
    s.add(std::string(up_ ? "Add it on to increase: " + b + " + "
                          : "Take it away to decrease: " + b + " - ") +
              amount(part) + " = " + amount(result) + ". (In one step: " + b + " \\times " +
              amount(factor) + " = " + amount(result) + ", since " +
              (up_ ? "adding " : "taking away ") + p + " multiplies by " + amount(factor) + ".)",
          b + (up_ ? " + " : " - ") + amount(part) + " = " + amount(result));
    s.answer = amount(result);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    Rational part = pct_ / Rational(100) * base_;
    c.answer = up_ ? base_ + part : base_ - part;
    c.question = std::string(up_ ? "increasing " : "decreasing ") + amount(base_) + " by " +
                 amount(pct_) + "%";
    c.decimal = true;
    Rational factor = up_ ? Rational(1) + pct_ / Rational(100) : Rational(1) - pct_ / Rational(100);
    c.expected = {
        part, pct_ / Rational(100), factor, base_, pct_, Rational(100) + (up_ ? pct_ : -pct_)};
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    static const long kPercents[] = {5, 10, 12, 15, 20, 25, 30, 35, 40, 45, 50, 60, 75};
    for (;;) {
      long base = rng.between(2, 40) * 10;
      long pct = kPercents[rng.between(0, std::size(kPercents) - 1)];
      if (Rational(base) == base_ && Rational(pct) == pct_) continue;
      return std::string(up_ ? "Increase " : "Decrease ") + std::to_string(base) + " by " +
             std::to_string(pct) + "%";
    }
  }

 private:
  Rational base_, pct_;
  bool up_;
};

class PercentOf final : public Question {
 public:
  PercentOf(Rational part, Rational whole) : part_(part), whole_(whole) {}

  void solve(Solution& s) const override {
    s.topic = "Percentages";
    s.principle =
        "A percentage is a fraction out of 100, so write the part as a fraction of the "
        "whole and multiply by 100.";
    Rational f = part_ / whole_;
    Rational pct = f * Rational(100);
    std::string frac = "\\frac{" + amount(part_) + "}{" + amount(whole_) + "}";
    s.add("Write " + amount(part_) + " as a fraction of " + amount(whole_) + ": " + frac +
              (f.latex(false) != frac ? " = " + f.latex(false) : "") + ".",
          frac + " = " + f.latex(false));
    s.add("Multiply by 100 to turn the fraction into a percentage: " + f.latex(false) +
              " \\times 100 = " + amount(pct) + ", so it is " + amount(pct) + "%.",
          f.latex(false) + " \\times 100 = " + amount(pct));
    s.answer = amount(pct) + "%";
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    Rational f = part_ / whole_;
    c.answer = f * Rational(100);
    c.alsoFinal = {f};  // "25%" is worth 0.25
    c.percentUnit = true;
    c.question = amount(part_) + " as a percentage of " + amount(whole_);
    c.decimal = true;
    c.expected = {f, part_, whole_, Rational(100)};
    c.finished = [](const NodeP& n) { return isNumber(n) || isPercentNode(n); };
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    static const long kWholes[] = {20, 25, 40, 50, 80, 120, 160, 200, 250, 400};
    for (;;) {
      long whole = kWholes[rng.between(0, std::size(kWholes) - 1)];
      long pct = rng.between(1, 19) * 5;
      Rational part = Rational(whole) * Rational(pct) / Rational(100);
      if (!part.isInt() || (part == part_ && Rational(whole) == whole_)) continue;
      return "Express " + part.latex() + " as a percentage of " + std::to_string(whole);
    }
  }

 private:
  Rational part_, whole_;
};

// --- Ratio --------------------------------------------------------------------

std::string ratioText(const std::vector<Rational>& parts, bool decimal) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? " : " : "") + show(parts[i], decimal);
  return s;
}

std::string andList(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); ++i)
    s += (i == 0 ? "" : (i + 1 == items.size() ? " and " : ", ")) + items[i];
  return s;
}

std::vector<Rational> readRatioParts(const std::string& text, bool& decimal) {
  std::vector<Rational> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':') {
      std::string piece = trimmed(text.substr(start, i - start));
      Rational v = numberIn(piece, &decimal);
      if (!(v > Rational(0))) throw MathError("the parts of a ratio are positive amounts");
      parts.push_back(v);
      start = i + 1;
    }
  }
  if (parts.size() < 2 || parts.size() > 6) throw MathError("a ratio has two to six parts");
  return parts;
}

class SimplifyRatio final : public Question {
 public:
  SimplifyRatio(std::vector<Rational> parts, bool decimal)
      : parts_(std::move(parts)), decimal_(decimal) {}

  std::vector<Rational> simplest() const {
    Int l = 1;
    for (const Rational& p : parts_) l = lcm(l, p.den());
    Int g = 0;
    for (const Rational& p : parts_) g = gcd(g, (p * Rational(l)).num());
    std::vector<Rational> out;
    for (const Rational& p : parts_) out.push_back(p * Rational(l) / Rational(g));
    return out;
  }

  void solve(Solution& s) const override {
    s.topic = "Ratio";
    s.principle =
        "Multiplying or dividing every part of a ratio by the same number keeps the "
        "ratio the same, so divide by the highest common factor.";
    std::vector<Rational> cur = parts_;
    Int l = 1;
    for (const Rational& p : cur) l = lcm(l, p.den());
    if (l > 1) {
      std::vector<Rational> next;
      for (const Rational& p : cur) next.push_back(p * Rational(l));
      s.add("Multiply every part by " + intText(l) + " to make them whole numbers: " +
                ratioText(cur, decimal_) + " = " + ratioText(next, false) + ".",
            ratioText(cur, decimal_) + " = " + ratioText(next, false));
      cur = next;
    }
    Int g = 0;
    for (const Rational& p : cur) g = gcd(g, p.num());
    std::vector<std::string> nums;
    for (const Rational& p : cur) nums.push_back(p.latex());
    if (g == 1) {
      s.add("The parts " + andList(nums) + " have no common factor but 1, so " +
                ratioText(cur, false) + " is in its simplest form.",
            ratioText(cur, false));
    } else {
      std::vector<Rational> next;
      std::string divided;
      for (const Rational& p : cur) {
        next.push_back(p / Rational(g));
        divided += (divided.empty() ? "" : " : ") + p.latex() + " \\div " + intText(g);
      }
      s.add("The highest common factor of " + andList(nums) + " is " + intText(g) + ".",
            "HCF = " + intText(g));
      s.add("Divide every part by " + intText(g) + ": " + divided + " = " + ratioText(next, false) +
                ".",
            ratioText(cur, false) + " = " + ratioText(next, false));
    }
    s.answer = ratioText(simplest(), false);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution& s) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    std::vector<Rational> want = simplest();
    std::vector<Rational> last;
    for (const WorkLine& l : lines) {
      // Each part of "12 : 18 = 6 : 9 = 2 : 3" must be the same ratio.
      std::string text = l.joined;
      size_t start = 0;
      for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '=') continue;
        std::string piece = trimmed(text.substr(start, i - start));
        start = i + 1;
        if (piece.empty()) continue;
        bool dec = false;
        std::vector<Rational> got;
        try {
          got = readRatioParts(piece, dec);
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + " can't be read as a ratio: " + e.what() + ".";
          return v;
        }
        bool same = got.size() == want.size();
        for (size_t k = 0; same && k < got.size(); ++k) same = got[k] * want[0] == want[k] * got[0];
        if (!same) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + piece + " is not the same ratio as " +
                      ratioText(parts_, decimal_) + ", which simplifies to " + s.answer + ".";
          return v;
        }
        last = got;
      }
    }
    bool finished = last == want;
    v.verdict = finished ? "correct" : "incomplete";
    v.note = finished ? "Every line keeps the same ratio, and it is in its simplest form."
                      : "Every line keeps the same ratio, but it can be simplified further.";
    return v;
  }

  std::string practice(Rng& rng) const override {
    for (;;) {
      long k = rng.between(2, 12);
      std::vector<std::string> parts;
      bool same = true;
      for (size_t i = 0; i < parts_.size(); ++i) {
        long p = rng.between(1, 9) * k;
        same = same && Rational(p) == parts_[i];
        parts.push_back(std::to_string(p));
      }
      if (same) continue;
      std::string text = "Simplify the ratio ";
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? " : " : "") + parts[i];
      return text;
    }
  }

 private:
  std::vector<Rational> parts_;
  bool decimal_;
};

class ShareRatio final : public Question {
 public:
  ShareRatio(Rational total, std::vector<Rational> parts)
      : total_(total), parts_(std::move(parts)) {}

  std::vector<Rational> shares() const {
    Rational sum(0);
    for (const Rational& p : parts_) sum = sum + p;
    std::vector<Rational> out;
    for (const Rational& p : parts_) out.push_back(total_ / sum * p);
    return out;
  }

  void solve(Solution& s) const override {
    s.topic = "Ratio";
    s.principle =
        "A ratio splits an amount into equal parts: find the value of one part, then "
        "multiply it by each number in the ratio.";
    Rational sum(0);
    std::string adding;
    for (const Rational& p : parts_) {
      sum = sum + p;
      adding += (adding.empty() ? "" : " + ") + show(p, false);
    }
    s.add("Add the parts of the ratio: " + adding + " = " + show(sum, false) + " parts.",
          adding + " = " + show(sum, false));
    Rational one = total_ / sum;
    s.add("Find one part: " + amount(total_) + " \\div " + show(sum, false) + " = " + amount(one) +
              ".",
          amount(total_) + " \\div " + show(sum, false) + " = " + amount(one));
    std::vector<std::string> each, values;
    for (const Rational& p : parts_) {
      each.push_back(show(p, false) + " \\times " + amount(one) + " = " + amount(p * one));
      values.push_back(amount(p * one));
    }
    s.add("Multiply each number in the ratio by one part: " + andList(each) +
              ". (Check: they add "
              "up to " +
              amount(total_) + ".)",
          andList(each));
    s.answer = andList(values);
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    c.finals = shares();
    Rational sum(0);
    for (const Rational& p : parts_) sum = sum + p;
    c.answer = c.finals.back();
    c.question = "sharing " + amount(total_) + " in the ratio " + ratioText(parts_, false);
    c.decimal = true;
    c.expected = {sum, total_ / sum, total_};
    for (const Rational& p : parts_) c.expected.push_back(p);
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    for (;;) {
      std::vector<long> parts;
      long sum = 0;
      for (size_t i = 0; i < parts_.size(); ++i) {
        parts.push_back(rng.between(1, 7));
        sum += parts.back();
      }
      long total = sum * rng.between(2, 25);
      if (Rational(total) == total_) continue;
      std::string text = "Share " + std::to_string(total) + " in the ratio ";
      for (size_t i = 0; i < parts.size(); ++i) text += (i ? " : " : "") + std::to_string(parts[i]);
      return text;
    }
  }

 private:
  Rational total_;
  std::vector<Rational> parts_;
};

// --- Averages and range ------------------------------------------------------

enum Measure { Mean = 1, Median = 2, Mode = 4, Range = 8 };

class Statistics final : public Question {
 public:
  Statistics(std::vector<Rational> data, int measures, bool decimal)
      : data_(std::move(data)), measures_(measures), decimal_(decimal) {}

  Rational mean() const {
    Rational sum(0);
    for (const Rational& v : data_) sum = sum + v;
    return sum / Rational(static_cast<int64_t>(data_.size()));
  }
  std::vector<Rational> sorted() const {
    std::vector<Rational> v = data_;
    std::sort(v.begin(), v.end());
    return v;
  }
  Rational median() const {
    std::vector<Rational> v = sorted();
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / Rational(2);
  }
  std::vector<Rational> modes(size_t* count = nullptr) const {
    std::vector<Rational> v = sorted(), out;
    size_t best = 0;
    for (size_t i = 0; i < v.size();) {
      size_t j = i;
      while (j < v.size() && v[j] == v[i]) ++j;
      if (j - i > best) {
        best = j - i;
        out = {v[i]};
      } else if (j - i == best) {
        out.push_back(v[i]);
      }
      i = j;
    }
    if (count) *count = best;
    if (best < 2) return {};
    return out;
  }
  Rational range() const {
    std::vector<Rational> v = sorted();
    return v.back() - v.front();
  }

  std::string list(const std::vector<Rational>& v) const {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + v[i].latex(decimal_);
    return s;
  }
  std::string modeText() const {
    std::vector<Rational> m = modes();
    if (m.empty()) return "no mode";
    std::vector<std::string> items;
    for (const Rational& r : m) items.push_back(r.latex(decimal_));
    return andList(items);
  }
  std::string value(const Rational& v) const { return withDecimal(v, decimal_); }

  void solve(Solution& s) const override {
    s.topic = "Averages and range";
    s.principle =
        "The mean shares the total out equally, the median is the middle value in "
        "order, the mode is the most common value, and the range measures the spread "
        "from the smallest to the largest.";
    std::vector<std::string> answers;
    size_t n = data_.size();
    std::string count = std::to_string(n);
    if (measures_ & Mean) {
      Rational sum(0);
      std::string adding;
      for (const Rational& v : data_) {
        sum = sum + v;
        adding += (adding.empty() ? "" : (v.negative() ? " + (" : " + ")) + v.latex(decimal_) +
                  (!adding.empty() && v.negative() ? ")" : "");
      }
      s.add("Add the values: " + adding + " = " + sum.latex(decimal_) + ".",
            adding + " = " + sum.latex(decimal_));
      s.add("The mean is the total divided by how many values there are, " + count + ": " +
                sum.latex(decimal_) + " \\div " + count + " = " + value(mean()) + ".",
            "mean = " + sum.latex(decimal_) + " \\div " + count + " = " + value(mean()));
      answers.push_back("mean = " + value(mean()));
    }
    if (measures_ & (Median | Mode | Range)) {
      s.add("Put the values in order: " + list(sorted()) + ".", list(sorted()));
    }
    if (measures_ & Median) {
      std::vector<Rational> v = sorted();
      if (n % 2) {
        s.add("There are " + count + " values, so the median is the middle one, value number " +
                  std::to_string(n / 2 + 1) + ": " + v[n / 2].latex(decimal_) + ".",
              "median = " + v[n / 2].latex(decimal_));
      } else {
        std::string a = v[n / 2 - 1].latex(decimal_), b = v[n / 2].latex(decimal_);
        s.add("There are " + count +
                  " values, an even number, so the median is halfway between "
                  "values " +
                  std::to_string(n / 2) + " and " + std::to_string(n / 2 + 1) + ": \\frac{" + a +
                  " + " + b + "}{2} = " + value(median()) + ".",
              "median = \\frac{" + a + " + " + b + "}{2} = " + value(median()));
      }
      answers.push_back("median = " + value(median()));
    }
    if (measures_ & Mode) {
      size_t times = 0;
      std::vector<Rational> m = modes(&times);
      if (m.empty())
        s.add("Every value appears just once, so there is no mode.", "no mode");
      else if (m.size() == 1)
        s.add(m[0].latex(decimal_) + " appears most often (" + std::to_string(times) +
                  " times), so the mode is " + m[0].latex(decimal_) + ".",
              "mode = " + m[0].latex(decimal_));
      else
        s.add(modeText() + " each appear most often (" + std::to_string(times) +
                  " times), so there are " + std::to_string(m.size()) + " modes: " + modeText() +
                  ".",
              "modes = " + modeText());
      answers.push_back(m.empty() ? "no mode"
                                  : (m.size() > 1 ? "modes = " : "mode = ") + modeText());
    }
    if (measures_ & Range) {
      std::vector<Rational> v = sorted();
      std::string big = v.back().latex(decimal_), small = v.front().latex(decimal_);
      if (v.front().negative()) small = "(" + small + ")";
      s.add("The range is the largest value minus the smallest: " + big + " - " + small + " = " +
                range().latex(decimal_) + ".",
            "range = " + big + " - " + small + " = " + range().latex(decimal_));
      answers.push_back("range = " + range().latex(decimal_));
    }
    if (answers.size() == 1) {
      std::string one = answers[0];
      size_t eq = one.find(" = ");
      s.answer = eq == std::string::npos ? one : one.substr(eq + 3);
    } else {
      for (size_t i = 0; i < answers.size(); ++i) s.answer += (i ? ", " : "") + answers[i];
    }
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    Verdict v;
    if (lines.empty()) {
      v.verdict = "incomplete";
      v.note = "There is no working to check yet: write each step on its own line.";
      return v;
    }
    int given = 0;
    bool single =
        measures_ == Mean || measures_ == Median || measures_ == Range || measures_ == Mode;
    Rational lastValue;
    std::string lastLine;
    bool haveLast = false;
    for (const WorkLine& l : lines) {
      std::string text = l.joined;
      std::string low = text;
      for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      int label = 0;
      for (auto [word, m] : {std::pair{"mean", Mean},
                             {"average", Mean},
                             {"median", Median},
                             {"modes", Mode},
                             {"mode", Mode},
                             {"range", Range}}) {
        std::string w = word;
        if (low.rfind(w, 0) == 0) {
          label = m;
          text = trimmed(text.substr(w.size()));
          low = trimmed(low.substr(w.size()));
          for (const char* link : {"=", ":", "is"})
            if (low.rfind(link, 0) == 0) {
              text = trimmed(text.substr(std::string(link).size()));
              low = trimmed(low.substr(std::string(link).size()));
            }
          break;
        }
      }
      if (label == Mode || (label == 0 && (low == "no mode" || low == "none"))) {
        std::string want = modeText();
        bool none = low == "none" || low == "no mode" || low.find("no mode") != std::string::npos;
        std::vector<Rational> got;
        if (!none) {
          try {
            for (const std::string& item : splitList(text, true)) got.push_back(numberIn(item));
          } catch (const MathError& e) {
            v.verdict = "incorrect";
            v.mistake = l.where + " can't be read: " + e.what() + ".";
            return v;
          }
        }
        std::sort(got.begin(), got.end());
        if (got != modes()) {
          v.verdict = "incorrect";
          v.mistake = l.where + " gives the wrong mode: the mode of these values is " + want + ".";
          return v;
        }
        given |= Mode;
        continue;
      }
      // A list: the values again, perhaps in order.
      std::vector<std::string> items = splitList(text, false);
      if (items.size() >= 3 && text.find('=') == std::string::npos) {
        std::vector<Rational> got;
        try {
          for (const std::string& item : items) got.push_back(numberIn(item));
        } catch (const MathError& e) {
          v.verdict = "incorrect";
          v.mistake = l.where + " can't be read: " + e.what() + ".";
          return v;
        }
        std::vector<Rational> have = got;
        std::sort(have.begin(), have.end());
        if (have != sorted()) {
          v.verdict = "incorrect";
          v.mistake =
              l.where + " does not list the same values as the question (" + list(data_) + ").";
          return v;
        }
        continue;
      }
      std::vector<NodeP> parts;
      std::vector<Rational> values;
      try {
        parts = parseParts(normaliseSigns(text), ParseOptions{});
        for (const NodeP& p : parts) values.push_back(eval(p));
      } catch (const MathError& e) {
        v.verdict = "incorrect";
        v.mistake = l.where + " can't be read as maths: " + e.what() + ".";
        return v;
      }
      for (size_t k = 1; k < values.size(); ++k)
        if (values[k] != values[k - 1]) {
          v.verdict = "incorrect";
          v.mistake = l.where + ": " + render(parts[k - 1], decimal_) + " is worth " +
                      values[k - 1].latex(decimal_) + ", not " + values[k].latex(decimal_) + ".";
          return v;
        }
      if (label == 0 && single) label = measures_;
      if (label) {
        Rational want = label == Mean ? mean() : label == Median ? median() : range();
        if (values.back() != want && label != measures_) {
          v.verdict = "incorrect";
          v.mistake =
              l.where + " gives the wrong " + nameOf(label) + ": it is " + value(want) + ".";
          return v;
        }
        if (values.back() == want) given |= label;
        lastValue = values.back();
        lastLine = l.where;
        haveLast = true;
      }
    }
    if ((given & measures_) == measures_) {
      v.verdict = "correct";
      v.note = "Every line is right, and so is every answer.";
      return v;
    }
    if (single && haveLast) {
      Rational want = measures_ == Mean ? mean() : measures_ == Median ? median() : range();
      v.verdict = "incorrect";
      v.mistake = lastLine + " ends with " + lastValue.latex(decimal_) + ", but the " +
                  nameOf(measures_) + " is " + value(want) + ".";
      return v;
    }
    v.verdict = "incomplete";
    v.note = "Every line so far is right, but not every answer has been given yet.";
    return v;
  }

  std::string practice(Rng& rng) const override {
    std::vector<std::string> names;
    for (int bit : {Mean, Median, Mode, Range})
      if (measures_ & bit) names.push_back(nameOf(bit));
    std::string text = "Find the " + andList(names) + " of ";
    std::vector<long> vals;
    for (size_t i = 0; i < data_.size(); ++i) vals.push_back(rng.between(1, 20));
    if ((measures_ & Mode) && vals.size() > 2) vals[1] = vals[0];
    for (size_t i = 0; i < vals.size(); ++i) text += (i ? ", " : "") + std::to_string(vals[i]);
    return text;
  }

 private:
  static std::string nameOf(int m) {
    return m == Mean ? "mean" : m == Median ? "median" : m == Mode ? "mode" : "range";
  }
  std::vector<Rational> data_;
  int measures_;
  bool decimal_;
};

// --- Standard form -------------------------------------------------------------

// 45000 = 4.5 × 10^4: the mantissa and exponent of a non-zero value that
// ends as a decimal.
void standardParts(const Rational& v, Rational& mantissa, long& exponent) {
  mantissa = v.abs();
  exponent = 0;
  for (int guard = 0; mantissa >= Rational(10) && guard < 5000; ++guard) {
    mantissa = mantissa / Rational(10);
    ++exponent;
  }
  for (int guard = 0; mantissa < Rational(1) && guard < 5000; ++guard) {
    mantissa = mantissa * Rational(10);
    --exponent;
  }
  if (v.negative()) mantissa = -mantissa;
}

std::string standardText(const Rational& v) {
  Rational m;
  long e = 0;
  standardParts(v, m, e);
  return m.latex(true) + " \\times 10^{" + std::to_string(e) + "}";
}

bool inStandardForm(const NodeP& n) {
  // a × 10^n with 1 ≤ |a| < 10, or 10^n alone.
  auto isTenPower = [](const NodeP& p) {
    return p->op == Op::Pow && p->a->op == Op::Num && p->a->value == Rational(10) && isNumber(p->b);
  };
  if (isTenPower(n)) return true;
  if (n->op != Op::Mul || !isNumber(n->a) || !isTenPower(withParen(n->b, false))) return false;
  Rational a = eval(n->a).abs();
  return a >= Rational(1) && a < Rational(10);
}

class StandardForm final : public Question {
 public:
  StandardForm(NodeP e, bool toStandard) : e_(std::move(e)), toStandard_(toStandard) {}

  void solve(Solution& s) const override {
    s.topic = "Standard form";
    s.principle =
        "A number in standard form is a number from 1 up to (not including) 10 times a "
        "power of ten; each power of ten moves the decimal point one place.";
    Rational v = eval(e_);
    if (!v.terminates())
      throw MathError("this value has no exact decimal, so it has no exact standard form");
    if (v.isZero()) throw MathError("zero has no standard form");
    // A product or quotient of numbers in standard form.
    if (e_->op == Op::Mul || e_->op == Op::Div) {
      std::vector<NodeP> nums, tens;
      split(e_, nums, tens);
      if (!tens.empty()) {
        bool divide = e_->op == Op::Div;
        NodeP l = withParen(e_->a, false), r = withParen(e_->b, false);
        Rational m1, m2;
        long p1 = 0, p2 = 0;
        if (parts(l, m1, p1) && parts(r, m2, p2)) {
          Rational m = divide ? m1 / m2 : m1 * m2;
          long p = divide ? p1 - p2 : p1 + p2;
          s.add(std::string(divide ? "Divide" : "Multiply") + " the numbers: " + m1.latex(true) +
                    (divide ? " \\div " : " \\times ") + m2.latex(true) + " = " + m.latex(true) +
                    ".",
                m1.latex(true) + (divide ? " \\div " : " \\times ") + m2.latex(true) + " = " +
                    m.latex(true));
          s.add(std::string(divide ? "Divide the powers of ten by subtracting"
                                   : "Multiply the powers of ten by adding") +
                    " the indices: 10^{" + std::to_string(p1) + "}" +
                    (divide ? " \\div " : " \\times ") + "10^{" + std::to_string(p2) + "} = 10^{" +
                    std::to_string(p) + "}.",
                "10^{" + std::to_string(p) + "}");
          std::string got = m.latex(true) + " \\times 10^{" + std::to_string(p) + "}";
          if (got != standardText(v)) {
            s.add("Make the first number between 1 and 10: " + got + " = " + standardText(v) + ".",
                  got + " = " + standardText(v));
          }
          s.answer = toStandard_ ? standardText(v) : v.latex(true);
          if (!toStandard_)
            s.add("As an ordinary number: " + standardText(v) + " = " + v.latex(true) + ".",
                  v.latex(true));
          return;
        }
      }
    }
    if (toStandard_) {
      Rational m;
      long e = 0;
      standardParts(v, m, e);
      std::string written = isNumber(e_) ? render(e_, true) : v.latex(true);
      if (!isNumber(e_))
        s.add("Work out the value: " + render(e_, true) + " = " + v.latex(true) + ".",
              render(e_, true) + " = " + v.latex(true));
      std::string dir = e >= 0 ? "left" : "right";
      s.add("Place the decimal point after the first non-zero digit: " + m.latex(true) + ".",
            m.latex(true));
      s.add("The point moved " + std::to_string(std::labs(e)) + " place" +
                (std::labs(e) == 1 ? "" : "s") + " to the " + dir + ", so the power of ten is " +
                std::to_string(e) + ": " + written + " = " + standardText(v) + ".",
            written + " = " + standardText(v));
      s.answer = standardText(v);
    } else {
      Rational m;
      long p = 0;
      if (!parts(e_, m, p)) {
        s.add("Work out the value: " + render(e_, true) + " = " + v.latex(true) + ".",
              v.latex(true));
      } else {
        s.add("Multiplying by 10^{" + std::to_string(p) + "} moves the decimal point " +
                  std::to_string(std::labs(p)) + " place" + (std::labs(p) == 1 ? "" : "s") +
                  " to the " + (p >= 0 ? "right" : "left") + ": " + render(e_, true) + " = " +
                  v.latex(true) + ".",
              render(e_, true) + " = " + v.latex(true));
      }
      s.answer = v.latex(true);
    }
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    ValueCheck c;
    c.answer = eval(e_);
    c.question = render(e_, true);
    c.decimal = true;
    if (toStandard_) c.finished = inStandardForm;
    return checkValues(lines, c);
  }

  std::string practice(Rng& rng) const override {
    Rational v = eval(e_);
    Rational m;
    long e = 0;
    standardParts(v, m, e);
    long digits = rng.between(11, 99);
    long p = e >= 0 ? rng.between(2, 8) : -rng.between(2, 6);
    Rational val = Rational::of(digits, 10) * Rational(10).pow(Rational(p));
    if (toStandard_) return "Write " + val.latex(true) + " in standard form";
    return "Write " + standardText(val) + " as an ordinary number";
  }

 private:
  // a × 10^n: its parts.
  static bool parts(const NodeP& n, Rational& m, long& p) {
    if (n->op == Op::Pow && n->a->op == Op::Num && n->a->value == Rational(10) && isNumber(n->b)) {
      m = Rational(1);
      Rational e = eval(n->b);
      if (!e.fitsLong()) return false;
      p = e.toLong();
      return true;
    }
    if (n->op == Op::Mul && isNumber(n->a)) {
      NodeP b = withParen(n->b, false);
      Rational one;
      if (!parts(b, one, p) || one != Rational(1)) return false;
      m = eval(n->a);
      return true;
    }
    return false;
  }
  static void split(const NodeP& n, std::vector<NodeP>& nums, std::vector<NodeP>& tens) {
    Rational m;
    long p = 0;
    if (parts(withParen(n, false), m, p)) {
      tens.push_back(n);
      return;
    }
    if (n->a) split(n->a, nums, tens);
    if (n->b) split(n->b, nums, tens);
    if (!n->a) nums.push_back(n);
  }
  NodeP e_;
  bool toStandard_;
};

std::string without(std::string text, std::initializer_list<const char*> phrases) {
  std::string low = text;
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* p : phrases) {
    std::string ph = p;
    for (size_t at = low.find(ph); at != std::string::npos; at = low.find(ph)) {
      text.erase(at, ph.size());
      low.erase(at, ph.size());
    }
  }
  return trimmed(text);
}

}  // namespace

std::unique_ptr<Question> readPercentWords(const Asked& q) {
  for (const char* word : {"increase", "decrease"}) {
    if (!hasWord(q.lower, word)) continue;
    std::string rest = after(q.raw, q.lower, word);
    std::string low = rest;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t by = low.find(" by ");
    if (by == std::string::npos) return nullptr;
    bool decimal = false;
    Rational base = numberIn(rest.substr(0, by), &decimal);
    std::string pctText = trimmed(rest.substr(by + 4));
    while (!pctText.empty() && (pctText.back() == '.' || pctText.back() == '?')) pctText.pop_back();
    NodeP pctNode = parseOne(normaliseSigns(pctText), false);
    Rational pct = pctNode->op == Op::Pct ? eval(pctNode->a) : eval(pctNode);
    if (pct.negative()) throw MathError("a percentage change is given as a positive amount");
    if (std::string(word) == "decrease" && pct > Rational(100))
      throw MathError("a decrease of more than 100% would go below zero");
    return std::make_unique<PercentChange>(base, pct, std::string(word) == "increase");
  }
  // "express 18 as a percentage of 72", "what percentage of 72 is 18"
  size_t as = q.lower.find(" as a percentage of ");
  if (as != std::string::npos) {
    std::string part = q.raw.substr(0, as);
    for (const char* lead : {"express", "write", "give"})
      if (hasWord(trimmed(q.lower.substr(0, as)), lead))
        part = after(part, q.lower.substr(0, as), lead);
    std::string whole = q.raw.substr(as + 20);
    return std::make_unique<PercentOf>(numberIn(part), numberIn(whole));
  }
  size_t what = q.lower.find("what percentage of ");
  if (what != std::string::npos) {
    std::string rest = q.raw.substr(what + 19);
    std::string low = q.lower.substr(what + 19);
    size_t is = low.find(" is ");
    if (is == std::string::npos) return nullptr;
    Rational whole = numberIn(rest.substr(0, is)), part = numberIn(rest.substr(is + 4));
    if (whole.isZero()) throw MathError("division by zero is undefined");
    return std::make_unique<PercentOf>(part, whole);
  }
  return nullptr;
}

std::unique_ptr<Question> readRatio(const Asked& q) {
  bool share = wordsIn(q, {"share", "divide", "split"}) && hasWord(q.lower, "ratio");
  if (share) {
    std::string word = hasWord(q.lower, "share")    ? "share"
                       : hasWord(q.lower, "divide") ? "divide"
                                                    : "split";
    std::string rest = after(q.raw, q.lower, word);
    std::string low = rest;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t cut = std::min(low.find(" in the ratio"), low.find(" between"));
    cut = std::min(cut, low.find(" in ratio"));
    if (cut == std::string::npos) return nullptr;
    Rational total = numberIn(rest.substr(0, cut));
    std::string ratio = after(q.raw, q.lower, "ratio");
    while (!ratio.empty() && (ratio.back() == '.' || ratio.back() == '?')) ratio.pop_back();
    bool decimal = false;
    std::vector<Rational> parts = readRatioParts(normaliseSigns(ratio), decimal);
    if (!(total > Rational(0))) throw MathError("the amount to share must be positive");
    return std::make_unique<ShareRatio>(total, std::move(parts));
  }
  std::string text = q.instruction.rest;
  if (text.find(':') == std::string::npos || text.find('=') != std::string::npos) return nullptr;
  text = without(text, {"in its simplest form", "in simplest form", "in its lowest terms",
                        "the ratio", "ratio", "write"});
  bool decimal = false;
  std::vector<Rational> parts = readRatioParts(text, decimal);
  return std::make_unique<SimplifyRatio>(std::move(parts), decimal);
}

std::unique_ptr<Question> readStatistics(const Asked& q) {
  int measures = 0;
  if (wordsIn(q, {"mean"})) measures |= Mean;
  if (wordsIn(q, {"median"})) measures |= Median;
  if (wordsIn(q, {"mode", "modes"})) measures |= Mode;
  if (wordsIn(q, {"range"})) measures |= Range;
  if (wordsIn(q, {"averages"}))
    measures |= Mean | Median | Mode;
  else if (wordsIn(q, {"average"}))
    measures |= Mean;
  if (!measures) return nullptr;
  // The values: after "of" or a colon, past the last measure named.
  size_t from = 0;
  for (const char* w : {"mean", "median", "mode", "modes", "range", "average", "averages"}) {
    size_t at = q.lower.rfind(w);
    if (at != std::string::npos) from = std::max(from, at + std::string(w).size());
  }
  std::string rest = q.raw.substr(from);
  std::string low = q.lower.substr(from);
  size_t of = low.find(" of ");
  size_t colon = low.find(':');
  size_t start = std::min(of == std::string::npos ? std::string::npos : of + 4,
                          colon == std::string::npos ? std::string::npos : colon + 1);
  if (start == std::string::npos) start = 0;
  std::string values = without(rest.substr(start), {"the numbers", "the values", "the data",
                                                    "the list", "these numbers", "numbers"});
  while (!values.empty() && (values.back() == '.' || values.back() == '?')) values.pop_back();
  // Commas, or spaces between plain numbers.
  std::vector<std::string> items = splitList(values, true);
  if (items.size() == 1) {
    items.clear();
    std::string cur;
    for (char c : values + " ") {
      if (c == ' ') {
        if (!trimmed(cur).empty()) items.push_back(trimmed(cur));
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
  }
  if (items.size() < 2) throw MathError("give at least two values, separated by commas");
  if (items.size() > 60) throw MathError("this service works with lists of up to 60 values");
  std::vector<Rational> data;
  bool decimal = false;
  for (const std::string& item : items) data.push_back(numberIn(item, &decimal));
  return std::make_unique<Statistics>(std::move(data), measures, decimal);
}

std::unique_ptr<Question> readStandardForm(const Asked& q) {
  bool toStandard = wordsIn(q, {"standard form", "scientific notation", "standard index form"});
  bool toOrdinary = wordsIn(q, {"ordinary number", "normal number", "decimal number"});
  if (!toStandard && !toOrdinary) return nullptr;
  std::string text =
      without(q.text, {"give your answer in standard form", "in standard index form",
                       "in standard form", "in scientific notation", "as an ordinary number",
                       "as a normal number", "as an decimal number", "as a decimal number",
                       "standard form", "scientific notation", "ordinary number", "convert",
                       "express", "write", "to", ",", "and"});
  text = stripInstructions(text).rest;
  NodeP e = parseOne(text, false);
  return std::make_unique<StandardForm>(e, toStandard);
}

}  // namespace tavrin::server::maths
