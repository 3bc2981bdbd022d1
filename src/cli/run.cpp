/*
 * Starts a run and routes the command word. run loads the settings, builds the client and picks
 * between the app and Dispatch; Dispatch calls runCommand and then has finishOutput confirm that
 * the output was written. The settings and the client are locals of run, handed down by reference,
 * so nothing may hold on to them after run returns.
 */
#include <cstdlib>

#include "app/app.h"
#include "cli/ask.h"
#include "cli/cli.h"
#include "core/constants.h"
#include "core/strings.h"
#include "platform/console.h"
#include "platform/install.h"

namespace tavrin::cli {

namespace {

// Written by hand, apart from the chain of comparisons in runCommand, so a new command has to be
// added in both places. It is printed for help and also after an unknown command.
constexpr std::string_view kUsage =
    "tavrin: step by step answers in your terminal\n"
    "\n"
    "Usage:\n"
    "  tavrin                 Open the app. Press F1 in it for every shortcut\n"
    "  tavrin ask [flags] <question>\n"
    "      -level <long|short|answer>    How much explanation (default: your last choice)\n"
    "      -difficulty <id>              auto, primary, ks3, gcse, alevel or university\n"
    "      -subject <id>                 maths, physics, chemistry and so on\n"
    "      -image <path>                 Attach an image\n"
    "      -snip                         Select part of your screen and attach it\n"
    "  tavrin check -working <text> [flags] <question>\n"
    "      -image <path>                 Use a photo of your working\n"
    "  tavrin history [search]   List your past questions\n"
    "  tavrin progress        Show your streak, weekly goal and top topics\n"
    "  tavrin tokens          Show your balance\n"
    "  tavrin usage [days]    Show daily usage\n"
    "  tavrin sessions        List the devices you're logged in on\n"
    "  tavrin sessions revoke <id>   End one of them\n"
    "  tavrin sessions revoke-all    End all of them, including this one\n"
    "  tavrin login           Log in\n"
    "  tavrin logout          Log out\n"
    "  tavrin version         Show which version this is\n"
    "  tavrin tos             Open the Terms of Service, and agree to any changes\n"
    "  tavrin privacy         Open the Privacy Policy\n"
    "\n"
    "Set TAVRIN_API to use a different API server.\n";

// Kept apart from kUsage because an unknown command prints only the main block.
constexpr std::string_view kInstallHelp =
    "\n"
    "On Windows:\n"
    "  tavrin install         Let you type 'tavrin' in any terminal\n"
    "  tavrin uninstall       Undo that\n";

void printHelp() {
  out(kUsage);
  out(kInstallHelp);
}

// Pauses only on success. A failure is passed up to main, which prints the error and then pauses
// itself, so pausing here too would ask twice.
Result<void> printMessage(Result<std::string> msg) {
  if (!msg) return fail(std::move(msg.error()));
  out(*msg + "\n");
  platform::PauseIfDoubleClicked();
  return {};
}

}  // namespace

std::string_view UsageText() {
  return kUsage;
}
std::string_view InstallHelpText() {
  return kInstallHelp;
}

namespace {

// Declared ahead so that Dispatch can call it. The unnamed namespaces in one source file are the
// same namespace, so the definition further down matches this declaration.
Result<void> runCommand(config::Config& cfg, const api::Client& client, Args args);

}  // namespace

// Needs at least one argument, since both this function and runCommand read args.front(); run
// handles the empty case before calling.
Result<void> Dispatch(config::Config& cfg, const api::Client& client, Args args) {
  auto done = runCommand(cfg, client, args);
  // The command's own error comes first; lost output is reported only when the command otherwise
  // succeeded.
  if (!done) return done;
  // An answer was paid for and is in the history even when it could not
  // be written out; the message says what was lost.
  const bool answer = args.front() == "ask" || args.front() == "check";
  return finishOutput(answer ? "the answer" : "the output");
}

namespace {

Result<void> runCommand(config::Config& cfg, const api::Client& client, Args args) {
  const std::string& cmd = args.front();
  // Empty when the command word stands alone, which the commands accept as "no arguments".
  Args rest = args.subspan(1);
  if (cmd == "ask") return runAsk(cfg, client, rest);
  if (cmd == "check") return runCheck(cfg, client, rest);
  if (cmd == "history") return runHistory(client, rest);
  if (cmd == "progress") return runProgress(client);
  if (cmd == "credits" || cmd == "tokens") return runCredits(client);
  if (cmd == "usage") return runUsage(client, rest);
  if (cmd == "sessions") return runSessions(cfg, client, rest);
  if (cmd == "login") return runLogin(cfg, client);
  if (cmd == "logout") return runLogout(cfg, client);
  if (cmd == "tos") return runTerms(client);
  if (cmd == "privacy") return openLink(std::string(WebsiteAddress()) + "/legal#privacy");
  // The hyphenated spellings are compared as plain command words, because FlagSet is used only for
  // what follows ask or check.
  if (cmd == "version" || cmd == "--version" || cmd == "-v") {
    out("tavrin v" + std::string(Identity().version) + "\n");
    return {};
  }
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    printHelp();
    return {};
  }
  if (cmd == "install") return printMessage(platform::Install());
  if (cmd == "uninstall") return printMessage(platform::Uninstall());
  // Goes to standard error, so a script reading standard output does not take the help text for a
  // result.
  err(kUsage);
  return fail("unknown command " + Quote(cmd));
}

}  // namespace

Result<void> run(Args args) {
  // Comes before the command word is looked at, so settings that can't be read stop every command,
  // help included.
  auto loaded = config::Load();
  if (!loaded.status) return fail(Error::wrap("can't read settings", loaded.status.error()));
  config::Config& cfg = loaded.config;

  const char* env = std::getenv(kBaseAddressVariable.data());
  // A variable that is set but empty counts as unset and gives the default address.
  std::string_view base = env != nullptr && *env != '\0' ? env : DefaultBaseAddress();
  api::Client client = api::New(TrimTrailingSlashes(base), cfg.Token);

  if (args.empty()) {
    // The app needs standard input and standard output to be terminals, unlike canAsk, which looks
    // at standard input and standard error. With output sent to a pipe, a bare "tavrin" therefore
    // fails with the message below.
    if (platform::IsConsole(0) && platform::IsConsole(1)) return app::Run(cfg, client);
    return fail("the app needs a terminal. See 'tavrin help' for commands that work in scripts");
  }
  return Dispatch(cfg, client, args);
}

}  // namespace tavrin::cli
