// The website pages: server-rendered HTML that works without JavaScript.
// Every form carries a token: a signed-in visitor's is made from their
// session with the service's key; anyone else's matches a cookie (double
// submit). A post from another origin, or from one the browser hides
// ("null", as after a cross-site redirect), is refused.
#include "web/web.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "http/request.h"
#include "service/secrets.h"

namespace tavrin::server::web {
namespace {

using httplib::Request;
using httplib::Response;

std::string esc(std::string_view s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&#39;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

std::string money(int64_t cents, const std::string& currency) {
  char buf[64];
  std::string sym = currency == "gbp"   ? "&pound;"
                    : currency == "usd" ? "$"
                    : currency == "eur" ? "&euro;"
                                        : "";
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return sym.empty() ? std::string(buf) + " " + esc(currency) : sym + buf;
}

std::string tokens(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", t);
  return buf;
}

// The pages' one style sheet and one script (the callback page's submit),
// inline; the content policy names exactly these by their digests, so that
// nothing else on a page runs or styles it.
constexpr std::string_view kStyle =
    "body{font-family:system-ui,sans-serif;max-width:40rem;margin:2rem auto;padding:0 "
    "1rem;color:#222}"
    "form{margin:1rem 0}input,button{font-size:1rem;margin:.2rem 0;padding:.3rem}"
    "label{display:block;margin-top:.5rem}.err{color:#b00}.ok{color:#070}"
    "table{border-collapse:collapse}td,th{padding:.2rem .6rem;text-align:left}"
    "nav a{margin-right:1rem}";
constexpr std::string_view kSubmitScript = "document.getElementById('cb').submit();";

// A content policy source for an inline element: 'sha256-<its digest>'.
std::string digestSource(std::string_view text) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(out) + "'";
}

// Nothing is loaded from anywhere; forms post to this site, or to the app's
// loopback callback.
const std::string& contentPolicy() {
  static const std::string policy = "default-src 'none'; style-src " + digestSource(kStyle) +
                                    "; script-src " + digestSource(kSubmitScript) +
                                    "; form-action 'self' http://127.0.0.1:*; base-uri 'none'; "
                                    "frame-ancestors 'none'";
  return policy;
}

void page(Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  // Not "no-referrer": under it a browser sends "Origin: null" with the
  // site's own form posts, which then can't be told from forged ones.
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("Content-Security-Policy", contentPolicy());
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
          esc(title) + " · Tavrin</title><style>" + std::string(kStyle) +
          "</style></head><body><nav><a href=\"/dashboard\">Dashboard</a>"
          "<a href=\"/settings\">Settings</a><a href=\"/legal\">Legal</a></nav><h1>" +
          esc(title) + "</h1>" + body + "</body></html>",
      "text/html; charset=utf-8");
}

// On an https site the cookies carry the "__Host-" prefix and Secure.
bool https(Service& svc) {
  return svc.options().publicBase.starts_with("https://");
}
std::string siteCookieValue(Service& svc, const Request& req, std::string_view name) {
  return cookie(req, siteCookieName(name, https(svc)));
}

std::optional<Caller> signedIn(Service& svc, const Request& req) {
  auto c = svc.authenticate(siteCookieValue(svc, req, "token"));
  if (!c) return std::nullopt;
  c->address = peer(req);
  return *c;
}

// The token the page's forms carry. A signed-in visitor's comes from their
// session, which no one can make without the service's key, whatever
// cookies they plant (cookies don't keep to a port). A visitor who isn't
// signed in gets the "csrf" cookie's, set when missing.
std::string formToken(Service& svc, const Request& req, Response& res) {
  if (auto c = signedIn(svc, req)) return svc.formToken(*c);
  std::string t = siteCookieValue(svc, req, "csrf");
  if (t.size() != 43) {
    t = randomToken();
    res.set_header("Set-Cookie", siteCookie("csrf", t, https(svc), "Strict"));
  }
  return t;
}

std::string hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + esc(name) + "\" value=\"" + esc(value) + "\">";
}

