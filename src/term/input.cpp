/*
 * Turns raw terminal bytes into key and paste events, keeping its place when a sequence is cut
 * between reads. feed() appends to buf_ and hands the unread rest to decodeOne, or to decodePaste
 * while inPaste_ is set; both return the bytes they used, and 0 stops the loop until more arrive.
 * decodeOne sets inPaste_ at the paste start marker and decodePaste clears it at the end marker.
 * expire() runs decodeOne with final set, so a prefix that feed() would hold back is settled as a
 * key or dropped. Key names come from the small lookup helpers, which csiKey and decodeOne combine
 * with modifier prefixes.
 */
#include "term/input.h"

#include <charconv>
#include <cstdlib>
#include <optional>

#include "core/utf8.h"

namespace term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// Valid UTF-8 (each ill-formed subpart replaced by U+FFFD); CR LF and lone
// CR become LF.
std::string cleanPaste(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each pass must advance i by at least one byte: a CR by one or two, a bad subpart by its own
  // length, a valid character by n.
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\r') {
      out += '\n';
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    char32_t cp = 0;
    const size_t n = utf8::ValidLength(s, i, &cp);
    if (n == 0) {
      out += utf8::kReplacementText;
      i += utf8::Next(s, i).len;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

void emit(std::vector<InputEvent>& out, std::string name, std::string text = {}, bool alt = false) {
  out.emplace_back(KeyMsg{std::move(name), std::move(text), alt});
}

// The name of a control byte (0x00–0x1F, 0x7F) other than ESC.
std::string controlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x08:
      return "backspace";  // ctrl+h: backspace on many terminals
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      break;
  }
  // 0x01 gives "ctrl+a" and 0x1a gives "ctrl+z". ESC (0x1b) would come out as "ctrl+{", so callers
  // must handle it first.
  return std::string("ctrl+") + static_cast<char>('a' + c - 1);
}

// "ctrl+", "alt+" and "shift+" from an xterm modifier parameter (1 + bits).
std::string modPrefix(int m, bool& alt) {
  alt = false;
  if (m <= 1) return {};
  // Subtracting 1 exposes the bits: 1 is shift, 2 alt, 4 ctrl, and 8 is treated as alt too. So 6
  // becomes 5, which is 4 + 1, and gives "ctrl+shift+". The order of the tests fixes the order of
  // the prefixes in the name.
  int bits = m - 1;
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & (2 | 8)) {
    p += "alt+";
    alt = true;
  }
  if (bits & 1) p += "shift+";
  return p;
}

// Maps the number before a '~' (or an rxvt '$', '^' or '@') to a key. The numbering has gaps, 16
// and 22 among them; those give nullopt and csiKey then drops the sequence.
std::optional<std::string> tildeKey(int code) {
  switch (code) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    case 11:
      return "f1";
    case 12:
      return "f2";
    case 13:
      return "f3";
    case 14:
      return "f4";
    case 15:
      return "f5";
    case 17:
      return "f6";
    case 18:
      return "f7";
    case 19:
      return "f8";
    case 20:
      return "f9";
    case 21:
      return "f10";
    case 23:
      return "f11";
    case 24:
      return "f12";
    default:
      return std::nullopt;
  }
}

// Shared by CSI and ESC O sequences, so "ESC [ A" and "ESC O A" both give "up".
std::optional<std::string> letterKey(char f) {
  switch (f) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return std::nullopt;
  }
}

// Parameters "a;b;c" (empty fields are 0). False for private markers.
bool parseParams(std::string_view p, std::vector<int>& v) {
  v.clear();
  if (p.empty()) return true;
  if (p[0] < '0' || p[0] > ';') return false;  // '<', '=', '>', '?'
  size_t i = 0;
  // The test is <= so that an empty last field still counts: "1;" gives {1, 0}.
  while (i <= p.size()) {
    size_t j = p.find_first_of(";:", i);
    if (j == std::string_view::npos) j = p.size();
    int n = 0;
    if (j > i) {
      auto [ptr, ec] = std::from_chars(p.data() + i, p.data() + j, n);
      // A number too large for int fails here, and the whole sequence is then ignored rather than
      // read with a wrong value.
      if (ec != std::errc() || ptr != p.data() + j) return false;
    }
    v.push_back(n);
    // At the end of the string j is not a valid index, so the last character is looked at instead;
    // it is a digit or ';' there, never ':'. For "97:65;5" the ':' makes j skip to the ';', which
    // leaves {97, 5}.
    if (p[j == p.size() ? j - 1 : j] == ':') {
      // Sub-parameters (kitty): keep the first value only.
      size_t k = p.find(';', j);
      j = (k == std::string_view::npos) ? p.size() : k;
    }
    i = j + 1;
  }
  return true;
}

