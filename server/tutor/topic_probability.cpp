// Probability: a single event from counts (a bag of 3 red and 5 blue), the
// event not happening (1 − p), and two independent events together
// (P(A and B) = P(A) × P(B), P(A or B) = P(A) + P(B) − P(A)P(B)).
#include <algorithm>
#include <cctype>

#include "core/ascii.h"
#include "tutor/tutor_internal.h"

namespace tavrin::server::maths {
namespace {

// Single and Not read only the first asked name, And and Or read the first two, and Either goes
// through the whole list, so whoever builds a question must supply enough names for its kind.
enum class Ask { Single, Not, And, Or, Either };  // Either: one of several outcomes

// The name is matched exactly, case included. While readCounts is still reading, p holds the plain
// count, and it becomes a probability once the total is known.
struct Event {
  std::string name;
  Rational p;
};

std::string pText(const std::string& what) {
  return "P(" + what + ")";
}

// One question already read. solve, check and practice all take the result from answer(), so the
// working shown and the marking can't drift apart. Counts aren't stored: they are recovered as
// probability times total.
class Probability final : public Question {
 public:
  // Nothing is validated here. The readers below make sure that each asked name is among the given
  // events, and they pass a total of 0 when probabilities were given instead of counts.
  Probability(std::vector<Event> given, Ask ask, std::vector<std::string> asked, bool decimal,
              Rational total, bool exclusive)
      : given_(std::move(given)),
        ask_(ask),
        asked_(std::move(asked)),
        decimal_(decimal),
        total_(std::move(total)),
        exclusive_(exclusive) {}

  // The first event with the name wins if one is given twice. A missing name throws, so a typo
  // can't pass as a probability of 0.
  Rational of(const std::string& name) const {
    for (const Event& e : given_)
      if (e.name == name) return e.p;
    throw MathError("the probability of " + name + " is not given");
  }
  // Zero can stand for "not counted" because readCounts turns down a bag whose counts add up to 0.
  bool counted() const { return !total_.isZero(); }

  // Works in exact fractions, so results can be compared with ==. For independent P(A) = 0.3 and
  // P(B) = 0.5, And gives 0.15 and Or gives 0.3 + 0.5 − 0.15 = 0.65; if they are exclusive, And
  // gives 0 and Or gives 0.8.
  Rational answer() const {
    switch (ask_) {
      case Ask::Single:
        return of(asked_[0]);
      case Ask::Not:
        return Rational(1) - of(asked_[0]);
      case Ask::And:
        return exclusive_ ? Rational(0) : of(asked_[0]) * of(asked_[1]);
      case Ask::Or:
        return exclusive_ ? of(asked_[0]) + of(asked_[1])
                          : of(asked_[0]) + of(asked_[1]) - of(asked_[0]) * of(asked_[1]);
      // Outcomes of a single draw can't overlap, so no product is taken off. With 3 red, 5 blue
      // and 2 green, red or blue is 3/10 + 5/10 = 4/5.
      case Ask::Either: {
        Rational sum;
        for (const std::string& n : asked_) sum = sum + of(n);
        return sum;
      }
    }
    return Rational(0);
  }

  std::string value(const Rational& v) const { return v.latex(decimal_); }

