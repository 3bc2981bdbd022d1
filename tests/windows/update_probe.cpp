// The self-update's Windows file work, for the wine tests: this program does
// what the app's "Update now" does, to itself while it runs.
//
//   update_probe update URL VERSION KEY   downloads the release at URL, checks
//                                         its signature against KEY (64 hex
//                                         digits), tries it out and swaps it
//                                         in for this program
//   update_probe cleanup PROGRAM          the next start's clean-up of PROGRAM
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "update/update.h"

int main(int argc, char** argv) {
  using namespace tavrin;
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "cleanup" && argc == 3) {
    update::Cleanup(argv[2]);
    return 0;
  }
  if (command != "update" || argc != 5) {
    std::fputs("usage: update_probe update URL VERSION KEY | cleanup PROGRAM\n", stderr);
    return 2;
  }
  auto self = update::Executable();
  if (!self) {
    std::fprintf(stderr, "%s\n", self.error().message().c_str());
    return 1;
  }
  const update::Target target{*self, argv[4]};
  ScopedDeadline dl(std::chrono::seconds(60));
  auto download = update::Download(dl.get(), argv[2], argv[3], {}, target);
  if (!download) {
    std::fprintf(stderr, "%s\n", download.error().message().c_str());
    return 1;
  }
  if (auto done = update::Install(*download, target.program); !done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  std::printf("installed\n");
  return 0;
}
