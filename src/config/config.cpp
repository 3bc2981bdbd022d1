/*
 * Maps the settings record to JSON and back, and works out where it is stored. One table ties each
 * key to a member of the record, and encode and decode both walk it, so writing and reading use
 * the same names. A load goes from Path through loadFrom and readOwnFile to decode; a save makes
 * the folder, encodes the whole record and hands the text to replaceOwnFile. Failures come back as
 * values, and a failed load still carries the default record.
 */
#include "config/config.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/ascii.h"
#include "platform/folders.h"
#include "wire/json_reader.h"
#include "wire/json_writer.h"
#ifdef _WIN32
#include "platform/windows.h"
#endif

#include "config/own_file.h"

namespace tavrin::config {

namespace {

#ifndef _WIN32
// Unset and empty variables both give empty text, so Dir needs a single test for the two.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
#endif

struct Field {
  // Each row sets one of the two member pointers. encode and decode use flag unchecked when text
  // is null, so a row with neither would dereference a null member pointer.
  const char* key;
  std::string Config::*text;
  bool Config::*flag;
};

// Row order is the order of keys in the file. A new Config member is neither saved nor loaded
// until it has a row here.
constexpr Field kFields[] = {
    {"token", &Config::Token, nullptr},
    {"email", &Config::Email, nullptr},
    {"level", &Config::Level, nullptr},
    {"difficulty", &Config::Difficulty, nullptr},
    {"subject", &Config::Subject, nullptr},
    {"noAnimations", nullptr, &Config::NoAnimations},
    {"noStepReveal", nullptr, &Config::NoStepReveal},
    {"seenGuide", nullptr, &Config::SeenGuide},
    {"colors", &Config::Colors, nullptr},
    {"rendering", &Config::Rendering, nullptr},
    {"autoUpdate", nullptr, &Config::AutoUpdate},
    {"noUpdatePrompt", nullptr, &Config::NoUpdatePrompt},
    {"plain", nullptr, &Config::Plain},
};

// The reader's failure in the settings' own words: "invalid character 'x'
// at offset 3" (offsets count from the start of the file), "\"level\" must
// be a string, not a number".
std::string describe(const wire::JsonError& e, size_t skipped) {
  using Kind = wire::JsonError::Kind;
  switch (e.kind) {
    case Kind::Syntax: {
      // Unsigned, so that a byte such as 0xC3 prints as \xc3 and is not sign-extended into more
      // digits than the buffer holds.
      const auto c = static_cast<unsigned char>(e.ch);
      char shown[8];
      if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
        std::snprintf(shown, sizeof shown, "%c", c);
      } else {
        std::snprintf(shown, sizeof shown, "\\x%02x", c);
      }
      // The reader counts from after a byte-order mark: its offset 5 is reported as 8 when the
      // mark was skipped.
      return "invalid character '" + std::string(shown) + "' at offset " +
             std::to_string(skipped + e.offset);
    }
    case Kind::Type:
      if (e.name.empty()) return "the settings must be a JSON object, not " + e.got;
      return "\"" + e.name + "\" must be " + e.want + ", not " + e.got;
    default:
      return e.message();
  }
}

}  // namespace

#ifdef _WIN32
// Windows: the roaming configuration folder that %AppData% names.
Result<std::string> Dir() {
  std::string base = platform::Getenv("AppData");
  // Going on with an empty base would give "\tavrin", a folder at the root of the current drive.
  if (base.empty()) return fail("%AppData% is not defined");
  while (base.size() > 3 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base + "\\tavrin";
}

Result<std::string> Path() {
  auto dir = Dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir + "\\config.json";
}
#else
Result<std::string> Dir() {
  std::string base = env("XDG_CONFIG_HOME");
  // HOME matters only when XDG_CONFIG_HOME is empty, so its absence is no error otherwise.
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    base = home + "/.config";
  }
  return base + "/tavrin";
}

Result<std::string> Path() {
  auto dir = Dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir + "/config.json";
}
#endif