// A form post from this site. The Origin is this site; it may be missing
// only where no session cookie came along (a program, an old browser), and
// "null" (a post redirected from another site, a sandboxed frame) never
// passes. The token is the one formToken gives this visitor.
bool sameSite(Service& svc, const Request& req) {
  const std::string origin = req.get_header_value("Origin");
  if (origin.empty()) {
    if (!siteCookieValue(svc, req, "token").empty()) return false;
  } else {
    const std::string host = req.get_header_value("Host");
    if (origin != "http://" + host && origin != "https://" + host) return false;
  }
  const std::string f = req.get_param_value("csrf");
  if (auto c = signedIn(svc, req)) return sameSecret(svc.formToken(*c), f);
  const std::string c = siteCookieValue(svc, req, "csrf");
  return !c.empty() && sameSecret(c, f);
}

void forbidden(Response& res) {
  page(res, 403, "Request refused",
       "<p class=\"err\">This form has expired or came from another site. "
       "<a href=\"/login\">Start again</a>.</p>");
}

void redirect(Response& res, const std::string& to) {
  res.status = 303;
  res.set_header("Location", to);
}

// --- The test checkout ---------------------------------------------------------

// The card that is always declined, as payment providers' test modes have.
constexpr std::string_view kDeclinedCard = "4000000000000002";

