#pragma once
// application/x-www-form-urlencoded query texts, read and written, and the parts of an absolute
// URL that a login looks at.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" and the first "=" of each field, decoding "%XX" escapes and "+" as a blank.
// Empty fields are skipped; a field without "=" is a key with an empty value.
FormPairs parse_form_query(std::string_view query);

// The last value of `key`: when a key is repeated, the last one counts.
std::optional<std::string> last_form_value(const FormPairs& pairs, std::string_view key);

// The form serialisation of one value: a blank becomes "+", and every byte but
// A-Z a-z 0-9 * - . _ is percent-escaped (so ":" is "%3A" and "/" is "%2F").
std::string form_encode_component(std::string_view text);

// "k1=v1&k2=v2" with form_encode_component on keys and values.
std::string form_encode_pairs(const FormPairs& pairs);

struct UrlParts {
    std::string path;   // as the URL parser normalised it, "/" at least
    std::string query;  // without the "?"; empty when there is none
};

// Parses an absolute URL (any scheme). The error is the URL parser's own text.
Result<UrlParts> parse_absolute_url(std::string_view text);

}  // namespace moxel
