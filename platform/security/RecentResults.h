#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace platform::security {

// What decoding or checking the most recent few inputs gave, kept by their exact bytes, so that
// the same bytes met again in this process are not decoded or checked twice.
//
//   static RecentResults<SecKey> checkedKeys(16);
//   if (auto key = checkedKeys.find(point)) return *key;
//   ... check point ...
//   checkedKeys.remember(point, key);
//
// An entry is found only by a byte-for-byte equal input, so a result can never belong to other
// bytes (a file rewritten in place, a buffer reused): those miss and are decoded afresh. At most
// `capacity` entries are kept, the least recently used going first, so memory stays flat however
// many inputs pass. Only results that depend on the bytes alone may be kept. Thread-safe.
template <typename Result>
class RecentResults {
 public:
  explicit RecentResults(std::size_t capacity) : capacity_(capacity) {}

  // Returns the result kept for exactly `bytes`, if any.
  std::optional<Result> find(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return std::equal(entry.bytes.begin(), entry.bytes.end(), bytes.begin(), bytes.end());
    });
    if (it == entries_.end()) return std::nullopt;
    if (it != entries_.begin()) {
      Entry entry = std::move(*it);
      entries_.erase(it);
      entries_.push_front(std::move(entry));
    }
    return entries_.front().result;
  }

  // Keeps `result` for a copy of `bytes`, replacing what was kept for them.
  void remember(std::span<const std::uint8_t> bytes, Result result) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) {
      return std::equal(entry.bytes.begin(), entry.bytes.end(), bytes.begin(), bytes.end());
    });
    entries_.push_front(Entry{{bytes.begin(), bytes.end()}, std::move(result)});
    while (entries_.size() > capacity_) entries_.pop_back();
  }

 private:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    Result result;
  };

  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<Entry> entries_;  // most recently used first
};

}  // namespace platform::security
