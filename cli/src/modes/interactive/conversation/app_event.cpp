#include "cli/src/modes/interactive/conversation/app_event.h"

namespace moxel {

void AppEventSender::send(AppEvent event) const {
    if (sender_.send(std::move(event)) && wake_) wake_->notify();
}

Result<AppEventChannel> make_app_event_channel() {
    auto wake = WakeFd::create();
    if (!wake) return fail(wake.error());
    auto shared_wake = std::make_shared<const WakeFd>(std::move(*wake));
    auto [sender, receiver] = make_channel<AppEvent>();
    return AppEventChannel{AppEventSender(std::move(sender), shared_wake), std::move(receiver),
                           shared_wake};
}

std::shared_ptr<AgentSlot> build_app_agent(const AgentConfig& config,
                                           const AppEventSender& sender) {
    auto slot = std::make_shared<AgentSlot>(config);
    // Events are plain values: each is moved into the channel whole, so the loop owns what it
    // gets.
    slot->agent.subscribe_taking([sender](AgentEvent&& event) { sender.send(std::move(event)); });
    return slot;
}

}  // namespace moxel
