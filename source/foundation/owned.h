#pragma once
// One owner for every heap object: a std::unique_ptr, or a pool (pps.h,
// zqueue.h) for the records the design keeps in pools. A module whose
// objects are made and ended by a pair of its own functions (httpd_init /
// httpd_free) gives its owners owned_by<T, httpd_free>.
//
// Memory is asked for without exceptions: the callers check for null and
// log a refusal where they understand it, and a server thread must not die
// of a failed allocation.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

// Ends an object with its module's free function.
template <auto FreeFn>
struct owned_free_with {
    template <typename T>
    void operator()(T *p) const
    {
        FreeFn(p);
    }
};

template <typename T, auto FreeFn>
using owned_by = std::unique_ptr<T, owned_free_with<FreeFn>>;

// A value-initialised T (plain records come zeroed), or null when memory
// runs out.
template <typename T>
std::unique_ptr<T> owned_new()
{
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

// n bytes left uninitialised, or null when memory runs out.
inline std::unique_ptr<char[]> owned_bytes(size_t n)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[n]);
}

// Memory of the C heap, for records that a C-style module frees with free()
// (the schema codec's records and the texts they point to).
inline void owned_c_free(void *p)
{
    std::free(p);
}

template <typename T>
using owned_c = std::unique_ptr<T, owned_free_with<owned_c_free>>;
