/*
 * Pins down how replies with LaTeX, Markdown marks and slash fractions turn into console text,
 * mostly as tables of input and expected output. The render mode is global state: tests that
 * depend on one set it first, and the fixture resets it afterwards so that it does not leak into
 * the next test. The later tests call the helpers for scripts, parentheses and fractions directly,
 * and compare the symbol table entry by entry.
 */
#include "answer/latex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_util.h"

namespace tavrin::answer {
namespace {

// Restores the default render mode after each test.
class Math : public ::testing::Test {
 protected:
  void TearDown() override { SetRendering(""); }
};

struct Case {
  std::string in, want;
};

void expectAll(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(plainMath(c.in), c.want) << "input: " << c.in;
}

TEST_F(Math, BothModeConvertsLatexAndFractions) {
  SetRendering("both");
  // Some rows show where conversion stops. "3/4, 1/2. 5/8" converts because a space follows the
  // comma and the point, while "3/4.5" and "3/4,5" stay as they are. A zero denominator keeps 1/0
  // and 7/000 plain.
  expectAll({
      {"\\frac{1}{2}", "½"},
      {"\\frac{3}{7}", "³⁄₇"},
      {"\\frac{x+1}{2}", "(x+1)/2"},
      {"\\frac{1}{0}", "1/0"},
      {"\\dfrac{a}{b} and \\tfrac {2} {3}", "a/b and ⅔"},
      {"\\sqrt{2}", "√2"},
      {"\\sqrt{x+1}", "√(x+1)"},
      {"\\sqrt[3]{x}", "³√x"},
      {"\\sqrt[k]{x}", "(x)^(1/k)"},
      {"x^{2} and x^2", "x² and x²"},
      {"x^{-1}", "x⁻¹"},
      {"e^{ix}", "e^(ix)"},
      {"x^a", "x^a"},
      {"x^n y^i z^{n+1}", "xⁿ yⁱ zⁿ⁺¹"},
      {"a_{12}", "a₁₂"},
      {"a_{n}", "a_n"},
      {"x_12", "x₁2"},
      {"(a+b)_2", "(a+b)₂"},
      {"$x+1$", "x+1"},
      {"\\$5", "$5"},
      {"costs $5 and $10", "costs $5 and $10"},
      {"$$x^2$$ and \\(y\\) and \\[z\\]", "x² and y and z"},
      {"a\\\\b\\,c\\;d\\:e\\!f\\%\\{g\\}", "a\nb c d ef%{g}"},
      {"\\alpha \\leq \\beta", "α ≤ β"},
      {"\\foo stays", "\\foo stays"},
      {"\\lefta \\le", "\\lefta ≤"},
      {"\\left( x \\right)", "( x )"},
      {"\\text{area} = \\pi r^2", "area = π r²"},
      {"\\textbf{B} \\mathrm {d}x \\boxed{7} \\textit{i}", "B dx 7 \\textit{i}"},
      {"\\sin^2\\theta + \\cos^2\\theta", "sin²θ + cos²θ"},
      {"3/4 cup", "¾ cup"},
      {"12/31", "¹²⁄₃₁"},
      {"3/4.5", "3/4.5"},
      {"a3/4", "a3/4"},
      {"3/4/5", "3/4/5"},
      {"2024/12/01", "2024/12/01"},
      {"12345/6", "12345/6"},
      {"1/23456", "1/23456"},
      {"3/4x", "3/4x"},
      {"é3/4 and 3/4é", "é3/4 and 3/4é"},
      {"3/4, 1/2. 5/8", "¾, ½. ⅝"},
      {"3/4,5", "3/4,5"},
      {"(1/2)", "(½)"},
      {"1/0 and 7/000", "1/0 and 7/000"},
  });
}

TEST_F(Math, NestingResolvesInnermostFirst) {
  SetRendering("latex");
  // The numerator is √3 and not digits alone, so the result keeps its slash instead of becoming a
  // fraction glyph.
  EXPECT_EQ(plainMath("\\frac{\\sqrt{3}}{2}"), "√3/2");
  // The inner fraction becomes the single glyph ¼, which needs no parentheses under the root.
  EXPECT_EQ(plainMath("\\sqrt{\\frac{1}{4}}"), "√¼");
  EXPECT_EQ(plainMath("\\frac{\\text{rise}}{\\text{run}}"), "rise/run");
  // A slash fraction right after a root sign belongs to the root's radicand:
  // "√³⁄₂" would read as the root of three halves.
  SetRendering("both");
  // In this mode typed slash fractions convert too, so the 3/2 left by the LaTeX step must be
  // refused because of the root sign before it.
  EXPECT_EQ(plainMath("\\frac{\\sqrt{3}}{2}"), "√3/2");
  EXPECT_EQ(plainMath("√3/2"), "√3/2");
}

// \frac{1}{\frac{1}{...\frac{1}{2}...}} with `depth` fractions.
std::string nestedFractions(int depth) {
  std::string s = "2";
  // Wraps from the inside out: depth 1 gives \frac{1}{2}, depth 2 gives \frac{1}{\frac{1}{2}}.
  for (int i = 0; i < depth; ++i) s = "\\frac{1}{" + s + "}";
  return s;
}

TEST_F(Math, NestingStopsAfterEightPasses) {
  SetRendering("latex");
  std::string eight = plainMath(nestedFractions(8));
  EXPECT_EQ(eight.find("\\frac"), std::string::npos) << eight;
  // The innermost pair becomes ½ in the first pass, and each of the other seven passes adds one
  // "1/" around it.
  EXPECT_EQ(eight, "1/(1/(1/(1/(1/(1/(1/½))))))");
  std::string nine = plainMath(nestedFractions(9));
  // The ninth level is one more than the passes can reach, so the outermost command stays with its
  // braces.
  EXPECT_EQ(nine, "\\frac{1}{1/(1/(1/(1/(1/(1/(1/½))))))}");
}

TEST_F(Math, RenderModesChooseTheConversions) {
  struct ModeCase {
    std::string mode, in, want;
  } cases[] = {
      {"simple", "\\frac{1}{2}", "\\frac{1}{2}"},
      {"simple", "1/2", "½"},
      {"simple", "x^2 **b**", "x^2 b"},
      {"latex", "1/2", "1/2"},
      {"latex", "\\frac{1}{2}", "½"},
      {"both", "1/2 \\frac{1}{2}", "½ ½"},
      {"", "1/2 \\frac{1}{2}", "½ ½"},
      {"LATEX", "1/2 \\frac{1}{2}", "½ ½"},
  };
  // The mode is set anew for each row. An empty name and "LATEX" act as "both", so names are
  // case-sensitive; "simple" leaves x^2 alone but still drops the bold marks.
  for (const auto& c : cases) {
    SetRendering(c.mode);
    EXPECT_EQ(plainMath(c.in), c.want) << c.mode << ": " << c.in;
  }
  SetRendering("simple");
  EXPECT_EQ(renderMode(), "simple");
  // An unknown name selects "both"; it does not keep the "simple" set just before.
  SetRendering("nonsense");
  EXPECT_EQ(renderMode(), "both");
}

TEST_F(Math, MarkdownMarksVanish) {
  // Marks count only in their full form: bold must open and close on one line, and a heading has
  // one to six # signs followed by white space, so seven signs or "#D" stay.
  expectAll({
      {"**Step** one", "Step one"},
      {"__also__ bold", "also bold"},
      {"## Method\nnext", "Method\nnext"},
      {"# A\n###### B\n####### C\n#D", "A\nB\n####### C\n#D"},
      {"use `x = 1`", "use x = 1"},
      {"**not\nbold**", "**not\nbold**"},
      {"a ** b", "a ** b"},
      {"x_1 * y__2", "x₁ * y__2"},
  });
}

// Departures from a literal reading that would show wrong numbers or text.
TEST_F(Math, MendedConversions) {
  // The digit after the point decides. In "x^12.5 but x^2." the first caret stays because 5
  // follows the point, and the second converts because its point ends the sentence.
  expectAll({
      // A bare exponent followed by a decimal keeps its caret.
      {"x^1.5", "x^1.5"},
      {"x^12.5 but x^2.", "x^12.5 but x²."},
      // An escaped dollar inside a span and a full-width dollar in the reply.
      {"$\\$5$", "$5"},
      {"price ＄5 or \\$5", "price ＄5 or $5"},
      {"＄x＄", "＄x＄"},
  });
}

TEST_F(Math, LegacyConsoleKeepsOnlyItsFractions) {
  // Under this setting ½, ¼ and ¾ are still used, while 1/3, 3/7 and 7/8 keep their slash, whether
  // typed or made from \frac.
  testing::LegacyScope legacy(true);
  expectAll({
      {"3/4 and 1/2 and 1/4", "¾ and ½ and ¼"},
      {"1/3 and 3/7 and 7/8", "1/3 and 3/7 and 7/8"},
      {"\\frac{3}{7} + \\frac{3}{4}", "3/7 + ¾"},
  });
}

TEST(MathHelpers, ScriptsParenAndStandingAlone) {
  EXPECT_EQ(mapScript("12", superscripts()), (std::pair<std::string, bool>{"¹²", true}));
  // Mapping is all or nothing: one character without a script form fails the whole text and
  // returns an empty string. Empty input fails too, so callers must look at the flag before using
  // the text.
  EXPECT_EQ(mapScript("", superscripts()), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(mapScript("1x", superscripts()), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(mapScript("n", subscripts()), (std::pair<std::string, bool>{"", false}));
  EXPECT_EQ(mapScript("(0+9=-)", subscripts()).first, "₍₀₊₉₌₋₎");
  EXPECT_EQ(mapScript("0123456789+-=()ni", superscripts()).first, "⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻⁼⁽⁾ⁿⁱ");
  EXPECT_EQ(paren("x"), "x");
  EXPECT_EQ(paren("√3"), "√3");
  EXPECT_EQ(paren("a b"), "(a b)");
  EXPECT_EQ(paren("2×3"), "(2×3)");
  EXPECT_EQ(paren("a-b"), "(a-b)");
  // The arguments are the text before and after the fraction. A letter or digit of another script
  // blocks it as well, while a point blocks it only when a digit follows.
  EXPECT_TRUE(fractionStandsAlone("", ""));
  EXPECT_TRUE(fractionStandsAlone("take ", " cup"));
  EXPECT_FALSE(fractionStandsAlone("x", ""));
  EXPECT_FALSE(fractionStandsAlone("β", ""));
  EXPECT_FALSE(fractionStandsAlone("", "٣"));
  EXPECT_FALSE(fractionStandsAlone("", ".5"));
  EXPECT_TRUE(fractionStandsAlone("", "."));
  EXPECT_TRUE(fractionStandsAlone("", ". Then"));
  // Fractions are not reduced: 2/4 stays two quarters, and 01/2 keeps its leading zero. A value
  // with its own glyph, such as 7/8, uses that one.
  EXPECT_EQ(fractionText("2/4"), "²⁄₄");
  EXPECT_EQ(fractionText("01/2"), "⁰¹⁄₂");
  EXPECT_EQ(fractionText("7/8"), "⅞");
  EXPECT_EQ(fractionText("5/00"), "5/00");
}

TEST(MathSymbols, TableHoldsEveryCommand) {
  // The order matters, since entries are compared by index: a new command goes at the same
  // position here as in the table. \sum and \prod expect the Greek capitals U+03A3 and U+03A0, not
  // the separate operator signs.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"\\times", "×"},      {"\\cdot", "\u00b7"},   {"\\div", "÷"},        {"\\pm", "±"},
      {"\\mp", "∓"},         {"\\leq", "≤"},         {"\\le", "≤"},         {"\\geq", "≥"},
      {"\\ge", "≥"},         {"\\neq", "≠"},         {"\\ne", "≠"},         {"\\approx", "≈"},
      {"\\equiv", "≡"},      {"\\sim", "~"},         {"\\infty", "∞"},      {"\\degree", "°"},
      {"\\circ", "°"},       {"\\to", "→"},          {"\\rightarrow", "→"}, {"\\Rightarrow", "⇒"},
      {"\\implies", "⇒"},    {"\\iff", "⇔"},         {"\\leftarrow", "←"},  {"\\therefore", "∴"},
      {"\\because", "∵"},    {"\\in", "∈"},          {"\\notin", "∉"},      {"\\subset", "⊂"},
      {"\\cup", "∪"},        {"\\cap", "∩"},         {"\\emptyset", "∅"},   {"\\forall", "∀"},
      {"\\exists", "∃"},     {"\\perp", "⊥"},        {"\\parallel", "∥"},   {"\\angle", "∠"},
      {"\\triangle", "△"},   {"\\sum", "\u03a3"},    {"\\prod", "\u03a0"},  {"\\int", "∫"},
      {"\\partial", "∂"},    {"\\nabla", "∇"},       {"\\sqrt", "√"},       {"\\alpha", "α"},
      {"\\beta", "β"},       {"\\gamma", "γ"},       {"\\delta", "δ"},      {"\\epsilon", "ε"},
      {"\\varepsilon", "ε"}, {"\\zeta", "ζ"},        {"\\eta", "η"},        {"\\theta", "θ"},
      {"\\lambda", "λ"},     {"\\mu", "μ"},          {"\\nu", "ν"},         {"\\xi", "ξ"},
      {"\\pi", "π"},         {"\\rho", "ρ"},         {"\\sigma", "σ"},      {"\\tau", "τ"},
      {"\\phi", "φ"},        {"\\varphi", "φ"},      {"\\chi", "χ"},        {"\\psi", "ψ"},
      {"\\omega", "ω"},      {"\\Gamma", "Γ"},       {"\\Delta", "Δ"},      {"\\Theta", "Θ"},
      {"\\Lambda", "Λ"},     {"\\Pi", "Π"},          {"\\Sigma", "Σ"},      {"\\Phi", "Φ"},
      {"\\Omega", "Ω"},      {"\\sin", "sin"},       {"\\cos", "cos"},      {"\\tan", "tan"},
      {"\\log", "log"},      {"\\ln", "ln"},         {"\\lim", "lim"},      {"\\left", ""},
      {"\\right", ""},       {"\\displaystyle", ""}, {"\\quad", " "},       {"\\qquad", " "},
      {"\\ldots", "…"},      {"\\dots", "…"},
  };
  ASSERT_EQ(want.size(), 86u);
  auto table = latexSymbols();
  // ASSERT stops the test on a size mismatch, so the loop cannot index past the end of the table.
  ASSERT_EQ(table.size(), want.size());
  // The angle brackets used below end the command's name and make a blank result visible: \left
  // gives "<>" and \quad gives "< >".
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(table[i].first, want[i].first);
    EXPECT_EQ(table[i].second, want[i].second) << want[i].first;
    // Each command converts on its own, whatever letters of other commands it shares.
    EXPECT_EQ(latexMath("<" + want[i].first + ">"), "<" + want[i].second + ">") << want[i].first;
  }
}

}  // namespace
}  // namespace tavrin::answer
