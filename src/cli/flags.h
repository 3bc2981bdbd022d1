// Option parsing for the commands that take options, with the usual
// conventions of Go-style flag sets: one or two leading hyphens, a value as
// the next argument or after "=", switches alone or with =true/=false, and
// options ending at the first argument that is not one ("--" ends them too
// and is dropped).
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace tavrin::cli {

class FlagSet {
 public:
  explicit FlagSet(std::string command) : command_(std::move(command)) {}

  // A text option; its default is the value it holds now.
  void text(const std::string& name, std::string* value, std::string help);
  // A switch; off by default.
  void flag(const std::string& name, bool* value, std::string help);

  struct Parsed {
    bool help = false;              // -h, -help or --help was given
    std::vector<std::string> rest;  // the arguments after the options
  };

  // Parses the arguments. Diagnostics (the listing for help, or an error
  // line followed by the listing) are appended to `diag` for standard error.
  Result<Parsed> parse(std::span<const std::string> args, std::string& diag);

  // "Usage of <command>:" and one entry per option, sorted by name.
  std::string usage() const;

 private:
  struct Option {
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::string help;
    std::string defaultText;
  };
  std::string command_;
  std::map<std::string, Option> options_;
};

}  // namespace tavrin::cli
