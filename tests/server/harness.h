// A real tavrin-server on loopback for the end-to-end tests: the service on
// a fresh database in a temporary folder, served by its HTTP server on a
// free port, answers streamed without pauses.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "api/client.h"
#include "http/http.h"
#include "service/service.h"

namespace tavrin::server::testing {

inline std::string freshDir(const std::string& tag) {
  char tmpl[] = "/tmp/tavrin-server-test-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  return dir + "/" + tag;
}

inline HttpOptions quickStreams() {
  HttpOptions o;
  o.streamDelay = std::chrono::milliseconds(0);
  return o;
}

class LiveServer {
 public:
  explicit LiveServer(std::unique_ptr<Tutor> tutor)
      : LiveServer(quickStreams(), std::move(tutor)) {}
  explicit LiveServer(HttpOptions o = quickStreams(),
                      std::unique_ptr<Tutor> tutor = NewMathsTutor())
      : LiveServer(0, std::move(o), std::move(tutor)) {}
  // On a fixed port (0: a free one), for a local build whose built-in
  // website is this service.
  LiveServer(int fixedPort, HttpOptions o, std::unique_ptr<Tutor> tutor = NewMathsTutor()) {
    dir_ = freshDir("data");
    std::filesystem::create_directories(dir_);
    auto s = Service::open(dir_ + "/tavrin.db", Options{}, std::move(tutor));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    svc_ = std::move(*s);
    http_ = std::make_unique<HttpServer>(*svc_, o);
    auto port = http_->bind("127.0.0.1", fixedPort);
    EXPECT_TRUE(port.has_value()) << "can't listen on 127.0.0.1:" << fixedPort;
    port_ = port.value_or(0);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    svc_->options().publicBase = base_;
    thread_ = std::thread([this] { http_->run(); });
    // Stopping before the loop runs would leave it running for good.
    while (!http_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LiveServer() {
    http_->stop();
    thread_.join();
    http_.reset();
    svc_.reset();
    std::filesystem::remove_all(std::filesystem::path(dir_).parent_path());
  }
  Service& svc() { return *svc_; }
  const std::string& base() const { return base_; }
  int port() const { return port_; }
  std::string dbPath() const { return dir_ + "/tavrin.db"; }

  // A new account and a client signed in to it.
  api::Client user(const std::string& email, double tokens = 100, bool acceptTerms = true) {
    auto id = svc_->addUser(email, "correct horse", tokens, true, acceptTerms);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    api::Client c = api::New(base_, "");
    auto who = c.Login(Deadline::in(std::chrono::seconds(20)), email, "correct horse");
    EXPECT_TRUE(who.has_value()) << (who ? "" : who.error().message());
    return c;
  }

  // What the website does after a sign-in (password "correct horse") on the
  // page the app opened: the browser's session, and a one-time code for the
  // app bound to the sign-in address's proof-key challenge.
  struct webSignIn {
    std::string code, browserToken;
  };
  webSignIn signInOnWebsite(const std::string& email, const std::string& challenge) {
    auto s = svc_->login(email, "correct horse", "127.0.0.1", "Mozilla/5.0", true);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    if (!s) return {};
    auto code = svc_->issueSignInCode(*s, challenge);
    EXPECT_TRUE(code.has_value()) << (code ? "" : code.error().message());
    return {code.value_or(""), s->token};
  }

 private:
  std::string dir_, base_;
  int port_ = 0;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
};

inline Deadline dl() {
  return Deadline::in(std::chrono::seconds(20));
}

inline int statusOf(const Error& e) {
  const auto* s = e.find<api::ServiceError>();
  return s ? s->Status : 0;
}

}  // namespace tavrin::server::testing
