// The tavrin program.
#include <cstdio>
#include <string>
#include <vector>

#include "answer/sanitize.h"
#include "cli/cli.h"
#include "platform/install.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = tavrin::cli::run(args);
  if (!result) {
    tavrin::cli::err("tavrin: " + tavrin::answer::sanitize(result.error().message()) + "\n");
    tavrin::platform::PauseIfDoubleClicked();
    std::fflush(stdout);
    return 1;
  }
  std::fflush(stdout);
  return 0;
}
