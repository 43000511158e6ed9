#include "config/src/save_enabled_models.h"

#include <utility>

#include "config/src/settings.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace {

Status save_failure(const std::string& reason) { return fail("failed to save models: " + reason); }

// The current settings object: empty when the file does not exist, an error when it exists but
// does not hold an object (replacing it would lose what the user wrote).
Result<Json> current_settings(const std::filesystem::path& path) {
    auto content = read_file_if_exists(path);
    if (!content) return fail(path.string() + ": " + content.error());
    if (!*content) return Json::object();
    if (!is_valid_utf8(**content)) return fail(path.string() + ": not valid UTF-8");
    auto parsed = parse_json_lenient(**content);
    if (!parsed) return fail(path.string() + ": " + parsed.error());
    if (!parsed->is_object()) return fail(path.string() + ": not a JSON object");
    return std::move(*parsed);
}

}  // namespace

Status save_enabled_models(const std::filesystem::path& config_folder,
                           const std::optional<std::vector<std::string>>& models) {
    const std::filesystem::path path = global_settings_path(config_folder);
    auto settings = current_settings(path);
    if (!settings) return save_failure(settings.error());
    if (models) {
        Json list = Json::array();
        for (const std::string& model : *models) list.push_back(model);
        (*settings)["enabledModels"] = std::move(list);
    } else {
        settings->erase("enabledModels");
    }
    if (auto folder = ensure_private_dir(config_folder); !folder)
        return save_failure(folder.error());
    // A settings file kept in a dotfiles folder and linked into place stays linked.
    if (auto written = write_private_file_atomically(path, to_pretty_json_text(*settings),
                                                     AtLink::WriteThrough);
        !written)
        return save_failure(written.error());
    return {};
}

}  // namespace moxel
