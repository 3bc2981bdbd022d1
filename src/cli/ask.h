// Asking a question and checking working from the command line.
#pragma once

#include "cli/cli.h"

namespace tavrin::cli {

// tavrin ask [flags] <question>
Result<void> runAsk(config::Config& cfg, const api::Client& client, Args args);
// tavrin check -working <text> [flags] <question>
Result<void> runCheck(config::Config& cfg, const api::Client& client, Args args);

}  // namespace tavrin::cli
