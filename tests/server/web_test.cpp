// The website pages: browser sign-in handing a one-time code to the app's
// loopback callback, and forms refused without their token.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include "harness.h"
#include "service/secrets.h"

namespace tavrin::server {
namespace {

using testing::dl;
using testing::LiveServer;

// A visitor's cookies: the form cookie the pages set and, once signed in,
// the session.
struct Browser {
  httplib::Client c;
  std::string csrf, token;
  explicit Browser(int port) : c("127.0.0.1", port) {}
  httplib::Result get(const std::string& path) {
    auto r = c.Get(path.c_str(), cookies());
    if (r) {
      std::string sc = r->get_header_value("Set-Cookie");
      if (sc.rfind("csrf=", 0) == 0) csrf = sc.substr(5, 43);
    }
    return r;
  }
  httplib::Result post(const std::string& path, httplib::Params form, bool withToken = true,
                       const std::string& origin = "") {
    if (withToken) form.emplace("csrf", csrf);
    httplib::Headers h = cookies();
    if (!origin.empty()) h.emplace("Origin", origin);
    return c.Post(path.c_str(), h, form);
  }
  httplib::Headers cookies() const {
    std::string jar = csrf.empty() ? "" : "csrf=" + csrf;
    if (!token.empty()) jar += (jar.empty() ? "token=" : "; token=") + token;
    return jar.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", jar}};
  }
};

// The value of the hidden field `name` in a page, or "".
std::string field(const std::string& page, const std::string& name) {
  const std::string mark = "name=\"" + name + "\" value=\"";
  auto at = page.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return page.substr(at, page.find('"', at) - at);
}

// The link of the latest message to `email` in the service's mail.
std::string mailedLink(Service& svc, const std::string& email) {
  auto mail = svc.mail(email);
  if (!mail || mail->empty()) return "";
  const std::string& body = mail->back().body;
  auto at = body.find("http://");
  return at == std::string::npos ? "" : body.substr(at, body.find('\n', at) - at);
}

// The app's proof key: the verifier it keeps and the challenge in its
// sign-in address.
const std::string kVerifier = "app-verifier-0123456789-abcdefghijklmnopqrstu";
const std::string kChallenge = proofChallenge(kVerifier);

TEST(WebPages, BrowserSignInPostsAOneTimeCodeOnlyToTheLoopbackCallback) {
  LiveServer srv;
  ASSERT_TRUE(srv.svc().addUser("web@example.com", "correct horse", 10, true, true));
  Browser b(srv.port());
  const std::string ch = "&cli_challenge=" + kChallenge;
  for (std::string bad :
       {"/login?cli_port=abc&cli_state=s" + ch, "/login?cli_port=80.evil.example&cli_state=s" + ch,
        "/login?cli_port=70000&cli_state=s" + ch,
        "/login?cli_port=1234&cli_state=%3Cscript%3E" + ch,
        // No challenge, or not a digest's.
        std::string("/login?cli_port=1234&cli_state=s"),
        "/login?cli_port=1234&cli_state=s&cli_challenge=" + kChallenge.substr(1)}) {
    auto r = b.get(bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
  auto page = b.get("/login?cli_port=43117&cli_state=abc_DEF-123" + ch);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("name=\"cli_port\" value=\"43117\""), std::string::npos);
  EXPECT_NE(page->body.find("name=\"cli_challenge\" value=\"" + kChallenge + "\""),
            std::string::npos);
  ASSERT_EQ(b.csrf.size(), 43u);

  httplib::Params form{
      {"email", "web@example.com"},  {"password", "correct horse"}, {"remember", "1"},
      {"cli_challenge", kChallenge}, {"cli_port", "43117"},         {"cli_state", "abc_DEF-123"}};
  auto forged = b.post("/web/login", form, false);
  EXPECT_EQ(forged->status, 403);
  auto cross = b.post("/web/login", form, true, "https://evil.example");
  EXPECT_EQ(cross->status, 403);
  // A tampered port is refused even after the password was right.
  httplib::Params tampered = form;
  tampered.erase("cli_port");
  tampered.emplace("cli_port", "1@evil.example");
  EXPECT_EQ(b.post("/web/login", tampered)->status, 400);

  auto ok = b.post("/web/login", form);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_NE(ok->body.find("action=\"http://127.0.0.1:43117/callback\""), std::string::npos)
      << ok->body;
  EXPECT_NE(ok->body.find("name=\"state\" value=\"abc_DEF-123\""), std::string::npos);
  EXPECT_EQ(ok->body.find("name=\"token\""), std::string::npos) << "no session in the page";
  const std::string cookie = ok->get_header_value("Set-Cookie");
  ASSERT_EQ(cookie.rfind("token=", 0), 0u) << cookie;
  EXPECT_EQ(ok->body.find(cookie.substr(6, 43)), std::string::npos);
  auto code = [&] {
    auto r = b.post("/web/login", form);
    auto at = r->body.find("name=\"code\" value=\"");
    return at == std::string::npos ? std::string() : r->body.substr(at + 19, 43);
  };
  auto at = ok->body.find("name=\"code\" value=\"");
  ASSERT_NE(at, std::string::npos) << ok->body;
  const std::string first = ok->body.substr(at + 19, 43);
  // The code alone, or with a verifier that is not the challenge's, is
  // worth nothing, and is used up by the try.
  const std::string refused =
      "This sign-in has expired or is not valid. Start it again from the app.";
  for (const std::string& verifier : {std::string(), kChallenge, kVerifier + "x"}) {
    api::Client c = api::New(srv.base(), "");
    const std::string one = code();
    auto r = c.ExchangeSignInCode(dl(), one, verifier);
    ASSERT_FALSE(r.has_value()) << verifier;
    EXPECT_EQ(r.error().message(), refused);
    EXPECT_EQ(testing::statusOf(r.error()), 400);
    EXPECT_FALSE(c.ExchangeSignInCode(dl(), one, kVerifier).has_value()) << "used up";
    EXPECT_TRUE(c.token().empty());
  }
  // With the verifier: a session, once.
  api::Client app = api::New(srv.base(), "");
  auto who = app.ExchangeSignInCode(dl(), first, kVerifier);
  ASSERT_TRUE(who.has_value()) << who.error().message();
  EXPECT_EQ(*who, "web@example.com");
  EXPECT_EQ(app.Me(dl())->Username, "web@example.com");
  EXPECT_FALSE(api::New(srv.base(), "").ExchangeSignInCode(dl(), first, kVerifier).has_value());
  // Every form target in the page is this site or the loopback callback.
  for (size_t p = ok->body.find("action=\""); p != std::string::npos;
       p = ok->body.find("action=\"", p + 1)) {
    std::string target = ok->body.substr(p + 8, ok->body.find('"', p + 8) - p - 8);
    EXPECT_TRUE(target.rfind("/", 0) == 0 || target.rfind("http://127.0.0.1:", 0) == 0) << target;
  }

  // Without the app's values the browser goes to the dashboard.
  httplib::Params plain{{"email", "web@example.com"}, {"password", "correct horse"}};
  auto dash = b.post("/web/login", plain);
  EXPECT_EQ(dash->status, 303);
  EXPECT_EQ(dash->get_header_value("Location"), "/dashboard");
  auto wrong =
      b.post("/web/login", httplib::Params{{"email", "web@example.com"}, {"password", "nope"}});
  EXPECT_EQ(wrong->status, 401);
  EXPECT_NE(wrong->body.find("Wrong e-mail address or password."), std::string::npos);
}

// Pages say what they may load and run: nothing from anywhere, their own
// style sheet and script named by digest, forms to this site or the app's
// loopback callback; and browsers take them as what they say they are.
TEST(WebPages, PagesCarryAContentPolicyThatNamesTheirOwnInlineParts) {
  LiveServer srv;
  Browser b(srv.port());
  auto page = b.get("/login");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  const std::string policy = page->get_header_value("Content-Security-Policy");
  EXPECT_EQ(policy.rfind("default-src 'none'; ", 0), 0u) << policy;
  EXPECT_NE(policy.find("form-action 'self' http://127.0.0.1:*;"), std::string::npos) << policy;
  EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
  // The style sheet on the page is the one the policy names.
  const auto open = page->body.find("<style>") + 7, close = page->body.find("</style>");
  ASSERT_LT(open, close);
  const std::string style = page->body.substr(open, close - open);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(style.data()), style.size());
  char digest[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(digest, sizeof digest, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_NE(policy.find("style-src 'sha256-" + std::string(digest) + "'"), std::string::npos)
      << policy;
}

TEST(WebPages, AFailedSignInForTheAppTellsTheAppWhyInsteadOfAskingForEver) {
  LiveServer srv;
  ASSERT_TRUE(srv.svc().addUser("web@example.com", "correct horse", 10, true, true));
  ASSERT_TRUE(srv.svc().addUser("new@example.com", "correct horse", 10, false, true));
  Browser b(srv.port());
  ASSERT_TRUE(b.get("/login?cli_port=43117&cli_state=st8&cli_challenge=" + kChallenge));
  auto attempt = [&](const std::string& email, const std::string& password,
                     const std::string& tries) {
    return b.post("/web/login", httplib::Params{{"email", email},
                                                {"password", password},
                                                {"cli_challenge", kChallenge},
                                                {"cli_port", "43117"},
                                                {"cli_state", "st8"},
                                                {"cli_tries", tries}});
  };
  const std::string callback = "action=\"http://127.0.0.1:43117/callback\"";
  // Wrong passwords are asked again, counting, until the last try.
  auto first = attempt("web@example.com", "nope", "0");
  EXPECT_EQ(first->status, 401);
  EXPECT_EQ(first->body.find(callback), std::string::npos);
  EXPECT_NE(first->body.find("name=\"cli_tries\" value=\"1\""), std::string::npos);
  auto last = attempt("web@example.com", "nope", "2");
  EXPECT_EQ(last->status, 200);
  EXPECT_NE(last->body.find(callback), std::string::npos) << last->body;
  EXPECT_NE(last->body.find("name=\"state\" value=\"st8\""), std::string::npos);
  EXPECT_NE(last->body.find("name=\"error\" value=\"Wrong e-mail address or password.\""),
            std::string::npos);
  EXPECT_EQ(last->body.find("name=\"code\""), std::string::npos);
  // An account that is not verified is told to the app at once.
  auto unverified = attempt("new@example.com", "correct horse", "0");
  EXPECT_NE(unverified->body.find(callback), std::string::npos);
  EXPECT_NE(unverified->body.find("name=\"error\" value=\"Verify your e-mail address first"),
            std::string::npos)
      << unverified->body;
}

// The app gets a session of its own when it trades its code: signing out
// in the browser leaves the app signed in.
TEST(WebPages, TheAppsSessionIsItsOwnAndOutlivesSigningOutInTheBrowser) {
  LiveServer srv;
  ASSERT_TRUE(srv.svc().addUser("web@example.com", "correct horse", 10, true, true));
  Browser b(srv.port());
  ASSERT_TRUE(b.get("/login?cli_port=43117&cli_state=st8&cli_challenge=" + kChallenge));
  auto page = b.post("/web/login", httplib::Params{{"email", "web@example.com"},
                                                   {"password", "correct horse"},
                                                   {"remember", "1"},
                                                   {"cli_challenge", kChallenge},
                                                   {"cli_port", "43117"},
                                                   {"cli_state", "st8"}});
  ASSERT_TRUE(page);
  const std::string browser = page->get_header_value("Set-Cookie").substr(6, 43);
  auto at = page->body.find("name=\"code\" value=\"");
  ASSERT_NE(at, std::string::npos) << page->body;
  api::Client app = api::New(srv.base(), "");
  ASSERT_TRUE(app.ExchangeSignInCode(dl(), page->body.substr(at + 19, 43), kVerifier));
  EXPECT_NE(app.token(), browser);
  auto sessions = app.Sessions(dl());
  ASSERT_TRUE(sessions.has_value()) << sessions.error().message();
  ASSERT_EQ(sessions->size(), 2u);
  for (const auto& s : *sessions) EXPECT_EQ(s.Kind, s.Current ? "cli" : "web") << s.Label;

  b.token = browser;
  const std::string form = field(b.get("/settings")->body, "csrf");
  auto out = b.post("/web/logout", {{"csrf", form}}, false, srv.base());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 303);
  EXPECT_FALSE(api::New(srv.base(), browser).Me(dl()).has_value()) << "the browser signed out";
  auto me = app.Me(dl());
  ASSERT_TRUE(me.has_value()) << me.error().message();
  EXPECT_EQ(me->Username, "web@example.com");
}

TEST(WebPages, SignUpDashboardSettingsAndLegal) {
  LiveServer srv;
  Browser b(srv.port());
  ASSERT_EQ(b.get("/login")->status, 200);
  auto made = b.post("/web/signup",
                     {{"email", "New@Example.com"}, {"password", "long enough"}, {"terms", "1"}});
  ASSERT_EQ(made->status, 200);
  EXPECT_EQ(made->get_header_value("Set-Cookie").find("token="), std::string::npos);
  // The mailed link confirms the address, once.
  const std::string link = mailedLink(srv.svc(), "new@example.com");
  ASSERT_EQ(link.rfind(srv.base() + "/verify?token=", 0), 0u) << link;
  const std::string path = link.substr(srv.base().size());
  EXPECT_EQ(b.get(path)->status, 200);
  EXPECT_EQ(b.get(path)->status, 400);

  auto in = b.post("/web/login", {{"email", "new@example.com"}, {"password", "long enough"}});
  ASSERT_EQ(in->status, 303);
  std::string sc = in->get_header_value("Set-Cookie");
  ASSERT_EQ(sc.rfind("token=", 0), 0u);
  EXPECT_NE(sc.find("HttpOnly"), std::string::npos);
  EXPECT_NE(sc.find("SameSite=Lax"), std::string::npos);
  EXPECT_EQ(sc.find("Secure"), std::string::npos);  // plain http on loopback
  std::string token = sc.substr(6, 43);
  auto me = api::New(srv.base(), token).Me(dl());
  ASSERT_TRUE(me);
  EXPECT_EQ(me->Username, "new@example.com");
  EXPECT_EQ(me->Credits, 10);  // starter tokens
  EXPECT_FALSE(me->Terms.NeedsAcceptance);

  b.token = token;
  auto dash = b.get("/dashboard");
  EXPECT_EQ(dash->status, 200);
  EXPECT_NE(dash->body.find("new@example.com"), std::string::npos);
  auto settings = b.get("/settings");
  EXPECT_EQ(settings->status, 200);
  EXPECT_NE(settings->body.find("Signed-in devices"), std::string::npos);
  EXPECT_EQ(b.c.Get("/dashboard")->status, 303);  // signed out: to /login

  const std::string site = srv.base(), form = field(settings->body, "csrf");
  auto goal = b.post("/web/settings/goal", {{"goal", "7"}, {"csrf", form}}, false, site);
  EXPECT_EQ(goal->status, 303);
  EXPECT_EQ(api::New(srv.base(), token).Insights(dl())->WeeklyGoal, 7);
  // A goal that is not a whole number from 1 to 100 changes nothing, and
  // the page says so instead of "saved".
  for (const char* bad : {"0", "1e2", "7.5", "101", "abc", "", "-3", "99999999999999999999"}) {
    auto r = b.post("/web/settings/goal", {{"goal", bad}, {"csrf", form}}, false, site);
    ASSERT_TRUE(r) << bad;
    EXPECT_EQ(r->status, 303) << bad;
    std::string to = r->get_header_value("Location");
    auto shown = b.get(to);
    EXPECT_EQ(shown->body.find("was saved"), std::string::npos) << bad;
    EXPECT_NE(shown->body.find("The weekly goal was not changed: it must be a whole number of "
                               "questions from 1 to 100."),
              std::string::npos)
        << bad;
  }
  EXPECT_EQ(api::New(srv.base(), token).Insights(dl())->WeeklyGoal, 7);
  // Nor does sign-up take an address with control characters in it.
  b.token.clear();
  auto ctl =
      b.post("/web/signup",
             {{"email", "a\x1b[2J@example.com"}, {"password", "long enough"}, {"terms", "1"}});
  EXPECT_EQ(ctl->status, 400);
  EXPECT_NE(ctl->body.find("Enter a valid e-mail address."), std::string::npos);
  auto c1 =
      b.post("/web/signup",
             {{"email", "a\xc2\x85@example.com"}, {"password", "long enough"}, {"terms", "1"}});
  EXPECT_EQ(c1->status, 400);

  auto forged = b.c.Post("/web/settings/goal", httplib::Headers{{"Cookie", "token=" + token}},
                         httplib::Params{{"goal", "3"}});
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(api::New(srv.base(), token).Insights(dl())->WeeklyGoal, 7);

  auto legal = b.c.Get("/legal");
  EXPECT_NE(legal->body.find("id=\"tos\""), std::string::npos);
  EXPECT_NE(legal->body.find("id=\"privacy\""), std::string::npos);
  auto resend = b.c.Get("/reset-password.html?mode=resend");
  EXPECT_EQ(resend->status, 200);
  EXPECT_NE(resend->body.find("verification"), std::string::npos);
  EXPECT_EQ(b.c.Get("/reset-password.html")->status, 200);
}

// A page on another port of the same host can set the form cookie (cookies
// don't keep to a port) and post through a redirect, which hides its
// origin: a signed-in visitor's forms need a token made from their own
// session, and an origin that is this site.
TEST(WebPages, ASignedInVisitorsFormsNeedTheirSessionsTokenAndThisSitesOrigin) {
  LiveServer srv;
  ASSERT_TRUE(srv.svc().addUser("web@example.com", "correct horse", 10, true, true));
  auto mine = srv.svc().login("web@example.com", "correct horse", "", "browser", true);
  auto other = srv.svc().login("web@example.com", "correct horse", "", "another", true);
  ASSERT_TRUE(mine && other);
  Browser b(srv.port());
  b.token = mine->token;
  auto settings = b.get("/settings");
  ASSERT_EQ(settings->status, 200);
  const std::string form = field(settings->body, "csrf");
  ASSERT_EQ(form.size(), 43u);
  EXPECT_EQ(settings->get_header_value("Referrer-Policy"), "same-origin");
  Browser o(srv.port());
  o.token = other->token;
  const std::string otherForm = field(o.get("/settings")->body, "csrf");
  EXPECT_NE(otherForm, form);

  const std::string site = srv.base(), planted = std::string(43, 'A');
  struct Case {
    const char* what;
    std::string cookie, token, origin;
  };
  const Case refused[] = {
      {"a planted form cookie", "csrf=" + planted, planted, site},
      {"another session's token", "", otherForm, site},
      {"an origin hidden by a redirect", "", form, "null"},
      {"no origin", "", form, ""},
      {"another port", "", form, "http://127.0.0.1:1"},
      {"no token", "", "", site},
  };
  for (const Case& c : refused) {
    httplib::Headers h{
        {"Cookie", "token=" + mine->token + (c.cookie.empty() ? "" : "; ") + c.cookie}};
    if (!c.origin.empty()) h.emplace("Origin", c.origin);
    auto r = b.c.Post("/web/settings/goal", h, httplib::Params{{"goal", "3"}, {"csrf", c.token}});
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  EXPECT_EQ(api::New(srv.base(), mine->token).Insights(dl())->WeeklyGoal, 10);
  auto ok = b.post("/web/settings/goal", {{"goal", "3"}, {"csrf", form}}, false, site);
  EXPECT_EQ(ok->status, 303);
  EXPECT_EQ(api::New(srv.base(), mine->token).Insights(dl())->WeeklyGoal, 3);
  // Not signed in, a program's post without an Origin still works, but a
  // hidden origin does not.
  Browser anon(srv.port());
  ASSERT_TRUE(anon.get("/login"));
  const httplib::Params signIn{{"email", "web@example.com"}, {"password", "correct horse"}};
  EXPECT_EQ(anon.post("/web/login", signIn, true, "null")->status, 403);
  EXPECT_EQ(anon.post("/web/login", signIn)->status, 303);
}

// Where the site is https, its cookies carry the __Host- prefix and Secure,
// and a plain "token" cookie (which any port could have set) signs no one in.
TEST(WebPages, AnHttpsSitesCookiesAreHostOnlyAndSecure) {
  LiveServer srv;
  srv.svc().options().publicBase = "https://tavrin.example";
  ASSERT_TRUE(srv.svc().addUser("web@example.com", "correct horse", 10, true, true));
  httplib::Client c("127.0.0.1", srv.port());
  auto page = c.Get("/login");
  const std::string sc = page->get_header_value("Set-Cookie");
  ASSERT_EQ(sc.rfind("__Host-csrf=", 0), 0u) << sc;
  EXPECT_NE(sc.find("; Path=/; HttpOnly; SameSite=Strict; Secure"), std::string::npos) << sc;
  const std::string csrf = sc.substr(12, 43);
  auto in = c.Post("/web/login", httplib::Headers{{"Cookie", "__Host-csrf=" + csrf}},
                   httplib::Params{{"email", "web@example.com"},
                                   {"password", "correct horse"},
                                   {"remember", "1"},
                                   {"csrf", csrf}});
  ASSERT_EQ(in->status, 303);
  const std::string tc = in->get_header_value("Set-Cookie");
  ASSERT_EQ(tc.rfind("__Host-token=", 0), 0u) << tc;
  EXPECT_NE(tc.find("; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age="), std::string::npos) << tc;
  const std::string token = tc.substr(13, 43);
  EXPECT_EQ(c.Get("/dashboard", httplib::Headers{{"Cookie", "__Host-token=" + token}})->status,
            200);
  EXPECT_EQ(c.Get("/dashboard", httplib::Headers{{"Cookie", "token=" + token}})->status, 303);
}

// Sign-up answers the same for a new address and one that has an account,
// signs no one in, and mails the address's owner: a link for a new account,
// a notice for an existing one. The password is the one of the sign-up
// whose link was followed, so a stranger who signed up first can't keep
// the account.
TEST(WebPages, SignUpAnswersAlikeForNewAndExistingAddressesAndMailsTheOwner) {
  LiveServer srv;
  ASSERT_TRUE(srv.svc().addUser("taken@example.com", "owners password", 10, true, true));
  Browser b(srv.port());
  ASSERT_TRUE(b.get("/login?cli_port=43117&cli_state=st8&cli_challenge=" + kChallenge));
  auto signUp = [&](const std::string& email, const std::string& password) {
    return b.post("/web/signup", {{"email", email},
                                  {"password", password},
                                  {"terms", "1"},
                                  {"cli_challenge", kChallenge},
                                  {"cli_port", "43117"},
                                  {"cli_state", "st8"}});
  };
  auto taken = signUp("taken@example.com", "strangers password");
  auto fresh = signUp("fresh@example.com", "strangers password");
  ASSERT_TRUE(taken && fresh);
  EXPECT_EQ(taken->status, 200);
  EXPECT_EQ(fresh->status, taken->status);
  EXPECT_EQ(fresh->body, taken->body);
  EXPECT_EQ(fresh->get_header_value("Set-Cookie"), taken->get_header_value("Set-Cookie"));
  EXPECT_NE(taken->body.find("Check your e-mail"), std::string::npos);
  EXPECT_EQ(taken->body.find("already exists"), std::string::npos);
  // The app's sign-in goes on: the page asks to sign in, for the app, and
  // sends nothing to its callback.
  EXPECT_EQ(field(taken->body, "cli_state"), "st8");
  EXPECT_EQ(taken->body.find("/callback"), std::string::npos);

  auto notice = srv.svc().mail("taken@example.com");
  ASSERT_TRUE(notice);
  ASSERT_EQ(notice->size(), 1u);
  EXPECT_NE(notice->front().body.find("already has one"), std::string::npos);
  EXPECT_EQ(notice->front().body.find("/verify"), std::string::npos);
  EXPECT_TRUE(srv.svc().login("taken@example.com", "owners password", "", "", false));
  EXPECT_FALSE(srv.svc().login("taken@example.com", "strangers password", "", "", false));

  // Unconfirmed, the account can't be used; the owner signs up again and
  // follows the newest link, which carries the owner's password.
  auto early = srv.svc().login("fresh@example.com", "strangers password", "", "", false);
  ASSERT_FALSE(early);
  ASSERT_NE(early.error().find<Refusal>(), nullptr);
  EXPECT_TRUE(early.error().find<Refusal>()->requiresVerification);
  const std::string strangers = mailedLink(srv.svc(), "fresh@example.com");
  EXPECT_EQ(signUp("fresh@example.com", "owners password")->body, taken->body);
  const std::string owners = mailedLink(srv.svc(), "fresh@example.com");
  ASSERT_NE(owners, strangers);
  EXPECT_EQ(b.get(strangers.substr(srv.base().size()))->status, 400);
  EXPECT_EQ(b.get(owners.substr(srv.base().size()))->status, 200);
  EXPECT_FALSE(srv.svc().login("fresh@example.com", "strangers password", "", "", false));
  auto owner = srv.svc().login("fresh@example.com", "owners password", "", "", false);
  ASSERT_TRUE(owner);
  // The mail to an account goes with it.
  auto caller = srv.svc().authenticate(owner->token);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(srv.svc().deleteAccount(*caller, "owners password"));
  EXPECT_TRUE(srv.svc().mail("fresh@example.com")->empty());
  EXPECT_EQ(srv.svc().mail("taken@example.com")->size(), 1u);
}

}  // namespace
}  // namespace tavrin::server
