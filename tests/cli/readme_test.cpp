// The README's steps for running by hand, run as written by a shell: every
// command in them reaches the service the steps name.
#include "harness.h"

namespace tavrin::testing {
namespace {

// The indented block of the section that holds the sign-in step.
std::string byHandSteps() {
  std::istringstream in(readFile(fs::path(TAVRIN_SOURCE_DIR) / "README.md"));
  std::vector<std::string> block;
  std::string line, found;
  auto flush = [&] {
    std::string text;
    for (const auto& l : block) text += l.substr(4) + "\n";
    if (text.find("tavrin login") != std::string::npos && found.empty()) found = text;
    block.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0)
      block.push_back(line);
    else
      flush();
  }
  flush();
  return found;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

TEST_F(CliTest, ReadmeStepsByHandTalkToOneService) {
  std::string steps = byHandSteps();
  ASSERT_NE(steps.find("tavrin tokens"), std::string::npos) << steps;
  steps = replaceAll(steps, "http://127.0.0.1:8787", service_.address());
  steps = replaceAll(steps, "build/tavrin", std::string(TAVRIN_BINARY_DIR) + "/tavrin");
  service_.srv().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "token=tok-README");
    res.set_content(R"({"username":"you@example.com"})", "application/json");
  });
  service_.reply("GET", "/me", 200, R"({"credits": 2})");
  service_.reply("GET", "/solves", 200, R"({"solves":[],"total":0})");
  Env e = env();
  e.erase("TAVRIN_API");  // only what the steps set
  auto o = run({"-e", "-c", steps}, "you@example.com\na password\n", e, "/bin/sh");
  EXPECT_EQ(o.code, 0) << steps << o.err;
  std::vector<std::string> paths;
  for (const auto& s : service_.seen()) paths.push_back(s.target.substr(0, s.target.find('?')));
  EXPECT_EQ(paths, (std::vector<std::string>{"/login", "/me", "/solves"})) << steps << o.err;
}

}  // namespace
}  // namespace tavrin::testing
