/*
 * Carries JSON messages over a byte stream as frames: a binary header in big-endian order, then
 * the payload text. ReadFrame checks the header before it takes memory for the payload, then
 * parses it and accepts nothing but a JSON object. WriteFrame serializes its value to ASCII and
 * WriteSerializedFrame takes finished text; both end in WriteFrameBytes, which applies the size
 * limit. No state is kept between calls, so each read needs an input that stands at the start of a
 * frame.
 */
#include "varno_office/protocol.hpp"

#include <cstring>
#include <vector>

#include "varno_office/core.hpp"

namespace varno_office::protocol {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'V', 'R', 'N', '1'};
constexpr int kMaxJsonDepth = 64;

// Built from shifts, so the result does not depend on the host's byte order: bytes 01 02 give 258.
std::uint16_t Be16(const std::byte* p) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(p[0]) << 8) | std::to_integer<unsigned>(p[1]));
}

std::uint32_t Be32(const std::byte* p) {
  return (std::to_integer<std::uint32_t>(p[0]) << 24) | (std::to_integer<std::uint32_t>(p[1]) << 16) |
         (std::to_integer<std::uint32_t>(p[2]) << 8) | std::to_integer<std::uint32_t>(p[3]);
}

void PutBe16(std::byte* p, std::uint16_t v) {
  p[0] = static_cast<std::byte>(v >> 8);
  p[1] = static_cast<std::byte>(v & 0xFF);
}

void PutBe32(std::byte* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((v >> (24 - 8 * i)) & 0xFF);
}

void AppendUnicodeEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void AppendCodePoint(std::string& out, char32_t cp) {
  switch (cp) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\\': out += "\\\\"; return;
    case '"': case '&': case '\'': case '+': case '<': case '>': case '`':
      AppendUnicodeEscape(out, cp);
      return;
    default:
      break;
  }
  if (cp >= 0x20 && cp < 0x7F) {
    out += static_cast<char>(cp);
  } else if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    AppendUnicodeEscape(out, 0xD800 + (v >> 10));
    AppendUnicodeEscape(out, 0xDC00 + (v & 0x3FF));
  } else {
    AppendUnicodeEscape(out, cp);
  }
}

// Must accept only characters that AppendCodePoint would write unchanged. One that is accepted
// here but escaped there would reach the output unescaped, since runs bypass that function.
bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '&' && c != '\'' && c != '+' && c != '<' && c != '>' &&
         c != '`' && c != '\\';
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text is plain ASCII: copy such runs whole.
    std::size_t run = i;
    while (run < s.size() && IsPlainAscii(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendCodePoint(out, c);
      ++i;
      continue;
    }
    // The lead byte gives the length; 0 marks a byte that cannot start a sequence, such as a stray
    // continuation byte. For C3 A9 the length is 2 and the bits join to 0xE9.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Surrogates and values past 0x10FFFF have the right bit pattern but are no characters, and
    // the latter would overflow the surrogate arithmetic in AppendCodePoint.
    if (!valid || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      // Bytes that are not UTF-8 become the replacement character, one per byte.
      AppendUnicodeEscape(out, 0xFFFD);
      // Steps one byte, not the announced length, so that good text after a broken sequence
      // survives: E2 82 41 gives two replacement characters and then A.
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    i += len;
  }
  out += '"';
}

void AppendJson(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        AppendJson(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      AppendString(out, value.get_ref<const std::string&>());
      return;
    default:
      out += value.dump();  // numbers, booleans and null are ASCII already
      return;
  }
}

}  // namespace

// A number that matches no case comes back as decimal digits. ReadFrame passes unknown types
// through, so such numbers can occur.
std::string FrameTypeLabel(std::uint16_t frame_type) {
  switch (static_cast<FrameType>(frame_type)) {
    case FrameType::Hello: return "Hello";
    case FrameType::Ready: return "Ready";
    case FrameType::ExtractRequest: return "ExtractRequest";
    case FrameType::ReinsertRequest: return "ReinsertRequest";
    case FrameType::TranslationUnit: return "TranslationUnit";
    case FrameType::TranslationEnd: return "TranslationEnd";
    case FrameType::Cancel: return "Cancel";
    case FrameType::DocumentStart: return "DocumentStart";
    case FrameType::Unit: return "Unit";
    case FrameType::Warning: return "Warning";
    case FrameType::Progress: return "Progress";
    case FrameType::Result: return "Result";
    case FrameType::Error: return "Error";
    case FrameType::Done: return "Done";
    case FrameType::UnitBatch: return "UnitBatch";
  }
  return std::to_string(frame_type);
}

std::string SerializeAsciiJson(const Json& value) {
  std::string out;
  out.reserve(512);
  AppendJson(out, value);
  return out;
}

// False means that the input ended before the first byte, which is a normal end between frames. An
// end after some bytes throws. Short reads are joined until the buffer is full.
bool ProtocolCodec::ReadExactOrEof(ByteInput& input, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t n = input.Read(buffer.subspan(filled));
    if (n == 0) {
      if (filled == 0) return false;
      throw OfficeException("Office protocol frame is truncated");
    }
    filled += n;
  }
  return true;
}

