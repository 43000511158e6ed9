#pragma once
// The start-up steps of the real process, each a call into the part that does the job. A job
// that is not built in ends with "moxel: ... is not available yet" and exit code 1, never a
// silent success.
#include "cli/src/startup.h"

namespace moxel {

class ProcessSteps final : public StartupSteps {
  public:
    explicit ProcessSteps(InteractiveRunner run_interactive)
        : run_interactive_(std::move(run_interactive)) {}

    std::optional<std::filesystem::path> config_dir() override;
    int run_subcommand(const CliArgs& args) override;
    int run_login(const CliArgs& args) override;
    int run_logout(const CliArgs& args) override;
    void register_custom_models(const std::filesystem::path& config_folder) override;
    int run_one_shot(OneShotFlag flag, const CliArgs& args) override;
    void install_manual_pages(const std::filesystem::path& config_folder) override;
    int run_mode(const CliArgs& args) override;

  private:
    InteractiveRunner run_interactive_;
};

}  // namespace moxel
