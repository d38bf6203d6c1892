// The error of the per-user socket and of private files: a kind and the text the user sees.
#pragma once

#include <string>

namespace nb_ipc {

class IpcError {
 public:
  enum class Kind {
    invalid_input,
    permission_denied,
    address_in_use,
    unexpected_eof,
    write_zero,
    os,  // a failing system call; os_code() is its errno
  };

  IpcError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  // The system's text followed by " (os error N)".
  static IpcError os(int errnum);

  Kind kind() const noexcept { return kind_; }
  int os_code() const noexcept { return os_code_; }
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const IpcError&, const IpcError&) = default;

 private:
  Kind kind_;
  int os_code_ = 0;
  std::string text_;
};

}  // namespace nb_ipc