bool luhn(std::string_view digits) {
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int d = *it - '0';
    if (twice) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

// What is wrong with a test card, or "" when it pays.
std::string cardProblem(std::string_view number, std::string_view expiry, std::string_view cvc) {
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9')
      digits += c;
    else if (c != ' ' && c != '-')
      return "That card number has something other than digits in it.";
  }
  if (digits.size() < 12 || digits.size() > 19 || !luhn(digits))
    return "That card number isn't valid. The test card 4242 4242 4242 4242 always pays.";
  if (digits == kDeclinedCard) return "Your card was declined. Nothing was charged.";
  // MM/YY, not before this month.
  if (expiry.size() != 5 || expiry[2] != '/' ||
      !std::isdigit(static_cast<unsigned char>(expiry[0])) ||
      !std::isdigit(static_cast<unsigned char>(expiry[1])) ||
      !std::isdigit(static_cast<unsigned char>(expiry[3])) ||
      !std::isdigit(static_cast<unsigned char>(expiry[4])))
    return "Write the expiry date as MM/YY.";
  const int month = (expiry[0] - '0') * 10 + (expiry[1] - '0');
  const int year = 2000 + (expiry[3] - '0') * 10 + (expiry[4] - '0');
  if (month < 1 || month > 12) return "Write the expiry date as MM/YY.";
  const std::chrono::year_month_day today{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  if (year * 12 + month <
      static_cast<int>(today.year()) * 12 + static_cast<int>(unsigned(today.month())))
    return "That card has expired.";
  if (cvc.size() < 3 || cvc.size() > 4 ||
      !std::all_of(cvc.begin(), cvc.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "The security code is the 3 or 4 digits on the back of the card.";
  return "";
}

void checkoutPage(Response& res, const Service::CheckoutInfo& info, const std::string& csrf,
                  const std::string& problem) {
  const std::string price = money(info.amountCents, info.currency);
  // Anyone with the link sees this page: it names no account.
  std::string body = "<p>" + esc(info.packageName) + ": <b>" + tokens(info.credits) +
                     " tokens</b> for <b>" + price + "</b>.</p>";
  if (!problem.empty()) body += "<p class=\"err\" id=\"problem\">" + esc(problem) + "</p>";
  body +=
      "<form method=\"post\" action=\"/checkout/" + esc(info.id) + "/pay\" id=\"pay\">" +
      hidden("csrf", csrf) +
      "<label for=\"card\">Card number</label><input id=\"card\" name=\"card\" "
      "inputmode=\"numeric\" autocomplete=\"cc-number\" placeholder=\"4242 4242 4242 4242\" "
      "required>"
      "<label for=\"expiry\">Expiry (MM/YY)</label><input id=\"expiry\" name=\"expiry\" "
      "autocomplete=\"cc-exp\" placeholder=\"12/30\" required>"
      "<label for=\"cvc\">Security code</label><input id=\"cvc\" name=\"cvc\" "
      "inputmode=\"numeric\" autocomplete=\"cc-csc\" placeholder=\"123\" required>"
      "<p><button type=\"submit\" id=\"submit\">Pay " +
      price +
      "</button></p></form>"
      "<p>This is the service's own test checkout: no card is charged. The card 4242 4242 4242 "
      "4242 with any future date and any three digits pays; 4000 0000 0000 0002 is declined.</p>";
  page(res, 200, "Checkout", body);
}

// Like the checkout page, the receipt names no account.
void receiptPage(Response& res, const Service::CheckoutInfo& info) {
  page(res, 200, "Receipt",
       "<p class=\"ok\" id=\"paid\">Paid. " + tokens(info.credits) +
           " tokens were added to your account. You can close this page and go back to "
           "Tavrin.</p><table id=\"receipt\">"
           "<tr><th>Receipt</th><td>" +
           std::to_string(info.paymentID) + "</td></tr><tr><th>Date</th><td>" + esc(info.paidAt) +
           "</td></tr><tr><th>Package</th><td>" + esc(info.packageName) +
           "</td></tr><tr><th>Tokens</th><td>" + tokens(info.credits) +
           "</td></tr><tr><th>Paid</th><td>" + money(info.amountCents, info.currency) +
           "</td></tr></table>");
}

// The app's callback port: digits only, a real port number.
bool validPort(const std::string& p) {
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  int v = std::stoi(p);
  return v >= 1 && v <= 65535;
}
bool validState(const std::string& s) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// What a sign-up is told, whether or not the address had an account.
constexpr std::string_view kCheckMail =
    "Check your e-mail: a message to that address says how to go on. A new account can be used "
    "once its address is confirmed; then sign in here.";

// The app's sign-in values: the callback port, the state it checks, and
// the proof-key challenge (a SHA-256 digest, 43 URL-safe Base64 characters)
// the sign-in code is bound to.
struct cliSignIn {
  std::string port, state, challenge;
};
// Present when the request carries any of them; nullopt without; an empty
// port when they are not valid.
std::optional<cliSignIn> cliValues(const Request& req) {
  if (!req.has_param("cli_port") && !req.has_param("cli_state") && !req.has_param("cli_challenge"))
    return std::nullopt;
  cliSignIn v{req.get_param_value("cli_port"), req.get_param_value("cli_state"),
              req.get_param_value("cli_challenge")};
  if (!validPort(v.port) || !validState(v.state) || v.challenge.size() != 43 ||
      !validState(v.challenge))
    v.port.clear();
  return v;
}

// Wrong passwords the sign-in page for the app takes before it gives up and
// tells the app why.
constexpr int kCliTries = 3;

// How many wrong passwords the app's sign-in page has seen (a hint the form
// carries; the service's own limit on guesses still applies).
int cliTries(const Request& req) {
  std::string t = req.get_param_value("cli_tries");
  if (t.size() != 1 || t[0] < '0' || t[0] > '9') return 0;
  return t[0] - '0';
}

void loginPage(Service& svc, const Request& req, Response& res, const std::string& error,
               int status, int tries = 0) {
  const auto app = cliValues(req);
  const bool cli = app.has_value();
  if (cli && app->port.empty()) {
    page(res, 400, "Sign in",
         "<p class=\"err\">This sign-in link is not valid. Start the sign-in again from the "
         "app.</p>");
    return;
  }
  std::string csrf = formToken(svc, req, res);
  std::string keep =
      hidden("csrf", csrf) +
      (cli ? hidden("cli_challenge", app->challenge) + hidden("cli_port", app->port) +
                 hidden("cli_state", app->state) + hidden("cli_tries", std::to_string(tries))
           : "");
  auto terms = svc.termsStatus(0);
  std::string body;
  if (cli) body += "<p>Sign in to connect the Tavrin app on this computer.</p>";
  // A message on a page that isn't refused is news, not an error.
  if (!error.empty())
    body +=
        std::string(status < 400 ? "<p class=\"ok\">" : "<p class=\"err\">") + esc(error) + "</p>";
  body += "<form method=\"post\" action=\"/web/login\">" + keep +
          "<label>E-mail <input type=\"email\" name=\"email\" required "
          "autocomplete=\"username\"></label>"
          "<label>Password <input type=\"password\" name=\"password\" required "
          "autocomplete=\"current-password\"></label>"
          "<label><input type=\"checkbox\" name=\"remember\" value=\"1\" checked> Keep me signed "
          "in</label>"
          "<button type=\"submit\">Sign in</button></form>"
          "<p><a href=\"/reset-password.html\">Forgot your password?</a> · "
          "<a href=\"/reset-password.html?mode=resend\">Resend the verification e-mail</a></p>"
          "<h2>New to Tavrin?</h2><form method=\"post\" action=\"/web/signup\">" +
          keep +
          "<label>E-mail <input type=\"email\" name=\"email\" required "
          "autocomplete=\"username\"></label>"
          "<label>Password (at least 8 characters) <input type=\"password\" name=\"password\" "
          "minlength=\"8\" required autocomplete=\"new-password\"></label>"
          "<label><input type=\"checkbox\" name=\"terms\" value=\"1\" required> I accept the "
          "<a href=\"/legal#tos\">terms of service</a>" +
          (terms ? " (version " + esc(terms->Current) + ")" : std::string()) +
          " and the <a href=\"/legal#privacy\">privacy notice</a></label>"
          "<button type=\"submit\">Create account</button></form>";
  page(res, status, "Sign in", body);
}

// A page that posts `fields` (with the state) to the app's loopback
// callback at once: the app on this computer, at 127.0.0.1 and the numeric
// port it gave. What it sends (a one-time sign-in code, or why the sign-in
// failed) travels in the form body, never in an address; the code is worth
// nothing without the app's proof-key verifier.
void callbackPage(Response& res, const std::string& port, const std::string& state,
                  const std::string& title, const std::string& say, const std::string& fields) {
  page(res, 200, title,
       say + "<form id=\"cb\" method=\"post\" action=\"http://127.0.0.1:" + port + "/callback\">" +
           hidden("state", state) + fields +
           "<button type=\"submit\">Continue to the Tavrin app</button></form>"
           "<script>" +
           std::string(kSubmitScript) + "</script>");
}

// After a sign-in: hand a one-time sign-in code to the app's loopback
// callback when asked, otherwise go to the dashboard.
void signedInPage(Service& svc, const Request& req, Response& res, const NewSession& s,
                  bool remember) {
  res.set_header("Set-Cookie", tokenCookie(s.token, remember, https(svc)));
  const auto app = cliValues(req);
  if (!app) return redirect(res, "/dashboard");
  if (app->port.empty()) {
    page(res, 400, "Sign in", "<p class=\"err\">This sign-in link is not valid.</p>");
    return;
  }
  auto code = svc.issueSignInCode(s, app->challenge);
  if (!code)
    return callbackPage(
        res, app->port, app->state, "Sign-in failed",
        "<p class=\"err\">" + esc(code.error().message()) + "</p><p>Telling the Tavrin app…</p>",
        hidden("error", code.error().message()));
  callbackPage(res, app->port, app->state, "Signed in",
               "<p>You're signed in as " + esc(s.username) + ". Finishing in the Tavrin app…</p>",
               hidden("code", *code));
}

// A sign-in for the app that failed: a wrong password is asked again until
// the tries run out; then, or at once for an account that is not verified
// or is locked for now, the app is told why, so that it can say so.
void failedSignInPage(Service& svc, const Request& req, Response& res, const Error& err) {
  const Refusal* r = err.find<Refusal>();
  const int status = r ? r->status : 500;
  const auto app = cliValues(req);
  const bool cli = app && !app->port.empty();
  const int tries = cliTries(req) + 1;
  const bool giveUp = status != 401 || tries >= kCliTries;
  if (!cli || !giveUp) return loginPage(svc, req, res, err.message(), status, cli ? tries : 0);
  callbackPage(res, app->port, app->state, "Sign-in failed",
               "<p class=\"err\">" + esc(err.message()) + "</p><p>Telling the Tavrin app…</p>",
               hidden("error", err.message()));
}

}  // namespace

void addPages(httplib::Server& srv, Service& svc) {
  srv.Get("/", [](const Request&, Response& res) { redirect(res, "/dashboard"); });
  srv.Get("/login",
          [&svc](const Request& req, Response& res) { loginPage(svc, req, res, "", 200); });
  post(srv, "/web/login", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    bool remember = req.get_param_value("remember") == "1";
    auto s = svc.login(req.get_param_value("email"), req.get_param_value("password"), peer(req),
                       req.get_header_value("User-Agent"), remember);
    if (!s) return failedSignInPage(svc, req, res, s.error());
    signedInPage(svc, req, res, *s, remember);
  });
  post(srv, "/web/signup", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    if (req.get_param_value("terms") != "1")
      return loginPage(svc, req, res, "Accept the terms of service to create an account.", 400);
    auto s = svc.signup(req.get_param_value("email"), req.get_param_value("password"));
    if (!s) return loginPage(svc, req, res, s.error().message(), 400);
    // The same page whether or not the address had an account; a sign-in
    // for the app keeps waiting for the sign-in below.
    loginPage(svc, req, res, std::string(kCheckMail), 200);
  });
  // The link mailed at sign-up.
  srv.Get("/verify", [&svc](const Request& req, Response& res) {
    auto ok = svc.confirmAddress(req.get_param_value("token"));
    if (!ok)
      return page(res, 500, "Confirm your address",
                  "<p class=\"err\">Something went wrong. Try again.</p>");
    if (!*ok)
      return page(res, 400, "Confirm your address",
                  "<p class=\"err\">This link doesn't work any more: it was used, or it is more "
                  "than a day old. Sign up again for a new one.</p>"
                  "<p><a href=\"/login\">Back to sign in</a></p>");
    page(res, 200, "Address confirmed",
         "<p class=\"ok\" id=\"confirmed\">Your e-mail address is confirmed: sign in with the "
         "password you chose.</p><p><a href=\"/login\">Sign in</a></p>");
  });
  post(srv, "/web/logout", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    if (auto c = signedIn(svc, req)) (void)svc.logout(*c);
    res.set_header("Set-Cookie", siteCookie("token", "", https(svc), "Lax", 0));
    redirect(res, "/login");
  });

  srv.Get("/dashboard", [&svc](const Request& req, Response& res) {
    auto c = signedIn(svc, req);
    if (!c) return redirect(res, "/login");
    auto me = svc.me(*c);
    if (!me)
      return page(res, 500, "Dashboard", "<p class=\"err\">Something went wrong. Try again.</p>");
    std::string body = "<p>Signed in as <b>" + esc(me->Username) + "</b>. You have <b>" +
                       tokens(me->Credits) + "</b> tokens.</p>";
    body += "<p>" + std::to_string(me->Stats.totalSolves) + " questions so far, " +
            tokens(me->Stats.totalTokens) + " tokens used.</p>";
    if (me->Terms.NeedsAcceptance)
      body +=
          "<p class=\"err\">The terms of service have changed: the app will ask you to accept "
          "them.</p>";
    body += "<h2>Recent questions</h2>";
    if (me->RecentSolves.empty())
      body += "<p>None yet. Ask one in the Tavrin app.</p>";
    else {
      body += "<table><tr><th>When</th><th>Question</th><th>Tokens</th></tr>";
      for (const auto& s : me->RecentSolves)
        body += "<tr><td>" + esc(s.CreatedAt) + "</td><td>" + esc(s.PromptExcerpt) + "</td><td>" +
                tokens(s.TokensUsed) + "</td></tr>";
      body += "</table>";
    }
    page(res, 200, "Dashboard", body);
  });

  srv.Get("/legal", [&svc](const Request&, Response& res) {
    auto t = svc.termsStatus(0);
    std::string version = t ? t->Current : "";
    page(res, 200, "Legal",
         "<h2 id=\"tos\">Terms of service</h2><p>Version " + esc(version) + ". " +
             (t ? esc(t->Summary) : std::string()) +
             "</p><p>Tavrin helps you study: it works through maths questions step by step. "
             "Use it for your own learning, don't submit harmful requests, and check important "
             "answers yourself. Tokens pay for answers and are not refundable once used.</p>"
             "<h2 id=\"privacy\">Privacy</h2><p>This service stores your e-mail address, a hash of "
             "your password, your questions and answers, and your purchases, to give you your "
             "history and progress. Nothing is shared with anyone else. Deleting your account "
             "deletes all of it.</p>");
  });

  srv.Get("/reset-password.html", [&svc](const Request& req, Response& res) {
    bool resend = req.get_param_value("mode") == "resend";
    std::string csrf = formToken(svc, req, res);
    page(res, 200, resend ? "Resend verification" : "Reset your password",
         std::string("<p>") +
             (resend ? "Enter your e-mail address to have the verification link sent again."
                     : "Enter your e-mail address to get a link for choosing a new password.") +
             "</p><form method=\"post\" action=\"/web/reset\">" + hidden("csrf", csrf) +
             hidden("mode", resend ? "resend" : "reset") +
             "<label>E-mail <input type=\"email\" name=\"email\" required></label>"
             "<button type=\"submit\">Send</button></form>");
  });
  post(srv, "/web/reset", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    // The same answer whether or not the account exists.
    page(res, 200, "Check your e-mail",
         "<p>If an account exists for that address, a message is on its way. This local "
         "service does not send e-mail itself: its operator can help you with "
         "<code>tavrin-server</code>.</p><p><a href=\"/login\">Back to sign in</a></p>");
  });

  srv.Get("/settings", [&svc](const Request& req, Response& res) {
    auto c = signedIn(svc, req);
    if (!c) return redirect(res, "/login");
    std::string csrf = svc.formToken(*c);
    std::string msg = req.get_param_value("done");
    std::string body;
    if (msg == "password")
      body += "<p class=\"ok\">Your password was changed; other devices were signed out.</p>";
    if (msg == "goal") body += "<p class=\"ok\">Your weekly goal was saved.</p>";
    if (msg == "badgoal")
      body +=
          "<p class=\"err\">The weekly goal was not changed: it must be a whole number of "
          "questions from 1 to 100.</p>";
    if (msg == "revoked") body += "<p class=\"ok\">That session was signed out.</p>";
    if (msg == "wrong") body += "<p class=\"err\">That password is not right.</p>";
    if (msg == "short") body += "<p class=\"err\">Choose a password of at least 8 characters.</p>";
    if (msg == "slow")
      body += "<p class=\"err\">Too many wrong passwords. Wait a minute and try again.</p>";
    auto ins = svc.insights(*c);
    body += "<h2>Weekly goal</h2><form method=\"post\" action=\"/web/settings/goal\">" +
            hidden("csrf", csrf) +
            "<input type=\"number\" name=\"goal\" min=\"1\" max=\"100\" value=\"" +
            std::to_string(ins ? ins->WeeklyGoal : 10) +
            "\"> questions a week "
            "<button type=\"submit\">Save</button></form>";
    body += "<h2>Password</h2><form method=\"post\" action=\"/web/settings/password\">" +
            hidden("csrf", csrf) +
            "<label>Current password <input type=\"password\" name=\"current\" required></label>"
            "<label>New password <input type=\"password\" name=\"next\" minlength=\"8\" "
            "required></label>"
            "<button type=\"submit\">Change password</button></form>";
    body += "<h2>Signed-in devices</h2><table>";
    if (auto ss = svc.sessions(*c)) {
      for (const auto& s : *ss)
        body += "<tr><td>" + esc(s.Label) + (s.Current ? " (this browser)" : "") + "</td><td>" +
                esc(s.LastUsedAt) +
                "</td><td><form method=\"post\" action=\"/web/settings/revoke\">" +
                hidden("csrf", csrf) + hidden("id", s.ID) +
                "<button type=\"submit\">Sign out</button></form></td></tr>";
    }
    body += "</table><form method=\"post\" action=\"/web/logout\">" + hidden("csrf", csrf) +
            "<button type=\"submit\">Sign out of this browser</button></form>";
    body += "<h2>Delete account</h2><form method=\"post\" action=\"/web/settings/delete\">" +
            hidden("csrf", csrf) +
            "<label>Password <input type=\"password\" name=\"password\" required></label>"
            "<button type=\"submit\">Delete my account and all its data</button></form>";
    page(res, 200, "Settings", body);
  });
  post(srv, "/web/settings/goal", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    auto c = signedIn(svc, req);
    if (!c) return redirect(res, "/login");
    // A whole number as typed: "1e2" or "7.5" is not taken as 1 or 7.
    std::string typed = req.get_param_value("goal");
    int64_t goal = 0;
    bool digits = !typed.empty() && typed.size() <= 3 &&
                  typed.find_first_not_of("0123456789") == std::string::npos;
    if (digits) goal = std::stoll(typed);
    if (!digits || !svc.setGoal(*c, goal)) return redirect(res, "/settings?done=badgoal");
    redirect(res, "/settings?done=goal");
  });
  post(srv, "/web/settings/password", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    auto c = signedIn(svc, req);
    if (!c) return redirect(res, "/login");
    auto t = svc.changePassword(*c, req.get_param_value("current"), req.get_param_value("next"),
                                req.get_header_value("User-Agent"));
    if (!t) {
      const Refusal* r = t.error().find<Refusal>();
      return redirect(res, r && r->status == 400   ? "/settings?done=short"
                           : r && r->status == 429 ? "/settings?done=slow"
                                                   : "/settings?done=wrong");
    }
    res.set_header("Set-Cookie", tokenCookie(*t, true, https(svc)));
    redirect(res, "/settings?done=password");
  });
  post(srv, "/web/settings/revoke", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    auto c = signedIn(svc, req);
    if (!c) return redirect(res, "/login");
    auto r = svc.revokeSession(*c, req.get_param_value("id"));
    redirect(res, r && *r ? "/login" : "/settings?done=revoked");
  });
  post(srv, "/web/settings/delete", kMaxFormBody, [&svc](const Request& req, Response& res) {
    if (!sameSite(svc, req)) return forbidden(res);
    auto c = signedIn(svc, req);
    if (!c) return redirect(res, "/login");
    if (auto gone = svc.deleteAccount(*c, req.get_param_value("password")); !gone) {
      const Refusal* r = gone.error().find<Refusal>();
      return redirect(res, r && r->status == 429 ? "/settings?done=slow" : "/settings?done=wrong");
    }
    res.set_header("Set-Cookie", siteCookie("token", "", https(svc), "Lax", 0));
    page(res, 200, "Account deleted", "<p>Your account and all its data were deleted.</p>");
  });

  // The checkout page: a local stand-in for a payment provider, with a
  // test card form. The checkout's unguessable identifier is what allows
  // paying it; paying is done once whatever is posted after (a second
  // press, a reload, a replayed form), and a paid checkout shows its
  // receipt.
  srv.Get(R"(/checkout/(cs_[0-9a-f]{32}))", [&svc](const Request& req, Response& res) {
    auto info = svc.checkoutInfo(req.matches[1].str());
    if (!info) return page(res, 404, "Checkout", "<p class=\"err\">There's no such checkout.</p>");
    if (info->paid) return receiptPage(res, *info);
    checkoutPage(res, *info, formToken(svc, req, res), "");
  });
  post(srv, R"(/checkout/(cs_[0-9a-f]{32})/pay)", kMaxFormBody,
       [&svc](const Request& req, Response& res) {
         if (!sameSite(svc, req)) return forbidden(res);
         const std::string id = req.matches[1].str();
         auto info = svc.checkoutInfo(id);
         if (!info)
           return page(res, 404, "Checkout", "<p class=\"err\">There's no such checkout.</p>");
         if (!info->paid) {
           std::string refused =
               cardProblem(req.get_param_value("card"), req.get_param_value("expiry"),
                           req.get_param_value("cvc"));
           if (!refused.empty()) {
             checkoutPage(res, *info, formToken(svc, req, res), refused);
             res.status = 402;
             return;
           }
           if (auto r = svc.payCheckout(id); !r)
             return page(res, 500, "Checkout",
                         "<p class=\"err\">" + esc(r.error().message()) + "</p>");
         }
         redirect(res, "/checkout/" + id);
       });
}

}  // namespace tavrin::server::web
