#include "store/search_index.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/ascii.h"
#include "store/db.h"

namespace tavrin::server {

std::string foldCase(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return Lower(s);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
  if (n < 0) {
    std::free(out);
    return Lower(s);
  }
  std::string folded(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return folded;
}

// One account's searchable fields, oldest first.
struct SearchIndex::Snapshot {
  int64_t version = -1;
  std::string text;            // folded questions, each followed by a NUL
  std::vector<size_t> starts;  // where each question starts; one more at the end
  std::vector<int64_t> ids;
  std::vector<uint32_t> topic;  // index into topics
  std::vector<uint8_t> saved;
  std::vector<std::string> topics;        // as stored
  std::vector<std::string> foldedTopics;  // folded for matching

  size_t bytes() const {
    return text.size() + ids.size() * (sizeof(size_t) + sizeof(int64_t) + sizeof(uint32_t) + 1);
  }
};

SearchIndex::SearchIndex(size_t maxBytes) : maxBytes_(maxBytes) {}

size_t SearchIndex::accounts() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

size_t SearchIndex::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

// Reads the account's counter, then its questions after `after` (all of
// them for 0), appending them to snap; one read transaction holds both, so
// the copy is never labelled with a newer counter than its rows.
Result<void> SearchIndex::readInto(Conn& d, int64_t userID, int64_t after, Snapshot& snap,
                                   std::unordered_map<std::string, uint32_t>& topicIndex) {
  if (auto r = d.script("BEGIN"); !r) return r;
  auto read = [&]() -> Result<void> {
    auto v = d.scalarInt("SELECT solves_version FROM users WHERE id = ?", {userID});
    if (!v) return fail(v.error());
    snap.version = v->value_or(-1);
    snap.starts.pop_back();  // the end marker goes back on after the new rows
    auto r = d.query(
        "SELECT id, saved, prompt, topic FROM solves INDEXED BY solves_user"
        " WHERE user_id = ? AND id > ? ORDER BY id",
        {userID, after}, [&](const Row& row) {
          snap.ids.push_back(row.i(0));
          snap.saved.push_back(row.i(1) != 0 ? 1 : 0);
          snap.starts.push_back(snap.text.size());
          snap.text += foldCase(row.s(2));
          snap.text += '\0';
          std::string topic = row.s(3);
          auto [it, fresh] =
              topicIndex.try_emplace(topic, static_cast<uint32_t>(snap.topics.size()));
          if (fresh) {
            snap.foldedTopics.push_back(foldCase(topic));
            snap.topics.push_back(std::move(topic));
          }
          snap.topic.push_back(it->second);
        });
    snap.starts.push_back(snap.text.size());
    if (!r) return fail(r.error());
    return {};
  };
  auto r = read();
  if (auto c = d.script(r ? "COMMIT" : "ROLLBACK"); !c && r) r = std::unexpected(c.error());
  return r;
}

Result<std::shared_ptr<const SearchIndex::Snapshot>> SearchIndex::load(Conn& d, int64_t userID,
                                                                       const Snapshot* old) {
  // Most changes are new answers: when every change counted since the old
  // copy is a question after its last one, only those are read.
  if (old != nullptr && !old->ids.empty()) {
    auto grown = std::make_shared<Snapshot>(*old);
    std::unordered_map<std::string, uint32_t> topicIndex;
    for (size_t t = 0; t < grown->topics.size(); ++t)
      topicIndex.emplace(grown->topics[t], static_cast<uint32_t>(t));
    if (auto r = readInto(d, userID, old->ids.back(), *grown, topicIndex); !r)
      return fail(r.error());
    if (grown->version - old->version == static_cast<int64_t>(grown->ids.size() - old->ids.size()))
      return grown;
  }
  auto snap = std::make_shared<Snapshot>();
  snap->starts.push_back(0);
  std::unordered_map<std::string, uint32_t> topicIndex;
  if (auto r = readInto(d, userID, 0, *snap, topicIndex); !r) return fail(r.error());
  return snap;
}

void SearchIndex::keep(int64_t userID, std::shared_ptr<const Snapshot> s) {
  std::lock_guard lock(mu_);
  if (auto it = held_.find(userID); it != held_.end()) {
    if (it->second.snap->version > s->version) return;  // a newer copy got here first
    bytes_ -= it->second.snap->bytes();
    lru_.erase(it->second.lru);
    held_.erase(it);
  }
  if (s->bytes() > maxBytes_) return;  // too big to keep: read for each search
  lru_.push_front(userID);
  bytes_ += s->bytes();
  held_[userID] = Held{std::move(s), lru_.begin()};
  while (bytes_ > maxBytes_ && !lru_.empty()) {
    auto old = held_.find(lru_.back());
    bytes_ -= old->second.snap->bytes();
    held_.erase(old);
    lru_.pop_back();
  }
}

void SearchIndex::forget(int64_t userID) {
  std::lock_guard lock(mu_);
  auto it = held_.find(userID);
  if (it == held_.end()) return;
  bytes_ -= it->second.snap->bytes();
  lru_.erase(it->second.lru);
  held_.erase(it);
}

Result<std::shared_ptr<const SearchIndex::Snapshot>> SearchIndex::current(Conn& d, int64_t userID) {
  auto v = d.scalarInt("SELECT solves_version FROM users WHERE id = ?", {userID});
  if (!v) return fail(v.error());
  std::shared_ptr<const Snapshot> old;
  {
    std::lock_guard lock(mu_);
    if (auto it = held_.find(userID); it != held_.end()) {
      if (v->has_value() && it->second.snap->version == **v) {
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return it->second.snap;
      }
      old = it->second.snap;
    }
  }
  auto s = load(d, userID, old.get());
  if (!s) return s;
  keep(userID, *s);
  return s;
}

Result<SearchIndex::Page> SearchIndex::search(Conn& d, int64_t userID, const Query& q) {
  auto got = current(d, userID);
  if (!got) return fail(got.error());
  const Snapshot& s = **got;
  const size_t n = s.ids.size();
  const std::string needle = foldCase(q.search);

  // Which topics pass the filter, and which match the search themselves.
  const std::string topic = Lower(q.topic);
  std::vector<uint8_t> topicAllowed(s.topics.size()), topicHit(s.topics.size());
  for (size_t t = 0; t < s.topics.size(); ++t) {
    topicAllowed[t] = topic.empty() || Lower(s.topics[t]) == topic;
    topicHit[t] = s.foldedTopics[t].find(needle) != std::string::npos;
  }

  // Questions that hold the search: jump from one occurrence to the next
  // over the whole text, then on to the following question. A search with
  // a NUL in it could run across the separators, so it goes question by
  // question instead.
  std::vector<uint8_t> hit(n);
  if (needle.empty()) {
    std::fill(hit.begin(), hit.end(), 1);
  } else if (needle.find('\0') == std::string::npos) {
    const char* base = s.text.data();
    size_t pos = 0, k = 0;
    while (pos < s.text.size()) {
      const void* found = memmem(base + pos, s.text.size() - pos, needle.data(), needle.size());
      if (found == nullptr) break;
      size_t at = static_cast<size_t>(static_cast<const char*>(found) - base);
      while (s.starts[k + 1] <= at) ++k;
      hit[k] = 1;
      pos = s.starts[k + 1];
    }
  } else {
    for (size_t k = 0; k < n; ++k) {
      std::string_view q1(s.text.data() + s.starts[k], s.starts[k + 1] - s.starts[k] - 1);
      hit[k] = q1.find(needle) != std::string_view::npos;
    }
  }

  Page page;
  const int64_t from = std::max<int64_t>(q.offset, 0);
  const int64_t limit = std::max<int64_t>(q.limit, 0);
  const int64_t to = from > INT64_MAX - limit ? INT64_MAX : from + limit;
  for (size_t k = n; k-- > 0;) {
    uint32_t t = s.topic[k];
    if (!topicAllowed[t] || (q.savedOnly && !s.saved[k]) || !(hit[k] || topicHit[t])) continue;
    if (page.total >= from && page.total < to) page.ids.push_back(s.ids[k]);
    ++page.total;
  }
  return page;
}

}  // namespace tavrin::server
