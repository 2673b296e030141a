/*
 * Measures UTF-8 text in Unicode scalar values, tests it for blankness, and renders an exception
 * as text for a report. Nothing here keeps state between calls. The two counting functions do not
 * decode: they count the bytes that begin a character, so their results hold for well-formed
 * UTF-8.
 */
#include "varno_office/core.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace varno_office {
namespace text_limits {

// Stops at the first value past the limit instead of counting the whole text. A limit of 0 still
// admits empty text, while a negative limit refuses even that.
bool ExceedsUnicodeScalarLimit(std::string_view utf8, std::int64_t limit) noexcept {
  if (limit < 0) return true;
  std::int64_t allowance = limit;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of the current value
    if (allowance == 0) return true;
    --allowance;
  }
  return false;
}

std::size_t ScalarCount(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
  return count;
}

namespace {

bool IsUnicodeSpace(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

// Empty text is blank. A malformed lead byte or a sequence cut short counts as content, so such
// text is not dropped as blank. The bytes C2 A0 decode to 0xA0, a no-break space, and are blank.
bool IsBlank(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
    else return false;
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!IsUnicodeSpace(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace text_limits

std::string FailureText(const std::exception& error) {
  std::string text;
  if (const auto* office = dynamic_cast<const OfficeException*>(&error)) {
    text.append(office->class_name()).append(": ").append(office->what());
    if (!office->inner().empty()) text.append("\n ---> ").append(office->inner());
    return text;
  }
  if (const auto* platform = dynamic_cast<const PlatformError*>(&error)) {
    text.append(platform->kind()).append(": ").append(platform->what());
    if (platform->system_error() != 0) text.append(" [errno ").append(std::to_string(platform->system_error())).append("]");
    return text;
  }
  int status = 0;
  const char* mangled = typeid(error).name();
  // The demangler allocates its result with malloc, hence std::free as the deleter; when it fails,
  // the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  text.append(status == 0 && demangled ? demangled.get() : mangled).append(": ").append(error.what());
  return text;
}

}  // namespace varno_office
