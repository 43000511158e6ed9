#pragma once
// Comparing JSON values as JSON Schema does: numbers by their value whatever their stored form
// (1 equals 1.0), objects whatever the order of their members.
#include <string>

#include "platform/src/json.h"

namespace moxel {

// Negative, zero or positive as `a` is below, equal to or above `b`; both must be numbers.
int compare_json_numbers(const Json& a, const Json& b);

// A number whose value is a whole number (1 and 1.0, not 1.5).
bool is_integral_json_number(const Json& value);

bool json_values_equal(const Json& a, const Json& b);

// A text that two values share exactly when they are equal: members sorted by key, numbers in
// one form.
std::string canonical_json_text(const Json& value);

}  // namespace moxel
