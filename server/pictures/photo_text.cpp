// The rules of photo_text.h, in code.
#include "pictures/photo_text.h"

#include <algorithm>
#include <cctype>

#include "core/utf8.h"

namespace tavrin::server {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string trim(std::string s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Rule 3: the first character that is not one the reader reads reliably,
// as UTF-8, or empty when there is none.
std::string strangeSymbol(std::string_view s) {
  static constexpr std::string_view kSigns = " +-=()/.%,;:?!'^*$<>";
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c) || isLetter(c) || kSigns.find(c) != std::string_view::npos) continue;
    if (s.substr(i, 2) == "\xc2\xa3") {  // £
      ++i;
      continue;
    }
    // The whole character, or U+FFFD for bytes that are not one.
    utf8::Char ch = utf8::Next(s, i);
    return ch.valid ? std::string(s.substr(i, ch.len)) : std::string(utf8::kReplacementText);
  }
  return "";
}

bool standaloneX(std::string_view s, size_t i) {
  bool before = i == 0 || !isLetter(s[i - 1]);
  bool after = i + 1 >= s.size() || !isLetter(s[i + 1]);
  return before && after;
}

// Rule 6: the positions of x's that stand between two numbers.
std::vector<size_t> timesXs(std::string_view s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 'x') continue;
    size_t l = i, r = i + 1;
    while (l > 0 && s[l - 1] == ' ') --l;
    while (r < s.size() && s[r] == ' ') ++r;
    if (l == 0 || r >= s.size()) continue;
    if (isDigit(s[l - 1]) && isDigit(s[r])) out.push_back(i);
  }
  return out;
}

// Rule 8: how a line starts with a question number.
struct LeadNumber {
  int number = 0;
  size_t rest = 0;            // where the question starts; 0 when there is no number
  bool maybeDecimal = false;  // "1.2x": the number may be part of a decimal
};

LeadNumber leadNumber(std::string_view t) {
  LeadNumber out;
  size_t d = 0;
  while (d < t.size() && isDigit(t[d]) && d < 3) ++d;
  if (d == 0 || d + 1 >= t.size() || isDigit(t[d])) return out;
  if (t[d] != '.' && t[d] != ')') return out;
  out.number = std::stoi(std::string(t.substr(0, d)));
  if (out.number == 0) return out;  // "0.5x": questions count from 1
  if (t[d + 1] == ' ') {
    out.rest = d + 2;
    return out;
  }
  // "1.2x", "1.5(x + 1)": digits run into a letter or a bracket.
  size_t e = d + 1;
  while (e < t.size() && isDigit(t[e])) ++e;
  if (t[d] == '.' && e > d + 1 && e < t.size() && (isLetter(t[e]) || t[e] == '(')) {
    out.rest = d + 1;
    out.maybeDecimal = true;
  }
  return out;
}

}  // namespace

std::string NormalizeReadLine(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    std::string_view rest = line.substr(i);
    // Rule 1: en dash, em dash, minus sign and hyphen-like dashes.
    if (rest.starts_with("\xe2\x80\x93") || rest.starts_with("\xe2\x80\x94") ||
        rest.starts_with("\xe2\x88\x92") || rest.starts_with("\xe2\x80\x90") ||
        rest.starts_with("\xe2\x80\x91")) {
      out += '-';
      i += 2;
      continue;
    }
    if (rest.starts_with("\xe2\x80\x98") || rest.starts_with("\xe2\x80\x99")) {
      out += '\'';
      i += 2;
      continue;
    }
    char c = line[i];
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  return trim(out);
}

