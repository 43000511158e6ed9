#include "cli/src/startup.h"

int main(int argc, char** argv) { return moxel::run_runtime_main(argc, argv); }
