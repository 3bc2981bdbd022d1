// A thin layer over SQLite: a pool of connections to one database file,
// prepared statements with bound parameters (never text pasted into SQL),
// transactions and the versioned schema migrations.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace tavrin::server {

// A bound value: NULL, integer, real or text.
struct Value {
  enum class Kind { Null, Int, Real, Text } kind = Kind::Null;
  int64_t i = 0;
  double r = 0;
  std::string s;
  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : kind(Kind::Int), i(v) {}
  Value(int64_t v) : kind(Kind::Int), i(v) {}
  Value(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
  Value(double v) : kind(Kind::Real), r(v) {}
  Value(std::string_view v) : kind(Kind::Text), s(v) {}
  Value(const std::string& v) : kind(Kind::Text), s(v) {}
  Value(const char* v) : kind(Kind::Text), s(v) {}
};

// One result row, read by column index.
class Row {
 public:
  explicit Row(sqlite3_stmt* st) : st_(st) {}
  int64_t i(int col) const { return sqlite3_column_int64(st_, col); }
  double r(int col) const { return sqlite3_column_double(st_, col); }
  std::string s(int col) const;
  bool null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

 private:
  sqlite3_stmt* st_;
};

// One open connection with its statement cache. Not shared between threads
// at the same time: the pool hands each one to a single user.
class Conn {
 public:
  static Result<std::unique_ptr<Conn>> open(const std::string& path);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs a statement; calls onRow for every row. Returns the number of rows.
  Result<int64_t> query(std::string_view sql, const std::vector<Value>& args,
                        const std::function<void(const Row&)>& onRow = {});
  // Runs a statement that changes data; returns the number of changed rows.
  Result<int64_t> exec(std::string_view sql, const std::vector<Value>& args = {});
  // The first column of the first row, if any.
  Result<std::optional<int64_t>> scalarInt(std::string_view sql, const std::vector<Value>& args);
  int64_t lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
  // Plain SQL without parameters (schema changes, pragmas).
  Result<void> script(const std::string& sql);

  // Runs fn inside BEGIN IMMEDIATE ... COMMIT; a failed fn rolls back.
  template <class F>
  auto tx(F&& fn) -> decltype(fn()) {
    if (auto r = script("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    auto out = fn();
    if (!out) {
      (void)script("ROLLBACK");
      return out;
    }
    if (auto r = script("COMMIT"); !r) {
      (void)script("ROLLBACK");
      return std::unexpected(r.error());
    }
    return out;
  }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  Result<sqlite3_stmt*> prepare(std::string_view sql);
  Error err(std::string_view what) const;
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// A pool of connections to one database file. Connections are opened on
// demand and returned on release.
class Pool {
 public:
  // Opens the database (creating it), sets it up and brings the schema up
  // to date (tests may stop at an older version to build an old database).
  static Result<std::shared_ptr<Pool>> open(const std::string& path, int version = 1 << 30);

  class Lease {
   public:
    Lease(Pool* p, std::unique_ptr<Conn> c) : p_(p), c_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease();
    Conn* operator->() const { return c_.get(); }
    Conn& operator*() const { return *c_; }

   private:
    Pool* p_;
    std::unique_ptr<Conn> c_;
  };
  Result<Lease> get();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

// The schema version this build writes.
int schemaVersion();

}  // namespace tavrin::server
