#include "store/db.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tavrin::server {
namespace {

// Each entry moves the schema one version forward; PRAGMA user_version
// records how many have been applied. Never edit an applied entry: add one.
const char* const kMigrations[] = {
    // 1: accounts, sessions, solves, purchases and the catalogue.
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  credits_milli INTEGER NOT NULL DEFAULT 0 CHECK (credits_milli >= 0),
  verified INTEGER NOT NULL DEFAULT 1,
  tos_accepted TEXT NOT NULL DEFAULT '',
  weekly_goal INTEGER NOT NULL DEFAULT 10,
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  label TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_used_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE solves (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  level TEXT NOT NULL,
  tokens_milli INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  flag_type TEXT NOT NULL DEFAULT '',
  flag_reason TEXT NOT NULL DEFAULT '',
  has_image INTEGER NOT NULL DEFAULT 0,
  prompt TEXT NOT NULL DEFAULT '',
  working TEXT NOT NULL DEFAULT '',
  question TEXT NOT NULL DEFAULT '',
  response TEXT NOT NULL DEFAULT '',
  has_answer INTEGER NOT NULL DEFAULT 1,
  topic TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  difficulty TEXT NOT NULL DEFAULT '',
  saved INTEGER NOT NULL DEFAULT 0,
  truncated INTEGER NOT NULL DEFAULT 0,
  source_id INTEGER REFERENCES solves(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX solves_user ON solves(user_id, id);
CREATE INDEX solves_user_topic ON solves(user_id, topic, id);
CREATE INDEX solves_user_saved ON solves(user_id, saved, id);
CREATE TABLE followups (
  id INTEGER PRIMARY KEY,
  solve_id INTEGER NOT NULL REFERENCES solves(id) ON DELETE CASCADE,
  full_prompt TEXT NOT NULL,
  response TEXT NOT NULL,
  flagged INTEGER NOT NULL DEFAULT 0,
  flag_reason TEXT NOT NULL DEFAULT '',
  tokens_milli INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX followups_solve ON followups(solve_id, id);
CREATE TABLE packages (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  credits_milli INTEGER NOT NULL,
  price_cents INTEGER NOT NULL,
  currency TEXT NOT NULL,
  position INTEGER NOT NULL
);
CREATE TABLE checkouts (
  id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  package_id TEXT NOT NULL,
  credits_milli INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  currency TEXT NOT NULL,
  paid INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE payments (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  checkout_id TEXT NOT NULL UNIQUE REFERENCES checkouts(id),
  credits_milli INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  currency TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX payments_user ON payments(user_id, id);
CREATE TABLE prices (
  key TEXT PRIMARY KEY,
  milli INTEGER NOT NULL CHECK (milli >= 0)
);
CREATE TABLE terms (
  id INTEGER PRIMARY KEY,
  version TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE releases (
  id INTEGER PRIMARY KEY,
  version TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE release_downloads (
  release_id INTEGER NOT NULL REFERENCES releases(id) ON DELETE CASCADE,
  platform TEXT NOT NULL,
  url TEXT NOT NULL,
  PRIMARY KEY (release_id, platform)
);
CREATE TABLE subjects (id TEXT PRIMARY KEY, label TEXT NOT NULL, position INTEGER NOT NULL);
CREATE TABLE difficulties (
  id TEXT PRIMARY KEY, label TEXT NOT NULL, description TEXT NOT NULL, position INTEGER NOT NULL
);
INSERT INTO prices(key, milli) VALUES
  ('long', 3000), ('short', 1500), ('answer', 1000), ('check', 2000),
  ('followup', 1000), ('practice', 1500), ('worksheet', 1000), ('starter', 10000),
  ('penalty', 500);
INSERT INTO packages(id, name, credits_milli, price_cents, currency, position) VALUES
  ('starter', 'Starter', 50000, 499, 'gbp', 1),
  ('regular', 'Regular', 120000, 999, 'gbp', 2),
  ('exam', 'Exam season', 300000, 1999, 'gbp', 3);
INSERT INTO subjects(id, label, position) VALUES
  ('auto', 'Auto-detect', 1), ('maths', 'Mathematics', 2), ('physics', 'Physics', 3),
  ('chemistry', 'Chemistry', 4), ('biology', 'Biology', 5), ('economics', 'Economics', 6),
  ('computing', 'Computer Science', 7), ('statistics', 'Statistics', 8),
  ('english', 'English Language', 9);
INSERT INTO difficulties(id, label, description, position) VALUES
  ('auto', 'Auto-detect', 'Let Tavrin infer the level from the question', 1),
  ('primary', 'Primary', 'KS1 / KS2 / SATS (age 7 to 11)', 2),
  ('ks3', 'KS3', 'Age 11 to 14', 3),
  ('gcse', 'GCSE', 'Age 14 to 16', 4),
  ('alevel', 'A-Level', 'Age 16 to 18', 5),
  ('university', 'University', 'No scope restriction', 6);
INSERT INTO terms(version, summary, created_at) VALUES
  ('2026-01-01', 'First terms of service.', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));
)sql",
    // 2: substring search over question text and topic.
    R"sql(
CREATE VIRTUAL TABLE solves_search USING fts5(
  prompt, topic, content='solves', content_rowid='id', tokenize='trigram');
CREATE TRIGGER solves_search_ai AFTER INSERT ON solves BEGIN
  INSERT INTO solves_search(rowid, prompt, topic) VALUES (new.id, new.prompt, new.topic);
END;
CREATE TRIGGER solves_search_ad AFTER DELETE ON solves BEGIN
  INSERT INTO solves_search(solves_search, rowid, prompt, topic)
    VALUES ('delete', old.id, old.prompt, old.topic);
END;
CREATE TRIGGER solves_search_au AFTER UPDATE OF prompt, topic ON solves BEGIN
  INSERT INTO solves_search(solves_search, rowid, prompt, topic)
    VALUES ('delete', old.id, old.prompt, old.topic);
  INSERT INTO solves_search(rowid, prompt, topic) VALUES (new.id, new.prompt, new.topic);
END;
)sql",
    // 3: topic filter without regard to letter case from the index; a
    // running count of each account's answers for the unfiltered history.
    R"sql(
DROP INDEX solves_user_topic;
CREATE INDEX solves_user_topic ON solves(user_id, topic COLLATE NOCASE, id);
ALTER TABLE users ADD COLUMN solve_count INTEGER NOT NULL DEFAULT 0;
UPDATE users SET solve_count = (SELECT COUNT(*) FROM solves WHERE solves.user_id = users.id);
CREATE TRIGGER solves_count_ai AFTER INSERT ON solves BEGIN
  UPDATE users SET solve_count = solve_count + 1 WHERE id = new.user_id;
END;
CREATE TRIGGER solves_count_ad AFTER DELETE ON solves BEGIN
  UPDATE users SET solve_count = solve_count - 1 WHERE id = old.user_id;
END;
)sql",
    // 4: history search moves to an in-memory copy of each account's
    // questions; a counter of changes to an account's answers tells the copy
    // when to read them again. The trigram index is no longer read.
    R"sql(
ALTER TABLE users ADD COLUMN solves_version INTEGER NOT NULL DEFAULT 0;
CREATE TRIGGER solves_version_ai AFTER INSERT ON solves BEGIN
  UPDATE users SET solves_version = solves_version + 1 WHERE id = new.user_id;
END;
CREATE TRIGGER solves_version_ad AFTER DELETE ON solves BEGIN
  UPDATE users SET solves_version = solves_version + 1 WHERE id = old.user_id;
END;
CREATE TRIGGER solves_version_au AFTER UPDATE OF user_id, prompt, topic, saved ON solves BEGIN
  UPDATE users SET solves_version = solves_version + 1 WHERE id IN (old.user_id, new.user_id);
END;
DROP TRIGGER solves_search_ai;
DROP TRIGGER solves_search_ad;
DROP TRIGGER solves_search_au;
DROP TABLE solves_search;
)sql",
    // 5: account ids are never used again: with a reused id, whatever still
    // pointed at a deleted account (a cached copy of its history, a log
    // line) would belong to the next one to sign up. The table is rebuilt
    // with AUTOINCREMENT, keeping every row and id.
    R"sql(
PRAGMA legacy_alter_table = ON;
CREATE TABLE users_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  credits_milli INTEGER NOT NULL DEFAULT 0 CHECK (credits_milli >= 0),
  verified INTEGER NOT NULL DEFAULT 1,
  tos_accepted TEXT NOT NULL DEFAULT '',
  weekly_goal INTEGER NOT NULL DEFAULT 10,
  created_at TEXT NOT NULL,
  solve_count INTEGER NOT NULL DEFAULT 0,
  solves_version INTEGER NOT NULL DEFAULT 0
);
INSERT INTO users_new(id, email, password_hash, credits_milli, verified, tos_accepted,
                      weekly_goal, created_at, solve_count, solves_version)
  SELECT id, email, password_hash, credits_milli, verified, tos_accepted, weekly_goal,
         created_at, solve_count, solves_version FROM users;
DROP TABLE users;
ALTER TABLE users_new RENAME TO users;
PRAGMA legacy_alter_table = OFF;
)sql",
    // 6: worksheets read from photos: the price paid once for the reading,
    // and each numbered question as read, solved later by its index.
    R"sql(
CREATE TABLE worksheets (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  tokens_milli INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX worksheets_user ON worksheets(user_id, id);
CREATE TABLE worksheet_questions (
  worksheet_id INTEGER NOT NULL REFERENCES worksheets(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  number INTEGER NOT NULL,
  text TEXT NOT NULL,
  clear INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (worksheet_id, idx)
);
)sql",
    // 7: the service's own keys (the website's form tokens are made with
    // one).
    R"sql(
CREATE TABLE service_keys (name TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql",
    // 8: the mail the service has for people (a local service hands it to
    // its operator), and the links that confirm a new account's address.
    R"sql(
CREATE TABLE mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipient TEXT NOT NULL,
  subject TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE address_checks (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  password_hash TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
)sql",
};

}  // namespace

// The version is the length of the migration list, so appending an entry raises it by itself: the
// eight entries above give 8. Entry v, counted from 0, takes a database from version v to v + 1,
// so the order of the list matters as much as its length.
int schemaVersion() {
  return static_cast<int>(std::size(kMigrations));
}

// NULL comes back as an empty string, so a caller that must tell the two apart asks null(col)
// first. The text is copied because SQLite's pointer is good only until the statement is stepped
// or reset.
std::string Row::s(int col) const {
  // The text is fetched before its length: this call may convert the column to UTF-8, and
  // sqlite3_column_bytes then reports the size of that converted form. Using the size also keeps
  // text that has a zero byte inside.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  if (!p) return {};
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

// Reads the connection's latest error, so it has to be called straight after the failing call,
// before any other call on db_ can replace the message.
Error Conn::err(std::string_view what) const {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db_));
}

// Gives back a connection that is fully set up, or an error with nothing left open. Both
// Pool::open and Pool::get come through here, so each pooled connection has the same settings.
Result<std::unique_ptr<Conn>> Conn::open(const std::string& path) {
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's own lock around the connection. That relies on the rule that no two
  // threads use one Conn at the same time, which the pool keeps by giving each lease its own.
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open usually still yields a handle, which holds the message and has to be closed. It
  // is null only when SQLite could not allocate one; the text then comes from the code, and
  // closing null does nothing.
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail("can't open the database " + path + ": " + msg);
  }
  // From here the Conn owns the handle, so the error return below closes it through the
  // destructor.
  std::unique_ptr<Conn> c(new Conn(db));
  sqlite3_busy_timeout(db, 10000);
  // WAL is recorded in the database file, but the other three settings last only as long as the
  // connection and have to be made on each one. Without foreign_keys=ON the schema's ON DELETE
  // CASCADE and SET NULL clauses would do nothing.
  if (auto r = c->script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         " PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY;");
      !r)
    return std::unexpected(r.error());
  return c;
}

