#pragma once
// The provider clients by wire API. Each client adds its line in provider_tasks.cpp.
#include <span>
#include <string_view>
#include <utility>

#include "ai/src/stream_request.h"

namespace moxel {

std::span<const std::pair<std::string_view, ProviderTask>> registered_provider_tasks();

}  // namespace moxel
