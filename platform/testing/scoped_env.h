/*
 * Each change first saves the variable's current state in `saved_`, and the destructor replays
 * those states. The environment belongs to the whole process, so no other thread should use it
 * during a change.
 */
#pragma once
// Sets or removes environment variables for one test and puts the old values back when dropped.
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moxel::testing {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        // Newest first, so the oldest state wins: with X=1 set to 2 and then 3, the saved values
        // 1, 2 are applied as 2, 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }

    ScopedEnv& set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
        return *this;
    }

  private:
    void remember(const std::string& name) {
        const char* value = ::getenv(name.c_str());
        // Copies the text, since a later setenv may invalidate the pointer; nullopt keeps "not
        // set" apart from an empty value.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace moxel::testing
