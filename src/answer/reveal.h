// An answer in the app's transcript while it is revealed: typed out at a
// speed that follows how much is still hidden, gated after each worked step
// in step-by-step mode, finished with a footer and a short light sweep.
//
// Everything here is pure logic over the current time, which the caller
// passes in; the app calls advance() once per frame and draw()/finished()
// to show the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answer/layout.h"
#include "answer/reply.h"

namespace tavrin::wire {
struct SolveResponse;
}

namespace tavrin::answer {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

struct answerState {
  std::string raw;                // the reply text received so far
  std::vector<Section> sections;  // parsed (the settled prefix while streaming)
  std::vector<row> rows;          // the sections laid out
  int rowsW = 0;                  // the width the rows were laid out for
  uint64_t laidOut = 0;           // new with every layout: names the rows
  TimePoint start{};              // creation; drives the start-up ramp
  TimePoint lastFrame{};          // the previous advance; zero before the first
  double revealed = 0;            // visible characters, fractional between frames
  bool done = false;              // complete and fully shown
  TimePoint doneAt{};             // when it became done
  std::string footer;             // the footer line's text
  Duration thought{0};            // request to first text; 0 for none
  bool streaming = false;         // more text is arriving
  bool stepwise = false;          // reveal one step at a time
  int shown = 0;                  // steps released, counting from 1
  bool skipped = false;           // show everything; no more gates
  int64_t solveID = 0;            // the service's id of this solve, 0 for none
  std::string kind;               // "", "check", "practice" or a stored kind
  bool saved = false;             // saved for revision: the footer shows a star
  bool sweep = false;             // play the landing sweep when done

  // Stores the text, parses it (only its settled prefix while streaming)
  // and lays it out at `width`.
  void setText(std::string_view text, int width);
  // Lays the sections out at `width`: "warn" sections first, each followed
  // by a blank row, then the others.
  void layout(int width);
  // Lays out again for a new width; while typing, the same share of the
  // answer stays visible.
  void relayout(int width);

  // One frame: moves the reveal on. True when the answer is completely
  // shown and no more text is coming.
  bool advance(TimePoint now);
  // Enter: releases the next step at a gate, otherwise shows at once what
  // is already released.
  void next();
  // How many characters may be shown now (up to the released step).
  int limit() const;
  // The reveal stands at a step gate.
  bool waiting() const;
  int stepCount() const;

  // The answer while it is revealed.
  std::string draw() const;
  // The complete answer with its footer (and the landing sweep while it runs).
  std::string finished(TimePoint now) const;

  std::string thoughtLine() const;
  std::string stepRail() const;
  std::string gateLine() const;
  std::string footerLine() const;
  // The landing sweep is running (0.8 s after done).
  bool landing(TimePoint now) const;
  // The display width of the widest answer row.
  int answerWidth() const;
};

// A fresh answer created at `now`: one step released, everything else zero.
answerState newAnswer(TimePoint now, bool stepwise);

// The part of streamed text that can no longer change its meaning: no half
// marker, open math span, odd dollar or half-written word.
std::string settledPrefix(std::string_view raw);

// "2 tokens · 40 left", with the subject in front and a note when the
// answer was cut off at the length limit.
std::string answerFooter(const wire::SolveResponse& result);

// "7s", "1m 05s".
std::string shortDuration(Duration d);

// The step rail's glyphs: passed, current and hidden steps and the connector
// (plain forms on a legacy console).
struct RailGlyphSet {
  std::string_view passed, current, hidden, connector;
};
RailGlyphSet railGlyphs();

// "★", or "*" on a legacy console.
std::string_view starGlyph();

// One line, `width` wide, of the celebration: 14 sparks flying out from the
// middle as `progress` goes from 0 to 1, fading from `colour` to faint.
std::string burst(int width, std::string_view colour, double progress);

}  // namespace tavrin::answer
