#pragma once

#include <utility>
#include <variant>

#include "varno/io_error.hpp"

namespace varno {

// A value or the I/O error that prevented it; native code that may run with
// the interpreter lock released reports its failures this way.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const IoError& error() const& { return std::get<1>(state_); }
  IoError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, IoError> state_;
};

}  // namespace varno
