// The popups between the transcript and the input box: the picker (a list
// of choices), the composer (a form filled field by field), and the rows
// the command palette shares with them.
#include <algorithm>

#include "app/model.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

namespace {

// First visible entry of n with r rows around the highlighted s.
int popupWindow(int s, int r, int n) {
  // Centres the highlight: with n 20, r 6 and s 10 the window starts at 7 and shows 7 to 12.
  int first = s - r / 2;
  // Near the end the window stops at the last full page: s 19 would start at 16, which becomes 14.
  first = std::min(first, n - r);
  // This clamp has to come last, since n - r is negative when the list is shorter than the window.
  return std::max(first, 0);
}

struct popupRow {
  std::string label, detail;
};

// The marker takes two columns whether highlighted or not, so a label stays in place as the
// highlight moves over it.
std::string drawRow(const popupRow& r, bool highlighted, int labelWidth, int width) {
  std::string line = " ";
  line += highlighted ? styled(theme::theme.accent, "› ") : "  ";
  // Padding is counted in screen columns, not bytes, so accented or wide labels line up. The lower
  // limit of 0 matters because a negative count cast to size_t would ask for a huge string.
  const int pad = std::max(0, labelWidth - term::StringWidth(r.label));
  std::string label = r.label + std::string(static_cast<size_t>(pad), ' ');
  line += highlighted ? theme::fg(theme::theme.accent).bold().render(label)
                      : styled(theme::theme.text, label);
  line += "  ";
  line += styled(theme::theme.muted, r.detail);
  return clip(line, width);
}

// Rows are joined without a trailing newline, so callers add the break before their hint line. An
// empty list gives an empty string.
std::string drawRows(const std::vector<popupRow>& rows, int selected, int visible, int labelWidth,
                     int width) {
  const int n = static_cast<int>(rows.size());
  const int first = popupWindow(selected, visible, n);
  std::string out;
  for (int i = first; i < std::min(n, first + visible); ++i) {
    if (!out.empty()) out += '\n';
    out += drawRow(rows[static_cast<size_t>(i)], i == selected, labelWidth, width);
  }
  return out;
}

}  // namespace

// --- The composer -----------------------------------------------------------------------------

term::Cmd composer::startField() {
  // Builds a new widget for the current field, so text and cursor from the field before don't
  // carry over. index, width and blinks must be set before the call.
  const composeField& f = field();
  auto faint = [](std::string_view s) { return theme::fg(theme::theme.faint).render(s); };
  auto text = [](std::string_view s) { return theme::fg(theme::theme.text).render(s); };
  auto accent = [](std::string_view s) { return theme::fg(theme::theme.accent).render(s); };
  term::Cmd c;
  if (f.multiline) {
    area = term::TextArea();
    area.placeholder = f.placeholder;
    area.placeholderStyle = faint;
    area.textStyle = text;
    area.cursorStyle = accent;
    area.charLimit = f.limit;
    // Five rows here go with the 4 in extraHeight, which counts the rows beyond a one-line input.
    // Change both together.
    area.setHeight(5);
    area.cursor.blinks = blinks;
    area.cursor.terminal = true;
    c = area.focus();
  } else {
    input = term::TextInput();
    input.prompt = "";
    input.placeholder = f.placeholder;
    input.placeholderStyle = faint;
    input.textStyle = text;
    input.cursorStyle = accent;
    input.charLimit = f.limit;
    if (f.masked) {
      input.echo = term::TextInput::Echo::kPassword;
      input.echoChar = "\u2022";
    }
    input.cursor.blinks = blinks;
    input.cursor.terminal = true;
    c = input.focus();
  }
  // The widget was just replaced, so the stored width has to be applied again.
  resize(width);
  return c;
}

// Sizes both widgets, whichever one is in use, and keeps at least 10 columns in a narrow window: w
// 80 gives 72 and 74, w 12 gives 10 and 10.
void composer::resize(int w) {
  width = w;
  input.setWidth(std::max(w - 8, 10));
  area.setWidth(std::max(w - 6, 10));
}

