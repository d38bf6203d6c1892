// The shell of an error that is exactly one of a fixed list of cases. `Cases` declares the case
// types and `Case`, the variant of them in their fixed order; the error derives from the shell,
// so its cases keep their names (`SomeError::NotFound`) and it adds only its own conversions
// and texts.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nb_base {

// A case that carries nothing, equal to every other of its kind:
// `struct NotFound : Bare<NotFound> {};`.
template <class Case>
struct Bare {
  friend bool operator==(const Bare&, const Bare&) = default;
};

// A case that carries only its text, made as `Protocol{"why"}`:
// `struct Protocol : Message<Protocol> {};`.
template <class Case>
struct Message {
  std::string message;
  friend bool operator==(const Message&, const Message&) = default;
};

template <class Cases>
class CaseError : public Cases {
 public:
  using Case = typename Cases::Case;

  template <class C>
  requires std::is_constructible_v<Case, C&&> CaseError(C&& c) : case_(std::forward<C>(c)) {}

  const Case& value() const noexcept { return case_; }
  // The case's position in the fixed order.
  std::size_t index() const noexcept { return case_.index(); }
  template <class C>
  bool is() const noexcept {
    return std::holds_alternative<C>(case_);
  }
  // The case's fields, or nullptr when the error is another case.
  template <class C>
  const C* get_if() const noexcept {
    return std::get_if<C>(&case_);
  }

  friend bool operator==(const CaseError& a, const CaseError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace nb_base
