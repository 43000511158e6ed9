#pragma once
// A bounded, thread-safe store of compiled patterns, for callers that meet the same patterns
// again and again (schemas checked on every tool call).
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/src/regex.h"
#include "platform/src/result.h"

namespace moxel {

class RegexCache {
  public:
    explicit RegexCache(std::size_t capacity = 256);

    // The compiled pattern, compiled on first use; a pattern that does not compile keeps its
    // error. The least recently used entry goes when the cache is full.
    Result<std::shared_ptr<const Regex>> get(std::string_view pattern,
                                             const RegexOptions& options = {});

    std::size_t size() const;

  private:
    using Entry = std::pair<std::string, Result<std::shared_ptr<const Regex>>>;

    std::size_t capacity_;
    mutable std::mutex entries_mutex_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace moxel
