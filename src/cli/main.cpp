// The tavrin program.
#include <cstdio>
#include <string>
#include <vector>

#include "answer/sanitize.h"
#include "cli/cli.h"
#include "platform/console.h"
#include "platform/install.h"
// A build may stamp its own version and release key (the update tests build
// programs that trust a key of their own, at two versions).
#ifdef TAVRIN_STAMP_HEADER
#include "core/constants.h"
#include TAVRIN_STAMP_HEADER
#endif

int main(int argc, char** argv) {
#ifdef TAVRIN_STAMP_HEADER
  tavrin::SetIdentity({TAVRIN_STAMP_VERSION, TAVRIN_STAMP_KEY});
#endif
  tavrin::platform::PrepareConsole();
  std::vector<std::string> args = tavrin::platform::Arguments(argc, argv);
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
