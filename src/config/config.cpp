#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire/json_reader.h"
#include "wire/json_writer.h"

#include "core/ascii.h"
#include "platform/folders.h"

namespace tavrin::config {

namespace {


std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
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

// The reader's failure in the settings' own words: "invalid character 'x'
// at offset 3" (offsets count from the start of the file), "\"level\" must
// be a string, not a number".
std::string describe(const wire::JsonError& e, size_t skipped) {
  using Kind = wire::JsonError::Kind;
  switch (e.kind) {
    case Kind::Syntax: {
      const auto c = static_cast<unsigned char>(e.ch);
      char shown[8];
      if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') {
        std::snprintf(shown, sizeof shown, "%c", c);
      } else {
        std::snprintf(shown, sizeof shown, "\\x%02x", c);
      }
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
  wire::JsonWriter w(wire::JsonWriter::Layout::Indented);
  w.beginObject();
  for (const Field& f : kFields) {
    if (f.text) {
      const std::string& s = cfg.*(f.text);
      if (s.empty()) continue;
      w.key(f.key);
      w.string(s);
    } else {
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
  Config out = into;
  wire::JsonReader r(json);
  r.object("", [&](std::string_view key) {
    for (const Field& f : kFields) {
      if (!EqualFold(key, f.key)) continue;
      if (f.text) {
        r.get(out.*(f.text), f.key);
      } else {
        r.get(out.*(f.flag), f.key);
      }
      return true;
    }
    return false;
  });
  if (!r.finish(wire::Trailing::Reject)) return fail(describe(r.error(), skipped));
  into = std::move(out);
  return {};
}

Loaded loadFrom(const std::string& path) {
  Loaded r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return r;
    r.status = std::unexpected(platform::OsError("open", path, errno));
    return r;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.status = std::unexpected(platform::OsError("read", path, errno));
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  Config cfg;
  auto ok = decode(text, cfg);
  if (!ok) {
    r.status = std::unexpected(ok.error());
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
  auto slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  // New folders are for the owner only.
  if (auto ok = platform::MakeFolders(dir, 0700); !ok) return ok;

  const std::string text = encode(cfg);
  // mkstemps picks an unused random name and creates it 0600, exclusively,
  // so concurrent saves never share a temporary file.
  std::string tmp = dir + "/config-XXXXXX.json";
  int fd = ::mkstemps(tmp.data(), 5);
  if (fd < 0) return std::unexpected(platform::OsError("open", dir + "/config-*.json", errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(platform::OsError("write", tmp, err));
    }
    done += static_cast<size_t>(n);
  }
  // On disk before the rename, so that a crash leaves the old file or the
  // new one, never an empty one.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(platform::OsError("sync", tmp, err));
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(platform::OsError("close", tmp, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(platform::OsError("rename", tmp + " " + path, err));
  }
  return {};
}

Result<void> Save(const Config& cfg) {
  auto path = Path();
  if (!path) return std::unexpected(path.error());
  return saveTo(cfg, *path);
}

}  // namespace tavrin::config
