// The login screen: e-mail and password, signing in through the browser,
// the website's help pages, and completing a login.
#include "answer/layout.h"
#include "answer/sanitize.h"
#include "app/model.h"
#include "core/ascii.h"
#include "core/strings.h"
#include "signin/weblogin.h"
#include "term/style.h"
#include "term/text.h"
#include "theme/theme.h"

namespace tavrin::app {

using namespace std::chrono_literals;

namespace {

// Takes the student from the login form to a signed-in chat by one of two routes, a password or
// the browser. A key press starts a command that makes the service calls and returns a message;
// onLogin and onWebLogin receive those messages, and success on either route ends in finishLogin,
// which stores the session and opens the chat. loginBusy marks a password login in flight and web
// holds the current browser attempt; starting either route drops an earlier browser attempt.
constexpr auto kWebLoginLimit = 300s;

// The verification text doubles as a signal: loginHelpURL searches loginErr for "verify your
// email", so rewording it here would send ctrl+r to the ordinary reset page.
std::string loginErrorText(const Error& err) {
  const auto* se = err.find<api::ServiceError>();
  if (se && se->RequiresVerification)
    return "Please verify your email first. Check your inbox, or press ctrl+r for a new link.";
  return answer::sanitize(failureText(err));
}

}  // namespace

term::Cmd model::switchLoginField() {
  if (email.focused()) {
    email.blur();
    return password.focus();
  }
  password.blur();
  return email.focus();
}

term::Cmd model::updateLogin(const term::KeyMsg& key) {
  // With two fields, forward and backward are the same move, so four keys share one switch.
  if (key.is("tab") || key.is("shift+tab") || key.is("up") || key.is("down"))
    return switchLoginField();
  if (key.is("enter")) {
    if (email.focused()) {
      term::Cmd c = switchLoginField();
      // Enter in the email field submits at once if a password is already typed; otherwise it just
      // moves on to the password.
      if (password.value().empty()) return c;
      return term::Batch(std::move(c), submitLogin());
    }
    return submitLogin();
  }
  if (key.is("ctrl+r")) {
    openFromLogin(loginHelpURL());
    return nullptr;
  }
  if (key.is("ctrl+t")) {
    openFromLogin(env.website + "/legal#tos");
    return nullptr;
  }
  if (key.is("ctrl+p")) {
    openFromLogin(env.website + "/legal#privacy");
    return nullptr;
  }
  if (key.is("ctrl+n")) return startWebLogin();
  return email.focused() ? email.update(term::Msg(key)) : password.update(term::Msg(key));
}

term::Cmd model::submitLogin() {
  if (loginBusy) return nullptr;
  // The email is trimmed and lowercased, so " Ann " is sent as "ann"; the password goes exactly as
  // typed, spaces included.
  const std::string e = Lower(TrimSpace(email.value()));
  const std::string p = password.value();
  if (e.empty() || p.empty()) {
    loginErr = "Enter your email and password.";
    return nullptr;
  }
  // Clearing web makes onWebLogin ignore whatever the browser attempt still reports, so it can't
  // finish on top of this login.
  cancelWebLogin();
  loginBusy = true;
  loginErr.clear();
  return serviceCmd(
      *client, kRequestLimit, loginMsg{.email = e},
      [e, p](const api::Client& c, const Deadline& dl) { return c.Login(dl, e, p); },
      [](loginMsg& m, std::string who) {
        // The service's name for the account replaces the typed email, which stays when the
        // service returns none.
        if (!who.empty()) m.email = std::move(who);
      });
}

term::Cmd model::onLogin(const loginMsg& m) {
  loginBusy = false;
  if (m.err) {
    loginErr = loginErrorText(*m.err);
    password.reset();
    return nullptr;
  }
  return finishLogin(m.email);
}

term::Cmd model::startWebLogin() {
  if (loginBusy) return nullptr;
  cancelWebLogin();
  loginErr.clear();
  auto w = signin::newWebLogin(kWebLoginLimit, env.website);
  if (!w) {
    loginErr = answer::sanitize(w.error().message());
    return nullptr;
  }
  // The command below holds its own reference to the attempt, so cancelWebLogin can clear web
  // while wait() is still running.
  web = *w;
  openFromLogin(web->url());
  // The callback brings a one-time code, which a client of its own trades
  // with the attempt's proof-key verifier for a session; the session is
  // checked before the app's client takes it.
  return [w = web, base = client->base()]() -> term::Msg {
    webLoginMsg m;
    // Set before the wait so that failures carry the attempt too; onWebLogin drops a message
    // without one.
    m.login = w;
    auto code = w->wait();
    if (!code) {
      m.err = code.error();
      return m;
    }
    api::Client c = api::New(base, "");
    {
      // The exchange has a time limit of its own, apart from the wait for the student and from the
      // account check below.
      ScopedDeadline dl(kRequestLimit);
      if (auto s = c.ExchangeSignInCode(dl, *code, w->verifier()); !s) {
        m.err = s.error();
        return m;
      }
    }
    ScopedDeadline dl(kRequestLimit);
    auto me = c.Me(dl);
    if (!me) {
      m.err = me.error();
      return m;
    }
    m.token = c.token();
    m.email = me->Username;
    return m;
  };
}

void model::cancelWebLogin() {
  if (!web) return;
  web->cancel();
  web = nullptr;
}

term::Cmd model::onWebLogin(const webLoginMsg& m) {
  // A cancelled or replaced attempt's late word is not this screen's.
  if (!m.login || m.login != web) return nullptr;
  web = nullptr;
  if (m.err) {
    loginErr = loginErrorText(*m.err);
    return nullptr;
  }
  // This has to come before finishLogin, which copies the client's token into the settings.
  client->setToken(m.token);
  return finishLogin(m.email);
}

// Shared end of both routes. The settings are filled before save() writes them, and the typed
// password is cleared once it is no longer needed.
term::Cmd model::finishLogin(std::string_view name) {
  cfg->Token = client->token();
  cfg->Email = std::string(name);
  username = std::string(name);
  save();
  restoreSheet();
  password.reset();
  term::Cmd c = toChat();
  // After an expired session the earlier entries may still be there, and they need no second
  // welcome.
  if (entries.empty()) pushWelcome();
  // The header's streak too, as at start-up.
  return term::Batch(std::move(c), meCmd(false), insightsCmd(false));
}

void model::openFromLogin(std::string_view url) {
  // If no browser could be started, the address itself takes the error's place, to be opened by
  // hand.
  if (!env.openURL(url)) loginErr = cleanAddress(url);
}

std::string model::loginHelpURL() const {
  if (loginErr.find("verify your email") != std::string::npos)
    return env.website + "/reset-password.html?mode=resend";
  return env.website + "/reset-password.html";
}

std::string model::viewLogin() const {
  auto label = [](bool focused, std::string_view text) {
    return styled(focused ? theme::theme.accent : theme::theme.muted, text);
  };
  auto box = [](bool focused, const std::string& field) {
    return term::Style()
        .border(term::Border::Rounded)
        .borderForeground(term::Color::hex(focused ? theme::theme.accent : theme::theme.faint))
        .padding(0, 1)
        .width(40)
        .render(field);
  };
  // One status shows at a time: the quit notice hides the busy text, which hides an error, which
  // hides the browser prompt.
  std::string status;
  if (quitArmed())
    status = styled(theme::theme.amber, "Press ctrl+c again to quit");
  else if (loginBusy)
    status = styled(theme::theme.muted, "Logging in…");
  else if (!loginErr.empty())
    status = styled(theme::theme.red, term::WordWrap(loginErr, 42));
  else if (web)
    // The address too: a browser may not have opened (no display, a
    // session over SSH), and it can be opened on another machine.
    status = styled(theme::theme.muted, "Finish logging in in your browser…") + "\n" +
             linkLines(web->url(), answer::contentWidth(width));
  std::string out = styled(theme::theme.accent, banner()) + "\n\n";
  out += label(email.focused(), "Email") + "\n";
  out += box(email.focused(), email.view()) + "\n";
  out += label(password.focused(), "Password") + "\n";
  out += box(password.focused(), password.view()) + "\n\n";
  out += status + "\n\n";
  out += styled(theme::theme.faint,
                "enter log in · ctrl+n log in or sign up in browser\n"
                "ctrl+r forgot password · ctrl+t terms · ctrl+p privacy\n"
                "ctrl+c twice quit");
  return center(out);
}

}  // namespace tavrin::app
