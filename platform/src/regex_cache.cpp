/*
 * Keeps compile results in a list ordered by use, with a hash index pointing into it. A lookup
 * returns a hit under the mutex; a miss compiles unlocked, then takes the mutex again to insert.
 * List and index change together under that mutex.
 */
#include "platform/src/regex_cache.h"

namespace moxel {

namespace {

// The flag digits form a prefix of fixed width, so two different pairs of options and pattern
// cannot share a key.
std::string cache_key(std::string_view pattern, const RegexOptions& options) {
    const bool flags[] = {
        options.caseless,           options.multiline,       options.dot_all,
        options.extended,           options.literal,         options.dollar_end_only,
        options.ecmascript_escapes, options.unicode_classes, options.jit};
    std::string key;
    key.reserve(pattern.size() + std::size(flags));
    for (bool flag : flags) key.push_back(flag ? '1' : '0');
    key.append(pattern);
    return key;
}

}  // namespace

RegexCache::RegexCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

Result<std::shared_ptr<const Regex>> RegexCache::get(std::string_view pattern,
                                                     const RegexOptions& options) {
    std::string key = cache_key(pattern, options);
    {
        std::lock_guard lock(entries_mutex_);
        if (auto found = index_.find(key); found != index_.end()) {
            entries_.splice(entries_.begin(), entries_, found->second);
            return found->second->second;
        }
    }
    // Compile outside the lock: a long pattern must not hold up other threads.
    Result<std::shared_ptr<const Regex>> compiled;
    if (auto regex = Regex::compile(pattern, options))
        compiled = std::make_shared<const Regex>(std::move(*regex));
    else
        compiled = fail(std::move(regex.error()));
    std::lock_guard lock(entries_mutex_);
    // Another thread may have stored this key during the compile; its entry wins.
    if (auto found = index_.find(key); found != index_.end()) return found->second->second;
    entries_.emplace_front(std::move(key), compiled);
    // The index key views the string inside the list node, which stays in place when splice
    // reorders the list.
    index_.emplace(entries_.front().first, entries_.begin());
    if (entries_.size() > capacity_) {
        // Must precede the pop, which frees the string this key views.
        index_.erase(entries_.back().first);
        entries_.pop_back();
    }
    return compiled;
}

std::size_t RegexCache::size() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

}  // namespace moxel
