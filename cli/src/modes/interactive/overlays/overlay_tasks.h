#pragma once
// What the overlays keep running beside the loop: the session picker's reads of session files and
// the login in the background. The app holds it without knowing its parts, so that what includes
// the app's state reaches none of the overlays.
#include "cli/src/modes/interactive/overlays/login_task.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker_reader.h"

namespace moxel {

struct OverlayTasks {
    // The session picker's reads of session files; outlives every picker.
    SessionPickerReader session_reads;
    LoginTasks logins;  // the login running in the background, and its events
};

}  // namespace moxel
