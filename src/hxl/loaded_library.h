// A shared library loaded when a feature first needs it, and its functions found by name.
#pragma once

#include <dlfcn.h>

#include <string>

// Loads the library (its file name with the major version, as a program would record it); the library
// stays loaded for the life of the process. Usable when it loaded and every function asked for was found.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* name)
        : handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) {
            const char* why = dlerror();
            error_ = why ? why : std::string(name) + ": not loaded";
        }
    }

    // Sets the function pointer to the function of that name, or to null when there is none.
    template <typename F> LoadedLibrary& find(const char* name, F* function)
    {
        *function = handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
        if (!*function && error_.empty())
            error_ = std::string(name) + ": no such function";
        return *this;
    }

    bool usable() const { return error_.empty(); }
    // Why it is not usable.
    const std::string& error() const { return error_; }

private:
    void* handle_;
    std::string error_;
};
