#pragma once
// Session files written for tests of which session a run takes: of a working folder that may not
// be the one the run is in, with an id of the test's choosing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/src/json.h"
#include "session/src/session_file.h"
#include "session/src/session_paths.h"
#include "session/tests/session_test_support.h"

namespace moxel::testing {

// A session of `cwd` under `base` holding the question `text` and the answer "said <text>". With
// `id` the session takes that id, in its header and in its file name. Returns the file.
inline std::filesystem::path store_session(const std::filesystem::path& base,
                                           const std::filesystem::path& cwd,
                                           const std::string& text,
                                           const std::optional<std::string>& id = std::nullopt) {
    SessionFile session = SessionFile::create(base, cwd);
    EXPECT_TRUE(session.append_message(user_text(text)));
    EXPECT_TRUE(session.append_message(assistant_text("said " + text)));
    if (!id) return session.path();
    std::ifstream in(session.path());
    std::string header_line, rest, line;
    std::getline(in, header_line);
    while (std::getline(in, line)) rest += line + "\n";
    in.close();
    Json header = parse_json(header_line).value();
    header["id"] = *id;
    const std::filesystem::path renamed = session_file_name(
        session.path().parent_path(), header["timestamp"].get<std::string>(), *id);
    std::filesystem::remove(session.path());
    std::ofstream(renamed) << to_json_text(header) << "\n" << rest;
    return renamed;
}

// Dates a file `age` seconds further back than 1000 seconds ago: listings put older ones last.
inline void date_file(const std::filesystem::path& file, int age) {
    std::filesystem::last_write_time(
        file, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1000 + age));
}

}  // namespace moxel::testing