// Adds a key decoded from a complete CSI sequence; unknown ones add nothing.
void csiKey(std::string_view params, char final, std::vector<InputEvent>& out) {
  std::vector<int> p;
  if (!parseParams(params, p)) return;
  // A missing field and an explicit 0 both take the default, so "ESC [ A" and "ESC [ 1;0A" are
  // both a plain "up".
  auto at = [&](size_t i, int def) { return i < p.size() && p[i] ? p[i] : def; };
  bool alt = false;
  std::string name;
  switch (final) {
    case '~': {
      auto k = tildeKey(at(0, 0));
      if (!k) return;
      name = modPrefix(at(1, 1), alt) + *k;
      break;
    }
    case '$':
    case '^':
    case '@': {  // rxvt: shift, ctrl, ctrl+shift
      auto k = tildeKey(at(0, 0));
      if (!k) return;
      name = std::string(final == '$' ? "shift+" : final == '^' ? "ctrl+" : "ctrl+shift+") + *k;
      break;
    }
    case 'a':
      name = "shift+up";
      break;
    case 'b':
      name = "shift+down";
      break;
    case 'c':
      name = "shift+right";
      break;
    case 'd':
      name = "shift+left";
      break;
    case 'Z':
      name = "shift+tab";
      break;
    case 'u': {  // CSI codepoint ; modifiers u
      int cp = at(0, 0);
      std::string prefix = modPrefix(at(1, 1), alt);
      std::string base;
      std::string text;
      switch (cp) {
        case 9:
          base = "tab";
          break;
        case 13:
          base = "enter";
          break;
        case 27:
          base = "esc";
          break;
        case 127:
          base = "backspace";
          break;
        case 32:
          base = "space";
          text = " ";
          break;
        default:
          // Control characters, surrogates and values past U+10FFFF are refused, so Encode gets
          // only code points that can be typed. An absent code point reads as 0 and is refused
          // here too.
          if (cp < 32 || (cp >= 0x80 && cp < 0xA0) || cp > 0x10FFFF ||
              (cp >= 0xD800 && cp <= 0xDFFF))
            return;
          base = utf8::Encode(static_cast<char32_t>(cp));
          text = base;
      }
      // For a key that types text, shift alone is left out of the name: 65 with modifier 2 is "A"
      // with text "A". Enter or tab has no text here, so "shift+tab" keeps its prefix. A prefix
      // that remains clears the text: 97 with modifier 5 is "ctrl+a" and types nothing.
      if (prefix == "shift+" && !text.empty()) prefix.clear();
      if (!prefix.empty()) text.clear();
      emit(out, prefix + base, text, alt);
      return;
    }
    default: {
      auto k = letterKey(final);
      if (!k) return;
      name = modPrefix(at(1, 1), alt) + *k;
    }
  }
  emit(out, name, {}, alt);
}

// The key for a single character or control byte at the front of s (no ESC).
// Returns the bytes used; 0 when a partial character needs more bytes; the
// length of an invalid sequence with nothing emitted.
size_t plainKey(std::string_view s, bool final, bool alt, std::vector<InputEvent>& out) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x20 || c == 0x7f) {
    std::string n = controlName(c);
    if (alt) n = "alt+" + n;
    emit(out, std::move(n), {}, alt);
    return 1;
  }
  if (c == ' ') {
    emit(out, alt ? "alt+space" : "space", alt ? "" : " ", alt);
    return 1;
  }
  char32_t cp = 0;
  const size_t n = utf8::ValidLength(s, 0, &cp);
  if (n == 0) {
    // A partial character waits for its bytes (or is dropped at the end); an
    // ill-formed subpart is dropped.
    if (utf8::Incomplete(s, 0)) return final ? s.size() : 0;
    return utf8::Next(s, 0).len;
  }
  // C1 controls (U+0080–U+009F) would act as control sequences if echoed.
  if (cp >= 0x80 && cp < 0xA0) return n;
  std::string ch(s.substr(0, n));
  if (alt)
    emit(out, "alt+" + ch, {}, true);
  else
    emit(out, ch, ch);
  return n;
}

}  // namespace

