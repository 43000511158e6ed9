#include "platform/src/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/src/json_depth.h"

namespace moxel {
namespace {

// The binary subtype of json_number_text; no other binary value occurs in this system's JSON.
constexpr std::uint64_t kNumberTextSubtype = 0x6e;

}  // namespace

void append_json_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
    }
}

void write_json_string(std::string& out, std::string_view text) {
    // Room for the text and its quotes at once: a long text (a whole answer) then grows the
    // output once instead of doubling it step by step, with a copy at each step.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        append_json_escape(out, c);
    }
    out.append(text.substr(run_start));
    out.push_back('"');
}

void write_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits from to_chars' scientific form "d.ddde±xx".
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, end - buffer);
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    // point = position of the decimal point relative to the start of the digits
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;
    if (negative) out.push_back('-');
    if (point >= length && point <= 16) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - length), '0');
        out.append(".0");
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, point);
        out.push_back('.');
        out.append(digits, point);
    } else if (point > -5 && point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.append(std::to_string(point - 1));
    }
}

Json json_number_text(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                        kNumberTextSubtype);
}

void write_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out.append("null");
            break;
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            break;
        case Json::value_t::number_integer:
            out.append(std::to_string(value.get<std::int64_t>()));
            break;
        case Json::value_t::number_unsigned:
            out.append(std::to_string(value.get<std::uint64_t>()));
            break;
        case Json::value_t::number_float:
            write_json_double(out, value.get<double>());
            break;
        case Json::value_t::string:
            write_json_string(out, value.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                write_json(out, item);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                write_json_string(out, key);
                out.push_back(':');
                write_json(out, item);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::binary: {
            const auto& bytes = value.get_binary();
            if (bytes.has_subtype() && bytes.subtype() == kNumberTextSubtype)
                out.append(bytes.begin(), bytes.end());
            else
                out.append("null");
            break;
        }
    }
}

std::string to_json_text(const Json& value) {
    std::string out;
    write_json(out, value);
    return out;
}

std::string to_pretty_json_text(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

struct DuplicateKey {
    std::string key;
};

}  // namespace

namespace {

Result<Json> parse_checking_duplicates(std::string_view text,
                                       const std::vector<std::string>* allowed_path) {
    if (auto too_deep = json_too_deep_at(text)) return fail(json_depth_error(text, *too_deep));
    // Per open object: the keys seen so far and whether duplicates are allowed there. `path`
    // holds the key of every open object below the root ("" inside arrays).
    struct OpenObject {
        std::set<std::string> keys;
        bool duplicates_allowed = false;
    };
    std::vector<OpenObject> open_objects;
    std::vector<std::string> path;
    std::string last_key;
    int array_depth = 0;  // arrays inside the innermost object
    std::vector<int> array_depths;
    try {
        Json parsed = Json::parse(
            text.begin(), text.end(), [&](int, Json::parse_event_t event, Json& parsed_value) {
                switch (event) {
                    case Json::parse_event_t::object_start:
                        if (!open_objects.empty())
                            path.push_back(array_depth ? std::string() : last_key);
                        array_depths.push_back(array_depth);
                        array_depth = 0;
                        open_objects.push_back({{}, allowed_path && path == *allowed_path});
                        break;
                    case Json::parse_event_t::object_end:
                        open_objects.pop_back();
                        if (!path.empty() && !open_objects.empty()) path.pop_back();
                        array_depth = array_depths.back();
                        array_depths.pop_back();
                        break;
                    case Json::parse_event_t::array_start:
                        ++array_depth;
                        break;
                    case Json::parse_event_t::array_end:
                        --array_depth;
                        break;
                    case Json::parse_event_t::key: {
                        last_key = parsed_value.get<std::string>();
                        auto& object = open_objects.back();
                        if (!object.keys.insert(last_key).second && !object.duplicates_allowed)
                            throw DuplicateKey{last_key};
                        break;
                    }
                    default:
                        break;
                }
                return true;
            });
        return parsed;
    } catch (const DuplicateKey& duplicate) {
        return fail("duplicate key \"" + duplicate.key + "\"");
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse_checking_duplicates(text, nullptr); }

Result<Json> parse_json_allowing_duplicates_at(std::string_view text,
                                               const std::vector<std::string>& path) {
    return parse_checking_duplicates(text, &path);
}

Result<Json> parse_json_lenient(std::string_view text) {
    if (auto too_deep = json_too_deep_at(text)) return fail(json_depth_error(text, *too_deep));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

const Json* json_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace moxel
