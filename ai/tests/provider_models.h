#pragma once
// The models that the provider client tests point at the fake server, one per API.
#include <string>

#include "ai/src/model.h"

namespace moxel::testing {

inline Model anthropic_model(const std::string& base_url) {
    Model m;
    m.id = "claude-sonnet-4-6";
    m.name = "Claude Sonnet 4.6";
    m.api = "anthropic-messages";
    m.provider = "anthropic";
    m.base_url = base_url;
    m.reasoning = true;
    m.input = {"text", "image"};
    m.cost = {3, 15, 0.3, 3.75};
    m.context_window = 200000;
    m.max_tokens = 8192;
    return m;
}

inline Model completions_model(const std::string& base_url) {
    Model m;
    m.id = "m";
    m.api = "openai-completions";
    m.provider = "local";
    m.base_url = base_url;
    m.input = {"text"};
    m.cost = {1, 2, 0.5, 0};
    m.max_tokens = 1000;
    return m;
}

inline Model responses_model(const std::string& base_url, std::string api = "openai-responses") {
    Model m;
    m.id = "gpt-x";
    m.api = std::move(api);
    m.provider = "openai-test";  // no environment key: only the options' key counts
    m.base_url = base_url;
    m.reasoning = true;
    m.input = {"text", "image"};
    m.cost = {1, 2, 0.5, 0};
    m.max_tokens = 1000;
    return m;
}

inline Model azure_model(const std::string& base_url) {
    Model m;
    m.id = "gpt-x";
    m.api = "azure-openai-responses";
    m.provider = "azure-test";  // no environment key: only the options' key counts
    m.base_url = base_url;
    m.input = {"text"};
    m.max_tokens = 100;
    return m;
}

inline Model gemini_model(const std::string& base_url) {
    Model m;
    m.id = "gemini-x";
    m.api = "google-generative-ai";
    m.provider = "google-test";  // no environment key: only the options' key counts
    m.base_url = base_url;
    m.reasoning = true;
    m.input = {"text", "image"};
    m.cost = {1, 2, 0.5, 0};
    m.max_tokens = 2000;
    return m;
}

}  // namespace moxel::testing
