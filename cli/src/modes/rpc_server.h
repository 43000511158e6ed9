#pragma once
// The state of RPC mode and its command loop: one agent, one working folder and at most one
// session; prompts run on a thread of their own while the loop goes on reading commands, so that
// abort, steer and follow_up reach a running prompt.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/src/agent.h"
#include "ai/src/model_handle.h"
#include "cli/src/modes/agent_slot.h"
#include "cli/src/modes/session_saver.h"
#include "cli/src/modes/setup.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/json.h"
#include "session/src/session_file.h"

namespace moxel {

// Where the server's lines go: one whole line per call, without its line feed.
using RpcLineSink = std::function<void(std::string_view line)>;

using RpcAgentSlot = AgentSlot;

// A copy of the running agent's context, kept by a listener from the events of the run, so that
// the read-only commands can answer while the run holds the agent.
class RpcContextMirror {
  public:
    void reset(std::vector<Message> messages);
    void observe(const AgentEvent& event);
    // Calls `read` with the messages, under the mirror's lock.
    void read(const std::function<void(const std::vector<Message>&)>& read) const;

  private:
    mutable std::mutex messages_mutex_;  // guards messages_ and assistant_mirrored_
    std::vector<Message> messages_;
    bool assistant_mirrored_ = false;  // this turn's assistant message came with its message_end
};

// What the loop waits for: an input line, the end of input, a message that a running prompt
// finished (recorded by the loop's thread, which owns the session), the end of a prompt's run, or
// a termination signal.
struct RpcLoopEvent {
    enum class Kind { Line, InputEnded, MessageEnded, PromptEnded, Terminated } kind = Kind::Line;
    std::string line;
    std::optional<AgentEvent> ended;  // MessageEnded
};

struct RunningPrompt {
    Json id;
    CancelToken cancel;
    std::jthread task;
};

struct RpcServer {
    AgentConfig
        config;  // every agent is built from a copy; its model and level equal the two below
    Model model;
    ThinkingLevel thinking_level = ThinkingLevel::Off;
    std::optional<SessionFile> session;
    std::shared_ptr<RpcAgentSlot> agent;
    MessageQueueHandle steering_queue;
    MessageQueueHandle follow_up_queue;
    // How many of the agent's messages the session holds, and what waits after a failed write.
    SessionSaver saver;
    std::optional<RunningPrompt> running;
    std::filesystem::path cwd;
    std::filesystem::path config_folder;
    std::vector<std::filesystem::path> prompt_template_dirs;
    bool no_prompt_templates = false;
    // The cell the read tool consults; follows every model switch. May be empty.
    ModelHandle current_model;
    // Keys for the compaction requests; empty means the configuration's own key.
    ApiKeyResolver keys;
    RpcLineSink out;
    std::shared_ptr<RpcContextMirror> mirror = std::make_shared<RpcContextMirror>();
    Sender<RpcLoopEvent> loop_events;  // handed to each prompt's task
    // Cancelled by SIGTERM or SIGHUP: the running prompt is aborted, its messages are recorded,
    // and the loop ends.
    CancelToken terminate;

    void write(const Json& line) const;
};

// Builds a fresh agent from the configuration with the event printer subscribed, pushes the
// messages and takes the queue handles. The old agent and whatever its queues held are dropped.
// The saver's count is left to the caller.
void rebuild_agent_from_context(RpcServer& server, std::vector<Message> messages);

// Appends the agent's messages that the session lacks, in order; the first failure is returned and
// the rest waits for the next save.
Status persist_new_messages(RpcServer& server);

// The failure text of a command that would drop messages the session lacks.
std::string unsaved_messages_error(const RpcServer& server);

// Calls `read` with the agent's context messages: the agent's own when idle, the mirror's while a
// run holds the agent.
void read_rpc_context(const RpcServer& server,
                      const std::function<void(const std::vector<Message>&)>& read);

// Reads commands from `input_fd` until the input ends (waiting then for a running prompt) and
// returns 0; or until `terminate` is cancelled (aborting the running prompt and recording it)
// and returns 128 + the signal received. The server must hold its agent already.
int serve_rpc(RpcServer& server, int input_fd);

}  // namespace moxel
