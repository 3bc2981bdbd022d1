/*
 * Compares whole rendered strings, escapes included, for styled text, boxes, placement and
 * joining. Layout is mostly tested with Profile::None, where the output is bare text and columns
 * can be counted by eye. The tests with colour then check where escapes open and close around that
 * text. Expected strings include trailing spaces, since blocks are padded to a full rectangle.
 */
#include <gtest/gtest.h>

#include <string>

#include "term/style.h"

namespace {

using term::Border;
using term::Color;
using term::Profile;
using term::Style;

// Pure red has a distinct form in each profile: 38;2;255;0;0, then 38;5;196, then 91.
const Color kRed = Color::hex("#ff0000");

TEST(StyleRender, InlineAttributes) {
  Style s = Style().foreground(kRed).bold();
  EXPECT_EQ(s.render("hi", Profile::TrueColor), "\x1b[1;38;2;255;0;0mhi\x1b[0m");
  EXPECT_EQ(s.render("hi", Profile::Ansi256), "\x1b[1;38;5;196mhi\x1b[0m");
  EXPECT_EQ(s.render("hi", Profile::Ansi16), "\x1b[1;91mhi\x1b[0m");
  EXPECT_EQ(s.render("hi", Profile::None), "hi");
  // Parameters come out in a fixed order, whatever the order of the calls.
  EXPECT_EQ(Style().underline().faint().italic().render("x", Profile::Ansi16),
            "\x1b[2;3;4mx\x1b[0m");
  EXPECT_EQ(Style().render("plain", Profile::TrueColor), "plain");
  // Empty text gets no escapes, not even a reset.
  EXPECT_EQ(s.render("", Profile::TrueColor), "");
}

TEST(StyleRender, EachLineStyledOnItsOwn) {
  EXPECT_EQ(Style().bold().render("a\n\nb", Profile::Ansi16), "\x1b[1ma\x1b[0m\n\n\x1b[1mb\x1b[0m");
}

TEST(StyleRender, NestedResetKeepsTheOuterStyle) {
  // The reset that ends the inner text also ends the outer bold, so bold must be opened again
  // before "b".
  std::string inner = Style().underline().render("in", Profile::Ansi16);
  EXPECT_EQ(Style().bold().render("a" + inner + "b", Profile::Ansi16),
            "\x1b[1ma\x1b[4min\x1b[0m\x1b[1mb\x1b[0m");
}

TEST(StyleRender, RoundedBorderPaddingAndWidth) {
  // The width counts the padding but not the border: 1 + 4 + 1 columns inside, 8 with the border.
  // "one two" needs 7 columns and has 4, so it wraps.
  Style box = Style().border(Border::Rounded).padding(0, 1).width(6);
  EXPECT_EQ(box.render("ab", Profile::None),
            "╭──────╮\n"
            "│ ab   │\n"
            "╰──────╯");
  // Words wrap inside the width less the padding.
  EXPECT_EQ(box.render("one two", Profile::None),
            "╭──────╮\n"
            "│ one  │\n"
            "│ two  │\n"
            "╰──────╯");
  // Without a width the block is as wide as its widest line.
  EXPECT_EQ(Style().border(Border::Rounded).render("中\nabc", Profile::None),
            "╭───╮\n"
            "│中 │\n"
            "│abc│\n"
            "╰───╯");
}

TEST(StyleRender, BorderColourAndStyledContent) {
  // Border and text are closed separately on each row, so bold never reaches the border.
  Style box = Style().border(Border::Rounded).borderForeground(kRed).bold();
  EXPECT_EQ(box.render("x", Profile::Ansi16),
            "\x1b[91m╭─╮\x1b[0m\n"
            "\x1b[91m│\x1b[0m\x1b[1mx\x1b[0m\x1b[91m│\x1b[0m\n"
            "\x1b[91m╰─╯\x1b[0m");
}

TEST(StyleRender, PaddingOnAllSides) {
  // Two arguments are vertical and horizontal padding; four are top, right, bottom and left. In
  // the second case the row is 1 + 2 + 2 = 5 columns.
  EXPECT_EQ(Style().padding(1, 2).render("x", Profile::None), "     \n  x  \n     ");
  EXPECT_EQ(Style().padding(1, 2, 0, 1).render("ab", Profile::None), "     \n ab  ");
}

TEST(StyleRender, AlignmentHeightAndCuts) {
  EXPECT_EQ(Style().width(6).align(term::Center).render("ab", Profile::None), "  ab  ");
  EXPECT_EQ(Style().width(6).align(term::Right).render("ab", Profile::None), "    ab");
  EXPECT_EQ(Style().align(term::Center).render("a\nabc", Profile::None), " a \nabc");
  EXPECT_EQ(Style().height(3).render("a", Profile::None), "a\n \n ");
  EXPECT_EQ(Style().maxHeight(2).render("a\nb\nc", Profile::None), "a\nb");
  // The limit applies to the finished box, so cutting 5 columns to 3 takes the right border too.
  EXPECT_EQ(Style().border(Border::Rounded).maxWidth(3).render("abc", Profile::None),
            "╭──\n│ab\n╰──");
}

TEST(StylePlace, CentresABlockInAnArea) {
  // Four spare columns split into two on each side, and two spare rows into one above and one
  // below.
  EXPECT_EQ(term::Place(6, 3, term::Center, term::Center, "ab"),
            "      \n"
            "  ab  \n"
            "      ");
  // Lines stay aligned among themselves.
  EXPECT_EQ(term::Place(6, 2, term::Center, term::Top, "a\nbcd"), " a    \n bcd  ");
  EXPECT_EQ(term::Place(5, 3, term::Right, term::Bottom, "ab"), "     \n     \n   ab");
  // Styled text is measured without its escapes.
  std::string red = Style().foreground(kRed).render("ab", Profile::Ansi16);
  EXPECT_EQ(term::PlaceHorizontal(4, term::Center, red), " " + red + " ");
  // Larger than the area: left alone.
  EXPECT_EQ(term::Place(2, 1, term::Center, term::Center, "abcd\nef"), "abcd\nef");
}

TEST(StyleJoin, SideBySideAndStacked) {
  EXPECT_EQ(term::JoinHorizontal(term::Top, {"a\nb", "xyz"}), "axyz\nb   ");
  // The shorter block is filled with blank rows of its own width, here above it because the
  // bottoms are aligned.
  EXPECT_EQ(term::JoinHorizontal(term::Bottom, {"a\nb", "xyz"}), "a   \nbxyz");
  EXPECT_EQ(term::JoinVertical(term::Center, {"a", "xyz"}), " a \nxyz");
  EXPECT_EQ(term::JoinVertical(term::Left, {"a", "xyz"}), "a  \nxyz");
}

}  // namespace
