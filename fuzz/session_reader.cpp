// The session reader on outside bytes: each line as a header and as an entry, and the whole text
// as a session file. Nothing may crash; what opens must be written back in lines that read again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "session/src/session_entry_read.h"
#include "session/src/session_entry_write.h"
#include "session/src/session_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        (void)moxel::parse_session_header(line);
        if (auto entry = moxel::parse_session_entry(line)) {
            const std::string written = moxel::serialize_entry_line(*entry);
            auto again =
                moxel::parse_session_entry(std::string_view(written).substr(0, written.size() - 1));
            if (!again) std::abort();
        }
        start = end + 1;
    }

    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("moxel-fuzz-session-" + std::to_string(::getpid()) + ".jsonl");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (auto session = moxel::SessionFile::open(file)) {
        (void)session->path_to();
        (void)session->build_context();
    }
    return 0;
}
