// An answer in the app's transcript while it is revealed: typed out at a
// speed that follows how much is still hidden, gated after each worked step
// in step-by-step mode, finished with a footer and a short light sweep.
//
// Everything here is pure logic over the current time, which the caller
// passes in; the app calls advance() once per frame and draw()/finished()
// to show the answer.
//
// The fields are there to be read. Outside this library an answer changes
// only through the operations below (stream, settle, flag, identify,
// markSaved, skip, finish, forgetLayout) and the reveal's own next() and
// advance(); each of them keeps the fields consistent with one another.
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
struct SolveDetail;
}  // namespace tavrin::wire

namespace tavrin::answer {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

struct answerState {
  std::string raw;                // the reply text received so far
  std::vector<Section> sections;  // parsed (the settled prefix while streaming)
  size_t parsedSize = 0;          // how much of `raw` the sections were parsed from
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

  // More of the reply has arrived: `text` is all of it so far (what came
  // before and the new piece). The answer streams from now on; only the
  // settled prefix of `text` is parsed and laid out at `width`. A piece
  // costs about its own size: past a few kilobytes the text is parsed again
  // only once it has grown by an eighth, so `sections` may stand for a
  // little less than `raw` until settle.
  void stream(std::string_view text, int width);
  // The whole reply has arrived and nothing more is coming: stores `reply`,
  // parses all of it and lays it out at `width`, with `footerText` as the
  // footer line's text. With `landingSweep` the landing sweep plays once
  // the answer is finished.
  void settle(std::string_view reply, std::string_view footerText, int width,
              bool landingSweep = false);
  // The service refused the request instead of answering: nothing more is
  // coming, and in place of the reply the answer shows a warning naming
  // the refusal's kind and the service's reason, laid out at `width`, with
  // the penalty in the footer. It is not gated step by step, plays no
  // sweep and is revealed again from its start.
  void flag(const wire::SolveResponse& result, int width);
  // The solve this answer shows: the service's id (0 for none) and its kind
  // ("", "check", "practice" or a stored kind).
  void identify(int64_t id, std::string_view solveKind);
  // Saved for revision, or no longer: the footer's star follows `on`.
  void markSaved(bool on);
  // Esc: everything is shown at the next frame, past every gate.
  void skip();
  // Shows the answer whole and marks it done at `now`; the landing sweep,
  // when it plays, runs from `now`. Finishing a done answer changes nothing.
  void finish(TimePoint now);
  // The next relayout lays the rows out again even at the width they have
  // (the colours they were styled with changed).
  void forgetLayout();

  // Stores the text, parses it (only its settled prefix while streaming)
  // and lays it out at `width`.
  void setText(std::string_view text, int width);
  // Parses `raw` (only its settled prefix while streaming) and lays it out
  // at `width`.
  void parse(int width);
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

// A fresh answer created at `now`: one step released, everything else zero
// but `thought`, the time from the request to the first text (zero for
// none: the answer shows no thought line).
answerState newAnswer(TimePoint now, bool stepwise, Duration thought = Duration::zero());

// A past solve reopened from the history at `now`: finished and shown whole
// at `width` without a sweep, carrying the solve's id, kind and saved mark.
// The footer tells how long before `wallNow` it was asked and what it cost:
// "From 3h ago · 2 tokens". The record must hold a response.
answerState storedAnswer(const wire::SolveDetail& d, TimePoint now,
                         std::chrono::system_clock::time_point wallNow, int width);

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
