// Allocation failure at the library's edge.
//
// Nothing is thrown out of the library: every exported operation that can
// allocate runs its body through NoThrowCall, so that an allocation failure
// (std::bad_alloc, or std::length_error for a size no container can hold)
// anywhere beneath it comes back as that operation's own failure result. The
// operation must leave its object usable or unchanged when that happens; it is
// written so that it builds what it changes before it changes anything, or
// undoes what it had begun. Any other exception (a host's message-box handler
// may throw its own) passes through untouched.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

// Calls body() and returns what it returns; on an allocation failure beneath
// it returns failure instead. body must return a type convertible to R.
template <typename R, typename Body>
R NoThrowCall(R failure, Body&& body) noexcept(false) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return failure;
  } catch (const std::length_error&) {
    return failure;
  }
}
