#pragma once
// A temporary folder for one test, removed with everything in it when dropped.
#include <filesystem>
#include <string_view>

namespace moxel::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `content` to the file at `relative` (its folders created as needed); returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // Creates the folder at `relative` and its parents; returns its path.
    std::filesystem::path mkdir(std::string_view relative) const;

  private:
    std::filesystem::path path_;
};

}  // namespace moxel::testing
