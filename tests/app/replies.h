// Replies that change from one request to the next on a scripted service:
// a scripted route answers with its first handler for good, so a test that
// needs a refusal and then a success gives both here, in order (the last
// one repeats).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../cli/harness.h"

namespace tavrin::app::testing {

inline void replies(tavrin::testing::Service& svc, const std::string& method,
                    const std::string& path, std::vector<std::pair<int, std::string>> answers) {
  struct queue {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> answers;
    size_t next = 0;
  };
  auto q = std::make_shared<queue>();
  q->answers = std::move(answers);
  auto h = [q](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(q->mu);
    const auto& [status, body] = q->answers[std::min(q->next, q->answers.size() - 1)];
    ++q->next;
    res.status = status;
    res.set_content(body, "application/json");
  };
  if (method == "GET")
    svc.srv().Get(path, h);
  else
    svc.srv().Post(path, h);
}

}  // namespace tavrin::app::testing
