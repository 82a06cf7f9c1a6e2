// Stand-ins for the functions of a shared library that is opened at its first call instead of at program start
// (Linux): a library the start does not use is then neither mapped nor relocated before `main`. Each stand-in
// has the library function's own name and signature, so its callers stay as they are, and forwards to the
// function of that name in the library, found once.
#pragma once

#include <dlfcn.h>

namespace bm::on_demand {

// The library by its versioned file name, opened once per process; null when it cannot be opened.
#define BM_ON_DEMAND_LIBRARY(function, soname)                                                                   \
    void* function() noexcept                                                                                    \
    {                                                                                                            \
        static void* const handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);                                       \
        return handle;                                                                                           \
    }

// The function `name` of `library` as a pointer of type Fn; null without the library or the symbol.
template <typename Fn>
Fn real_function(void* library, const char* name) noexcept
{
    return library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

} // namespace bm::on_demand

// A stand-in for `name` of the library `library()` gives: `failure` when the function cannot be found.
#define BM_ON_DEMAND_FORWARD(library, ret, name, params, args, failure)                                          \
    extern "C" ret name params                                                                                   \
    {                                                                                                            \
        static const auto real = bm::on_demand::real_function<decltype(&::name)>(library(), #name);              \
        if (!real)                                                                                               \
            return failure;                                                                                      \
        return real args;                                                                                        \
    }

// The same for a function without a result: nothing happens when it cannot be found.
#define BM_ON_DEMAND_FORWARD_VOID(library, name, params, args)                                                   \
    extern "C" void name params                                                                                  \
    {                                                                                                            \
        static const auto real = bm::on_demand::real_function<decltype(&::name)>(library(), #name);              \
        if (real)                                                                                                \
            real args;                                                                                           \
    }
