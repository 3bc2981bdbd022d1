// Stored answers written straight into the reference service's database,
// for tests and benchmarks of history, previews and usage that need a
// known (or a very long) past without asking each question.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "service/service.h"
#include "store/db.h"

namespace tavrin::server::testing {

struct StoredSolve {
  std::string prompt;
  std::string response = "[topic] Arithmetic\n[answer] 5";
  std::string kind = "solve";
  std::string topic;
  std::string question;  // a practice question's text
  std::string flagReason;
  bool flagged = false;
  bool saved = false;
  double tokens = 3;
  std::string createdAt;  // "YYYY-MM-DD HH:MM:SS" UTC; empty for now
  std::vector<std::pair<std::string, std::string>> followups;  // prompt, response
};

// "YYYY-MM-DD HH:MM:SS" for a moment `ago` before now, in UTC.
inline std::string StampAgo(std::chrono::seconds ago) {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Stores the solves for the account, oldest first (so the last one is the
// newest in the history list).
inline void Store(Service& svc, std::string_view email, const std::vector<StoredSolve>& solves) {
  auto lease = svc.pool().get();
  ASSERT_TRUE(lease.has_value());
  Conn& d = **lease;
  auto uid = d.scalarInt("SELECT id FROM users WHERE email = ?", {std::string(email)});
  ASSERT_TRUE(uid && *uid) << "no such account " << email;
  auto r = d.tx([&]() -> Result<void> {
    for (const StoredSolve& s : solves) {
      const std::string at = s.createdAt.empty() ? StampAgo(std::chrono::seconds(0)) : s.createdAt;
      auto ins = d.exec(
          "INSERT INTO solves(user_id, kind, level, tokens_milli, prompt, response, has_answer,"
          " question, topic, subject, flagged, flag_reason, saved, created_at)"
          " VALUES (?, ?, 'long', ?, ?, ?, ?, ?, ?, 'maths', ?, ?, ?, ?)",
          {**uid, s.kind, static_cast<int64_t>(s.tokens * 1000), s.prompt, s.response,
           static_cast<int64_t>(!s.response.empty()), s.question, s.topic,
           static_cast<int64_t>(s.flagged), s.flagReason, static_cast<int64_t>(s.saved), at});
      if (!ins) return std::unexpected(ins.error());
      auto id = d.scalarInt("SELECT last_insert_rowid()", {});
      if (!id) return std::unexpected(id.error());
      for (const auto& [prompt, response] : s.followups) {
        auto f = d.exec(
            "INSERT INTO followups(solve_id, full_prompt, response, tokens_milli, created_at)"
            " VALUES (?, ?, ?, 1000, ?)",
            {**id, prompt, response, at});
        if (!f) return std::unexpected(f.error());
      }
    }
    return {};
  });
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

// `n` plain answers numbered from 1 ("Question 1" is the oldest), over ten
// topics.
inline std::vector<StoredSolve> Numbered(int n) {
  static const char* topics[] = {"Linear equations", "Fractions",
                                 "Percentages",      "Powers",
                                 "Decimals",         "Order of operations",
                                 "Arithmetic",       "Simplifying expressions",
                                 "Ratios",           "Area"};
  std::vector<StoredSolve> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    StoredSolve& s = out[static_cast<size_t>(i)];
    s.prompt = "Question " + std::to_string(i + 1) + ": work out " + std::to_string(i % 97 + 2) +
               " * " + std::to_string(i % 13 + 3);
    s.topic = topics[i % 10];
    s.createdAt = "2026-01-01 10:00:00";
  }
  return out;
}

}  // namespace tavrin::server::testing
