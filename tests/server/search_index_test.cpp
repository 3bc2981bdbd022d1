// History search in memory, against a real database: what it finds, that it
// notices every change to the account's answers, and that it agrees with a
// plain SQL scan on random data.
#include "store/search_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "store/db.h"

namespace tavrin::server {
namespace {

struct Db {
  std::filesystem::path dir;
  std::shared_ptr<Pool> pool;
  Db() {
    char tmpl[] = "/tmp/search-index-XXXXXX";
    dir = mkdtemp(tmpl);
    auto p = Pool::open((dir / "t.db").string());
    EXPECT_TRUE(p) << p.error().message();
    pool = *p;
    for (int u : {1, 2})
      (void)conn().exec(
          "INSERT INTO users(id, email, password_hash, created_at) VALUES (?, ?, 'x', 'now')",
          {u, "u" + std::to_string(u) + "@example.com"});
  }
  ~Db() { std::filesystem::remove_all(dir); }
  // One connection for the whole test, held by the fixture.
  Conn& conn() {
    if (!lease) lease.emplace(std::move(*pool->get()));
    return **lease;
  }
  int64_t add(int64_t user, std::string_view prompt, std::string_view topic, bool saved = false) {
    auto r = conn().exec(
        "INSERT INTO solves(user_id, kind, level, prompt, topic, saved, created_at)"
        " VALUES (?, 'solve', 'long', ?, ?, ?, 'now')",
        {user, prompt, topic, saved});
    EXPECT_TRUE(r) << r.error().message();
    return conn().lastInsertId();
  }
  std::optional<Pool::Lease> lease;
};

SearchIndex::Page find(SearchIndex& ix, Db& db, std::string_view search,
                       std::string_view topic = "", bool saved = false, int64_t limit = 50,
                       int64_t offset = 0) {
  auto r = ix.search(
      db.conn(), 1,
      {.search = search, .topic = topic, .savedOnly = saved, .limit = limit, .offset = offset});
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : SearchIndex::Page{};
}

TEST(SearchIndex, FindsTextAndTopicsCaseAsideNewestFirst) {
  Db db;
  SearchIndex ix;
  int64_t a = db.add(1, "Solve 2x + 3 = 11", "Linear equations");
  int64_t b = db.add(1, "What is 15% OF 80?", "Percentages", true);
  int64_t c = db.add(1, "L'ÉTÉ: 3 + 4", "Arithmetic");
  int64_t d = db.add(1, "Straße 2 + 2", "Arithmetic");
  db.add(2, "15% of 80 for someone else", "Percentages");

  struct Case {
    std::string search, topic;
    bool saved;
    std::vector<int64_t> ids;
  } cases[] = {
      {"% of", "", false, {b}},                     // letter case aside
      {"percent", "", false, {b}},                  // the topic matches too
      {"été", "", false, {c}},                      // Unicode case folding
      {"STRASSE", "", false, {d}},                  // ß folds to ss
      {"+", "", false, {d, c, a}},                  // newest first
      {"3", "arithmetic", false, {c}},              // topic filter, ASCII case aside
      {"+", "", true, {}},                          // saved only
      {"80", "", true, {b}},                        //
      {"x + 3 = 11\n", "", false, {}},              // nothing across the separator
      {std::string("11\0", 3), "", false, {}},      // a NUL in the search
      {"'; DROP TABLE solves; --", "", false, {}},  // only ever text
  };
  for (const auto& k : cases) {
    auto p = find(ix, db, k.search, k.topic, k.saved);
    EXPECT_EQ(p.ids, k.ids) << k.search;
    EXPECT_EQ(p.total, static_cast<int64_t>(k.ids.size())) << k.search;
  }
  // Paging keeps the total of every match.
  auto page = find(ix, db, "+", "", false, 1, 1);
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.ids, std::vector<int64_t>{c});
  EXPECT_TRUE(find(ix, db, "+", "", false, 5, 3).ids.empty());
  auto far = find(ix, db, "+", "", false, 200, INT64_MAX);
  EXPECT_EQ(far.total, 3);
  EXPECT_TRUE(far.ids.empty());
}

TEST(SearchIndex, EveryChangeToTheAccountIsSeen) {
  Db db;
  SearchIndex ix;
  int64_t a = db.add(1, "half of 10", "Fractions");
  EXPECT_EQ(find(ix, db, "of").total, 1);
  int64_t b = db.add(1, "third of 9", "Ninths");
  EXPECT_EQ(find(ix, db, "of").ids, (std::vector<int64_t>{b, a}));
  EXPECT_EQ(find(ix, db, "ninths").ids, std::vector<int64_t>{b});
  // New answers after a change that was not a new answer.
  ASSERT_TRUE(db.conn().exec("DELETE FROM solves WHERE id = ?", {b}));
  b = db.add(1, "third of 9", "Fractions");
  int64_t c = db.add(1, "two of 4", "Halves");
  EXPECT_EQ(find(ix, db, "of").ids, (std::vector<int64_t>{c, b, a}));
  EXPECT_EQ(find(ix, db, "halves").ids, std::vector<int64_t>{c});
  ASSERT_TRUE(db.conn().exec("DELETE FROM solves WHERE id = ?", {c}));
  ASSERT_TRUE(db.conn().exec("UPDATE solves SET saved = 1 WHERE id = ?", {a}));
  EXPECT_EQ(find(ix, db, "of", "", true).ids, std::vector<int64_t>{a});
  ASSERT_TRUE(db.conn().exec("UPDATE solves SET topic = 'Thirds' WHERE id = ?", {b}));
  EXPECT_EQ(find(ix, db, "thirds").ids, std::vector<int64_t>{b});
  ASSERT_TRUE(db.conn().exec("DELETE FROM solves WHERE id = ?", {a}));
  EXPECT_EQ(find(ix, db, "of").ids, std::vector<int64_t>{b});
  // Another account's answers change nothing here, and a deleted account
  // finds nothing.
  db.add(2, "quarter of 8", "Fractions");
  EXPECT_EQ(find(ix, db, "of").total, 1);
  ASSERT_TRUE(db.conn().exec("DELETE FROM users WHERE id = 1"));
  EXPECT_EQ(find(ix, db, "of").total, 0);
}

TEST(SearchIndex, KeepsWithinItsMemoryBound) {
  Db db;
  for (int i = 0; i < 200; ++i) {
    db.add(1, "question number " + std::to_string(i), "Arithmetic");
    db.add(2, "another question " + std::to_string(i), "Arithmetic");
  }
  SearchIndex ix(12000);  // room for one account only
  EXPECT_EQ(find(ix, db, "number 1").total, 111);
  EXPECT_EQ(ix.accounts(), 1u);
  auto other = ix.search(db.conn(), 2, {.search = "question 19", .limit = 5});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->total, 11);
  EXPECT_EQ(ix.accounts(), 1u);
  EXPECT_LE(ix.bytes(), 12000u);
  // An account bigger than the bound is still searched, just not kept.
  SearchIndex tiny(100);
  EXPECT_EQ(find(tiny, db, "number 19").total, 11);
  EXPECT_EQ(tiny.accounts(), 0u);
}

