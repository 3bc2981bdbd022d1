// Turning the text read from a photo into a question, or into a
// worksheet's list of questions, by stated rules. The reader's English
// model has no ×, ÷, −, ², √ or ½: × comes out as x, ÷ as +, x² as x?, √ as
// V. So a reading is never taken on trust: what was read is always shown to
// the student, and a reading that could stand for another question is
// either settled by a rule that is shown too, or refused.
//
// The rules, in order:
//  1. Dashes of every kind are minus signs; runs of spaces are one space.
//  2. A line read with confidence under kLeastConfidence (the reader was
//     guessing) is refused. A "+" that is not one piece of ink on the
//     picture is a ÷ (its dots beside the bar) read as +: refused.
//  3. A character outside digits, letters, spaces and + - = ( ) / . % , ;
//     : ? ! ' ^ * £ $ < > is a symbol the reader can't take: refused.
//  4. A capital V directly before a digit or "(" is a square root sign
//     read as a letter: refused.
//  5. A "?" directly after a letter, digit or ")" with more of the question
//     after it is a power or symbol that was not read (x² as x?): refused.
//     A "?" at the end, or standing alone ("7 - 3 = ?"), is a question mark.
//  6. An x standing between two numbers ("3 x 4", "3x4") is ×, and the
//     student is told so, but only when no other x is in the question;
//     with another x present it could be the unknown, and it is refused.
//  7. Text with no digit in it at all has no maths to work on: an honest
//     reply, not an answer.
//  8. A line that starts with a number and "." or ")" and a space ("1. ",
//     "2) ") starts with its question number, which is not part of the
//     question. A number and "." run straight into a number and a letter or
//     bracket ("1.2x + 3 = 11") may be question 1 or the decimal 1.2:
//     refused on a photo of one question; on a worksheet it is the question
//     number when it is the next one in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pictures/picture_reader.h"

namespace tavrin::server {

inline constexpr float kLeastConfidence = 5;

struct PhotoReading {
  bool usable = false;             // a question to hand to the tutor
  std::string shown;               // the text read, joined, as the student sees it
  std::string question;            // the question with the rules applied
  std::vector<std::string> notes;  // rules applied, each a sentence for the student
  std::string why;                 // when not usable: the reason, a sentence
};

// One line after rule 1.
std::string NormalizeReadLine(std::string_view line);

// Applies the rules to lines read from a photo; the lines are joined into
// one question ("; " between two equations, a space otherwise).
PhotoReading InterpretReading(const std::vector<ReadLine>& lines);

// The same rules for a photo of the student's working, line by line: the
// question holds the working lines joined by line feeds, shown by "; ".
PhotoReading InterpretWorking(const std::vector<ReadLine>& lines);

struct SheetQuestion {
  int number = 0;     // as printed
  std::string text;   // the question as read, rule 1 applied
  bool clear = true;  // every line of it read with enough confidence
};

// Splits a sheet's lines into its numbered questions ("1." "2)" "Q3" "4:"),
// in sheet order; a line without a number continues the question before
// it. Text before the first number (a title) is left out.
std::vector<SheetQuestion> SplitWorksheet(const std::vector<ReadLine>& lines);

}  // namespace tavrin::server
