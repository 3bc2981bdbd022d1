// The settings file: the session token and the user's preferences, kept as
// indented JSON in $XDG_CONFIG_HOME/tavrin/config.json (or
// ~/.config/tavrin/config.json). Read once at start-up, written back whole,
// atomically, whenever something changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::config {

// The settings record. Fields are stored in this order under the keys noted
// beside them; empty text and false are left out of the file.
struct Config {
  std::string Token;                // "token": session token, empty when signed out
  std::string Email;                // "email": the account name
  std::string Level = "long";       // "level": last explanation level
  std::string Difficulty = "auto";  // "difficulty"
  std::string Subject;              // "subject": empty when none chosen
  bool NoAnimations = false;        // "noAnimations"
  bool NoStepReveal = false;        // "noStepReveal"
  bool SeenGuide = false;           // "seenGuide"
  std::string Colors;               // "colors": "kitty" or empty
  std::string Rendering;            // "rendering": "latex", "simple", else both
  bool AutoUpdate = false;          // "autoUpdate"
  bool NoUpdatePrompt = false;      // "noUpdatePrompt"
  bool Plain = false;               // "plain": the app's plain screen

  bool operator==(const Config&) const = default;
};

// What Load gives: always a record (the defaults when nothing could be
// read), and the error, if any.
struct Loaded {
  Config config;
  Result<void> status;
};

// The settings folder: $XDG_CONFIG_HOME/tavrin, else $HOME/.config/tavrin.
// Fails with "neither $XDG_CONFIG_HOME nor $HOME are defined".
Result<std::string> Dir();
// The settings file inside Dir().
Result<std::string> Path();

// Load reads only a regular file of at most 1 MiB that belongs to this
// user (or root) and that no one else can change, in a folder that no one
// else can change either; otherwise it fails with an error that names the
// file (or folder) and says how to fix it. Save writes the same way: never
// through a link, and never into a folder others can change.
Loaded Load();
Result<void> Save(const Config& cfg);

// Files of the app's own beside the settings file (the worksheet put
// aside), kept with the same care: 0600 in the 0700 folder, read and
// replaced as the settings are. Reading a file that is not there gives
// nullopt; removing one that is not there succeeds.
Result<std::optional<std::string>> ReadOwn(std::string_view name);
Result<void> WriteOwn(std::string_view name, std::string_view text);
Result<void> RemoveOwn(std::string_view name);

// The same with an explicit file path.
Loaded loadFrom(const std::string& path);
Result<void> saveTo(const Config& cfg, const std::string& path);

// The file format: keys in field order, empties left out, two-space indent,
// no line feed after the closing brace ("{}" when everything is empty).
std::string encode(const Config& cfg);
// Reads JSON over the given record: keys match without regard to letter
// case, unknown keys are ignored, null leaves a field as it was.
Result<void> decode(std::string_view json, Config& into);

}  // namespace tavrin::config
