// A library opened by its soname on first use rather than linked, so that it and the libraries
// it pulls in do not load, and cost the loader their symbol bindings, at every start of a
// program that seldom needs them.
#pragma once

#include <expected>
#include <string>

namespace nb_base {

class SharedLibrary {
 public:
  // Opens the library, which then stays loaded for the life of the process (what it handed out
  // may be in use anywhere); the loader's message if it cannot.
  static std::expected<SharedLibrary, std::string> open(const char* soname);

  // Sets `function` to the library's function `name`, or to nullptr; the first name not found
  // is kept for missing().
  template <typename Function>
  void find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(symbol(name));
  }

  // "<soname> has no <name>" for the first function not found, else empty.
  const std::string& missing() const { return missing_; }

 private:
  SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
  void* symbol(const char* name);

  const char* soname_;
  void* handle_;
  std::string missing_;
};

}  // namespace nb_base
