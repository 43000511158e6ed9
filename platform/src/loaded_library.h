#pragma once
// A shared library opened with dlopen on first use instead of at start-up, and its functions
// looked up by name: libraries that only some runs need cost every run their loading and
// relocation when the executable names them. A library or function that cannot be found ends
// the process with exit code 127 and a line on stderr, as a missing library at start-up would.
namespace moxel {

// Run before that line is written, so a program that changed the terminal (raw mode, a drawn
// frame) can give it back first. Async-signal-safe calls only; null for none.
void set_library_failure_hook(void (*hook)() noexcept);

class LoadedLibrary {
  public:
    // Opens `soname` (e.g. "libcurl.so.4") lazily bound; `what` names it in the message of a
    // failure. The handle is never closed: the functions stay valid until the exit.
    LoadedLibrary(const char* soname, const char* what);

    template <class Function>
    void bind(Function& slot, const char* symbol) const {
        slot = reinterpret_cast<Function>(find(symbol));
    }

  private:
    void* find(const char* symbol) const;

    const char* what_;
    void* handle_;
};

}  // namespace moxel
