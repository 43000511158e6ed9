#pragma once
#include <string>

namespace moxel {

// The system's text for an errno value, for example "Permission denied". The one spelling of an
// errno in messages, so that every error reads the same.
std::string system_error_text(int error_number);

}  // namespace moxel