std::chrono::milliseconds EscDelayFromEnv() {
  if (const char* v = std::getenv("ESCDELAY")) {
    int ms = 0;
    std::string_view sv(v);
    auto [p, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), ms);
    // The whole value must be a number: "50ms" stops before the end and falls back to the default,
    // as does a negative one. 0 is accepted.
    if (ec == std::errc() && p == sv.data() + sv.size() && ms >= 0)
      return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(50);
}

InputDecoder::Pending InputDecoder::pending() const {
  // Comes before the look at buf_, because a paste is unfinished even with nothing buffered, and
  // an ESC held there may begin the end marker, which must not time out.
  if (inPaste_) return Pending::Bytes;
  if (buf_.empty()) return Pending::None;
  return buf_[0] == kEsc ? Pending::Timeout : Pending::Bytes;
}

InputDecoder::Pending InputDecoder::feed(std::string_view bytes, std::vector<InputEvent>& out) {
  buf_.append(bytes);
  size_t pos = 0;
  while (pos < buf_.size()) {
    std::string_view rest(buf_.data() + pos, buf_.size() - pos);
    // inPaste_ is read again on every pass, since one read may hold keys, a whole paste and more
    // keys.
    size_t n = inPaste_ ? decodePaste(rest, out) : decodeOne(rest, false, out);
    if (n == 0) break;
    pos += n;
  }
  // The views passed to the decoders point into buf_, so used bytes are erased once, after the
  // loop.
  buf_.erase(0, pos);
  return pending();
}

void InputDecoder::expire(std::vector<InputEvent>& out) {
  if (inPaste_) return;
  size_t pos = 0;
  while (pos < buf_.size()) {
    std::string_view rest(buf_.data() + pos, buf_.size() - pos);
    size_t n = decodeOne(rest, true, out);
    // A 0 would repeat this pass forever, so it discards the rest instead.
    pos += n ? n : rest.size();
  }
  buf_.clear();
}

size_t InputDecoder::decodePaste(std::string_view s, std::vector<InputEvent>& out) {
  size_t end = s.find(kPasteEnd);
  if (end != std::string_view::npos) {
    paste_.append(s.substr(0, end));
    // Cleaning waits for the whole paste, so a CR LF pair or a UTF-8 character split between reads
    // is seen in one piece.
    out.emplace_back(PasteMsg{cleanPaste(paste_)});
    paste_.clear();
    inPaste_ = false;
    return end + kPasteEnd.size();
  }
  // Keep a tail that may be the start of the end marker.
  size_t keep = 0;
  // The marker has 6 bytes, so at most 5 are kept. For "hi" followed by "ESC [ 2 0", 4 bytes stay
  // in buf_ and "hi" moves to paste_.
  for (size_t k = std::min(s.size(), kPasteEnd.size() - 1); k > 0; --k) {
    if (s.substr(s.size() - k) == kPasteEnd.substr(0, k)) {
      keep = k;
      break;
    }
  }
  size_t take = s.size() - keep;
  paste_.append(s.substr(0, take));
  return take;  // 0 when only a possible marker prefix is left: wait for bytes
}

