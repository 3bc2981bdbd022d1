// The preference commands: level, difficulty, subject, step reveal,
// animations, math rendering and, on kitty, the colours.
#include <functional>

#include "answer/credits.h"
#include "answer/latex.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/ascii.h"
#include "theme/theme.h"

namespace tavrin::app {

namespace {

// A choice of id among `ids`: with an argument, set it or report `error`;
// without one, a picker with the current choice highlighted.
struct choice {
  // The id is both the value handed to set and the word the user types. Typed words are lowered
  // before the comparison, so an id must be lower case to be matched.
  std::string id, label, detail;
};

// Shared by the level, difficulty and subject commands. Both paths end in the same set callback,
// so typing a value and picking it have the same effect.
term::Cmd chooseOne(model& m, std::string_view arg, const std::vector<choice>& choices,
                    std::string_view current, const std::string& title, const std::string& error,
                    const std::function<void(model&, std::string_view)>& set) {
  if (!arg.empty()) {
    const std::string want = Lower(arg);
    for (const choice& c : choices) {
      if (c.id == want) {
        set(m, c.id);
        return nullptr;
      }
    }
    // The match is on the whole id; a prefix or a label ends here, with no setting changed.
    m.pushError(error);
    return nullptr;
  }
  auto p = std::make_shared<app::picker>();
  p->title = title;
  for (size_t i = 0; i < choices.size(); ++i) {
    const choice& c = choices[i];
    // When current matches none of the ids, selected keeps its initial value.
    if (c.id == current) p->selected = static_cast<int>(i);
    // id and set are captured by value because the picker outlives this call, while choices and
    // set are references into the caller.
    p->items.push_back({c.label, c.detail, [id = c.id, set](model& mm) -> term::Cmd {
                          set(mm, id);
                          return nullptr;
                        }});
  }
  m.openPicker(std::move(p));
  return nullptr;
}

// Writes the setting directly and saves it, where level and difficulty go through their model
// setters.
void setSubject(model& m, std::string_view id) {
  m.cfg->Subject = std::string(id);
  m.save();
}

}  // namespace

term::Cmd model::runLevel(std::string_view arg) {
  std::vector<choice> choices;
  // The detail puts the price first, so levels can be compared by cost in the picker.
  for (const Level& l : Levels)
    choices.push_back({l.ID, l.Label, answer::CreditCount(l.Cost) + " · " + l.Description});
  return chooseOne(*this, arg, choices, cfg->Level, "Explanation level",
                   "Levels are long, short and answer.",
                   [](model& m, std::string_view id) { m.setLevel(id); });
}

term::Cmd model::runDifficulty(std::string_view arg) {
  std::vector<choice> choices;
  std::string ids;
  for (const wire::Difficulty& d : difficulties) {
    // Label and description are sanitized since they are drawn on the terminal. The id stays as it
    // is, because it is compared with the argument and the stored setting.
    choices.push_back({d.ID, answer::sanitize(d.Label), answer::sanitize(d.Description)});
    // Builds the list for the error message, with a comma before each id but the first: ids a and
    // b give "a, b".
    ids += (ids.empty() ? "" : ", ") + d.ID;
  }
  return chooseOne(*this, arg, choices, cfg->Difficulty, "Difficulty",
                   "Difficulties are " + ids + ".",
                   [](model& m, std::string_view id) { m.setDifficulty(id); });
}

term::Cmd model::runSubject(std::string_view arg) {
  std::vector<choice> choices;
  std::string ids;
  for (const wire::Subject& s : subjects) {
    // Subjects have no description, so the detail column stays empty.
    choices.push_back({s.ID, answer::sanitize(s.Label), ""});
    ids += (ids.empty() ? "" : ", ") + s.ID;
  }
  return chooseOne(*this, arg, choices, cfg->Subject, "Subject", "Subjects are " + ids + ".",
                   setSubject);
}

term::Cmd model::runSteps(std::string_view arg) {
  const std::string a = Lower(arg);
  if (a == "on" || a == "off") {
    // The setting is stored negated: "off" stores true, and false means step by step. runReveal
    // turns it round again when it creates an answer.
    cfg->NoStepReveal = a == "off";
    save();
    pushInfo(a == "on" ? "Answers will come one step at a time. Press enter for each one."
                       : "Answers will come all at once.");
  } else if (a.empty()) {
    // Without an argument the command reports the state and changes nothing.
    pushInfo(cfg->NoStepReveal ? "Answers come all at once. Change it with /steps on."
                               : "Answers come one step at a time. Change it with /steps off.");
  } else {
    pushError("Usage: /steps on or /steps off.");
  }
  return nullptr;
}

term::Cmd model::runAnimations(std::string_view arg) {
  const std::string a = Lower(arg);
  if (a == "on" || a == "off") {
    // Negated like NoStepReveal, so "off" stores true. Messages have to test it the same way
    // round.
    cfg->NoAnimations = a == "off";
    save();
    pushInfo(a == "on" ? "Animations are on." : "Animations are off.");
  } else if (a.empty()) {
    pushInfo(cfg->NoAnimations ? "Animations are off. Turn them on with /animations on."
                               : "Animations are on. Turn them off with /animations off.");
  } else {
    pushError("Usage: /animations on or /animations off.");
  }
  return nullptr;
}

term::Cmd model::runRendering(std::string_view arg) {
  const std::string a = Lower(arg);
  if (a.empty()) {
    pushInfo("Rendering: " + answer::renderMode() +
             ". Change it with /rendering latex, simple or both.");
  } else if (a == "latex" || a == "simple" || a == "both") {
    // Two places need the mode: the renderer for this session and the settings for the next. No
    // recolor follows, so the caches of existing entries aren't cleared here.
    answer::SetRendering(a);
    cfg->Rendering = a;
    save();
    pushInfo("Rendering: " + a + ". This applies to new answers.");
  } else {
    pushError("Usage: /rendering latex, /rendering simple or /rendering both.");
  }
  return nullptr;
}

term::Cmd model::runColors(std::string_view arg) {
  const std::string a = Lower(arg);
  if (a.empty()) {
    // Compared without regard to case; a value other than kitty, including an empty one, is
    // reported as default.
    pushInfo(Lower(cfg->Colors) == "kitty" ? "Colours: kitty. Change them with /colors default."
                                           : "Colours: default. Change them with /colors kitty.");
  } else if (a == "kitty") {
    // Nothing asks the terminal for its colours, so no kitty palette is
    // ever known.
    pushError(
        "Kitty didn't report its colours. This can happen inside tmux or over some SSH "
        "sessions.");
  } else if (a == "default") {
    // An empty value stands for the default colours.
    cfg->Colors.clear();
    // The theme must be replaced before recolor, which would otherwise restyle the inputs with the
    // old colours.
    theme::theme = theme::baseTheme;
    save();
    recolor();
    pushInfo("Using the default colours.");
  } else {
    pushError("Usage: /colors kitty or /colors default.");
  }
  return nullptr;
}

// Needed after each change of theme or colour profile, because cached entries hold text already
// drawn with the old colours. setPlain relies on it too.
void model::recolor() {
  styleInputs();
  for (entryPtr& e : entries) {
    e->cache.clear();
    e->cacheW = 0;
    // Answers keep a layout of their own besides the entry's cache, so clearing the cache alone
    // would bring back the old look.
    if (e->answer) e->answer->forgetLayout();
  }
  // Comes last, once the old drawings are gone.
  transcriptChanged();
}

}  // namespace tavrin::app
