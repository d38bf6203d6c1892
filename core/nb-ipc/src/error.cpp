/*
 * Builds an error from an errno value, giving texts such as "Broken pipe (os error 32)" and
 * keeping the number.
 */
#include "nb_ipc/error.hpp"

#include <system_error>

namespace nb_ipc {

IpcError IpcError::os(int errnum) {
  IpcError error(Kind::os, std::system_category().message(errnum) + " (os error " +
                               std::to_string(errnum) + ")");
  error.os_code_ = errnum;
  return error;
}

}  // namespace nb_ipc
