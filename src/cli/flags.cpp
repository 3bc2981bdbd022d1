/*
 * Parses options by writing straight through the pointers a command registered, so those variables
 * must outlive the call to parse. Registration fills one map; parse looks names up in it from left
 * to right, and usage lists the same map. Values are stored as they are met: a repeated option
 * keeps its last value, and a failure leaves the earlier ones changed.
 */
#include "cli/flags.h"

#include <optional>

#include "core/strings.h"

namespace tavrin::cli {

namespace {

// The boolean spellings a switch accepts after "=".
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    return false;
  }
  return std::nullopt;
}

}  // namespace

void FlagSet::text(const std::string& name, std::string* value, std::string help) {
  // The non-null pointer tells a text option from a switch. The default is copied now, so the
  // listing still shows it after parse has overwritten the variable.
  options_[name] = Option{value, nullptr, std::move(help), *value};
}

void FlagSet::flag(const std::string& name, bool* value, std::string help) {
  *value = false;
  options_[name] = Option{nullptr, value, std::move(help), ""};
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + command_ + ":\n";
  for (const auto& [name, opt] : options_) {
    out += "  -" + name;
    if (opt.text) out += " string";
    out += "\n    \t" + opt.help;
    if (opt.text && !opt.defaultText.empty()) out += " (default " + Quote(opt.defaultText) + ")";
    out += "\n";
  }
  return out;
}

Result<FlagSet::Parsed> FlagSet::parse(std::span<const std::string> args, std::string& diag) {
  Parsed parsed;
  // The message goes into diag with the listing and is also returned as the error.
  auto failWith = [&](std::string message) -> Result<Parsed> {
    diag += message + "\n" + usage();
    return fail(std::move(message));
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument or a lone "-" ends the options and stays in rest. A word such as "-5" is
    // read as an option name, so a question starting with it needs "--" first.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t minuses = 1;
    if (arg[1] == '-') {
      minuses = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = arg.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failWith("bad flag syntax: " + arg);
    }
    std::optional<std::string> value;
    // Splits at the first "=" only: "-working=x=2" gives the name "working" and the value "x=2".
    // The value is copied before the name is cut short.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      // Reached only for unregistered names, so a command could define its own -h.
      if (name == "h" || name == "help") {
        diag += usage();
        parsed.help = true;
        return parsed;
      }
      return failWith("flag provided but not defined: -" + name);
    }
    Option& opt = it->second;
    if (opt.flag) {
      // A switch does not take the next argument: "-snip true" turns it on and leaves "true" as
      // the first word of the question.
      if (!value) {
        *opt.flag = true;
      } else if (auto b = parseBool(*value)) {
        *opt.flag = *b;
      } else {
        return failWith("invalid boolean value " + Quote(*value) + " for -" + name +
                        ": parse error");
      }
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failWith("flag needs an argument: -" + name);
      // Taken whatever it looks like, so "-working -3" stores "-3". The increment keeps the loop
      // from reading it again as an option.
      value = args[++i];
    }
    *opt.text = *value;
  }
  parsed.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return parsed;
}

}  // namespace tavrin::cli
