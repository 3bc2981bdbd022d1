/*
 * Edits one line of code points and draws the part of it that fits a width, scrolling sideways
 * with the cursor. Messages enter through update(), which changes the value or the cursor and then
 * calls fit() and restarts the cursor. The value holds the real text, while shown() gives what the
 * echo mode displays; scrolling and drawing measure that form, not the value. The cursor index
 * must stay between 0 and the value's length, since the editing code uses it unchecked.
 */
#include "term/textinput.h"

#include <algorithm>

#include "term/key.h"
#include "term/text.h"

namespace term {

std::string TextInput::value() const {
  return chars::encode(value_);
}

void TextInput::setValue(std::string_view s) {
  value_ = chars::Clean(s, U' ');
  if (charLimit > 0 && value_.size() > static_cast<size_t>(charLimit)) value_.resize(charLimit);
  pos_ = value_.size();
  fit();
}

void TextInput::setCursor(int pos) {
  pos_ = static_cast<size_t>(std::clamp(pos, 0, static_cast<int>(value_.size())));
  fit();
}

void TextInput::setWidth(int w) {
  width_ = w;
  fit();
}

void TextInput::reset() {
  value_.clear();
  pos_ = 0;
  offset_ = 0;
}

// Clips the new text rather than the old: with a limit of 10 and 8 characters present, inserting
// "abcd" adds "ab". Callers run fit() afterwards.
void TextInput::insert(std::u32string_view s) {
  if (charLimit > 0) {
    size_t room = value_.size() >= static_cast<size_t>(charLimit) ? 0 : charLimit - value_.size();
    s = s.substr(0, room);
  }
  value_.insert(pos_, s);
  pos_ += s.size();
}

// With the echo hidden or masked, the whole value counts as one word, so the cursor does not
// reveal where its spaces are. Deleting by word follows the same rule, because it uses these moves
// to find its range.
void TextInput::wordLeft() {
  if (echo != Echo::kNormal) {
    pos_ = 0;
    return;
  }
  while (pos_ > 0 && chars::IsSpace(value_[pos_ - 1])) --pos_;
  while (pos_ > 0 && !chars::IsSpace(value_[pos_ - 1])) --pos_;
}

void TextInput::wordRight() {
  if (echo != Echo::kNormal) {
    pos_ = value_.size();
    return;
  }
  while (pos_ < value_.size() && chars::IsSpace(value_[pos_])) ++pos_;
  while (pos_ < value_.size() && !chars::IsSpace(value_[pos_])) ++pos_;
}

bool TextInput::handleKey(const KeyMsg& k) {
  const std::string& n = k.name;
  if (n == "left" || n == "ctrl+b") {
    if (pos_ > 0) --pos_;
  } else if (n == "right" || n == "ctrl+f") {
    if (pos_ < value_.size()) ++pos_;
  } else if (n == "alt+left" || n == "alt+b" || n == "ctrl+left") {
    wordLeft();
  } else if (n == "alt+right" || n == "alt+f" || n == "ctrl+right") {
    wordRight();
  } else if (n == "home" || n == "ctrl+a") {
    pos_ = 0;
  } else if (n == "end" || n == "ctrl+e") {
    pos_ = value_.size();
  } else if (n == "backspace") {
    if (pos_ > 0) value_.erase(--pos_, 1);
  } else if (n == "delete" || n == "ctrl+d") {
    if (pos_ < value_.size()) value_.erase(pos_, 1);
  } else if (n == "ctrl+k") {
    // Erasing at the very end is valid for a string and removes nothing, so no check is needed
    // here.
    value_.erase(pos_);
  } else if (n == "ctrl+u") {
    value_.erase(0, pos_);
    pos_ = 0;
  } else if (n == "ctrl+w" || n == "alt+backspace") {
    size_t end = pos_;
    wordLeft();
    value_.erase(pos_, end - pos_);
  } else if (n == "alt+delete" || n == "alt+d") {
    size_t start = pos_;
    // The move serves only to find the end of the range; the cursor is put back at its start after
    // the erase.
    wordRight();
    value_.erase(start, pos_ - start);
    pos_ = start;
  } else if (k.typesText()) {
    insert(chars::Clean(k.text, U' '));
  } else {
    return false;
  }
  return true;
}

Cmd TextInput::update(const Msg& msg) {
  if (msg.is<CursorBlinkMsg>() || msg.is<CursorBlinkStartMsg>()) return cursor.update(msg);
  if (!focused()) return nullptr;
  if (auto* k = msg.getIf<KeyMsg>()) {
    if (!handleKey(*k)) return nullptr;
  } else if (auto* p = msg.getIf<PasteMsg>()) {
    insert(chars::Clean(p->text, U' '));
  } else {
    return nullptr;
  }
  fit();
  return cursor.restart();
}

// A password shows one echo character for each character of the value, so cursor indexes fit both
// strings. With no echo the result is empty, and callers must clamp the cursor index to its
// length.
std::u32string TextInput::shown() const {
  switch (echo) {
    case Echo::kNormal:
      return value_;
    case Echo::kPassword: {
      std::u32string e = chars::decode(echoChar);
      if (e.empty()) e = U"*";
      return std::u32string(value_.size(), e[0]);
    }
    case Echo::kNone:
      return {};
  }
  return value_;
}

// Moves the offset right until the cursor's cell fits, then back left while the rest of the text
// still fits. With 8 narrow characters, width 5 and the cursor at the end, offset 0 becomes 4:
// four characters and the cursor's blank. Deleting the last character then brings it to 3, so the
// freed column is used. Without a positive width nothing scrolls.
size_t TextInput::fitOffset(size_t offset) const {
  std::u32string s = shown();
  size_t pos = std::min(pos_, s.size());
  if (width_ <= 0) return 0;
  offset = std::min(offset, pos);
  std::vector<int> w(s.size());
  for (size_t i = 0; i < s.size(); ++i) w[i] = chars::Width(s[i]);
  auto span = [&](size_t a, size_t b) {
    int t = 0;
    for (size_t i = a; i < b; ++i) t += w[i];
    return t;
  };
  // A wide character under the cursor needs both of its columns, a zero-width one still counts as
  // one, and the end of the text needs one for the blank cursor.
  int cur = pos < s.size() ? std::max(1, w[pos]) : 1;
  while (offset < pos && span(offset, pos) + cur > width_) ++offset;
  // Use room on the left when the rest of the text fits.
  int tail = span(offset, s.size()) + (pos == s.size() ? 1 : 0);
  while (offset > 0 && tail + w[offset - 1] <= width_) {
    --offset;
    tail += w[offset];
  }
  return offset;
}

std::string TextInput::view() const {
  // The prompt is not counted in the width, which limits only the text after it.
  std::string out = ApplyStyle(promptStyle, prompt);
  if (value_.empty() && !placeholder.empty()) {
    std::string ph = width_ > 0 ? truncate(placeholder, width_, "") : placeholder;
    std::u32string p = chars::decode(ph);
    if (focused()) {
      out += cursor.render(chars::encode(p[0]), cursorStyle, placeholderStyle);
      out += ApplyStyle(placeholderStyle, chars::encode(std::u32string_view(p).substr(1)));
    } else {
      out += ApplyStyle(placeholderStyle, ph);
    }
    return out;
  }
  // The stored offset, unless the echo changed since the last edit.
  const size_t offset = fitOffset(offset_);
  std::u32string s = shown();
  size_t pos = std::min(pos_, s.size());
  size_t end = s.size();
  if (width_ > 0) {
    int used = 0;
    end = offset;
    while (end < s.size()) {
      int w = chars::Width(s[end]);
      // A wide character that would be only half visible is left out, so the text may end one
      // column short of the width.
      if (used + w > width_) break;
      used += w;
      ++end;
    }
  }
  std::u32string_view sv(s);
  // With the cursor on a visible character, the text is drawn in three parts around it; otherwise
  // the cursor is a blank after the text, added only while focused.
  if (pos < end) {
    out += ApplyStyle(textStyle, chars::encode(sv.substr(offset, pos - offset)));
    out += cursor.render(chars::encode(s[pos]), cursorStyle, textStyle);
    out += ApplyStyle(textStyle, chars::encode(sv.substr(pos + 1, end - pos - 1)));
  } else {
    out += ApplyStyle(textStyle, chars::encode(sv.substr(offset, end - offset)));
    if (focused()) out += cursor.render(" ", cursorStyle, textStyle);
  }
  return out;
}

}  // namespace term
