/*
 * Resolves one URI reference against another by splitting both texts into parts, choosing each
 * part of the result from one side or the other, and joining them again. An absent part stays
 * distinct from one that is present but empty, and that difference decides which side supplies it.
 * Percent decoding stands apart: resolving leaves %hh sequences as written.
 */
#include "json-schema/src/uri_reference.h"

#include <optional>

namespace moxel {

namespace {

struct UriParts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// The split of RFC 3986 appendix B.
UriParts split_uri(std::string_view text) {
    UriParts parts;
    if (std::size_t colon = text.find_first_of(":/?#");
        colon != std::string_view::npos && colon > 0 && text[colon] == ':') {
        parts.scheme = std::string(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        std::size_t end = text.find_first_of("/?#");
        parts.authority = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    // The fragment is cut before the query because it may itself hold a question mark: "a#b?c" has
    // the fragment "b?c" and no query.
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    parts.path = std::string(text);
    return parts;
}

// Moves one segment at a time from input to output, and a ".." takes the last one off again. For
// "/b/c/../g" the output grows to "/b/c", falls to "/b" and ends as "/b/g".
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            std::size_t last = output.rfind('/');
            // With no segment left to drop the output stays empty, so surplus ".." segments cannot
            // climb above the root.
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A leading slash travels with its segment, so each pass through here consumes at
            // least one character and the loop ends.
            std::size_t next = input.find('/', input.front() == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            input.remove_prefix(next);
        }
    }
    return output;
}

// The reference replaces what follows the last slash of the base path: "/b/c/d;p" and "g" give
// "/b/c/g".
std::string merge_paths(const UriParts& base, const std::string& reference_path) {
    if (base.authority && base.path.empty()) return "/" + reference_path;
    std::size_t last = base.path.rfind('/');
    if (last == std::string::npos) return reference_path;
    return base.path.substr(0, last + 1) + reference_path;
}

std::string compose(const UriParts& parts) {
    std::string out;
    if (parts.scheme) out += *parts.scheme + ":";
    if (parts.authority) out += "//" + *parts.authority;
    out += parts.path;
    if (parts.query) out += "?" + *parts.query;
    if (parts.fragment) out += "#" + *parts.fragment;
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string resolve_uri_reference(std::string_view base_text, std::string_view reference_text) {
    const UriParts base = split_uri(base_text);
    const UriParts reference = split_uri(reference_text);
    UriParts target;
    if (reference.scheme) {
        target = reference;
        target.path = remove_dot_segments(reference.path);
    } else {
        if (reference.authority) {
            target.authority = reference.authority;
            target.path = remove_dot_segments(reference.path);
            target.query = reference.query;
        } else {
            // An empty path means the same document: the base path is kept as it stands, and the
            // base query too unless the reference brings its own, even an empty one.
            if (reference.path.empty()) {
                target.path = base.path;
                target.query = reference.query ? reference.query : base.query;
            } else {
                if (reference.path.front() == '/')
                    target.path = remove_dot_segments(reference.path);
                else
                    target.path = remove_dot_segments(merge_paths(base, reference.path));
                target.query = reference.query;
            }
            target.authority = base.authority;
        }
        target.scheme = base.scheme;
    }
    // The base's fragment is never inherited, whichever branch was taken.
    target.fragment = reference.fragment;
    return compose(target);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied as it is. Decoded
        // bytes are not scanned again: "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace moxel
