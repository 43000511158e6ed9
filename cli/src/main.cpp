/*
 * Hands the command line and the interactive mode to the start-up code, whose result is the exit
 * code.
 */
#include "cli/src/modes/interactive/interactive_mode.h"
#include "cli/src/startup.h"

int main(int argc, char** argv) {
    return moxel::run_runtime_main(argc, argv, moxel::run_interactive_mode);
}
