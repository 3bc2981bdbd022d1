// Key presses and pastes as the input decoder reports them.
#pragma once

#include <string>
#include <string_view>

namespace term {

// A key press. `name` is the usual name: a printable character is itself
// ("a", "é", "語"), other keys are "enter", "tab", "shift+tab", "esc",
// "backspace", "delete", "insert", "up", "down", "left", "right", "home",
// "end", "pgup", "pgdown", "f1"–"f12", "ctrl+a"–"ctrl+z", with "alt+",
// "ctrl+" and "shift+" prefixes for modified keys. The space bar is "space";
// is(" ") holds for it too. `text` is what the key types (empty for keys that
// type nothing and for alt-modified keys).
struct KeyMsg {
  std::string name;
  std::string text;
  bool alt = false;

  // True when this key is `n`; "space" and " " name the same key.
  bool is(std::string_view n) const {
    if (name == n) return true;
    if (n.ends_with(' ') && name.ends_with("space") &&
        n.substr(0, n.size() - 1) == std::string_view(name).substr(0, name.size() - 5))
      return true;
    return false;
  }
  bool operator==(std::string_view n) const { return is(n); }
  const std::string& str() const { return name; }
  // A key that types text (not modified by alt or ctrl).
  bool typesText() const { return !text.empty(); }
};

// Text pasted in bracketed-paste mode: one message, never keys. Line breaks
// are "\n".
struct PasteMsg {
  std::string text;
};

}  // namespace term
