/*
 * Writes Json values as text and reads text into Json values. Writing recurses through write_json,
 * which appends to one output string and hands strings and doubles to their own writers. Strict
 * reading checks the nesting depth, then lets nlohmann's SAX parser drive a builder that keeps a
 * stack of open containers and stops at a forbidden duplicate key. Lenient reading makes the same
 * depth check but leaves the rest to the library's parser. Syntax and depth errors come back as
 * failed results.
 */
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
        // Plain bytes are copied in runs, not one by one. For a"b the quote at index 1 flushes
        // "a", moves run_start to 2 and appends the escape; the append after the loop adds "b".
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        append_json_escape(out, c);
    }
    out.append(text.substr(run_start));
    out.push_back('"');
}

void write_json_double(std::string& out, double value) {
    // JSON has no form for NaN or the infinities, and the digit handling below would find no
    // exponent in their text.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        // 0.0 and -0.0 compare equal, so only the sign bit tells them apart.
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
    // from_chars accepts a minus sign but not a plus, so a '+' after the 'e' is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    // point = position of the decimal point relative to the start of the digits
    const int length = static_cast<int>(digits.size());
    // For 1500, to_chars gives "1.5e+03": digits "15", exponent 3, point 4. The point therefore
    // falls two places beyond the digits.
    const int point = exponent + 1;
    if (negative) out.push_back('-');
    if (point >= length && point <= 16) {
        // Whole numbers are padded with zeros and keep a ".0", so they read back as doubles: 1500
        // gives "1500.0". The limit of 16 makes 1e15 (point 16) plain and 1e16 (point 17) "1e16".
        out.append(digits);
        out.append(static_cast<std::size_t>(point - length), '0');
        out.append(".0");
    } else if (point > 0 && point <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and point 2.
        out.append(digits, 0, point);
        out.push_back('.');
        out.append(digits, point);
    } else if (point > -5 && point <= 0) {
        // Small fractions get -point zeros after "0.": 1e-5 has point -4 and gives "0.00001",
        // while 1e-6 has point -5 and takes the exponent form below.
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else {
        out.push_back(digits[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        // The exponent is written without a plus or padding: 1.5e-8 has point -7 and ends in
        // "e-8".
        out.push_back('e');
        out.append(std::to_string(point - 1));
    }
}

Json json_number_text(std::string_view text) {
    // The text is not checked here, and write_json copies it out without quotes or escapes, so
    // anything but a JSON number would make the written document invalid.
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
            // Read as unsigned, since values above the signed 64-bit maximum, up to
            // 18446744073709551615, would not fit the branch above.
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
            // The subtype marks number text; other binary values have no JSON form and become
            // null.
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
    // The library does this writing, so number forms may differ from write_json's. With the
    // replace handler, invalid UTF-8 becomes U+FFFD instead of throwing.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Builds the document from the reader's events, as nlohmann's own parser does, and refuses a key
// given twice in one object unless that object is at `allowed_path` (the keys leading to it from
// the root, "" for an array element). Every value is appended in constant time, so the time grows
// with the size of the text alone; the library's callback parser searches the enclosing array
// anew at the end of every object in it.
class CheckedDocumentBuilder {
  public:
    // A null `allowed_path` refuses duplicates everywhere and switches off the path bookkeeping.
    // An empty path is different: it allows them in the root object.
    CheckedDocumentBuilder(Json& root, const std::vector<std::string>* allowed_path)
        : root_(root), allowed_path_(allowed_path) {}

    const std::string& error() const { return error_; }

    // The parser calls these event methods in text order; returning true tells it to go on, and
    // false makes sax_parse stop and return false.
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(Json(value)); }
    bool string(std::string& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Container& object = open_.back();
        auto& members = object.value->get_ref<Json::object_t&>();
        // Copied before `name` is moved into the members below; open() needs it if this key's
        // value is a container.
        if (allowed_path_) object.key = name;
        if (object.keys.insert(name).second) {
            // A new key: appended without the search that the ordered map's own insert makes.
            members.emplace_back(std::move(name), nullptr);
            // This address stays good until the next key is appended to the same object, and the
            // parser delivers this key's value, nested containers included, before that.
            object.member = &members.back().second;
            return true;
        }
        if (!object.duplicates_allowed) {
            error_ = "duplicate key \"" + name + "\"";
            return false;
        }
        object.member = &members[name];  // the later value replaces the earlier in its place
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
        error_ = error.what();
        return false;
    }

  private:
    // One object or array still being filled. `value` points into the document itself; it stays
    // valid because a parent gains no new element or member while a child is open.
    struct Container {
        Json* value;
        bool duplicates_allowed = false;
        std::set<std::string> keys;  // of an object
        std::string key;             // the last key, when a path is followed
        Json* member = nullptr;      // the value of the last key
    };

    // Puts a value where the innermost open container expects it and returns its address there:
    // the root if nothing is open, the end of an array, or the slot that key() prepared in an
    // object.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Container& parent = open_.back();
        if (parent.value->is_array()) {
            auto& elements = parent.value->get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *parent.member = std::move(value);
        return parent.member;
    }

    bool add(Json value) {
        place(std::move(value));
        return true;
    }

    bool open(Json empty) {
        const bool is_object = empty.is_object();
        // The path names the keys from the root to the container being opened; the root itself
        // adds nothing. In {"a":[{}]} the inner object has the path "a", "".
        if (allowed_path_ && !open_.empty())
            path_.push_back(open_.back().value->is_object() ? open_.back().key : std::string());
        // Placed before the push, because place() takes the back of the stack as the parent.
        Json* value = place(std::move(empty));
        // Only the object exactly at the allowed path may repeat keys; objects nested inside it
        // are still checked.
        open_.push_back({value, is_object && allowed_path_ && path_ == *allowed_path_, {}, {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        // The root added no path entry in open(), so closing it, which empties the stack, must not
        // remove one.
        if (allowed_path_ && !open_.empty()) path_.pop_back();
        return true;
    }

    Json& root_;
    const std::vector<std::string>* allowed_path_;
    std::vector<Container> open_;
    std::vector<std::string> path_;
    std::string error_;
};

Result<Json> parse_checking_duplicates(std::string_view text,
                                       const std::vector<std::string>* allowed_path) {
    if (auto too_deep = json_too_deep_at(text)) return fail(json_depth_error(text, *too_deep));
    Json parsed;
    CheckedDocumentBuilder builder(parsed, allowed_path);
    try {
        // The builder fills `parsed` through a reference as events arrive. On failure the partly
        // built document is dropped and only the message is returned.
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return fail(builder.error());
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
    return parsed;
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
    // Null covers both a non-object and a missing key, while a key holding JSON null gives a valid
    // pointer to that null. The result points into `object`, so it must not outlive it.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace moxel