// Statements are finalized first: sqlite3_close refuses to close a connection that still has
// prepared statements, and the handle would leak.
Conn::~Conn() {
  for (auto& [_, st] : cache_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

// Runs the statements in sql one after another and drops any rows they return. It stops at the
// first error, and what ran before stays in effect unless a surrounding transaction is rolled
// back, which is why migrations call it inside tx.
Result<void> Conn::script(const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is copied before it is freed; SQLite allocated it, so it goes back through
    // sqlite3_free.
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return fail("database: " + m);
  }
  return {};
}

// Returns the cached statement for this exact text, compiling it on first use. The cache keeps
// ownership until the Conn is destroyed, so callers must not finalize the result. Entries are not
// evicted: SQL should keep its values in parameters, as each different text adds another
// statement.
Result<sqlite3_stmt*> Conn::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  // Only the first statement in the text is compiled, and the null last argument means anything
  // after it goes unreported; several statements belong in script. PERSISTENT tells SQLite that
  // the statement will be kept for a long time.
  if (sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                         &st, nullptr) != SQLITE_OK)
    return std::unexpected(err("database"));
  cache_.emplace(std::move(key), st);
  return st;
}

// Steps the statement to its end, passing each row to onRow. The Row reads straight from the
// running statement, so it must not be kept after the callback returns. The callback must not run
// the same SQL on this connection either: it would get the same cached statement and reset it in
// the middle of the loop.
Result<int64_t> Conn::query(std::string_view sql, const std::vector<Value>& args,
                            const std::function<void(const Row&)>& onRow) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  sqlite3_stmt* s = *st;
  // A cached statement may carry state from its last use. Resetting does not clear bound values,
  // so they are cleared separately; otherwise a call with fewer args would silently reuse the
  // earlier ones instead of NULL.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  for (size_t k = 0; k < args.size(); ++k) {
    // SQLite numbers parameters from 1, so args[0] is bound to the first placeholder.
    int idx = static_cast<int>(k + 1);
    const Value& v = args[k];
    switch (v.kind) {
      case Value::Kind::Null:
        sqlite3_bind_null(s, idx);
        break;
      case Value::Kind::Int:
        sqlite3_bind_int64(s, idx, v.i);
        break;
      case Value::Kind::Real:
        sqlite3_bind_double(s, idx, v.r);
        break;
      case Value::Kind::Text:
        // TRANSIENT makes SQLite take its own copy. The statement stays in the cache with its
        // bindings after this call, when the caller's args may be gone.
        sqlite3_bind_text(s, idx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
  }
  // Counts rows returned, not rows changed: a plain INSERT or UPDATE ends with 0 here, and exec
  // gets its figure elsewhere.
  int64_t rows = 0;
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      ++rows;
      if (onRow) onRow(Row(s));
      continue;
    }
    if (rc == SQLITE_DONE) break;
    // The message is taken before the reset, which is another call on the connection. The reset
    // then leaves the cached statement ready for its next use.
    Error e = err("database");
    sqlite3_reset(s);
    return std::unexpected(e);
  }
  sqlite3_reset(s);
  return rows;
}