  void solve(Solution& s) const override {
    s.topic = "Probability";
    s.principle =
        "A probability is the number of ways an event can happen over the number of equally "
        "likely outcomes; the probabilities of everything that can happen add up to 1; for "
        "independent events, multiply to find both happening.";
    if (counted()) {
      std::string counts, sum;
      for (const Event& e : given_) {
        // Multiplying back by the total recovers the count exactly: 3/8 × 8 = 3.
        Rational n = e.p * total_;
        counts += (counts.empty() ? "" : " + ") + n.latex();
      }
      s.add("Count every outcome: " + counts + " = " + total_.latex() + ".",
            counts + " = " + total_.latex());
    }
    std::string named;
    switch (ask_) {
      case Ask::Single: {
        // With counts, the fraction is first written over the full total and then as the reduced
        // value, so 2 red out of 8 reads 2/8 and then 1/4, and the pupil can see where the numbers
        // come from.
        Rational v = of(asked_[0]);
        if (counted())
          s.add("There are " + (v * total_).latex() + " ways to get " + asked_[0] + " out of " +
                    total_.latex() + ": " + pText(asked_[0]) + " = \\frac{" + (v * total_).latex() +
                    "}{" + total_.latex() + "} = " + value(v) + ".",
                pText(asked_[0]) + " = " + value(v));
        else
          s.add("The probability is given: " + pText(asked_[0]) + " = " + value(v) + ".",
                pText(asked_[0]) + " = " + value(v));
        break;
      }
      // A counted question needs P(event) worked out first, so it takes one step more. A given
      // probability goes straight into the subtraction, as in 1 − 0.3 = 0.7.
      case Ask::Not: {
        Rational p = of(asked_[0]);
        if (counted())
          s.add("There are " + (p * total_).latex() + " ways to get " + asked_[0] + " out of " +
                    total_.latex() + ": " + pText(asked_[0]) + " = " + value(p) + ".",
                pText(asked_[0]) + " = " + value(p));
        s.add("The event either happens or it doesn't, and the two probabilities add up to 1: " +
                  pText("not " + asked_[0]) + " = 1 - " + value(p) + " = " + value(answer()) + ".",
              pText("not " + asked_[0]) + " = 1 - " + value(p) + " = " + value(answer()));
        break;
      }
      case Ask::And: {
        Rational a = of(asked_[0]), b = of(asked_[1]);
        std::string both = pText(asked_[0] + " and " + asked_[1]);
        if (exclusive_)
          s.add("The events are mutually exclusive: they can't both happen, so " + both + " = 0.",
                both + " = 0");
        else
          s.add("The events are independent, so multiply their probabilities: " + both + " = " +
                    value(a) + " \\times " + value(b) + " = " + value(answer()) + ".",
                both + " = " + value(a) + " \\times " + value(b) + " = " + value(answer()));
        break;
      }
      case Ask::Or: {
        Rational a = of(asked_[0]), b = of(asked_[1]);
        std::string either = pText(asked_[0] + " or " + asked_[1]);
        if (exclusive_) {
          s.add("The events are mutually exclusive, so add their probabilities: " + either + " = " +
                    value(a) + " + " + value(b) + " = " + value(answer()) + ".",
                either + " = " + value(a) + " + " + value(b) + " = " + value(answer()));
        } else {
          // The overlap gets its own step before it is subtracted: 0.3 × 0.5 = 0.15 first, then
          // 0.3 + 0.5 − 0.15 = 0.65.
          std::string both = value(a) + " \\times " + value(b);
          s.add("The events are independent, so both happen with probability " + both + " = " +
                    value(a * b) + ".",
                pText(asked_[0] + " and " + asked_[1]) + " = " + value(a * b));
          s.add("Add the two probabilities and take off the overlap, counted twice: " + either +
                    " = " + value(a) + " + " + value(b) + " - " + value(a * b) + " = " +
                    value(answer()) + ".",
                either + " = " + value(a) + " + " + value(b) + " - " + value(a * b) + " = " +
                    value(answer()));
        }
        break;
      }
      // This case writes everything over total_, so it needs a counted question; readCounts is the
      // one reader that builds it. Red 3 and blue 5 out of 10 give "3 + 5 = 8", then 8/10, then
      // the reduced 4/5.
      case Ask::Either: {
        std::string ways, names;
        Rational n;
        for (const std::string& e : asked_) {
          ways += (ways.empty() ? "" : " + ") + (of(e) * total_).latex();
          names += (names.empty() ? "" : " or ") + e;
          n = n + of(e) * total_;
        }
        s.add("The ways to get " + names + ": " + ways + " = " + n.latex() + ", out of " +
                  total_.latex() + ": " + pText(names) + " = \\frac{" + n.latex() + "}{" +
                  total_.latex() + "} = " + value(answer()) + ".",
              pText(names) + " = " + value(answer()));
        break;
      }
    }
    s.answer = value(answer());
  }

