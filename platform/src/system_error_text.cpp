/*
 * Looks up the message for an errno value in std::system_category.
 */
#include "platform/src/system_error_text.h"

#include <system_error>

namespace moxel {

std::string system_error_text(int error_number) {
    return std::system_category().message(error_number);
}

}  // namespace moxel
