/*
 * Runs serve_rpc on a thread of its own, fed by a pipe, and collects what it writes under
 * lines_mutex_. Model calls land in ControlledProvider, which queues each one until the test takes
 * and answers it, so a test decides how long a run stays active. A test adjusts server, calls
 * start, exchanges commands and lines, and calls finish, which closes the input so that the loop
 * can return. Waits for a request or a line give up after kPatience with a recorded failure and a
 * null result.
 */
#include "cli/tests/rpc_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "agent/tests/scripted_stream.h"

namespace moxel::testing {
namespace {

// Bounds one wait, not a whole test: next_response begins it anew for each line it passes over.
constexpr auto kPatience = std::chrono::seconds(10);

Model fake_model() {
    Model model;
    model.id = "fake-model";
    model.name = "Fake Model";
    model.api = "fake-api";
    model.provider = "fake";
    model.context_window = 1000;
    model.max_tokens = 100;
    return model;
}

}  // namespace

void PendingRequest::answer(const AssistantMessage& message) const {
    for (auto& event : events_for(message)) sender->push(std::move(event));
    sender->close();
}

void PendingRequest::answer_text(const std::string& text) const { answer(text_answer(text)); }

AssistantMessage text_answer(const std::string& text) {
    return assistant({ContentBlock::text(text)});
}

StreamFn ControlledProvider::fn() {
    return [this](Model model, StreamContext context, StreamOptions options) {
        auto [sender, stream] = make_assistant_event_stream();
        auto request = std::make_shared<PendingRequest>();
        request->model = model;
        request->context = std::move(context);
        request->sender = std::make_shared<AssistantEventSender>(std::move(sender));
        // Captures the sender, not the request: the request holds this registration, so a callback
        // that held the request could keep it alive after the test drops it.
        request->on_abort = options.abort.on_cancel([sender = request->sender, model] {
            emit_stream_error(*sender, new_assistant_output(model.api, model.provider, model.id),
                              "aborted", "aborted");
            sender->close();
        });
        {
            // Queued only now that sender and on_abort are set, since the test's thread may take
            // the request at once.
            std::lock_guard lock(requests_mutex_);
            requests_.push_back(request);
        }
        arrived_.notify_all();
        // A structured binding is not moved implicitly on return, so the move is spelled out.
        return std::move(stream);
    };
}

std::shared_ptr<PendingRequest> ControlledProvider::next_request() {
    std::unique_lock lock(requests_mutex_);
    // The predicate also covers a request that was queued before this wait began.
    if (!arrived_.wait_for(lock, kPatience, [&] { return !requests_.empty(); })) {
        ADD_FAILURE() << "no request reached the provider";
        return nullptr;
    }
    auto request = requests_.front();
    requests_.pop_front();
    return request;
}

RpcHarness::RpcHarness(bool with_session) {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
    input_read_fd_ = fds[0];
    input_write_fd_ = fds[1];
    server.model = fake_model();
    server.config.model = server.model;
    server.config.stream_fn = provider.fn();
    server.cwd = dir.path();
    server.config_folder = dir.path() / "config";
    if (with_session) server.session = SessionFile::create(server.config_folder, server.cwd);
    server.out = [this](std::string_view line) {
        {
            std::lock_guard lock(lines_mutex_);
            lines_.emplace_back(line);
        }
        line_written_.notify_all();
    };
}

RpcHarness::~RpcHarness() {
    if (loop_.joinable()) finish();
    if (input_read_fd_ >= 0) ::close(input_read_fd_);
}

void RpcHarness::start() {
    // The agent is built here, not in the constructor, so changes a test makes to server.config
    // beforehand take effect.
    rebuild_agent_from_context(server, {});
    loop_ = std::thread([this] { exit_code_ = serve_rpc(server, input_read_fd_); });
}

void RpcHarness::send(const std::string& line) {
    std::string bytes = line + "\n";
    if (::write(input_write_fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "could not write the command";
}

int RpcHarness::finish() {
    if (input_write_fd_ >= 0) {
        ::close(input_write_fd_);
        // The -1 makes a second call harmless: it closes and joins nothing and returns the same
        // exit code.
        input_write_fd_ = -1;
    }
    if (loop_.joinable()) loop_.join();
    return exit_code_;
}

Json RpcHarness::next_line() {
    std::unique_lock lock(lines_mutex_);
    // Lines stay in lines_ and only taken_ advances: with three lines and taken_ at 2, this
    // returns lines_[2] and leaves taken_ at 3.
    if (!line_written_.wait_for(lock, kPatience, [&] { return lines_.size() > taken_; })) {
        ADD_FAILURE() << "no further line was written";
        return nullptr;
    }
    auto parsed = parse_json(lines_[taken_++]);
    if (!parsed) ADD_FAILURE() << "not JSON: " << lines_[taken_ - 1];
    return parsed ? *parsed : Json(nullptr);
}

Json RpcHarness::next_response() {
    while (true) {
        Json line = next_line();
        // Null must end the loop too, or a server that fell silent would keep it waiting forever.
        if (line.is_null() || line.value("type", "") == "response") return line;
    }
}

std::shared_ptr<PendingRequest> RpcHarness::prompt(const std::string& line) {
    send(line);
    // Suits only prompts that reach the model; a refused one makes no request and runs into the
    // timeout.
    return provider.next_request();
}

Json RpcHarness::ask(const Json& command) {
    send_json(command);
    // Takes the next response whatever command it belongs to, so earlier responses must have been
    // taken first.
    return next_response();
}

std::vector<std::string> RpcHarness::lines() const {
    std::lock_guard lock(lines_mutex_);
    return lines_;
}

}  // namespace moxel::testing
