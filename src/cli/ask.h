// Asking a question and checking working from the command line.
//
// These are the only commands that format answers, so they (not start-up)
// set the math rendering from the settings (answer::SetRendering with
// cfg.Rendering) before printing: the other commands then start without
// loading the answer formatting code and what it links (RE2).
#pragma once

#include "cli/cli.h"

namespace tavrin::cli {

// tavrin ask [flags] <question>
Result<void> runAsk(config::Config& cfg, const api::Client& client, Args args);
// tavrin check -working <text> [flags] <question>
Result<void> runCheck(config::Config& cfg, const api::Client& client, Args args);

}  // namespace tavrin::cli
