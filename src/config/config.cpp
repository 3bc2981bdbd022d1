#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/own_file.h"

namespace tavrin::config {

namespace {

using Json = nlohmann::ordered_json;

// "<op> <path>: <reason>" with the system's reason in lower case.
Error osError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      (reason.size() < 2 || !(reason[1] >= 'A' && reason[1] <= 'Z'))) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error(std::string(op) + " " + path + ": " + reason);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

struct Field {
  const char* key;
  std::string Config::*text;
  bool Config::*flag;
};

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
};

std::string kindOf(const Json& v) {
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "null";
}

// "invalid character 'x' at offset 3" / "unexpected end of JSON input".
std::string syntaxMessage(std::string_view json, size_t byte) {
  if (byte == 0 || byte > json.size()) return "unexpected end of JSON input";
  unsigned char c = json[byte - 1];
  char shown[8];
  if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
    std::snprintf(shown, sizeof shown, "%c", c);
  } else {
    std::snprintf(shown, sizeof shown, "\\x%02x", c);
  }
  return "invalid character '" + std::string(shown) + "' at offset " + std::to_string(byte - 1);
}

}  // namespace

Result<std::string> Dir() {
  std::string base = env("XDG_CONFIG_HOME");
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

std::string encode(const Config& cfg) {
  std::string out;
  for (const Field& f : kFields) {
    std::string value;
    if (f.text) {
      const std::string& s = cfg.*(f.text);
      if (s.empty()) continue;
      value = Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      if (!(cfg.*(f.flag))) continue;
      value = "true";
    }
    out += out.empty() ? "{\n" : ",\n";
    out += "  \"";
    out += f.key;
    out += "\": ";
    out += value;
  }
  return out.empty() ? "{}" : out + "\n}";
}

Result<void> decode(std::string_view json, Config& into) {
  Json doc;
  try {
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::parse_error& e) {
    return fail(syntaxMessage(json, e.byte));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (doc.is_null()) return {};
  if (!doc.is_object()) return fail("the settings must be a JSON object, not " + kindOf(doc));
  Config out = into;
  for (const auto& [key, value] : doc.items()) {
    for (const Field& f : kFields) {
      if (!equalFold(key, f.key)) continue;
      if (value.is_null()) break;
      if (f.text) {
        if (!value.is_string()) {
          return fail("\"" + std::string(f.key) + "\" must be a string, not " + kindOf(value));
        }
        out.*(f.text) = value.get<std::string>();
      } else {
        if (!value.is_boolean()) {
          return fail("\"" + std::string(f.key) + "\" must be true or false, not " + kindOf(value));
        }
        out.*(f.flag) = value.get<bool>();
      }
      break;
    }
  }
  into = std::move(out);
  return {};
}

namespace {

// The folder and the file name of a settings path.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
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
  if (!*text) return r;
  Config cfg;
  auto ok = decode(**text, cfg);
  if (!ok) {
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

namespace {

// mkdir -p, new folders for the owner only.
Result<void> makeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(osError("mkdir", dir, ENOTDIR));
  }
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = makeDirs(dir.substr(0, slash));
    if (!parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(osError("mkdir", dir, errno));
  }
  return {};
}

}  // namespace

Result<void> saveTo(const Config& cfg, const std::string& path) {
  auto [dir, name] = splitPath(path);
  if (auto ok = makeDirs(dir); !ok) return ok;
  return detail::replaceOwnFile(dir, name, encode(cfg));
}

Result<void> Save(const Config& cfg) {
  auto path = Path();
  if (!path) return std::unexpected(path.error());
  return saveTo(cfg, *path);
}

}  // namespace tavrin::config