std::string encode(const Config& cfg) {
  wire::JsonWriter w(wire::JsonWriter::Layout::Indented);
  w.beginObject();
  for (const Field& f : kFields) {
    if (f.text) {
      const std::string& s = cfg.*(f.text);
      // A key left out reads back as the record's default, so an empty Level returns as "long".
      if (s.empty()) continue;
      w.key(f.key);
      w.string(s);
    } else {
      // Absence can stand for false because each flag in Config defaults to false.
      if (!(cfg.*(f.flag))) continue;
      w.key(f.key);
      w.boolean(true);
    }
  }
  w.endObject();
  return w.take();
}

Result<void> decode(std::string_view json, Config& into) {
  // The byte-order mark that some editors put in front is not JSON.
  size_t skipped = 0;
  if (json.starts_with("\xEF\xBB\xBF")) {
    json.remove_prefix(3);
    skipped = 3;
  }
  // Fields are read into a copy, so a failure halfway through leaves the caller's record
  // untouched.
  Config out = into;
  wire::JsonReader r(json);
  r.object("", [&](std::string_view key) {
    for (const Field& f : kFields) {
      if (!EqualFold(key, f.key)) continue;
      if (f.text) {
        // Passing the table's key, not the one in the file, makes errors quote the usual spelling
        // even for "LEVEL".
        r.get(out.*(f.text), f.key);
      } else {
        r.get(out.*(f.flag), f.key);
      }
      return true;
    }
    return false;
  });
  // Errors from the object and its fields are not tested as they occur; this one check covers
  // them, along with text after the closing brace.
  if (!r.finish(wire::Trailing::Reject)) return fail(describe(r.error(), skipped));
  into = std::move(out);
  return {};
}

namespace {

// The folder and the file name of a settings path.
std::pair<std::string, std::string> splitPath(const std::string& path) {
#ifdef _WIN32
  auto slash = path.find_last_of("/\\");
#else
  auto slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) return {".", path};
  // "/a/b.json" splits into "/a" and "b.json". For "/b.json" the part before the slash is empty,
  // so the root is named outright.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

Loaded loadFrom(const std::string& path) {
  Loaded r;
  auto [dir, name] = splitPath(path);
  auto text = detail::readOwnFile(dir, name);
  if (!text) {
    r.status = std::unexpected(text.error());
    return r;
  }
  // No file yet, as on a first run: the defaults are returned with a successful status.
  if (!*text) return r;
  Config cfg;
  auto ok = decode(**text, cfg);
  if (!ok) {
    // decode knows nothing of the file, so the path is added here; errors from readOwnFile already
    // name it.
    r.status = std::unexpected(Error::wrap(path, ok.error()));
    return r;
  }
  r.config = std::move(cfg);
  return r;
}

Loaded Load() {
  auto path = Path();
  if (!path) return Loaded{Config{}, std::unexpected(path.error())};
  return loadFrom(*path);
}

Result<void> saveTo(const Config& cfg, const std::string& path) {
  auto [dir, name] = splitPath(path);
  // replaceOwnFile requires an existing folder, so it has to be made first.
  if (auto ok = platform::MakeFolders(dir, 0700); !ok) return ok;
  return detail::replaceOwnFile(dir, name, encode(cfg));
}

Result<void> Save(const Config& cfg) {
  auto path = Path();
  if (!path) return std::unexpected(path.error());
  return saveTo(cfg, *path);
}

Result<std::optional<std::string>> ReadOwn(std::string_view name) {
  auto dir = Dir();
  if (!dir) return std::unexpected(dir.error());
  return detail::readOwnFile(*dir, std::string(name));
}

Result<void> WriteOwn(std::string_view name, std::string_view text) {
  auto dir = Dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto ok = platform::MakeFolders(*dir, 0700); !ok) return ok;
  return detail::replaceOwnFile(*dir, std::string(name), text);
}

Result<void> RemoveOwn(std::string_view name) {
  auto dir = Dir();
  if (!dir) return std::unexpected(dir.error());
  const std::filesystem::path path = std::filesystem::path(*dir) / std::string(name);
  std::error_code ec;
  // With an error code this doesn't throw, and a missing file leaves the code clear. A symbolic
  // link is itself removed, not its target.
  std::filesystem::remove(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  return {};
}

}  // namespace tavrin::config
