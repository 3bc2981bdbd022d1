// Styles: text attributes and colours rendered as ANSI SGR sequences, and
// blocks with padding, a width, alignment and a rounded border; placing and
// joining blocks.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "term/color.h"

namespace term {

// Position of a line or block inside a wider or taller area.
enum class Position { Start, Center, End };
inline constexpr Position Left = Position::Start;
inline constexpr Position Right = Position::End;
inline constexpr Position Top = Position::Start;
inline constexpr Position Bottom = Position::End;
inline constexpr Position Center = Position::Center;

enum class Border { None, Rounded };

// A style is a small value; every setter returns a changed copy, so styles
// chain: Style().foreground(Color::hex("#ff0000")).bold().
//
// Rendering a text:
// - Without block properties (padding, width, height, alignment, border),
//   each line of the text is wrapped in the style's SGR sequence and a
//   reset; styling inside the text that ends with a reset is followed by the
//   style again, so styled pieces can be nested.
// - With them, the text is word-wrapped to the width less the horizontal
//   padding, its lines are aligned and filled with spaces to one width,
//   padding is added, the height is made up with blank lines (or cut to the
//   maximum height), and the border goes around all of it. Width and height
//   include the padding but not the border.
// With profile None nothing but the text and the spaces is written.
class Style {
 public:
  Style() = default;

  [[nodiscard]] Style foreground(Color c) const;
  [[nodiscard]] Style background(Color c) const;
  [[nodiscard]] Style bold(bool on = true) const;
  [[nodiscard]] Style faint(bool on = true) const;
  [[nodiscard]] Style italic(bool on = true) const;
  [[nodiscard]] Style underline(bool on = true) const;
  [[nodiscard]] Style reverse(bool on = true) const;

  [[nodiscard]] Style padding(int all) const;
  [[nodiscard]] Style padding(int vertical, int horizontal) const;
  [[nodiscard]] Style padding(int top, int right, int bottom, int left) const;
  [[nodiscard]] Style width(int w) const;      // block width, 0 for none
  [[nodiscard]] Style height(int h) const;     // smallest block height, 0 for none
  [[nodiscard]] Style maxHeight(int h) const;  // lines past it are cut, 0 for none
  [[nodiscard]] Style maxWidth(int w) const;   // final lines cut to it, 0 for none
  [[nodiscard]] Style align(Position p) const;
  [[nodiscard]] Style border(Border b) const;
  [[nodiscard]] Style borderForeground(Color c) const;

  Color foregroundColor() const { return fg_; }
  bool isBold() const { return bold_; }
  bool isUnderline() const { return underline_; }

  // Renders with the process's colour profile (ColorProfile()).
  std::string render(std::string_view text) const;
  std::string render(std::string_view text, Profile profile) const;

  // The SGR sequence that switches this style's attributes on, or "" when
  // it has none in the profile.
  std::string sgr(Profile profile) const;

  friend bool operator==(const Style&, const Style&) = default;

 private:
  bool isBlock() const;
  void renderInline(std::string& out, std::string_view line, std::string_view on) const;

  Color fg_;
  Color bg_;
  Color borderFg_;
  bool bold_ = false;
  bool faint_ = false;
  bool italic_ = false;
  bool underline_ = false;
  bool reverse_ = false;
  Border border_ = Border::None;
  Position align_ = Position::Start;
  bool aligned_ = false;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  int width_ = 0, height_ = 0, maxHeight_ = 0, maxWidth_ = 0;
};

// Places a block in a width x height area: its lines (kept aligned among
// themselves) are moved to the horizontal and vertical position and filled
// with spaces to the whole area. A block larger than the area is left as it
// is in that direction.
std::string Place(int width, int height, Position horizontal, Position vertical,
                  std::string_view block);
std::string PlaceHorizontal(int width, Position pos, std::string_view block);
std::string PlaceVertical(int height, Position pos, std::string_view block);

// Blocks side by side: each line is filled to its block's widest, and shorter blocks
// get blank lines at the given vertical position (Top keeps tops aligned).
std::string JoinHorizontal(Position pos, const std::vector<std::string_view>& blocks);
// Blocks one under another, each line filled to the widest, aligned at pos.
std::string JoinVertical(Position pos, const std::vector<std::string_view>& blocks);


}  // namespace term
