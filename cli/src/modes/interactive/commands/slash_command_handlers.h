#pragma once
// The handlers of the command table's rows; each file of commands defines its own.
#include "cli/src/modes/interactive/commands/slash_command.h"

namespace moxel {

// app_commands.cpp: panels, the theme, copying, compaction and reloading.
void run_help_command(CommandCall& call);
void run_hotkeys_command(CommandCall& call);
void run_changelog_command(CommandCall& call);
void run_settings_command(CommandCall& call);
void run_theme_command(CommandCall& call);
void run_copy_command(CommandCall& call);
void run_compact_command(CommandCall& call);
void run_reload_command(CommandCall& call);

// session_commands.cpp: the conversation's session.
void run_new_command(CommandCall& call);
void run_clone_command(CommandCall& call);
void run_session_info_command(CommandCall& call);
void run_name_command(CommandCall& call);
void run_resume_command(CommandCall& call);
void run_fork_command(CommandCall& call);
void run_tree_command(CommandCall& call);
void run_import_command(CommandCall& call);
void run_export_command(CommandCall& call);
void run_share_command(CommandCall& call);

// model_commands.cpp: models, thinking levels, the model scope and logins.
void run_model_command(CommandCall& call);
void run_thinking_command(CommandCall& call);
void run_scoped_models_command(CommandCall& call);
void run_login_command(CommandCall& call);
void run_logout_command(CommandCall& call);

}  // namespace moxel