// On ASCII text the answers are exactly SQL's LIKE over question and topic.
TEST(SearchIndex, AgreesWithASqlScanOnRandomData) {
  Db db;
  std::mt19937 rng(11);
  const std::string alphabet = "abAB12 %_+x";
  auto word = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const char* topics[] = {"Alpha", "beta", "BETA", "Gamma b"};
  for (int i = 0; i < 600; ++i)
    db.add(1 + i % 2, word(rng() % 12), topics[rng() % 4], rng() % 5 == 0);
  SearchIndex ix;
  for (int round = 0; round < 300; ++round) {
    std::string search = word(1 + rng() % 3);
    std::string topic = round % 3 == 0 ? topics[rng() % 4] : "";
    bool saved = round % 4 == 0;
    std::string like = "%";
    for (char ch : search) {
      if (ch == '%' || ch == '_' || ch == '\\') like += '\\';
      like += ch;
    }
    like += "%";
    std::string sql =
        "SELECT id FROM solves WHERE user_id = 1 AND (prompt LIKE ?1 ESCAPE '\\' OR topic LIKE "
        "?1 ESCAPE '\\')";
    std::vector<Value> args{like};
    if (!topic.empty()) {
      sql += " AND topic = ?2 COLLATE NOCASE";
      args.emplace_back(topic);
    }
    if (saved) sql += " AND saved = 1";
    std::vector<int64_t> want;
    ASSERT_TRUE(db.conn().query(sql + " ORDER BY id DESC", args,
                                [&](const Row& r) { want.push_back(r.i(0)); }));
    auto got = find(ix, db, search, topic, saved, 1000);
    EXPECT_EQ(got.ids, want) << "search " << search << " topic " << topic << " saved " << saved;
  }
}

}  // namespace
}  // namespace tavrin::server