// The multiline flag picks the widget here, in value and in view, just as startField did when it
// built one.
term::Cmd composer::update(const term::Msg& msg) {
  return field().multiline ? area.update(msg) : input.update(msg);
}

std::string composer::value() const {
  return field().multiline ? area.value() : input.value();
}

std::string composer::view() const {
  return field().multiline ? area.view() : input.view();
}

int composer::extraHeight() const {
  return field().multiline ? 4 : 0;
}

// Returns exactly two lines, which popupHeight counts on. A problem takes the place of the key
// hints instead of adding a line.
std::string composer::header() const {
  const int n = static_cast<int>(fields.size());
  std::string first =
      theme::fg(danger ? theme::theme.red : theme::theme.accent).bold().render(title);
  if (n >= 2)
    first +=
        styled(theme::theme.faint, "  " + std::to_string(index + 1) + " of " + std::to_string(n));
  first += "  " + styled(theme::theme.muted, field().label);
  std::string second;
  if (!problem.empty()) {
    second = styled(theme::theme.red, problem);
  } else {
    // The last field sends the form, the ones before it lead to the next field.
    const std::string step = index + 1 == n ? "send" : "next";
    std::string keys = field().multiline ? "enter new line · ctrl+s " + step + " · esc cancel"
                                         : "enter " + step + " · esc cancel";
    if (!hint.empty()) keys += " · " + hint;
    second = styled(theme::theme.faint, keys);
  }
  // Both lines start with a space, so clipping to width - 2 leaves one column free at the right
  // edge.
  return " " + clip(first, width - 2) + "\n " + clip(second, width - 2);
}

term::Cmd model::openCompose(std::shared_ptr<app::composer> c) {
  // One empty value per field, because composeAdvance writes into this list by index.
  c->values.assign(c->fields.size(), "");
  c->index = 0;
  c->width = width;
  c->blinks = input.cursor.blinks;
  // Must run before the move below, which leaves c empty.
  term::Cmd cmd = c->startField();
  compose = std::move(c);
  picker = nullptr;
  // The main input gives up focus while the form is open. composeAdvance and the esc branch of
  // updateCompose give it back.
  input.blur();
  resize();
  vp.gotoBottom();
  return cmd;
}

void model::openPicker(std::shared_ptr<app::picker> p) {
  picker = std::move(p);
  resize();
}

// Checks the current field, stores it and moves on, or submits after the last one. A failed check
// sets problem and returns with the widget untouched, so the typed text stays.
term::Cmd model::composeAdvance() {
  composer& c = *compose;
  const std::string text = c.value();
  const composeField& f = c.field();
  if (TrimSpace(text).empty() && !f.optional) {
    c.problem = f.label + " can't be empty.";
    return nullptr;
  }
  if (f.minLen > 0 && static_cast<int>(utf8::Count(text)) < f.minLen) {
    c.problem = "That needs at least " + std::to_string(f.minLen) + " characters.";
    return nullptr;
  }
  c.problem.clear();
  // The text is stored as typed; trimming serves just the test for emptiness.
  c.values[static_cast<size_t>(c.index)] = text;
  if (c.index + 1 < static_cast<int>(c.fields.size())) {
    c.index++;
    term::Cmd cmd = c.startField();
    resize();
    return cmd;
  }
  // The form is taken out of the model before submit runs. Clearing compose afterwards would wipe
  // out a new form opened by submit, and done keeps the values alive during the call.
  std::shared_ptr<app::composer> done = std::move(compose);
  compose = nullptr;
  term::Cmd focus = input.focus();
  resize();
  if (!done->submit) return focus;
  return term::Batch(std::move(focus), done->submit(*this, done->values));
}

term::Cmd model::updateCompose(const term::KeyMsg& key) {
  // In a multiline field enter falls through to the widget as a new line, so ctrl+s is the key
  // that advances there.
  const bool multiline = compose->field().multiline;
  if ((key.is("enter") && !multiline) || key.is("ctrl+s")) return composeAdvance();
  if (key.is("esc")) {
    // Cancelling drops the values of earlier fields too, and submit isn't run.
    compose = nullptr;
    term::Cmd c = input.focus();
    resize();
    return c;
  }
  // Other keys clear the problem, so the header shows the key hints again while the user corrects
  // the field.
  compose->problem.clear();
  return compose->update(term::Msg(key));
}

