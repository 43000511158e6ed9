#include "platform/src/free_memory.h"

#include <malloc.h>

namespace moxel {

void return_free_memory() { malloc_trim(0); }

}  // namespace moxel