// Here the header has already announced these bytes, so an end of input is an error even before
// the first one. An empty buffer reads nothing.
void ProtocolCodec::ReadExact(ByteInput& input, std::span<std::byte> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t n = input.Read(buffer.subspan(filled));
    if (n == 0) throw OfficeException("Office protocol payload is truncated");
    filled += n;
  }
}

// Returns nullopt only at a clean end of input. After a header is refused its payload is still
// unread, so another call on the same input would take payload bytes for a header.
std::optional<ProtocolFrame> ProtocolCodec::ReadFrame(ByteInput& input, std::int64_t max_payload) {
  std::array<std::byte, kHeaderSize> header{};
  if (!ReadExactOrEof(input, header)) return std::nullopt;
  if (std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0) {
    throw OfficeException("Invalid Office protocol frame magic");
  }
  ProtocolFrame frame;
  frame.major = Be16(header.data() + 4);
  frame.minor = Be16(header.data() + 6);
  if (frame.major != 1) {
    throw OfficeException("Unsupported Office protocol major version: " + std::to_string(frame.major));
  }
  frame.frame_type = Be16(header.data() + 8);
  // Only the lowest flag bit is read; the others are ignored.
  frame.required = (Be16(header.data() + 10) & 1) != 0;
  std::memcpy(frame.request_id.data(), header.data() + 12, 16);
  // The 64-bit type keeps a length such as 0xFFFFFFFF positive in the comparison below.
  const std::int64_t length = Be32(header.data() + 28);
  // Checked before any payload memory exists, so an announced length cannot
  // make the worker allocate more than its limit.
  if (length > max_payload) throw OfficeException("Office protocol frame exceeds max_frame_bytes");
  std::vector<std::byte> payload(static_cast<std::size_t>(length));
  ReadExact(input, payload);

  const auto* begin = reinterpret_cast<const char*>(payload.data());
  const auto depth_guard = [](int depth, Json::parse_event_t event, Json&) {
    // The parser gives the outermost container depth 0, so 64 nested levels pass and the 65th
    // throws. Returning false would merely drop that value and go on parsing.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw OfficeException("Office protocol payload exceeds the JSON nesting depth of 64");
    }
    return true;
  };
  try {
    // An empty payload fails here too, as no text is not valid JSON.
    frame.payload = Json::parse(begin, begin + payload.size(), depth_guard);
  } catch (const Json::exception& error) {
    throw OfficeException("Office protocol payload is not valid JSON", error.what());
  }
  if (!frame.payload.is_object()) throw OfficeException("Office protocol payload must be a JSON object");
  return frame;
}

namespace {

void WriteFrameBytes(ByteOutput& output, std::uint16_t frame_type, const RequestId& request_id, bool required,
                     std::uint16_t major, std::uint16_t minor, std::string_view payload, std::int64_t max_payload) {
  // Checked before the first write, so a refused frame leaves the output untouched. The limit
  // counts serialized bytes: a two-byte é takes six once escaped.
  if (static_cast<std::int64_t>(payload.size()) > max_payload) {
    throw OfficeException("Office protocol frame exceeds max_frame_bytes");
  }
  // Offsets must match ReadFrame: magic 0, major 4, minor 6, type 8, flags 10, request id 12,
  // payload length 28.
  std::array<std::byte, kHeaderSize> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  PutBe16(header.data() + 4, major);
  PutBe16(header.data() + 6, minor);
  PutBe16(header.data() + 8, frame_type);
  PutBe16(header.data() + 10, required ? 1 : 0);
  std::memcpy(header.data() + 12, request_id.data(), 16);
  PutBe32(header.data() + 28, static_cast<std::uint32_t>(payload.size()));
  // Header and payload are separate writes with no lock here, so callers that share an output must
  // keep their frames from interleaving.
  output.Write(header);
  output.Write(std::as_bytes(std::span(payload.data(), payload.size())));
  output.Flush();
}

}  // namespace

void AppendAsciiJsonString(std::string& out, std::string_view text) { AppendString(out, text); }

void ProtocolCodec::WriteFrame(ByteOutput& output, const ProtocolFrame& frame, std::int64_t max_payload) {
  const std::string payload = SerializeAsciiJson(frame.payload);
  WriteFrameBytes(output, frame.frame_type, frame.request_id, frame.required, frame.major, frame.minor, payload,
                  max_payload);
}

// The payload goes out as given, without a check that it is a JSON object, which ReadFrame
// demands. The frame is marked required, with version 1.0.
void ProtocolCodec::WriteSerializedFrame(ByteOutput& output, std::uint16_t frame_type, const RequestId& request_id,
                                         std::string_view payload, std::int64_t max_payload) {
  WriteFrameBytes(output, frame_type, request_id, true, 1, 0, payload, max_payload);
}

}  // namespace varno_office::protocol
