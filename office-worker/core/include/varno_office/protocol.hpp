#pragma once

// The frame codec: a 32-byte big-endian header followed by one JSON object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varno_office::protocol {

using Json = nlohmann::ordered_json;

enum class FrameType : std::uint16_t {
  Hello = 1,
  Ready = 2,
  ExtractRequest = 3,
  ReinsertRequest = 4,
  TranslationUnit = 5,
  TranslationEnd = 6,
  Cancel = 7,
  DocumentStart = 16,
  Unit = 17,
  Warning = 18,
  Progress = 19,
  Result = 20,
  Error = 21,
  Done = 22,
  // Sent only to a client that asks for batches in its extraction request.
  UnitBatch = 23,
};

// The member name of a known frame type, else its decimal number.
std::string FrameTypeLabel(std::uint16_t frame_type);

using RequestId = std::array<std::uint8_t, 16>;

struct ProtocolFrame {
  std::uint16_t frame_type = 0;
  RequestId request_id{};
  Json payload = Json::object();
  bool required = true;
  std::uint16_t major = 1;
  std::uint16_t minor = 0;
};

class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Reads up to buffer.size() bytes; 0 means the stream ended.
  virtual std::size_t Read(std::span<std::byte> buffer) = 0;
};

class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  virtual void Write(std::span<const std::byte> bytes) = 0;
  virtual void Flush() = 0;
};

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::int32_t kDefaultMaxFrameBytes = 16'777'216;

class ProtocolCodec {
 public:
  // None when the input ends cleanly before a frame begins.
  static std::optional<ProtocolFrame> ReadFrame(ByteInput& input, std::int64_t max_payload);
  static void WriteFrame(ByteOutput& output, const ProtocolFrame& frame, std::int64_t max_payload);
  // The same frame from payload bytes already serialized as compact ASCII JSON
  // (the hot path of extraction, which skips building a document model).
  static void WriteSerializedFrame(ByteOutput& output, std::uint16_t frame_type, const RequestId& request_id,
                                   std::string_view payload, std::int64_t max_payload);
  static bool ReadExactOrEof(ByteInput& input, std::span<std::byte> buffer);
  static void ReadExact(ByteInput& input, std::span<std::byte> buffer);
};

// Compact JSON whose strings are pure ASCII, with markup-sensitive characters
// escaped so that a payload can never be mistaken for markup by a logger.
std::string SerializeAsciiJson(const Json& value);
// Appends one JSON string literal with the same escaping.
void AppendAsciiJsonString(std::string& out, std::string_view text);

}  // namespace varno_office::protocol