namespace {

// The rules; question numbers (rule 8) are looked for only in questions,
// not in the student's working.
PhotoReading interpret(const std::vector<ReadLine>& lines, bool question) {
  PhotoReading r;
  std::vector<std::string> texts;
  float least = 100;
  int oddPluses = 0;
  for (const ReadLine& l : lines) {
    oddPluses += l.oddPluses;
    std::string t = NormalizeReadLine(l.text);
    if (t.empty()) continue;
    if (LeadNumber n = leadNumber(t); question && n.rest != 0) {  // rule 8
      if (n.maybeDecimal) {
        r.shown = t;
        r.why = "I can't tell whether \"" + t.substr(0, n.rest) +
                "\" at the start is a question number or part of a decimal. Type the question.";
        return r;
      }
      t = trim(t.substr(n.rest));
    }
    texts.push_back(std::move(t));
    least = std::min(least, l.confidence);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      bool equations =
          texts[i - 1].find('=') != std::string::npos && texts[i].find('=') != std::string::npos;
      r.shown += equations ? "; " : " ";
    }
    r.shown += texts[i];
  }
  const std::string& s = r.shown;
  if (s.empty()) {
    r.why = "I couldn't find any printed text in the picture.";
    return r;
  }
  if (std::none_of(s.begin(), s.end(), isDigit)) {  // rule 7
    r.why = "I couldn't find any maths in it: there are no numbers.";
    return r;
  }
  if (least < kLeastConfidence) {  // rule 2
    r.why = "I'm not sure I read it right: the print isn't clear enough.";
    return r;
  }
  if (oddPluses > 0) {  // rule 2b
    r.why =
        "A sign I read as + isn't shaped like one: it may be ÷, which I can't read. Type the "
        "question, writing / for divide.";
    return r;
  }
  if (std::string sym = strangeSymbol(s); !sym.empty()) {  // rule 3
    r.why = "It has a symbol I can't read (\"" + sym + "\"), so I might get the question wrong.";
    return r;
  }
  for (size_t i = 0; i + 1 < s.size(); ++i) {  // rule 4
    if (s[i] == 'V' && (isDigit(s[i + 1]) || s[i + 1] == '(') && (i == 0 || !isLetter(s[i - 1]))) {
      r.why = "The \"V\" before " + std::string(1, s[i + 1]) +
              " may be a square root sign, which I can't read. Type the question, writing "
              "sqrt(...) for a root.";
      return r;
    }
  }
  for (size_t i = 1; i < s.size(); ++i) {  // rule 5
    if (s[i] != '?') continue;
    char before = s[i - 1];
    if (!(isLetter(before) || isDigit(before) || before == ')')) continue;
    size_t next = s.find_first_not_of(' ', i + 1);
    if (next == std::string::npos) continue;
    r.why = "The \"?\" after " + std::string(1, before) +
            " is probably a power or a symbol I can't read (x² often comes out as x?). Type the "
            "question, writing powers as x^2.";
    return r;
  }
  std::string q = s;
  std::vector<size_t> xs = timesXs(q);  // rule 6
  if (!xs.empty()) {
    size_t others = 0;
    for (size_t i = 0; i < q.size(); ++i)
      if (q[i] == 'x' && standaloneX(q, i) && std::find(xs.begin(), xs.end(), i) == xs.end())
        ++others;
    // "3x4": the x touches letters on neither side but is not standalone
    // when a digit follows without a space; count the other x's that are
    // an unknown (a standalone x, or one after a number like 3x).
    for (size_t i = 0; i < q.size(); ++i)
      if (q[i] == 'x' && std::find(xs.begin(), xs.end(), i) == xs.end() && i > 0 &&
          isDigit(q[i - 1]) && (i + 1 >= q.size() || !isLetter(q[i + 1])))
        ++others;
    if (others > 0) {
      r.why =
          "I can't tell whether an x between two numbers means × or the unknown x. Type the "
          "question, writing * for times.";
      return r;
    }
    for (auto it = xs.rbegin(); it != xs.rend(); ++it) q.replace(*it, 1, "\xc3\x97");
    r.notes.push_back("An x between two numbers is read as × (the question has no unknown x).");
  }
  // A trailing question mark is punctuation.
  r.question = q;
  r.usable = true;
  return r;
}

}  // namespace

PhotoReading InterpretReading(const std::vector<ReadLine>& lines) {
  return interpret(lines, true);
}

PhotoReading InterpretWorking(const std::vector<ReadLine>& lines) {
  PhotoReading all;
  all.usable = true;
  for (const ReadLine& l : lines) {
    PhotoReading one = interpret({l}, false);
    if (one.shown.empty()) continue;
    all.shown += (all.shown.empty() ? "" : "; ") + one.shown;
    if (!one.usable && all.usable) {
      all.usable = false;
      all.why = one.why;
    }
    all.question += (all.question.empty() ? "" : "\n") + one.question;
    for (auto& n : one.notes)
      if (std::find(all.notes.begin(), all.notes.end(), n) == all.notes.end())
        all.notes.push_back(n);
  }
  if (all.shown.empty()) {
    all.usable = false;
    all.why = "I couldn't find any printed working in the picture.";
  }
  if (!all.usable) all.question.clear();
  return all;
}

std::vector<SheetQuestion> SplitWorksheet(const std::vector<ReadLine>& lines) {
  std::vector<SheetQuestion> out;
  for (const ReadLine& l : lines) {
    std::string t = NormalizeReadLine(l.text);
    if (t.empty()) continue;
    // A number at the start: "1." "1)" "1:" "Q1" "Q1." "Q 1)".
    size_t i = 0;
    if ((t[0] == 'Q' || t[0] == 'q') && t.size() > 1) {
      i = 1;
      if (i < t.size() && t[i] == ' ') ++i;
    }
    size_t d = i;
    while (d < t.size() && isDigit(t[d]) && d - i < 3) ++d;
    bool numbered = false;
    int number = 0;
    size_t rest = 0;
    if (d > i && (d == t.size() || !isDigit(t[d]))) {
      bool q = i > 0;
      if (d < t.size() && (t[d] == '.' || t[d] == ')' || t[d] == ':')) {
        // "2.5 + 1" is a decimal, not question 2; "2.3x = 6" after question
        // 1 is question 2 (rule 8).
        LeadNumber n = q ? LeadNumber{} : leadNumber(t);
        int next = out.empty() ? 1 : out.back().number + 1;
        if (!(t[d] == '.' && d + 1 < t.size() && isDigit(t[d + 1])) ||
            (n.maybeDecimal && n.number == next)) {
          numbered = true;
          rest = d + 1;
        }
      } else if (q && (d == t.size() || t[d] == ' ')) {
        numbered = true;
        rest = d;
      }
      if (numbered) number = std::stoi(t.substr(i, d - i));
    }
    if (numbered) {
      SheetQuestion sq;
      sq.number = number;
      sq.text = trim(t.substr(rest));
      sq.clear = l.confidence >= kLeastConfidence;
      out.push_back(std::move(sq));
    } else if (!out.empty()) {
      out.back().text += (out.back().text.empty() ? "" : " ") + t;
      out.back().clear = out.back().clear && l.confidence >= kLeastConfidence;
    }
  }
  std::erase_if(out, [](const SheetQuestion& q) { return q.text.empty(); });
  return out;
}

}  // namespace tavrin::server
