/*
 * Declares one entry point that draws whatever overlay is open, and the functions it hands over
 * to, one for each kind. They take the app and the overlay's state as const and return the
 * finished lines, so a redraw leaves the selection and the query as they were.
 */
#pragma once
// The lines an open overlay shows in place of the editor, each kind drawn by its own function.
#include <cstddef>
#include <string>
#include <vector>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/overlays/overlay.h"

namespace moxel {

// `rows` is the terminal's height: panels that scroll fit themselves into it.
std::vector<std::string> overlay_lines(const InteractiveApp& app, const Overlay& overlay,
                                       std::size_t width, std::size_t rows);

// Leaves `rows` unused: the list shows at most ten items at a time, whatever the terminal's
// height.
std::vector<std::string> selector_lines(const InteractiveApp& app, const SelectorState& state,
                                        std::size_t width, std::size_t rows);
std::vector<std::string> info_panel_lines(const InteractiveApp& app, const InfoPanelState& state,
                                          std::size_t width, std::size_t rows);
std::vector<std::string> session_picker_lines(const InteractiveApp& app,
                                              const SessionPicker& picker, std::size_t width,
                                              std::size_t rows);
// Leaves `rows` unused as well and shows at most eight models at a time.
std::vector<std::string> scoped_models_lines(const InteractiveApp& app,
                                             const ScopedModelsState& state, std::size_t width,
                                             std::size_t rows);
// Takes the view itself and not the unique_ptr the overlay holds, so the caller dereferences
// first.
std::vector<std::string> session_tree_lines(const InteractiveApp& app, const SessionTreeView& view,
                                            std::size_t width, std::size_t rows);
std::vector<std::string> login_lines(const InteractiveApp& app, const LoginDialog& dialog,
                                     std::size_t width, std::size_t rows);
std::vector<std::string> logout_picker_lines(const InteractiveApp& app,
                                             const LogoutPickerState& state, std::size_t width,
                                             std::size_t rows);

}  // namespace moxel
