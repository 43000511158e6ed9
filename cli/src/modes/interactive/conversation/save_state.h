#pragma once
// What the session file lacks of the conversation after a failed save, and whether the user has
// been told. A run of failed saves is told once (by a note, or by the command it refused); the
// count stays on the status line until a save catches up.
#include <cstddef>
#include <optional>
#include <string>

namespace moxel {

class SaveState {
  public:
    // A save left `missing` messages out of the file.
    void failed(std::size_t missing, std::string error);
    // The failure that nobody has been told of yet, once.
    std::optional<std::string> take_unshown();
    // A command that needed the save refused, and says why itself.
    void refused() { shown_ = true; }
    // The file holds every message.
    void caught_up();

    std::size_t unsaved() const { return unsaved_; }
    // The error of the last failed save, while messages are unsaved.
    const std::string& error() const { return error_; }

  private:
    std::size_t unsaved_ = 0;
    std::string error_;
    bool shown_ = true;
};

}  // namespace moxel
