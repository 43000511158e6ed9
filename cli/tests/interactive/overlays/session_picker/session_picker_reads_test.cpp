// The session picker's reads of session files run on threads that the app owns, off the loop: a
// picker closed while they run leaves no thread behind, and the scope's switch, the reload after
// a delete and the first search leave the picker as it was until the reader's answer comes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/src/modes/interactive/key_handling.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"
#include "platform/testing/temp_dir.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// The picker's reads running now, told by their threads' name: a sanitizer's own threads come and
// go as they please.
std::size_t live_threads() {
    std::size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == session_read_thread_name) ++count;
    }
    return count;
}

// Sessions enough that reading them whole takes a while, each with its number in its text.
void write_long_sessions(const fs::path& folder, int count = 32) {
    fs::create_directories(folder);
    const std::string text(1 << 20, 'x');
    for (int i = 0; i < count; ++i) {
        std::ofstream out(folder / ("s" + std::to_string(i) + ".jsonl"));
        out << R"({"type":"session","version":3,"id":"s)" << i << R"(","timestamp":"t","cwd":"/p"})"
            << '\n'
            << R"({"type":"message","id":"a","parentId":null,"timestamp":"t","message":{"role":"user","content":[{"type":"text","text":"talk)"
            << i << ' ' << text << R"("}],"timestamp":1}})" << '\n';
    }
}

TEST(SessionPickerReads, APickerClosedEarlyLeavesNoThreadBehind) {
    testing::TempDir base;
    write_long_sessions(session_dir_for_cwd(base.path(), "/p"));
    const std::size_t before = live_threads();
    std::optional<SessionPicker> still_open;
    {
        SessionPickerReader reader;
        {
            auto picker = make_session_picker(base.path(), "/p", std::nullopt, reader, nullptr);
            ASSERT_TRUE(picker);
            EXPECT_EQ(live_threads(), before + 1);
        }
        // Closed: its read stops, and the loop joins the thread once it has ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (live_threads() > before && std::chrono::steady_clock::now() < deadline)
            (void)update_session_picker(nullptr, reader, nullptr);
        EXPECT_EQ(live_threads(), before);
        still_open = make_session_picker(base.path(), "/p", std::nullopt, reader, nullptr);
    }  // the owner stops and joins the rest, whatever picker is open
    EXPECT_EQ(live_threads(), before);
}

std::vector<std::string> listed(const SessionPicker& picker) {
    std::vector<std::string> ids;
    for (const SessionRow& row : session_picker_rows(picker).rows) ids.push_back(row.summary->id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// An app whose session picker of "/p" is open over the sessions written under `base`, and the
// loop's steps around it.
class OpenPicker : public ::testing::Test {
  protected:
    OpenPicker() {
        app.keybindings = default_app_keybindings();
        app.events = std::move(*make_app_event_channel());
        app.conversation.switch_to(conversation_links(app), std::nullopt);
    }

    void open_picker() {
        auto made = make_session_picker(base.path(), "/p", std::nullopt,
                                        app.overlay_tasks->session_reads, nullptr);
        ASSERT_TRUE(made);
        overlay.emplace(std::move(*made));
    }
    SessionPicker& picker() { return std::get<SessionPicker>(*overlay); }

    // A key, then the loop's step that follows it.
    void press(std::string name, std::optional<std::string> text = std::nullopt) {
        handle_key(app, targets, KeyPress{std::move(name)}, text);
        (void)update_open_session_picker(app, targets);
    }
    // What the loop does when the reader wakes it, until the picker (while it is open) waits
    // for no read.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            (void)update_open_session_picker(app, targets);
        } while (overlay && waits_for_a_read(picker()) &&
                 std::chrono::steady_clock::now() < deadline);
    }
    static bool waits_for_a_read(const SessionPicker& open) {
        return open.sessions_read || open.all_read || open.sessions_cache.texts_read ||
               open.all_cache.texts_read;
    }

    testing::TempDir base;
    InteractiveApp app{StartupFacts{.cwd = "/p"}};
    Editor editor;
    OverlaySlot overlay;
    CompletionSlot completion;
    KeyTargets targets{editor, overlay, completion};
};

