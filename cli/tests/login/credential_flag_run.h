#pragma once
// A run of one credential flag in a test: a configuration folder, the fake token endpoint, the
// environment's keys, and the flag's streams captured.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/src/login/callback_server.h"
#include "cli/src/args.h"
#include "cli/src/login/credential_flags.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace moxel {

// A run of one flag with stdin given and stdout and stderr captured.
class CredentialFlags : public ::testing::Test {
  protected:
    struct Run {
        int code;
        std::string out;
        std::string err;
    };

    template <class Flag>
    Run run(Flag&& flag, std::string input = "") {
        char* out_text = nullptr;
        char* err_text = nullptr;
        std::size_t out_size = 0;
        std::size_t err_size = 0;
        std::FILE* out = open_memstream(&out_text, &out_size);
        std::FILE* err = open_memstream(&err_text, &err_size);
        std::FILE* in = std::tmpfile();
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        const CredentialFlagContext context = context_with(out, err, in);
        const int code = flag(context);
        std::fclose(out);
        std::fclose(err);
        std::fclose(in);
        Run result{code, std::string(out_text, out_size), std::string(err_text, err_size)};
        std::free(out_text);
        std::free(err_text);
        return result;
    }

    // The test's folder, endpoints and environment with the given streams.
    CredentialFlagContext context_with(std::FILE* out, std::FILE* err, std::FILE* in) {
        CredentialFlagContext context;
        context.config_dir = folder();
        context.out = out;
        context.err = err;
        context.in = in;
        context.endpoints = endpoints_;
        context.key_from_env = [this](std::string_view provider) -> std::optional<std::string> {
            if (env_.contains(std::string(provider))) return env_.at(std::string(provider));
            return std::nullopt;
        };
        return context;
    }

    std::filesystem::path folder() const { return dir_.path() / "cfg"; }

    // The callback of the login gets a port that was free a moment ago.
    void use_a_free_callback_port() {
        auto free_port = CallbackListener::bind(0);
        ASSERT_TRUE(free_port);
        endpoints_.callback_port = free_port->port();
    }
    // The token endpoint answers the next exchange with a credential.
    void answer_with_tokens() {
        server_.respond({.status = 200,
                         .headers = {{"content-type", "application/json"}},
                         .body = R"({"refresh_token":"r","access_token":"a","expires_in":3600})"});
    }

    CliArgs login(std::string provider) {
        CliArgs args;
        args.login = std::move(provider);
        return args;
    }
    CliArgs logout(std::string provider) {
        CliArgs args;
        args.logout = std::move(provider);
        return args;
    }

    testing::TempDir dir_;
    testing::FakeHttpServer server_;
    AnthropicLoginEndpoints endpoints_{.authorize_url = "https://auth.invalid/oauth/authorize",
                                       .token_url = server_.url() + "/v1/oauth/token"};
    std::map<std::string, std::string> env_;
};

}  // namespace moxel