  Verdict check(const std::vector<WorkLine>& lines, const Solution&) const override {
    // "P(not A) = 1 - 0.3": the label is no part of the sum.
    std::vector<WorkLine> plain = lines;
    // The lines arrive const, so a copy is edited. Only the joined text changes, and a line
    // without a label goes through untouched.
    for (WorkLine& l : plain) {
      std::string t = trimmed(l.joined);
      if (t.size() > 2 && (t[0] == 'P' || t[0] == 'p') && t[1] == '(') {
        size_t close = t.find(')');
        size_t eq = t.find('=');
        // The first equals sign must come after the first closing bracket, or the line is left
        // alone. Cutting at that first sign keeps the later ones, so "P(A or B) = 0.3 + 0.2 = 0.5"
        // still has "0.3 + 0.2 = 0.5" to check.
        if (close != std::string::npos && eq != std::string::npos && eq > close)
          l.joined = t.substr(eq + 1);
      }
    }
    ValueCheck c;
    c.answer = answer();
    c.question =
        pText(asked_.size() == 1 && ask_ == Ask::Not ? "not " + asked_[0] : andList(asked_));
    c.decimal = decimal_;
    // Besides the answer, the numbers a pupil may write on the way are passed on. For 3 red and 5
    // blue these are 3/8, 5/8, the total 8, and the counts 3 and 5.
    for (const Event& e : given_) c.expected.push_back(e.p);
    if (counted()) {
      c.expected.push_back(total_);
      for (const Event& e : given_) c.expected.push_back(e.p * total_);
    }
    return checkValues(plain, c);
  }

  // Draws new numbers for the same kind of question and retries when a draw is unsuitable. Twenty
  // failures in a row end in an error, so the loop can't run for ever.
  std::string practice(Rng& rng) const override {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (counted()) {
        std::string bag;
        std::vector<std::string> parts;
        // The kinds keep their names and just the counts change. They start at 1, so the new total
        // can't be 0.
        for (const Event& e : given_)
          parts.push_back(std::to_string(rng.between(1, 9)) + " " + e.name);
        bag = "A bag holds " + andList(parts) + " counters. One is taken at random. ";
        std::string q;
        switch (ask_) {
          case Ask::Not:
            q = "What is the probability that it is not " + asked_[0] + "?";
            break;
          case Ask::Either:
            // Two names are enough here however many were asked, and both exist, because
            // readCounts builds Either only when it found more than one.
            q = "What is the probability that it is " + asked_[0] + " or " + asked_[1] + "?";
            break;
          default:
            q = "What is the probability that it is " + asked_[0] + "?";
        }
        std::string text = bag + q;
        if (readsAsQuestion(text)) {
          auto again = readQuestion(text);
          // The new text is put through the reader itself, so it is offered only if it comes back
          // as a probability question with a different answer. The cast gives null when nothing,
          // or another topic, was read.
          auto* p = dynamic_cast<const Probability*>(again.get());
          if (p && p->answer() != answer()) return text;
        }
        continue;
      }
      // Tenths keep the sums short and stay clear of the certain and impossible cases, 0 and 1.
      Rational a = Rational::of(rng.between(1, 9), 10), b = Rational::of(rng.between(1, 9), 10);
      std::string A = given_[0].name, B = given_.size() > 1 ? given_[1].name : "B";
      std::string text;
      switch (ask_) {
        case Ask::Not:
        case Ask::Single:
          text = "P(" + A + ") = " + a.latex(true) + ". Find P(not " + A + ")";
          break;
        case Ask::And:
        case Ask::Or:
        case Ask::Either:
          text = std::string(exclusive_ ? "A and B are mutually exclusive"
                                        : "A and B are independent") +
                 ", P(A) = " + a.latex(true) + " and P(B) = " + b.latex(true) + ". Find P(A " +
                 (ask_ == Ask::And ? "and" : "or") + " B)";
          // Exclusive events can't add up to more than 1, and readNamed would refuse such a
          // question. A draw of 0.7 and 0.6 is dropped, while 0.4 and 0.6 may stay. The continue
          // leaves the switch and starts the next attempt.
          if (exclusive_ && a + b > Rational(1)) continue;
          break;
      }
      // Comparing the first probability is enough to keep the new question from repeating the old
      // one.
      if (a == of(given_[0].name)) continue;
      return text;
    }
    throw MathError(kNoPractice);
  }