TEST_F(OpenPicker, ScopeReloadAndFirstSearchReadOffTheLoop) {
    const fs::path here = session_dir_for_cwd(base.path(), "/p");
    write_long_sessions(here, 2);
    write_long_sessions(session_dir_for_cwd(base.path(), "/q"), 3);
    ASSERT_NO_FATAL_FAILURE(open_picker());
    settle();
    EXPECT_FALSE(session_picker_loading(picker()));
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"s0", "s1"}));

    press("tab");
    EXPECT_FALSE(picker().all_sessions);
    EXPECT_TRUE(session_picker_loading(picker()));
    EXPECT_TRUE(listed(picker()).empty());
    settle();
    EXPECT_FALSE(session_picker_loading(picker()));
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"s0", "s0", "s1", "s1", "s2"}));
    press("tab");

    press("1", "1");
    (void)session_picker_rows(picker());  // as a frame asks
    EXPECT_TRUE(session_picker_loading(picker()));
    EXPECT_TRUE(listed(picker()).empty());
    settle();
    EXPECT_FALSE(session_picker_loading(picker()));
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"s1"}));

    fs::remove(here / "s1.jsonl");
    press("backspace");
    reload_session_lists(picker(), app.overlay_tasks->session_reads, nullptr);
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"s0", "s1"}));
    settle();
    EXPECT_FALSE(session_picker_loading(picker()));
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"s0"}));
}

// "/p" and "\p" share one session folder: the picker's list of this folder holds only the
// sessions whose header names it, and without one of them no picker opens.
TEST_F(OpenPicker, ThisFoldersListLeavesOutAnotherFoldersSessionsInItsSessionFolder) {
    const fs::path here = session_dir_for_cwd(base.path(), "/p");
    ASSERT_EQ(here, session_dir_for_cwd(base.path(), "\\p"));
    fs::create_directories(here);
    std::ofstream(here / "mine.jsonl")
        << R"({"type":"session","version":3,"id":"mine","timestamp":"t","cwd":"/p"})" << '\n';
    std::ofstream(here / "theirs.jsonl")
        << R"({"type":"session","version":3,"id":"theirs","timestamp":"t","cwd":"\\p"})" << '\n';
    ASSERT_NO_FATAL_FAILURE(open_picker());
    settle();
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"mine"}));
    press("tab");
    settle();
    EXPECT_EQ(listed(picker()), (std::vector<std::string>{"mine", "theirs"}));

    fs::remove(here / "mine.jsonl");
    EXPECT_FALSE(make_session_picker(base.path(), "/p", std::nullopt,
                                     app.overlay_tasks->session_reads, nullptr));
}

// Enter typed right after a search, before the texts it needs are read, resumes the session that
// matches once they are there; a key after the Enter (here a query edited) takes it back.
TEST_F(OpenPicker, AnEnterWhileTheSearchIsReadResumesTheMatchOnceItIsThere) {
    write_long_sessions(session_dir_for_cwd(base.path(), "/p"), 3);
    ASSERT_NO_FATAL_FAILURE(open_picker());
    settle();

    for (const bool edited_after : {true, false}) {
        SCOPED_TRACE(edited_after ? "edited after the Enter" : "Enter last");
        picker().sessions_cache = {};  // the texts are read anew
        // Keys that come together, before the loop's next step.
        for (const std::string key : {"t", "a", "l", "k", "2", "enter"})
            handle_key(app, targets, KeyPress{key},
                       key == "enter" ? std::nullopt : std::optional<std::string>(key));
        if (edited_after) handle_key(app, targets, KeyPress{"backspace"}, std::nullopt);
        EXPECT_TRUE(overlay);  // nothing chosen yet: no row matches before the texts are read
        settle();
        if (edited_after) {
            EXPECT_TRUE(overlay);
            EXPECT_FALSE(app.conversation.session());
            picker().query.clear();
            continue;
        }
        EXPECT_FALSE(overlay);
        ASSERT_TRUE(app.conversation.session());
        EXPECT_EQ(app.conversation.session()->id(), "s2");
    }
}

}  // namespace
}  // namespace moxel