// The count covers rows the statement changed directly, not those changed by triggers or foreign
// key actions: inserting one solve gives 1, although triggers also update the account's counters.
// SQLite keeps the previous count after a statement that is not an INSERT, UPDATE or DELETE, so
// the result means something only for those.
Result<int64_t> Conn::exec(std::string_view sql, const std::vector<Value>& args) {
  auto r = query(sql, args);
  if (!r) return r;
  return static_cast<int64_t>(sqlite3_changes(db_));
}

// Yields no value both when there are no rows and when column 0 is NULL throughout, as with SUM
// over nothing.
Result<std::optional<int64_t>> Conn::scalarInt(std::string_view sql,
                                               const std::vector<Value>& args) {
  std::optional<int64_t> out;
  auto r = query(sql, args, [&](const Row& row) {
    // Keeps the first value that is not NULL and ignores later rows, though the query still runs
    // to its end. Rows of NULL, 7 and 9 give 7.
    if (!out && !row.null(0)) out = row.i(0);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Migrates on a single connection before the pool exists, so no lease can see a half-updated
// schema through it. On any error that connection is closed with c, and one with foreign keys
// switched off never reaches the idle list.
Result<std::shared_ptr<Pool>> Pool::open(const std::string& path, int version) {
  auto c = Conn::open(path);
  if (!c) return std::unexpected(c.error());
  Conn& conn = **c;
  // Apply the migrations this database has not seen, each in its own
  // transaction together with the version bump.
  auto ver = conn.scalarInt("PRAGMA user_version", {});
  if (!ver) return std::unexpected(ver.error());
  // A newly created database reports user_version 0 and so gets the whole list from the first
  // entry.
  int have = static_cast<int>(ver->value_or(0));
  // Refused before anything is migrated, since this build does not know what later entries did to
  // the tables.
  if (have > schemaVersion())
    return fail("the database " + path + " was written by a newer tavrin-server (schema " +
                std::to_string(have) + ")");
  // A migration that rebuilds a table drops the old one, which must not
  // cascade to the rows that point at it: foreign keys are off while the
  // schema changes (they can only be switched outside a transaction) and
  // are checked before each step commits.
  if (have < version) {
    if (auto r = conn.script("PRAGMA foreign_keys=OFF"); !r) return std::unexpected(r.error());
  }
  // The default version is far above the list's length, so the smaller of the two bounds the
  // index. A database at 5 with eight entries runs v = 5, 6 and 7, which leaves it at 8.
  for (int v = have; v < std::min(version, schemaVersion()); ++v) {
    // BEGIN IMMEDIATE takes the write lock before the version is read again, so no other process
    // can change it between that read and the commit.
    auto r = conn.tx([&]() -> Result<void> {
      // Another process may have migrated meanwhile.
      auto now = conn.scalarInt("PRAGMA user_version", {});
      if (!now) return std::unexpected(now.error());
      // If another process has already gone from 5 to 8, the steps for 5, 6 and 7 each return here
      // and commit an empty transaction.
      if (now->value_or(0) > v) return {};
      // Schema changes are transactional in SQLite, so an error halfway through an entry undoes
      // all of it and the next start tries the same entry again.
      if (auto s = conn.script(kMigrations[v]); !s) return s;
      auto broken = conn.query("PRAGMA foreign_key_check", {});
      if (!broken) return std::unexpected(broken.error());
      if (*broken != 0) return fail("a row points at one that no longer exists");
      return conn.script("PRAGMA user_version = " + std::to_string(v + 1));
    });
    if (!r) return fail("can't update the database schema: " + r.error().message());
  }
  // Needed before this connection joins the pool: deletes made through it would otherwise not
  // cascade, while those made through connections from get would.
  if (auto r = conn.script("PRAGMA foreign_keys=ON"); !r) return std::unexpected(r.error());
  auto pool = std::make_shared<Pool>();
  pool->path_ = path;
  pool->idle_.push_back(std::move(*c));
  return pool;
}

// Does not wait for a connection to come free: with none idle it opens another, so the number in
// use has no limit here. The lease keeps a plain pointer to the pool, so the pool must outlive it.
Result<Pool::Lease> Pool::get() {
  {
    std::lock_guard lk(mu_);
    if (!idle_.empty()) {
      // Takes the connection returned last, whose statement cache comes along with it.
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
  }
  // Opened after the lock is released, because opening can wait on a busy database and would hold
  // up other threads taking or returning connections.
  auto c = Conn::open(path_);
  if (!c) return std::unexpected(c.error());
  return Lease(this, std::move(*c));
}

// A lease that was moved from has no connection left and returns nothing, so each connection goes
// back once.
Pool::Lease::~Lease() {
  if (!c_ || !p_) return;
  std::lock_guard lk(p_->mu_);
  // At most 32 connections stay idle. When the list is full, c_ keeps the connection and closes it
  // as the members are destroyed, after the lock has been released.
  if (p_->idle_.size() < 32) p_->idle_.push_back(std::move(c_));
}

}  // namespace tavrin::server
