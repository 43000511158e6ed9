#pragma once
// RPC mode in-process: a server on a pipe, its output lines collected, and a provider stand-in
// whose answers the test sends while the agent waits for them.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/src/modes/rpc_server.h"
#include "platform/src/json.h"
#include "platform/testing/temp_dir.h"

namespace moxel::testing {

// One request that the agent made and waits to have answered.
struct PendingRequest {
    Model model;
    StreamContext context;
    std::shared_ptr<AssistantEventSender> sender;
    CancelToken::Registration on_abort;  // answers "aborted" when the run is cancelled

    // Streams the message as a provider would and ends the request.
    void answer(const AssistantMessage& message) const;
    void answer_text(const std::string& text) const;
};

class ControlledProvider {
  public:
    StreamFn fn();
    // Waits (at most ten seconds, then fails the test) for the next request.
    std::shared_ptr<PendingRequest> next_request();

  private:
    std::mutex requests_mutex_;  // guards requests_
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<PendingRequest>> requests_;
};

// The answer a model gives: one text block, stop reason "stop".
AssistantMessage text_answer(const std::string& text);

class RpcHarness {
  public:
    // The server is built but does not serve until start().
    explicit RpcHarness(bool with_session = true);
    ~RpcHarness();

    RpcServer server;
    ControlledProvider provider;
    TempDir dir;

    void start();
    void send(const std::string& line);
    void send_json(const Json& command) { send(to_json_text(command)); }
    // Ends the input and waits for the loop to return; its exit code.
    int finish();

    // The next response line not yet taken (event lines are passed over); waits for it.
    Json next_response();
    // Sends the prompt line and waits for the request it makes; hold the request until answered,
    // as dropping it ends the stream.
    std::shared_ptr<PendingRequest> prompt(const std::string& line);
    // Sends the command and takes its response.
    Json ask(const Json& command);
    // Every line written so far.
    std::vector<std::string> lines() const;
    // The next line not yet taken, events included; waits for it.
    Json next_line();

  private:
    mutable std::mutex lines_mutex_;  // guards lines_
    std::condition_variable line_written_;
    std::vector<std::string> lines_;
    std::size_t taken_ = 0;
    int input_write_fd_ = -1;
    int input_read_fd_ = -1;
    int exit_code_ = -1;
    std::thread loop_;
};

}  // namespace moxel::testing
