// What every entry of the core interface does around its body: an argument the core cannot take
// and an internal fault both end the call on the unexpected-error channel. For the modules that
// add entries to the interface (nb_ffi's own, the browser bridge's).
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "nb_ffi/future.hpp"

namespace nb_ffi::exported {

// An argument the core cannot take; the entry ends on the unexpected-error channel.
struct Refused : std::runtime_error {
  Refused(std::string_view arg, std::string_view reason)
      : std::runtime_error("Failed to convert arg '" + std::string(arg) + "':\n" +
                           std::string(reason)) {}
};

// The object behind a handle the application passed; a null one is refused, naming the argument
// and the type.
template <class T>
T& held(const std::shared_ptr<T>& handle, std::string_view arg, std::string_view type) {
  if (!handle) throw Refused(arg, "null " + std::string(type) + " handle");
  return *handle;
}

inline UnexpectedError fault_of(const char* what) {
  return UnexpectedError{*what != '\0' ? std::string(what) : std::string("Unknown panic!")};
}

// Runs a synchronous body; a fault comes back as the unexpected error.
template <class F, class R = std::invoke_result_t<F&>>
std::expected<R, UnexpectedError> guard(F body) noexcept {
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception& e) {
    return std::unexpected(fault_of(e.what()));
  } catch (...) {
    return std::unexpected(UnexpectedError{"Unknown panic!"});
  }
}

}  // namespace nb_ffi::exported
