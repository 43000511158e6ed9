#pragma once
// What the main loop does with the events of the login running in the background.
#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/login_task.h"
#include "cli/src/modes/interactive/overlays/overlay.h"

namespace moxel {

// Progress changes only the dialog's in-progress step of this very login; success stores the
// credential and failure notes it; both end the login. Events of a login that is no longer the
// current one are ignored.
void apply_login_event(InteractiveApp& app, OverlaySlot& overlay, TaggedLoginEvent tagged);

// Every login event waiting in the app's channel; true when there was one.
bool apply_login_events(InteractiveApp& app, OverlaySlot& overlay);

}  // namespace moxel