 private:
  std::vector<Event> given_;
  Ask ask_;
  std::vector<std::string> asked_;
  bool decimal_;
  Rational total_;  // the number of outcomes, when counted; 0 otherwise
  // Used by And and Or to choose the formula; Either adds in any case.
  bool exclusive_;
};

// An index past the end counts as "no letter", so callers may look one place beyond the text. The
// cast matters because isalpha is undefined for negative char values.
bool letterAt(const std::string& s, size_t i) {
  return i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]));
}

// Both ends are allowed: 0 and 1 pass, while 1.2 or a negative number throws.
Rational probabilityIn(const std::string& text, bool& decimal) {
  Rational v = numberIn(text, &decimal);
  if (v.negative() || v > Rational(1)) throw MathError("a probability is between 0 and 1");
  return v;
}

// "P(A) = 0.3, P(B) = 0.5 … P(A and B)".
std::unique_ptr<Question> readNamed(const Asked& q) {
  const std::string& s = q.raw;
  std::vector<Event> given;
  // A P(…) followed by an equals sign is a given value; one without it is what the question asks.
  // If several have none, the last one counts.
  std::string askedInside;
  bool decimal = false;
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    // The check on the letter before keeps the end of a word from being taken for the label, as in
    // "help(".
    if ((s[i] != 'P' && s[i] != 'p') || s[i + 1] != '(' || (i > 0 && letterAt(s, i - 1))) continue;
    size_t close = s.find(')', i);
    if (close == std::string::npos) return nullptr;
    std::string inside = trimmed(s.substr(i + 2, close - i - 2));
    size_t k = close + 1;
    while (k < s.size() && s[k] == ' ') ++k;
    if (k < s.size() && s[k] == '=') {
      // A full stop isn't among these end marks because it may be a decimal point; ". " with its
      // space is dealt with below.
      size_t end = s.find_first_of(",;\n", k);
      std::string num = s.substr(k + 1, end == std::string::npos ? std::string::npos : end - k - 1);
      // "0.5 and P(B)": the value stops at the next word.
      std::string low = Lower(num);
      // Each stop is looked for in what the earlier ones left, so the shortest piece wins whatever
      // their order. num and low are cut together so that a position found in one still fits the
      // other.
      for (const char* stop : {" and ", " find", " what", ". "})
        if (size_t at = low.find(stop); at != std::string::npos) {
          num = num.substr(0, at);
          low = low.substr(0, at);
        }
      given.push_back({inside, probabilityIn(num, decimal)});
      // Going on from the bracket, not from the end of the value, lets "0.5 and P(B) = 0.2" yield
      // its second event too.
      i = close;
    } else {
      askedInside = inside;
      i = close;
    }
  }
  // Returning null hands the question to the next reader. From here on the notation is recognised,
  // so problems throw a message instead.
  if (given.empty() || askedInside.empty()) return nullptr;
  std::string low = Lower(askedInside);
  auto named = [&](const std::string& n) {
    return std::any_of(given.begin(), given.end(), [&](const Event& e) { return e.name == n; });
  };
  bool exclusive = hasWord(q.lower, "mutually exclusive") || hasWord(q.lower, "exclusive");
  bool independent = hasWord(q.lower, "independent");
  // Finds "not " at the very start only. The name is then cut from the text as typed, because
  // given names keep their capitals.
  if (low.rfind("not ", 0) == 0) {
    std::string n = trimmed(askedInside.substr(4));
    if (!named(n)) throw MathError("the probability of " + n + " is not given");
    return std::make_unique<Probability>(given, Ask::Not, std::vector<std::string>{n}, decimal,
                                         Rational(0), false);
  }
  // The complement may also be written with a mark after the name, as in P(A'). The length test
  // stops a lone mark from giving an empty name.
  if (askedInside.size() > 1 && (askedInside.back() == '\'' || askedInside.back() == '`')) {
    std::string n = trimmed(askedInside.substr(0, askedInside.size() - 1));
    if (!named(n)) throw MathError("the probability of " + n + " is not given");
    return std::make_unique<Probability>(given, Ask::Not, std::vector<std::string>{n}, decimal,
                                         Rational(0), false);
  }
  for (auto [word, ask] :
       {std::pair{" and ", Ask::And}, std::pair{" or ", Ask::Or},
        std::pair{"\xe2\x88\xa9", Ask::And}, std::pair{"\xe2\x88\xaa", Ask::Or}}) {
    size_t at = low.find(word);
    if (at == std::string::npos) continue;
    // The separator's length is in bytes, so the same arithmetic works for the words and for the
    // multi-byte symbols.
    std::string a = trimmed(askedInside.substr(0, at)),
                b = trimmed(askedInside.substr(at + std::string(word).size()));
    if (!named(a) || !named(b)) throw MathError("the probabilities of both events are needed");
    if (!independent && !exclusive)
      throw MathError(
          "two events are combined here when they are independent or mutually "
          "exclusive, and the question says which");
    // If the question uses both words, independent wins and the multiplication rule applies.
    auto out = std::make_unique<Probability>(given, ask, std::vector<std::string>{a, b}, decimal,
                                             Rational(0), exclusive && !independent);
    // The built question works out its own sum for this test: exclusive events of 0.7 and 0.6 give
    // 1.3 under Or and are refused.
    if (exclusive && !independent && out->answer() > Rational(1))
      throw MathError(
          "mutually exclusive events can't have probabilities adding up to more than 1");
    return out;
  }
  throw MathError("this probability can't be read here");
}