size_t InputDecoder::decodeOne(std::string_view s, bool final, std::vector<InputEvent>& out) {
  if (s[0] != kEsc) return plainKey(s, final, false, out);
  if (s.size() == 1) {
    if (!final) return 0;
    emit(out, "esc");
    return 1;
  }
  char c1 = s[1];
  if (c1 == '[') {
    if (s.size() == 2) {
      if (!final) return 0;
      emit(out, "alt+[", {}, true);
      return 2;
    }
    // Linux console F1–F5: ESC [ [ A … E.
    if (s[2] == '[') {
      if (s.size() == 3) return final ? 3 : 0;
      char f = s[3];
      if (f >= 'A' && f <= 'E') emit(out, "f" + std::string(1, static_cast<char>('1' + f - 'A')));
      return 4;
    }
    size_t i = 2;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    size_t paramEnd = i;
    // rxvt ends modified keys with '$' after the number.
    if (i < s.size() && s[i] == '$' && paramEnd > 2 && s[2] >= '0' && s[2] <= '9') {
      // '$' also lies in the intermediate byte range scanned next, so this case has to come first.
      // "ESC [ 3 $" is "shift+delete".
      csiKey(s.substr(2, paramEnd - 2), '$', out);
      return i + 1;
    }
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i >= s.size()) return final ? s.size() : 0;
    auto f = static_cast<unsigned char>(s[i]);
    // The offending byte itself is not consumed. In "ESC [ 1 ESC [ A" the first three bytes are
    // dropped and the second ESC starts a fresh sequence, giving "up".
    if (f < 0x40 || f > 0x7E) return i;  // malformed: drop what came before
    std::string_view params = s.substr(2, paramEnd - 2);
    if (s.substr(0, i + 1) == kPasteStart) {
      inPaste_ = true;
      paste_.clear();
      return i + 1;
    }
    if (paramEnd == i)  // no intermediate bytes
      csiKey(params, static_cast<char>(f), out);
    return i + 1;
  }
  if (c1 == 'O') {
    if (s.size() == 2) {
      if (!final) return 0;
      emit(out, "alt+O", {}, true);
      return 2;
    }
    size_t i = 2;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i >= s.size()) return final ? s.size() : 0;
    int mod = 1;
    // "ESC O 5 P" gives "ctrl+f1". If the number overflows, from_chars leaves mod at 1, meaning no
    // modifier.
    if (i > 2) std::from_chars(s.data() + 2, s.data() + i, mod);
    char f = s[i];
    bool alt = false;
    std::string prefix = modPrefix(mod, alt);
    if (f == 'M') {
      emit(out, prefix + "enter", {}, alt);
    } else if (f >= 'a' && f <= 'd') {  // rxvt ctrl+arrows
      static const char* dirs[] = {"up", "down", "right", "left"};
      emit(out, std::string("ctrl+") + dirs[f - 'a']);
    } else if (auto k = letterKey(f)) {
      emit(out, prefix + *k, {}, alt);
    }
    // An unknown final letter is still consumed, so it is not typed as text.
    return i + 1;
  }
  if (c1 == kEsc) {
    // ESC ESC [ … / ESC ESC O …: alt + that sequence (some terminals' alt+arrow).
    if (s.size() == 2) {
      if (!final) return 0;
      emit(out, "alt+esc", {}, true);
      return 2;
    }
    if (s[2] == '[' || s[2] == 'O') {
      std::vector<InputEvent> inner;
      // Decodes from the second ESC into a separate list, so alt can be added before the events
      // are passed on. The '[' or 'O' after that ESC keeps the recursion one level deep. "ESC ESC
      // [ A" becomes "alt+up"; a key that already has alt is left as it is.
      size_t n = decodeOne(s.substr(1), final, inner);
      if (n == 0) return 0;
      for (auto& ev : inner) {
        if (auto* k = std::get_if<KeyMsg>(&ev)) {
          if (!k->alt) {
            k->name = "alt+" + k->name;
            k->alt = true;
            k->text.clear();
          }
        }
        out.push_back(std::move(ev));
      }
      return n + 1;
    }
    // Takes just the first ESC; the second stays to begin the next key. "ESC ESC x" gives "esc",
    // then "alt+x".
    emit(out, "esc");
    return 1;
  }
  // ESC + a key: alt + that key.
  size_t n = plainKey(s.substr(1), final, true, out);
  // Returning 0 keeps the ESC in buf_ along with the partial character, so alt is not lost when
  // the other bytes arrive.
  if (n == 0) return 0;
  return n + 1;
}

}  // namespace term
