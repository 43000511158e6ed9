#pragma once
// A long answer in markdown for tests and benchmarks of rendering.
#include <cstddef>
#include <string>

namespace moxel::testing {

// Whole numbered sections of markdown (a heading, a paragraph with bold, code and a link, a
// list holding a code block, a table and a quote) until the text holds at least `size` bytes.
std::string sample_markdown(std::size_t size);

}  // namespace moxel::testing