// "The probability that it rains is 0.3. What is the probability that it
// does not rain?"
std::unique_ptr<Question> readWordsNot(const Asked& q) {
  if (!(hasWord(q.lower, "not") || q.lower.find("n't") != std::string::npos)) return nullptr;
  size_t is = q.lower.find(" is ");
  if (is == std::string::npos) return nullptr;
  // Exactly one number in the question.
  std::vector<std::string> numbers;
  const std::string& s = q.raw;
  for (size_t i = 0; i < s.size(); ++i) {
    // A number may start with a point, as in ".3". The scan below also takes in "/" and "%", so
    // "3/10" and "30%" count as one number, not two.
    if (!std::isdigit(static_cast<unsigned char>(s[i])) &&
        !(s[i] == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))))
      continue;
    size_t j = i;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                            s[j] == '/' || s[j] == '%'))
      ++j;
    // A full stop ending the sentence is picked up by the scan, so "0.3." has to lose its last
    // point before it is read.
    std::string n = s.substr(i, j - i);
    while (!n.empty() && n.back() == '.') n.pop_back();
    numbers.push_back(n);
    i = j;
  }
  if (numbers.size() != 1) return nullptr;
  bool decimal = false;
  Rational p = probabilityIn(numbers[0], decimal);
  // The event is described in words that aren't parsed, so it is simply called A and the working
  // speaks of P(not A).
  std::vector<Event> given{{"A", p}};
  return std::make_unique<Probability>(given, Ask::Not, std::vector<std::string>{"A"}, decimal,
                                       Rational(0), false);
}

