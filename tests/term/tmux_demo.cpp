// A small full-screen program for the end-to-end test: a text input, the last
// key, the window size and the count of pastes. Usage: term_tmux_demo PIDFILE
// (the program writes its process id there once it runs). ctrl+c quits.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "term/key.h"
#include "term/program.h"
#include "term/textinput.h"

namespace {

class Demo : public term::Model {
 public:
  Demo() {
    input_.prompt = "> ";
    input_.setWidth(20);
    input_.placeholder = "type here";
    input_.cursor.blinks = false;
  }
  term::Cmd init() override { return input_.focus(); }
  term::Cmd update(const term::Msg& msg) override {
    if (auto* w = msg.getIf<term::WindowSizeMsg>()) {
      width_ = w->width;
      height_ = w->height;
      return nullptr;
    }
    if (auto* k = msg.getIf<term::KeyMsg>()) {
      lastKey_ = k->name;
      if (k->name == "ctrl+c") return term::Quit();
    }
    if (msg.is<term::PasteMsg>()) ++pastes_;
    return input_.update(msg);
  }
  std::string view() const override {
    std::string out = "size " + std::to_string(width_) + "x" + std::to_string(height_) + "\n";
    out += "key: " + lastKey_ + "\n";
    out += input_.view() + "\n";
    out += "value: [" + input_.value() + "]\n";
    out += "pastes: " + std::to_string(pastes_) + "\n";
    // A line wider than any pane: it is cut, never wrapped.
    out += std::string(200, '=') + "\n";
    out += "end";
    return out;
  }

 private:
  term::TextInput input_;
  std::string lastKey_ = "none";
  int width_ = 0, height_ = 0;
  int pastes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  Demo demo;
  term::Program program(demo);
  if (auto err = program.run()) {
    std::fprintf(stderr, "demo: %s\n", err->message.c_str());
    return 1;
  }
  return 0;
}
