// Substring search over an account's history without reading every row.
//
// Each searched account's question texts and topics are kept in memory,
// case-folded, together with the saved flag, and checked against the
// account's change counter in the database before every use: any insert,
// delete or change of a searched field bumps the counter and the copy is
// read again. A search then counts every match (the reply's total) by
// scanning a few megabytes at most, where SQL had to read and match every
// row of the account.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"

namespace tavrin::server {

class Conn;

// Folds letter case the Unicode way (so "ÉTÉ" finds "été"); bytes that are
// not valid UTF-8 are folded as ASCII.
std::string foldCase(std::string_view s);

class SearchIndex {
 public:
  // Keeps at most about maxBytes of folded text over all accounts, dropping
  // the accounts searched longest ago first.
  explicit SearchIndex(size_t maxBytes = size_t{128} << 20);

  struct Query {
    std::string_view search;  // not empty
    std::string_view topic;   // exact, letter case aside (ASCII); empty: any
    bool savedOnly = false;
    int64_t limit = 20;
    int64_t offset = 0;
  };
  struct Page {
    int64_t total = 0;         // every match
    std::vector<int64_t> ids;  // the requested page, newest first
  };
  // Matches in the question text or the topic, case aside.
  Result<Page> search(Conn& d, int64_t userID, const Query& q);

  // Drops the account's copy (its account is gone).
  void forget(int64_t userID);

  // How many accounts are held, and their text in bytes (for tests).
  size_t accounts() const;
  size_t bytes() const;

 private:
  struct Snapshot;
  static Result<void> readInto(Conn& d, int64_t userID, int64_t after, Snapshot& snap,
                               std::unordered_map<std::string, uint32_t>& topicIndex);
  Result<std::shared_ptr<const Snapshot>> current(Conn& d, int64_t userID);
  static Result<std::shared_ptr<const Snapshot>> load(Conn& d, int64_t userID, const Snapshot* old);
  void keep(int64_t userID, std::shared_ptr<const Snapshot> s);

  size_t maxBytes_;
  mutable std::mutex mu_;
  struct Held {
    std::shared_ptr<const Snapshot> snap;
    std::list<int64_t>::iterator lru;
  };
  std::unordered_map<int64_t, Held> held_;
  std::list<int64_t> lru_;  // most recently used first
  size_t bytes_ = 0;
};

}  // namespace tavrin::server