// "A bag has 3 red, 5 blue and 2 green balls … the probability that it is red".
std::unique_ptr<Question> readCounts(const Asked& q) {
  if (!wordsIn(q, {"bag", "box", "jar", "at random", "randomly"})) return nullptr;
  // These words suggest more than one draw, which a single fraction can't answer, so the question
  // is refused outright instead of being passed on.
  if (wordsIn(q, {"replacement", "two", "twice", "both", "without", "second", "again"}))
    throw MathError("taking more than one at a time is beyond this service");
  // The last mention splits the text: counts are looked for before it, and the asked kinds after
  // it.
  size_t prob = q.lower.rfind("probability");
  if (prob == std::string::npos) return nullptr;
  std::string before = q.lower.substr(0, prob), asked = q.lower.substr(prob);
  // The counts are in the sentence that first gives one.
  size_t digit = before.find_first_of("0123456789");
  if (size_t stop = before.find(". ", digit == std::string::npos ? 0 : digit);
      stop != std::string::npos)
    before = before.substr(0, stop);
  // Another number later ("2 are taken out") changes the question.
  if (q.lower.substr(before.size(), prob - before.size()).find_first_of("0123456789") !=
      std::string::npos)
    throw MathError("this probability question can't be read here");
  std::vector<Event> counts;
  Rational total;
  for (size_t i = 0; i < before.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(before[i])) ||
        (i > 0 && std::isalnum(static_cast<unsigned char>(before[i - 1]))))
      continue;
    size_t j = i;
    while (j < before.size() && std::isdigit(static_cast<unsigned char>(before[j]))) ++j;
    // A number counts only when one space and a letter follow it; otherwise it is passed over.
    if (j >= before.size() || before[j] != ' ' || !letterAt(before, j + 1)) {
      i = j;
      continue;
    }
    size_t w = j + 1, e = w;
    while (e < before.size() && std::isalpha(static_cast<unsigned char>(before[e]))) ++e;
    std::string word = before.substr(w, e - w);
    // "10 balls", "5 of them": a number of things, not of one kind.
    static const char* const kThings[] = {"ball",    "balls", "counter", "counters", "marble",
                                          "marbles", "sweet", "sweets",  "card",     "cards",
                                          "bead",    "beads", "of",      "are",      "more",
                                          "times",   "items", "things",  "in",       "total"};
    if (std::any_of(std::begin(kThings), std::end(kThings),
                    [&](const char* t) { return word == t; }))
      throw MathError("this probability question can't be read here");
    // At most six digits, so 999999 is the largest count of one kind.
    if (j - i > 6) throw MathError(kTooLarge);
    Rational n = Rational::parseDecimal(before.substr(i, j - i));
    // of() would find just the first of two equal names, so a repeated kind isn't read here.
    if (std::any_of(counts.begin(), counts.end(), [&](const Event& ev) { return ev.name == word; }))
      return nullptr;
    counts.push_back({word, n});
    total = total + n;
    i = e;
  }
  // A nonzero total is needed for the division below, and it is also what marks the question as
  // counted.
  if (counts.size() < 2 || total.isZero()) return nullptr;
  std::vector<std::string> named;
  // Names are collected in the order of the counts, not in the order the question asks for them.
  for (const Event& c : counts)
    if (hasWord(asked, c.name)) named.push_back(c.name);
  if (named.empty()) return nullptr;
  // Has to wait until the total is complete: counts of 3, 5 and 2 become 3/10, 1/2 and 1/5.
  for (Event& c : counts) c.p = c.p / total;
  bool negated = hasWord(asked, "not") || asked.find("n't") != std::string::npos;
  if (negated && named.size() == 1)
    return std::make_unique<Probability>(counts, Ask::Not, named, false, total, false);
  if (negated) throw MathError("this probability can't be read here");
  if (named.size() == 1)
    return std::make_unique<Probability>(counts, Ask::Single, named, false, total, false);
  // Several kinds make sense for one draw only as alternatives, so without "or" the question is
  // refused.
  if (!hasWord(asked, "or")) throw MathError("this probability can't be read here");
  return std::make_unique<Probability>(counts, Ask::Either, named, false, total, true);
}

}  // namespace

std::unique_ptr<Question> readProbability(const Asked& q) {
  if (!wordsIn(q, {"probability", "chance"}) && q.raw.find("P(") == std::string::npos)
    return nullptr;
  // The readers run from strictest form to loosest: P(…) notation, then counts, then a sentence
  // with a single number. Null moves on to the next one, while a throw ends the attempt with its
  // message.
  if (auto named = readNamed(q)) return named;
  // A bare "P(" may belong to another topic, so without either word the question is given up here,
  // not reported as an error.
  if (!wordsIn(q, {"probability", "chance"})) return nullptr;
  if (auto counted = readCounts(q)) return counted;
  if (auto words = readWordsNot(q)) return words;
  throw MathError("this probability question can't be read here");
}

}  // namespace tavrin::server::maths
