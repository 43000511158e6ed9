#pragma once
// The login steps: method, provider list, Codex method, API key entry, progress of a login.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/src/login/login_event.h"
#include "cli/src/modes/interactive/overlays/login_menu.h"

namespace moxel {

struct LoginDialog {
    struct ChooseMethod {
        std::size_t selected = 0;  // 0 subscription, 1 API key
    };
    struct ChooseProvider {
        std::vector<LoginProviderRow> providers;
        std::string query;
        std::size_t selected = 0;  // into the filtered rows; clamped where used
        bool api_key_mode = false;
    };
    struct CodexMethod {
        std::string provider_id;
        std::string provider_name;
        std::size_t selected = 0;  // 0 browser, 1 device code
    };
    struct ApiKeyEntry {
        std::string provider_id;
        std::string provider_name;
        std::string key;  // never drawn: only its mask is
    };
    struct InProgress {
        std::string provider_id;
        std::string provider_name;
        std::string status;
        std::string input;  // a pasted code or redirect address
        std::optional<std::string> auth_url;
        std::optional<LoginDeviceCode> device_code;
        // The login this step shows; events of any other login never reach it.
        std::uint64_t login_generation = 0;
    };

    std::variant<ChooseMethod, ChooseProvider, CodexMethod, ApiKeyEntry, InProgress> step;
};

// The provider rows that the query keeps.
std::vector<const LoginProviderRow*> login_provider_rows(const LoginDialog::ChooseProvider& step);

// One step back: false when the dialog should close instead. From the three later steps it
// needs the freshly built provider list.
bool go_back(LoginDialog& dialog, std::optional<std::vector<LoginProviderRow>> providers,
             bool api_key_mode);

// The dialog at its in-progress step for a provider.
LoginDialog login_in_progress(std::string provider_id, std::string provider_name);

}  // namespace moxel
