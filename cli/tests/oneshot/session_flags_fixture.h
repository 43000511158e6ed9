#pragma once
// A configuration folder and a project folder for the session flags, with sessions made in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cli/src/oneshot/session_one_shot.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_file.h"
#include "session/tests/session_test_support.h"

namespace moxel::testing {

class SessionFlagsTest : public ::testing::Test {
  protected:
    std::filesystem::path config() const { return home.path() / "config"; }
    std::filesystem::path project() const { return home.path() / "project"; }
    SessionFlagPlaces places() const { return SessionFlagPlaces{project(), config()}; }

    // A new session of the project holding a user message and an assistant answer, its file dated
    // `age` seconds back so that listings put it in a known place.
    SessionFile saved_session(const std::string& question, int age = 0) const {
        SessionFile session = SessionFile::create(config(), project());
        EXPECT_TRUE(session.append_message(user_text(question)));
        EXPECT_TRUE(session.append_message(assistant_text("answer")));
        date(session.path(), age);
        return session;
    }
    static void date(const std::filesystem::path& file, int age) {
        std::filesystem::last_write_time(
            file, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1000 + age));
    }

    int run(OneShotFlag flag, const CliArgs& args) {
        output = {};
        return run_session_flag(flag, args, places(), output);
    }

    TempDir home;
    OneShotOutput output;
};

}  // namespace moxel::testing
