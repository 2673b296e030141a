#pragma once

// The error value of the XLIFF, TMX and PO code. Native code that runs
// without the interpreter lock returns it; the module turns it into a Python
// exception only at the entry point.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "varno/io_error.hpp"

namespace varno {

struct InterchangeError {
  enum class Kind { Message, Io, Xml };
  Kind kind = Kind::Message;
  // Message: the finished text. Xml: the pull reader's description, without
  // the "invalid XML: " prefix the Python layer adds. Io: io.message.
  std::string message;
  IoError io;
  // Io: the file the error is about, where the failing step knows it (an
  // input that cannot be opened).
  std::optional<std::string> path;

  static InterchangeError make_message(std::string text) { return {Kind::Message, std::move(text), {}, {}}; }
  static InterchangeError make_xml(std::string text) { return {Kind::Xml, std::move(text), {}, {}}; }
  static InterchangeError make_io(IoError error, std::optional<std::string> file = std::nullopt) {
    std::string text = error.message;
    return {Kind::Io, std::move(text), std::move(error), std::move(file)};
  }
};

// A value, or the InterchangeError that prevented it.
template <class T>
class IxResult {
 public:
  IxResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  IxResult(InterchangeError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const InterchangeError& error() const& { return std::get<1>(state_); }
  InterchangeError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, InterchangeError> state_;
};

// Success (empty) or the first failure.
using IxStatus = std::optional<InterchangeError>;

}  // namespace varno
