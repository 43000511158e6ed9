#pragma once
// Moving the app to another session or another point of this one. Each replaces the agent, the
// transcript and the persisted count together (through the conversation), from the session's
// context at its leaf, so that the next prompt is answered from exactly what the session records.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/src/modes/interactive/app.h"

namespace moxel {

// Where the app's session files live: --session-dir, else the configuration folder.
std::filesystem::path session_base_folder(const StartupFacts& facts);

// The session's id as the notices show it: the shortest prefix of it that no other session of the
// working folder shares, 8 characters at least.
std::string shown_session_id(const InteractiveApp& app, const SessionFile& session);

// Adds the conversation's messages to the transcript, as a replay shows them, and takes the
// context gauge from the latest answer that reported usage.
void show_conversation_messages(InteractiveApp& app);

// Makes `session` (none: nothing recorded) the app's conversation, with a new agent and transcript
// built from its context. A running turn is stopped and saved into its own session first.
void switch_session(InteractiveApp& app, std::optional<SessionFile> session);

// Before the app leaves its session: stops the running work and saves what the file lacks. False,
// with a note of why and how many messages are unsaved, when that fails: the switch is not made,
// and the messages stay for the next save.
bool save_before_switch(InteractiveApp& app);

// The fork-point selector's confirm: a new session forked at `entry_id` becomes the app's.
void fork_session_at(InteractiveApp& app, const std::string& entry_id, const std::string& label);

// Moves the session's leaf to the entry and the conversation with it; the outcome goes to the
// notice.
void navigate_session_to(InteractiveApp& app, const std::string& entry_id);

}  // namespace moxel
