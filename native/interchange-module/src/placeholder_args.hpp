#pragma once

// Argument conversions shared by the placeholder entry points. Each throws
// PythonErrorSet with the note "while processing '<name>'" attached.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pyx/args.hpp"
#include "pyx/python.hpp"
#include "varno/placeholder.hpp"

namespace ixn::placeholder_args {

// A `str`, copied as UTF-8.
std::string text(PyObject* value, const char* name);

// A `str` copied as UTF-8 into storage of the call's own: inline for a short
// text, so that the many calls on short texts allocate nothing for it. It
// also remembers whether the text is all ASCII, where every byte range is a
// range of characters too.
class OwnedText {
 public:
  OwnedText() noexcept = default;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;

  std::string_view view() const noexcept { return {data_, size_}; }
  bool ascii() const noexcept { return ascii_; }
  void assign(const char* data, std::size_t size, bool ascii);

 private:
  static constexpr std::size_t kInline = 240;
  std::array<char, kInline> inline_;
  std::unique_ptr<char[]> heap_;
  const char* data_ = inline_.data();
  std::size_t size_ = 0;
  bool ascii_ = true;
};

// Fills `out` like `text`, with the same errors and note.
void copy_text(PyObject* value, const char* name, OwnedText& out);
// None (absent) or a sequence of `str`; an empty sequence counts as absent.
std::optional<std::vector<std::string>> texts(PyObject* value, const char* name);
bool flag(PyObject* value, const char* name);
// None (absent) or an integer from 0 to 2**64 - 1.
std::optional<std::uint64_t> limit(PyObject* value, const char* name);

// The seven option parameters that every placeholder function ends with,
// bound from `first` on, converted in signature order.
struct OptionArguments {
  std::optional<std::vector<std::string>> syntaxes;
  std::optional<std::vector<std::string>> gettext_flags;
  bool auto_detect = true;
  varno::placeholder::OptionLimits limits;
};

// The same from the seven values themselves, nullptr where omitted.
OptionArguments option_arguments(PyObject* const* values);

template <std::size_t N>
OptionArguments option_arguments(const pyx::Bound<N>& bound, std::size_t first) {
  return option_arguments(bound.values.data() + first);
}

// The option record; an unknown syntax or a zero limit throws ValueError.
varno::placeholder::PlaceholderOptions build_options(const OptionArguments& arguments);

// Raises an engine failure as ValueError with its text.
[[noreturn]] void raise_engine_error(const varno::placeholder::PlaceholderError& error);

}  // namespace ixn::placeholder_args
