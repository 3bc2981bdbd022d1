// The mean, median, mode and range of a list of numbers.
#include <algorithm>
#include <cctype>
#include <map>

#include "core/ascii.h"
#include "tutor/expr_internal.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

using Op = Node::Op;

// Works out the mean, median, mode and range of a list, explains them, marks a pupil's lines and
// sets similar questions. The measures are separate bits, so one int can hold several requests at
// once. readStatistics gathers those bits and the values from the text and hands them to
// Statistics, where solve adds a block of steps for each bit set and check collects the bits
// answered rightly until they cover the ones asked for. The calculations need a list that isn't
// empty, which readStatistics makes sure of by asking for two values or more.
enum Measure { Mean = 1, Median = 2, Mode = 4, Range = 8 };

class Statistics final : public Question {
 public:
  Statistics(std::vector<Rational> data, int measures, bool decimal)
      : data_(std::move(data)), measures_(measures), decimal_(decimal) {}

  // The sum and the division are exact, so check can compare answers with == and needs no
  // tolerance.
  Rational mean() const {
    Rational sum(0);
    for (const Rational& v : data_) sum = sum + v;
    return sum / Rational(static_cast<int64_t>(data_.size()));
  }
  // Sorts a copy, because data_ has to keep the order of the question for the adding step and for
  // the list in messages.
  std::vector<Rational> sorted() const {
    std::vector<Rational> v = data_;
    std::sort(v.begin(), v.end());
    return v;
  }
  Rational median() const {
    std::vector<Rational> v = sorted();
    size_t n = v.size();
    // Indexes start at 0: with 5 values the middle is v[2], and with 4 values it is halfway
    // between v[1] and v[2], so 1, 3, 4, 8 gives 3.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / Rational(2);
  }
  // Sorting puts equal values side by side, so one pass over the runs is enough. The modes come
  // out in ascending order, which check relies on: 5, 2, 7, 2, 5 gives 2 and 5, with a count of 2.
  std::vector<Rational> modes(size_t* count = nullptr) const {
    std::vector<Rational> v = sorted(), out;
    size_t best = 0;
    for (size_t i = 0; i < v.size();) {
      size_t j = i;
      while (j < v.size() && v[j] == v[i]) ++j;
      // A longer run throws out the modes found so far; a run of equal length joins them.
      if (j - i > best) {
        best = j - i;
        out = {v[i]};
      } else if (j - i == best) {
        out.push_back(v[i]);
      }
      // Jumps to the next different value. The inner loop moves j on by at least one, so the outer
      // loop must end.
      i = j;
    }
    // The count is handed over before the early return, so the caller gets it even when there is
    // no mode.
    if (count) *count = best;
    // When no value is repeated they would all tie at one; an empty result stands for "no mode"
    // instead.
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
  // Gives the same words to solve and to the message in check, so both describe a tie or a missing
  // mode alike.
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
        // Negative values after the first are bracketed: 3, -2, 5 is written "3 + (-2) + 5".
        // adding is still empty while the first value is built, which is how that value goes
        // without a plus sign.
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
    // The ordered list is written once and serves whichever of these three measures were asked
    // for; a question about the mean alone doesn't need it.
    if (measures_ & (Median | Mode | Range)) {
      s.add("Put the values in order: " + list(sorted()) + ".", list(sorted()));
    }
    if (measures_ & Median) {
      std::vector<Rational> v = sorted();
      if (n % 2) {
        // n / 2 is an index from 0 and the text counts from 1, so with 7 values v[3] is called
        // value number 4.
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
      // Only the smallest value follows the minus sign, so only it needs brackets: 8 - (-3) = 11.
      if (v.front().negative()) small = "(" + small + ")";
      s.add("The range is the largest value minus the smallest: " + big + " - " + small + " = " +
                range().latex(decimal_) + ".",
            "range = " + big + " - " + small + " = " + range().latex(decimal_));
      answers.push_back("range = " + range().latex(decimal_));
    }
    if (answers.size() == 1) {
      std::string one = answers[0];
      size_t eq = one.find(" = ");
      // A single answer drops its name, so "median = 4" becomes "4"; the 3 is the length of " = ".
      // "no mode" has no such sign and stays whole. Several answers keep their names so they can
      // be told apart.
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
    // The bits of the measures answered rightly so far. Bits are only added, so a right answer
    // still counts whatever lines follow it.
    int given = 0;
    // True when exactly one bit is set, and then measures_ can itself be used as a label.
    bool single =
        measures_ == Mean || measures_ == Median || measures_ == Range || measures_ == Mode;
    Rational lastValue;
    std::string lastLine;
    bool haveLast = false;
    for (const WorkLine& l : lines) {
      std::string text = l.joined;
      std::string low = Lower(text);
      int label = 0;
      // "modes" is tried before "mode", since the shorter word would match too and leave an "s" in
      // front of the values.
      for (auto [word, m] : {std::pair{"mean", Mean},
                             {"average", Mean},
                             {"median", Median},
                             {"modes", Mode},
                             {"mode", Mode},
                             {"range", Range}}) {
        std::string w = word;
        if (low.rfind(w, 0) == 0) {
          label = m;
          // text and low are cut in step, so low can go on being used to test what text says.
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
        // With no mode claimed, got stays empty and matches the empty list that modes() returns,
        // so one comparison below covers both kinds of answer.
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
        // modes() is in ascending order, so the pupil's modes are sorted to let them be given in
        // whatever order.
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
      // Three items or more without an equals sign count as a copy of the data; a line with an
      // equals sign goes on to be read as a calculation.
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
        // Compares sorted copies, so the order is free, but a value left out, added or repeated
        // too often is caught.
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
      // A chain such as "3 + 5 + 4 = 12" must hold at each equals sign, whichever measure it is
      // for.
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
        // When the mean alone is asked for, a total such as 24 on the way to 24 ÷ 4 = 6 isn't the
        // mean, yet it mustn't fail the line. The value is kept in lastValue and judged after the
        // last line.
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
    // The mask leaves out measures that were given but not asked for, so extra ones do no harm.
    if ((given & measures_) == measures_) {
      v.verdict = "correct";
      v.note = "Every line is right, and so is every answer.";
      return v;
    }
    // For a question about the mean alone, working that ends on another number is wrong, not
    // unfinished. With several measures a missing one leaves the result incomplete.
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
    // Random values may all differ, so the second is made equal to the first to give the new
    // question a mode.
    if ((measures_ & Mode) && vals.size() > 2) vals[1] = vals[0];
    for (size_t i = 0; i < vals.size(); ++i) text += (i ? ", " : "") + std::to_string(vals[i]);
    return text;
  }

 private:
  // Expects a single bit; whatever is not one of the first three comes out as "range".
  static std::string nameOf(int m) {
    return m == Mean ? "mean" : m == Median ? "median" : m == Mode ? "mode" : "range";
  }
  // Kept in the order of the question; the methods that need another order sort a copy.
  std::vector<Rational> data_;
  int measures_;
  bool decimal_;
};

}  // namespace

std::unique_ptr<Question> readStatistics(const Asked& q) {
  int measures = 0;
  if (wordsIn(q, {"mean"})) measures |= Mean;
  if (wordsIn(q, {"median"})) measures |= Median;
  if (wordsIn(q, {"mode", "modes"})) measures |= Mode;
  if (wordsIn(q, {"range"})) measures |= Range;
  // "averages" asks for three measures and "average" for the mean alone. The bits are added to
  // those already set, so "average and range" keeps both.
  if (wordsIn(q, {"averages"}))
    measures |= Mean | Median | Mode;
  else if (wordsIn(q, {"average"}))
    measures |= Mean;
  if (!measures) return nullptr;
  // The values: after "of" or a colon, past the last measure named.
  size_t from = 0;
  for (const char* w : {"mean", "median", "mode", "modes", "range", "average", "averages"}) {
    // Takes the last place each word occurs, and max keeps the furthest end, so in "the mean and
    // range of 4, 8" the search for values begins after "range". "modes" is in the list so that
    // its "s" is passed as well.
    size_t at = q.lower.rfind(w);
    if (at != std::string::npos) from = std::max(from, at + std::string(w).size());
  }
  // Both strings are cut at the same place so that positions found in low can be used on rest.
  std::string rest = q.raw.substr(from);
  std::string low = q.lower.substr(from);
  size_t of = low.find(" of ");
  size_t colon = low.find(':');
  // Moves past " of " (4 characters) or the colon (1) and takes whichever comes first. npos is the
  // largest size_t, so a mark that is missing loses to one that was found.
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
    // The added space closes the last item, which would otherwise be left in cur; doubled spaces
    // give empty pieces, and these are dropped.
    for (char c : values + " ") {
      if (c == ' ') {
        if (!trimmed(cur).empty()) items.push_back(trimmed(cur));
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
  }
  // Also protects the calculations: mean() divides by the number of values, and range() reads the
  // first and the last.
  if (items.size() < 2) throw MathError("give at least two values, separated by commas");
  if (items.size() > 60) throw MathError("this service works with lists of up to 60 values");
  std::vector<Rational> data;
  bool decimal = false;
  for (const std::string& item : items) data.push_back(numberIn(item, &decimal));
  return std::make_unique<Statistics>(std::move(data), measures, decimal);
}
}  // namespace tavrin::server::maths
