// Truncation of styled terminal text.
#include "term/text.h"
#include "term/text_scan.h"

namespace term {

using detail::fitsAsIs;
using detail::Kind;
using detail::Scanner;
using detail::StyleState;
using detail::Token;

std::string Truncate(std::string_view s, int width, std::string_view tail) {
  std::string out;
  if (width <= 0) return out;
  if (fitsAsIs(s, width)) return std::string(s);
  out.reserve(s.size() + tail.size() + 8);
  int tailWidth = StringWidth(tail);
  if (tailWidth > width) {
    tail = {};
    tailWidth = 0;
  }
  const int room = width - tailWidth;  // columns for text when a cut happens

  Scanner sc(s);
  Token t;
  StyleState live;   // styling as written so far
  StyleState atCut;  // styling at the last place a cut may happen
  size_t cutAt = 0;  // length of out at that place
  bool pastRoom = false;
  bool cutting = false;  // this line was cut; skip to its end
  int w = 0;
  auto addCluster = [&](const Token& c) {
    if (w + c.width > room && !pastRoom) {
      pastRoom = true;
      cutAt = out.size();
      atCut = live;
    }
    if (w + c.width > width) {
      // Cut: back to the last place that leaves room for the tail.
      out.resize(cutAt);
      out += tail;
      atCut.close(out);
      cutting = true;
      return;
    }
    w += c.width;
    detail::appendToken(out, s, c);
    if (!pastRoom) cutAt = out.size();
  };
  while (sc.next(t)) {
    if (t.kind == Kind::Newline) {
      if (cutting) {
        // The skipped rest of the line may have changed the styling.
        out += '\n';
        live.reopen(out);
      } else {
        out += '\n';
      }
      cutting = false;
      pastRoom = false;
      w = 0;
      cutAt = out.size();
      continue;
    }
    if (t.kind == Kind::Escape) {
      std::string_view seq = s.substr(t.pos, t.len);
      live.apply(seq);
      if (cutting) continue;
      out.append(seq);
      if (!pastRoom) {
        cutAt = out.size();
      }
      continue;
    }
    if (cutting) continue;
    if (t.run && w + t.width > room) {
      // The run crosses the room for the tail: take it a byte at a time.
      for (int k = 0; k < t.width && !cutting; ++k) {
        Token one{t.pos + static_cast<size_t>(k), 1, 1, Kind::Cluster, false};
        addCluster(one);
      }
      continue;
    }
    addCluster(t);
  }
  return out;
}

}  // namespace term
