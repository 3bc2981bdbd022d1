// Running the app on the terminal.
#include "answer/latex.h"
#include "app/app.h"
#include "app/model.h"
#include "term/program.h"
#include "theme/theme.h"
#include "update/update.h"

namespace tavrin::app {

Result<void> Run(config::Config& cfg, api::Client& client) {
  update::Cleanup();
  theme::PrepareColors(cfg.Colors);
  answer::SetRendering(cfg.Rendering == "latex" || cfg.Rendering == "simple" ? cfg.Rendering
                                                                             : "both");
  model m(&cfg, &client);
  // The wheel scrolls the transcript as the arrow keys do.
  term::Program program(m, term::ProgramOptions{.wheelAsArrows = true});
  if (auto err = program.run()) return fail(err->message);
  return {};
}

}  // namespace tavrin::app
