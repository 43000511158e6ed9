/*
 * Turns form-encoded query texts into key-value pairs and back, and takes path and query out of an
 * absolute URL with libcurl's URL parser. Reading splits the raw text first and decodes each piece
 * afterwards, so an escaped "&" or "=" stays inside its value. parse_absolute_url leaves the query
 * encoded, which is the form parse_form_query expects.
 */
#include "auth/src/oauth/form_query.h"

#include <memory>

#include "platform/src/curl_library.h"

namespace moxel {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Both digits must lie inside the text: in "a%4" the "%" is at 1 and 1 + 2 is not
            // below 3, so it is copied as it is.
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // "%3A" gives 3 * 16 + 10 = 58, the code of ":".
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Skips the two digits, so decoded output is never decoded again: "%2541" becomes
            // "%41", not "A".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool stays_in_form(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
           c == '-' || c == '.' || c == '_';
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_library().url_cleanup(url); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_library().free(text); }
};

}  // namespace

FormPairs parse_form_query(std::string_view query) {
    FormPairs pairs;
    while (!query.empty()) {
        // Without a further "&", substr takes the whole rest and the query becomes empty, which
        // ends the loop.
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (field.empty()) continue;
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(field), "");
        } else {
            pairs.emplace_back(form_decode(field.substr(0, eq)), form_decode(field.substr(eq + 1)));
        }
    }
    return pairs;
}

std::optional<std::string> last_form_value(const FormPairs& pairs, std::string_view key) {
    std::optional<std::string> value;
    for (const auto& [name, text] : pairs)
        if (name == key) value = text;
    return value;
}

std::string form_encode_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: a negative char would give a negative index into kHex.
    for (unsigned char c : text) {
        if (stays_in_form(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string form_encode_pairs(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // The "=" is written even for an empty key and value, so after the first pair the text is
        // never empty.
        if (!out.empty()) out.push_back('&');
        out += form_encode_component(key);
        out.push_back('=');
        out += form_encode_component(value);
    }
    return out;
}

Result<UrlParts> parse_absolute_url(std::string_view text) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_library().url());
    if (!url) return fail("out of memory");
    // libcurl needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    const CURLUcode set =
        curl_library().url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (set != CURLUE_OK) return fail(curl_library().url_strerror(set));
    UrlParts parts;
    char* raw = nullptr;
    if (curl_library().url_get(url.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK) {
        // libcurl allocated this text, so it goes back through libcurl's own free once copied.
        std::unique_ptr<char, CurlTextDeleter> path(raw);
        parts.path = path.get();
    }
    raw = nullptr;
    // A URL without a query makes this call fail, which leaves parts.query empty and is no error.
    if (curl_library().url_get(url.get(), CURLUPART_QUERY, &raw, 0) == CURLUE_OK) {
        std::unique_ptr<char, CurlTextDeleter> query(raw);
        parts.query = query.get();
    }
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

}  // namespace moxel
