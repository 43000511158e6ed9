/*
 * Implements one notion of JSON equality in two ways: a recursive comparison of two values, and a
 * text built from a single value that can stand in for it where texts are compared. Both walk
 * arrays and objects recursively and treat numbers apart from their stored type, so a change to
 * what counts as equal has to be made in both.
 */
#include "json-schema/src/json_value_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace moxel {

namespace {

// long double holds every 64-bit integer and every double exactly on the platforms we build for.
long double exact_value(const Json& number) {
    // The unsigned test goes first because is_number_integer also holds for unsigned values. Read
    // as signed, 18446744073709551615 would become -1.
    if (number.is_number_unsigned()) return static_cast<long double>(number.get<std::uint64_t>());
    if (number.is_number_integer()) return static_cast<long double>(number.get<std::int64_t>());
    return static_cast<long double>(number.get<double>());
}

void write_canonical_number(std::string& out, const Json& number) {
    if (number.is_number_unsigned()) {
        out += std::to_string(number.get<std::uint64_t>());
        return;
    }
    if (number.is_number_integer()) {
        out += std::to_string(number.get<std::int64_t>());
        return;
    }
    const double value = number.get<double>();
    // Whole doubles are written as integers so that 1.0 gives "1", just like a stored 1. Infinity
    // equals its own truncation, hence the separate finiteness test.
    if (std::isfinite(value) && std::trunc(value) == value) {
        // The upper bound is exclusive because 2^63 itself does not fit in int64_t, and casting a
        // double that is out of range is undefined.
        if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            out += std::to_string(static_cast<std::int64_t>(value));
            return;
        }
        // Covers whole values from 2^63 to below 2^64, so they match the text of the same number
        // stored as unsigned.
        if (value >= 0 && value < 18446744073709551616.0) {
            out += std::to_string(static_cast<std::uint64_t>(value));
            return;
        }
    }
    write_json_double(out, value);
}

void write_canonical(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            write_canonical_number(out, value);
            break;
        case Json::value_t::array: {
            out.push_back('[');
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i > 0) out.push_back(',');
                write_canonical(out, value[i]);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            // Holds pointers into value, so sorting moves neither keys nor subtrees.
            // {"b":1.0,"a":2} comes out as {"a":2,"b":1}.
            std::vector<std::pair<const std::string*, const Json*>> members;
            members.reserve(value.size());
            for (const auto& [key, item] : value.items()) members.emplace_back(&key, &item);
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return *a.first < *b.first; });
            out.push_back('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out.push_back(',');
                write_json_string(out, *members[i].first);
                out.push_back(':');
                write_canonical(out, *members[i].second);
            }
            out.push_back('}');
            break;
        }
        default:
            write_json(out, value);
    }
}

}  // namespace

int compare_json_numbers(const Json& a, const Json& b) {
    // Plain double would round 9007199254740993 to 9007199254740992 and make two different
    // integers equal.
    const long double left = exact_value(a);
    const long double right = exact_value(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool is_integral_json_number(const Json& value) {
    // Holds for signed and unsigned storage alike, so only floats need the test below.
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    const double number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number;
}

bool json_values_equal(const Json& a, const Json& b) {
    // Has to precede the type comparison: signed, unsigned and float are distinct types, and 1
    // would otherwise differ from 1.0.
    if (a.is_number() && b.is_number()) return compare_json_numbers(a, b) == 0;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_values_equal(a[i], b[i])) return false;
            return true;
        }
        case Json::value_t::object: {
            // Keys are unique within an object, so with equal sizes, finding each key of a in b
            // proves that b has no others.
            if (a.size() != b.size()) return false;
            for (const auto& [key, item] : a.items()) {
                auto found = b.find(key);
                if (found == b.end() || !json_values_equal(item, *found)) return false;
            }
            return true;
        }
        case Json::value_t::string:
            return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case Json::value_t::boolean:
            return a.get<bool>() == b.get<bool>();
        default:
            return true;  // null
    }
}

std::string canonical_json_text(const Json& value) {
    std::string out;
    write_canonical(out, value);
    return out;
}

}  // namespace moxel
