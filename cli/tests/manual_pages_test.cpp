/*
 * Checks the built-in manual pages and how they are installed into a folder. The pages are
 * compared with their sources, then written to missing, current, outdated and blocked folders and
 * read back. A .version stamp decides whether existing pages are rewritten. The last test watches
 * the folder to prove that the stamp follows the pages, so a first install cut short leaves no
 * stamp claiming it is complete.
 */
#include "cli/src/manual_pages.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::TempDir;

// A missing file gives an empty string, just like an empty one. Binary mode keeps the bytes
// unchanged for exact comparison.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ManualPages, AreTheThirteenPagesInTheirOrderWithTheirHeadings) {
    // The order matters to other tests here, which take usage.md as page 1 and sessions.md as the
    // last page.
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"index.md", "Moxel Documentation"},
        {"usage.md", "Usage"},
        {"keybindings.md", "Keybindings"},
        {"tui.md", "The interactive TUI"},
        {"themes.md", "Theming"},
        {"skills.md", "Skills"},
        {"models.md", "Models and Providers"},
        {"settings.md", "Settings"},
        {"prompt-templates.md", "Prompt Templates"},
        {"packages.md", "Packages"},
        {"extensions.md", "Extensions"},
        {"rpc.md", "RPC Mode"},
        {"sessions.md", "Sessions"},
    };
    // A wrong count stops the test, since the loop below indexes the pages by position.
    ASSERT_EQ(manual_pages().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(manual_pages()[i].file, expected[i].first);
        EXPECT_TRUE(
            manual_pages()[i].text.starts_with("# " + std::string(expected[i].second) + "\n"))
            << expected[i].first;
        // The built-in text must equal the file under docs byte for byte, so a change to just one
        // of them fails here.
        EXPECT_EQ(read_text(std::filesystem::path(MOXEL_SOURCE_DIR) / "docs" / expected[i].first),
                  manual_pages()[i].text);
    }
}

TEST(ManualPages, AreWrittenIntoAMissingFolderWithTheStamp) {
    const TempDir temp;
    const std::filesystem::path docs = temp.path() / "config" / "docs";
    install_manual_pages(docs);
    for (const ManualPage& page : manual_pages()) {
        EXPECT_EQ(read_text(docs / page.file), page.text) << page.file;
    }
    EXPECT_EQ(read_text(docs / ".version"), "0.1.0");
}

TEST(ManualPages, ACurrentStampKeepsEditedPagesAndAStaleOneRewritesThem) {
    const TempDir temp;
    const std::filesystem::path docs = temp.path() / "docs";
    install_manual_pages(docs);
    temp.write("docs/usage.md", "my notes");

    install_manual_pages(docs);
    EXPECT_EQ(read_text(docs / "usage.md"), "my notes");

    // The stamp is compared exactly: a trailing line feed, a leading space or an empty file makes
    // it stale just as an older version does.
    for (const char* stale : {"0.1.0\n", "0.0.9", " 0.1.0", ""}) {
        // The edit is put back in each round, because the round before has overwritten it.
        temp.write("docs/usage.md", "my notes");
        temp.write("docs/.version", stale);
        install_manual_pages(docs);
        EXPECT_EQ(read_text(docs / "usage.md"), manual_pages()[1].text) << stale;
        EXPECT_EQ(read_text(docs / ".version"), "0.1.0");
    }
}

TEST(ManualPages, WriteFailuresAreIgnored) {
    const TempDir temp;
    // The docs folder cannot be created: a file stands in its place.
    const std::filesystem::path blocked = temp.write("docs", "not a folder");
    install_manual_pages(blocked);
    EXPECT_EQ(read_text(blocked), "not a folder");

    // One page cannot be written: the others and the stamp still are.
    const std::filesystem::path docs = temp.mkdir("other/docs");
    // A folder with the page's name makes writing that page fail.
    temp.mkdir("other/docs/usage.md");
    install_manual_pages(docs);
    EXPECT_TRUE(std::filesystem::is_directory(docs / "usage.md"));
    EXPECT_EQ(read_text(docs / "sessions.md"), manual_pages().back().text);
    // The stamp is current although usage.md failed, so a later install of the same version does
    // not try that page again.
    EXPECT_EQ(read_text(docs / ".version"), "0.1.0");
}

TEST(ManualPages, TheStampIsWrittenLast) {
    const TempDir temp;
    const std::filesystem::path docs = temp.mkdir("docs");
    // Without blocking, the read loop below ends once the queue is empty instead of waiting
    // forever. The watch is added before the install so that no event is missed.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, docs.c_str(), IN_CLOSE_WRITE), 0);

    install_manual_pages(docs);

    std::vector<std::string> closed;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t length = 0;
    while ((length = read(watch, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) closed.emplace_back(event->name);
            // Records vary in size: the name takes `len` bytes, padding included, after the fixed
            // part. With a 16-byte fixed part and a `len` of 16, the next record starts 32 bytes
            // on.
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    // One close per page plus the stamp makes 13 + 1 = 14; a file written twice would raise the
    // count.
    ASSERT_EQ(closed.size(), manual_pages().size() + 1);
    EXPECT_EQ(closed.back(), ".version");
}

}  // namespace
}  // namespace moxel
