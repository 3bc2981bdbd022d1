// The full-screen app a student works in.
#pragma once

#include "api/client.h"
#include "config/config.h"
#include "core/error.h"

namespace tavrin::app {

// Runs the app in the terminal's alternate screen until the user quits;
// the settings record is changed and saved as the user goes.
Result<void> Run(config::Config& cfg, api::Client& client);

}  // namespace tavrin::app
