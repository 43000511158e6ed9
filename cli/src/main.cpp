#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::puts("moxel 0.1.0");
        return 0;
    }
    std::fputs("moxel: not yet able to run a conversation\n", stderr);
    return 1;
}
