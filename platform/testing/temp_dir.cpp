/*
 * Creates a uniquely named folder under the system's temporary directory, fills it on request and
 * deletes it on destruction. Failures to create the folder or write a file are reported to the
 * running GoogleTest test.
 */
#include "platform/testing/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <system_error>

namespace moxel::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "moxel-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    fs::remove_all(path_, error);
}

fs::path TempDir::write(std::string_view relative, std::string_view content) const {
    // `relative` must not be absolute: operator/ would then drop `path_`.
    const fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << file;
    return file;
}

fs::path TempDir::mkdir(std::string_view relative) const {
    const fs::path folder = path_ / relative;
    fs::create_directories(folder);
    return folder;
}

}  // namespace moxel::testing
