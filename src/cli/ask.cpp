#include "cli/ask.h"

namespace tavrin::cli {

// Answer formatting is not part of this build yet.
Result<void> runAsk(config::Config&, const api::Client&, Args) {
  return fail("ask is not available yet");
}

Result<void> runCheck(config::Config&, const api::Client&, Args) {
  return fail("check is not available yet");
}

}  // namespace tavrin::cli
