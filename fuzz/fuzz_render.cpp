// Drives the renderer with views edited step by step as the input says
// (lines of text, wide characters, combining marks, styles, hyperlinks and
// arbitrary bytes; resizes, invalidations and cursor moves), replays its
// bytes on a terminal model and aborts when a screen differs from the frame
// drawn whole, or the cursor is not where it was asked to be.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vt_model.h"

namespace {

class Input {
 public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool more() const { return i_ < n_; }
  uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const auto& pieces = vt::LinePieces();
  int width = 1 + in.byte() % 60;
  int height = 1 + in.byte() % 8;
  std::vector<std::vector<std::string>> lines;
  auto piece = [&]() -> std::string {
    uint8_t b = in.byte();
    if (b < 200) return pieces[b % pieces.size()];
    // A few bytes of their own; no ESC, so no sequence that moves the
    // cursor or clears the screen (a view holding those has no one right
    // screen).
    std::string raw;
    for (int k = 1 + b % 4; k > 0; --k) {
      uint8_t c = in.byte();
      raw += static_cast<char>(c == 0x1b ? '[' : c);
    }
    return raw;
  };
  std::vector<vt::RenderStep> steps;
  while (in.more() && steps.size() < 64) {
    vt::RenderStep st;
    uint8_t op = in.byte();
    switch (op % 8) {
      case 0:
        width = 1 + in.byte() % 60;
        height = 1 + in.byte() % 8;
        break;
      case 1:
        st.invalidate = true;
        break;
      case 2: {
        std::vector<std::string> l;
        for (int k = in.byte() % 12; k > 0; --k) l.push_back(piece());
        size_t at = lines.empty() ? 0 : in.byte() % (lines.size() + 1);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
        break;
      }
      case 3:
        if (!lines.empty()) lines.erase(lines.begin() + in.byte() % lines.size());
        break;
      default: {
        if (lines.empty()) break;
        auto& l = lines[in.byte() % lines.size()];
        size_t at = in.byte() % (l.size() + 1);
        if (op & 8 || l.empty()) {
          l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), piece());
        } else if (at < l.size()) {
          if (op & 16)
            l.erase(l.begin() + static_cast<std::ptrdiff_t>(at));
          else
            l[at] = piece();
        }
      }
    }
    st.width = width;
    st.height = height;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) st.view += '\n';
      for (const auto& p : lines[i]) st.view += p;
    }
    if (op & 32) st.cursor = term::ScreenPos{in.byte() % width, in.byte() % height};
    steps.push_back(std::move(st));
  }
  std::string failure = vt::CheckRenderer(steps);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz_render: %s\n", failure.c_str());
    __builtin_trap();
  }
  return 0;
}
