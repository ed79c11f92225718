#pragma once
// The frame every exported function runs in: a thrown int code becomes the return value and
// nothing else escapes into the caller.
#include <cstdio>
#include <new>
#include <utility>

#include <boost/interprocess/exceptions.hpp>
#include <boost/thread/exceptions.hpp>

#include "CorvaneM.h"
#include "platform/PlatformFactory.h"

namespace zrn {

// file and line identify the catch site in the last-resort message on standard error.
template <class Body>
int RunExport(const char* file, int line, Body&& body) noexcept {
    // Once the library is being unloaded no export may touch its state.
    if (PlatformFactory::IsDestructed()) return ZRNE_UNKNOWN_ERROR;
    try {
        return std::forward<Body>(body)();
    } catch (int code) {
        return code;
    } catch (const std::bad_alloc&) {
        return ZRNE_MEMORY_ALLOCATION_FAILURE;
    } catch (const boost::interprocess::interprocess_exception& e) {
        std::fprintf(stderr, "interprocess_exception: %s\n", e.what());
        return ZRNE_UNKNOWN_ERROR;
    } catch (const boost::thread_resource_error& e) {
        std::fprintf(stderr,
                     "error - boost::exception_detail::clone_impl<boost::exception_detail::"
                     "error_info_injector<boost::thread_resource_error> >: %s\n",
                     e.what());
        return ZRNE_UNKNOWN_ERROR;
    } catch (...) {
        std::fprintf(stderr, "unknown error - %s: %d\n", file, line);
        return ZRNE_UNKNOWN_ERROR;
    }
}

// For the exports that return nothing and swallow every failure; an inter-process failure
// still leaves its line on standard error.
template <class Body>
void RunSilentExport(Body&& body) noexcept {
    if (PlatformFactory::IsDestructed()) return;
    try {
        std::forward<Body>(body)();
    } catch (const boost::interprocess::interprocess_exception& e) {
        std::fprintf(stderr, "interprocess_exception: %s\n", e.what());
    } catch (...) {
    }
}

}  // namespace zrn

// Catch-site argument of RunExport.
#define ZRN_SITE __FILE__, __LINE__