term::Cmd model::updatePicker(const term::KeyMsg& key) {
  app::picker& p = *picker;
  const int n = static_cast<int>(p.items.size());
  if (key.is("esc")) {
    picker = nullptr;
    resize();
    return nullptr;
  }
  // Guards the modulo below against zero. It comes after esc so that an empty picker can still be
  // closed.
  if (n == 0) return nullptr;
  if (key.is("tab") || key.is("down")) {
    p.selected = (p.selected + 1) % n;
  } else if (key.is("shift+tab") || key.is("up")) {
    // Adding n - 1 rather than subtracting 1 keeps the value from going negative: from 0 of 5 it
    // gives 4, the last item.
    p.selected = (p.selected + n - 1) % n;
  } else if (key.is("enter")) {
    // A copy, because clearing picker may destroy the items, and run may open another picker.
    pickerItem item = p.items[static_cast<size_t>(std::clamp(p.selected, 0, n - 1))];
    picker = nullptr;
    resize();
    return item.run ? item.run(*this) : nullptr;
  }
  return nullptr;
}

// --- Geometry and drawing -----------------------------------------------------------------------

int model::popupRows(int n) const {
  // Leaves 10 lines for the rest of the screen but allows two rows at least: height 30 permits 20
  // rows, height 8 permits 2. A shorter list takes just its own length.
  return std::min(n, std::max(height - 10, 2));
}

// These heights must agree with what viewPopup draws. The picker adds a title and a hint line to
// its rows, the palette a hint line.
int model::popupHeight() const {
  switch (front(overlayCompose)) {
    case overlayCompose:
      return 2 + compose->extraHeight();
    case overlaySheet:
      return popupRows(static_cast<int>(sheet->questions.size())) + 3;
    case overlayPicker:
      return popupRows(static_cast<int>(picker->items.size())) + 2;
    case overlayFiles:
      return popupRows(static_cast<int>(fileMatches.size())) + 1;
    default:
      break;
  }
  const auto matches = paletteMatches();
  if (!matches.empty()) return popupRows(static_cast<int>(matches.size())) + 1;
  return 0;
}

std::string model::viewPopup() const {
  const overlay popup = front(overlayCompose);
  if (popup == overlayCompose) return compose->header();
  if (popup == overlaySheet) return viewSheet();
  if (popup == overlayPicker) {
    std::vector<popupRow> rows;
    int labelWidth = 0;
    // Measures the whole list, not just the visible window, so the detail column doesn't shift
    // while scrolling.
    for (const pickerItem& it : picker->items) {
      rows.push_back({it.label, it.detail});
      labelWidth = std::max(labelWidth, term::StringWidth(it.label));
    }
    const int n = static_cast<int>(rows.size());
    std::string out = " " + styled(theme::theme.muted, picker->title);
    // An empty picker shows its title and hint alone; n - 1 would otherwise select row -1.
    if (n > 0)
      out +=
          "\n" + drawRows(rows, std::min(picker->selected, n - 1), popupRows(n), labelWidth, width);
    out += "\n " + styled(theme::theme.faint, "↑/↓ choose · enter select · esc cancel");
    return out;
  }
  if (popup == overlayFiles) return viewFiles();
  const auto matches = paletteMatches();
  if (!matches.empty()) {
    std::vector<popupRow> rows;
    int labelWidth = 0;
    for (const command& c : matches) {
      rows.push_back({c.usage(), c.description});
      labelWidth = std::max(labelWidth, term::StringWidth(c.usage()));
    }
    const int n = static_cast<int>(rows.size());
    // The min keeps the highlight on the last row when paletteIndex lies past the end of the
    // matches.
    return drawRows(rows, std::min(paletteIndex, n - 1), popupRows(n), labelWidth, width) + "\n " +
           styled(theme::theme.faint, "↑/↓ choose · tab complete · enter run");
  }
  return "";
}

}  // namespace tavrin::app
