// Laying a parsed reply out into coloured rows and rendering the rows up to a
// reveal position (the basis of every typing effect). Printing a whole answer
// on the command line is in answer/print.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "answer/reply.h"
#include "term/style.h"

namespace tavrin::answer {

// Colour and weight of a row.
enum rowRole : int {
  roleBody,    // text: free text, step bodies, the mistake's body
  roleTopic,   // accent, bold: the topic
  roleLabel,   // muted: the "Answer" heading
  roleAnswer,  // accent, bold: the answer's body (lit by the sweep)
  roleNote,    // amber: unsure verdicts, warnings
  roleGood,    // accent, bold: a correct verdict
  roleBad,     // red, bold: "First mistake", an incorrect verdict
};

// The role's style and its colour ("#rrggbb") in the active palette.
term::Style style(rowRole role);
std::string_view color(rowRole role);

// One display line of an answer.
struct row {
  std::string gutter;   // already styled prefix; may be empty
  std::u32string text;  // visible characters, unstyled, no trailing spaces
  rowRole role = roleBody;
  int section = 0;  // index of the section (in the laid-out list) it came from

  bool operator==(const row&) const = default;
};

// The layout width of an answer on a screen `screenWidth` columns wide:
// the width less 4, at most 88 and at least 20.
int contentWidth(int screenWidth);

// "✓" / "✗", or "+" / "x" on a legacy console.
std::string_view checkGlyph();
std::string_view crossGlyph();

// A body word-wrapped into rows: the first gutter on the first row, the
// rest gutter on the others; blank lines of the body disappear.
std::vector<row> wrapRows(std::string_view body, int width, rowRole role,
                          std::string_view firstGutter, std::string_view restGutter);

// Sections laid out at `width` columns, one blank row between sections.
std::vector<row> layoutSections(const std::vector<Section>& sections, int width);

// The verdict line's text and role: correct, incorrect, incomplete or as written.
std::pair<std::string, rowRole> verdictText(std::string_view verdict);

// The number of characters over all rows: what reveal positions count.
int countLetters(const std::vector<row>& rows);

// The rows with their first `revealed` characters shown. With `typing`, the
// newest 14 characters fade in from faint and a cursor follows the last;
// with `sweep` >= 0, answer rows are lit by a band of light at that column.
// Lines are joined with line feeds, none after the last; a partly revealed
// answer never ends in blank lines.
std::string renderRowsAt(const std::vector<row>& rows, int revealed, bool typing, double sweep);

}  // namespace tavrin::answer
