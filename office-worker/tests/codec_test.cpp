/*
 * Checks the frame codec against bytes held in memory, then a few small helpers for text limits,
 * default options and failure text. Header and Frame assemble the wire bytes by hand, so reading
 * is tested independently of the writer. ReadFailure turns a refused read into its message, which
 * lets a table compare wording. The output double counts calls as well as bytes, so tests can tell
 * whether anything was sent before a refusal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "varno_office/core.hpp"
#include "varno_office/protocol.hpp"

namespace {

using namespace varno_office;
using namespace varno_office::protocol;

// Hands out at most `chunk` bytes per read, so reads that need several calls are exercised.
class MemoryInput final : public ByteInput {
 public:
  // With the default chunk of 7, filling a 32-byte header takes five reads: four of 7 bytes and
  // one of 4.
  explicit MemoryInput(std::string data, std::size_t chunk = 7) : data_(std::move(data)), chunk_(chunk) {}
  std::size_t Read(std::span<std::byte> buffer) override {
    // Once the data is used up the difference is 0, so Read returns 0, which is how the end of
    // input is reported.
    const std::size_t n = std::min({buffer.size(), chunk_, data_.size() - offset_});
    std::memcpy(buffer.data(), data_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::size_t offset() const { return offset_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

class MemoryOutput final : public ByteOutput {
 public:
  void Write(std::span<const std::byte> bytes) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++writes;
  }
  void Flush() override { ++flushes; }
  std::string data;
  int writes = 0;
  int flushes = 0;
};

// Gives 32 bytes: 4 of magic, four 16-bit fields, a 16-byte request id of 1 to 16, and a 32-bit
// length. The length is a free parameter so that a test can announce more or less than it
// supplies. The minor version is fixed at 7.
std::string Header(std::uint16_t type, std::uint32_t length, std::uint16_t major = 1, std::uint16_t flags = 1,
                   std::string_view magic = "VRN1") {
  std::string h(magic);
  // High byte first, whatever the host's byte order: 0x0102 becomes 01 02.
  const auto put16 = [&](std::uint16_t v) { h += static_cast<char>(v >> 8); h += static_cast<char>(v & 0xFF); };
  put16(major);
  put16(7);
  put16(type);
  put16(flags);
  for (int i = 0; i < 16; ++i) h += static_cast<char>(i + 1);
  for (int s = 24; s >= 0; s -= 8) h += static_cast<char>((length >> s) & 0xFF);
  return h;
}

std::string Frame(std::uint16_t type, const std::string& payload, std::uint16_t flags = 1) {
  return Header(type, static_cast<std::uint32_t>(payload.size()), 1, flags) + payload;
}

// A clean end of input also yields "no failure", because ReadFrame reports that by an empty result
// and not by throwing. An exception of another type passes through and fails the test.
std::string ReadFailure(const std::string& data, std::int64_t limit = kDefaultMaxFrameBytes) {
  MemoryInput input(data);
  try {
    ProtocolCodec::ReadFrame(input, limit);
  } catch (const OfficeException& error) {
    return error.what();
  }
  return "no failure";
}

TEST(ProtocolCodec, ReadsFramesBackToBackAndStopsAtTheBoundary) {
  // 0xFFFE sets every flag bit but the lowest, so the frame must come back as not required
  // although the other bits are on.
  MemoryInput input(Frame(3, R"({"required":{"a":1}})", 0xFFFE) + Frame(7, "{}"));
  const auto first = ProtocolCodec::ReadFrame(input, 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame_type, 3);
  EXPECT_FALSE(first->required);
  EXPECT_EQ(first->minor, 7);
  EXPECT_EQ(first->request_id[0], 1);
  EXPECT_EQ(first->request_id[15], 16);
  EXPECT_EQ(first->payload["required"]["a"], 1);
  // The header takes 32 bytes and the JSON text 20. Stopping exactly there shows that no byte of
  // the second frame was consumed early.
  EXPECT_EQ(input.offset(), 32u + 20u);
  const auto second = ProtocolCodec::ReadFrame(input, 100);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->frame_type, 7);
  // No bytes at a frame boundary is a regular end, whereas a single header byte, as in the
  // failures below, is a truncated frame.
  EXPECT_FALSE(ProtocolCodec::ReadFrame(input, 100));
}

TEST(ProtocolCodec, ReadFailures) {
  // The largest 32-bit length comes with no payload behind it, yet the size message is expected
  // and not the truncation one, so the limit has to be checked before the payload is read. A limit
  // of -1 refuses even an empty payload.
  const struct {
    std::string data;
    std::int64_t limit;
    const char* message;
  } cases[] = {
      {Header(1, 2).substr(0, 31), 100, "Office protocol frame is truncated"},
      {Header(1, 2).substr(0, 1), 100, "Office protocol frame is truncated"},
      {Header(1, 2, 1, 1, "VRN2") + "{}", 100, "Invalid Office protocol frame magic"},
      {Header(1, 2, 2) + "{}", 100, "Unsupported Office protocol major version: 2"},
      {Header(1, 4'294'967'295u), kDefaultMaxFrameBytes, "Office protocol frame exceeds max_frame_bytes"},
      {Header(1, 3) + "{}}", 2, "Office protocol frame exceeds max_frame_bytes"},
      {Header(1, 0), -1, "Office protocol frame exceeds max_frame_bytes"},
      {Header(1, 10) + "{}", 100, "Office protocol payload is truncated"},
      {Frame(1, "null"), 100, "Office protocol payload must be a JSON object"},
      {Frame(1, "[]"), 100, "Office protocol payload must be a JSON object"},
      {Frame(1, "\"s\""), 100, "Office protocol payload must be a JSON object"},
      {Frame(1, "12"), 100, "Office protocol payload must be a JSON object"},
      {Frame(1, ""), 100, "Office protocol payload is not valid JSON"},
      {Frame(1, "{,}"), 100, "Office protocol payload is not valid JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadFailure(c.data, c.limit), c.message) << c.message;
}

// Together with the length 3 case under limit 2 above, this fixes the limit as inclusive.
TEST(ProtocolCodec, PayloadOfExactlyTheLimitPasses) {
  MemoryInput input(Frame(1, "{}"));
  EXPECT_TRUE(ProtocolCodec::ReadFrame(input, 2));
}

TEST(ProtocolCodec, NestingDepthIsBounded) {
  // 63 arrays inside the outer object make 64 levels, which must still be accepted.
  const std::string shallow = std::string(63, '[') + std::string(63, ']');
  MemoryInput ok(Frame(1, "{\"a\":" + shallow + "}"));
  EXPECT_TRUE(ProtocolCodec::ReadFrame(ok, 1000));
  // The text is well-formed and about 200,000 bytes long, well under the limit of 1,000,000, so
  // the depth is what has to cause the refusal.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_NE(ReadFailure(Frame(1, "{\"a\":" + deep + "}"), 1'000'000), "no failure");
}

TEST(ProtocolCodec, WritesHeaderPayloadAndFlushOnce) {
  ProtocolFrame frame;
  frame.frame_type = 17;
  frame.request_id.fill(0xAB);
  frame.payload = Json{{"required", {{"source", "é<\x01\n\\\"&'+`>😀"}, {"n", 5}}}};
  MemoryOutput output;
  ProtocolCodec::WriteFrame(output, frame, 1000);
  // One write for the header and one for the payload, with a single flush after both.
  EXPECT_EQ(output.writes, 2);
  EXPECT_EQ(output.flushes, 1);
  const std::string payload = output.data.substr(32);
  // The expected text is pure ASCII: characters such as < and & become uppercase hex escapes, and
  // the emoji becomes a surrogate pair. The keys keep their insertion order, source before n, and
  // are not sorted.
  EXPECT_EQ(payload,
            R"({"required":{"source":"\u00E9\u003C\u0001\n\\\u0022\u0026\u0027\u002B\u0060\u003E\uD83D\uDE00","n":5}})");
  EXPECT_EQ(output.data.substr(0, 4), "VRN1");
  // The explicit length 8 is needed because the literal contains zero bytes. The pairs are major
  // 1, minor 0, type 0x11, which is 17, and flags 1, although the test never sets required.
  EXPECT_EQ(output.data.substr(4, 8), std::string("\0\1\0\0\0\x11\0\1", 8));
  EXPECT_EQ(output.data.substr(12, 16), std::string(16, '\xAB'));
  MemoryInput back(output.data);
  EXPECT_EQ(ProtocolCodec::ReadFrame(back, 1000)->payload["required"]["source"], "é<\x01\n\\\"&'+`>😀");
}

TEST(ProtocolCodec, WriteRefusesAnOversizedPayloadBeforeWriting) {
  ProtocolFrame frame;
  frame.payload = Json{{"required", Json::object()}};
  MemoryOutput output;
  EXPECT_THROW(ProtocolCodec::WriteFrame(output, frame, 10), OfficeException);
  // No write at all means the size is checked before the header goes out; a header without its
  // payload would leave the stream out of step.
  EXPECT_EQ(output.writes, 0);
  ProtocolCodec::WriteFrame(output, frame, 15);  // {"required":{}} is exactly 15 bytes
  // 32 header bytes plus 15 of payload. The refused attempt added nothing.
  EXPECT_EQ(output.data.size(), 47u);
}

// Numbers without a label, 0 and 8 among them, come back as their decimal digits.
TEST(ProtocolCodec, FrameTypeLabels) {
  EXPECT_EQ(FrameTypeLabel(1), "Hello");
  EXPECT_EQ(FrameTypeLabel(5), "TranslationUnit");
  EXPECT_EQ(FrameTypeLabel(22), "Done");
  EXPECT_EQ(FrameTypeLabel(8), "8");
  EXPECT_EQ(FrameTypeLabel(0), "0");
  EXPECT_EQ(FrameTypeLabel(99), "99");
}

// Neither bytes nor visible characters are counted: the emoji is four UTF-8 bytes but one scalar,
// while e with a combining accent looks like one letter but is two. A negative limit is exceeded
// even by empty text.
TEST(TextLimits, CountsScalarValues) {
  using text_limits::ExceedsUnicodeScalarLimit;
  EXPECT_FALSE(ExceedsUnicodeScalarLimit("", 0));
  EXPECT_TRUE(ExceedsUnicodeScalarLimit("a", 0));
  EXPECT_TRUE(ExceedsUnicodeScalarLimit("", -1));
  EXPECT_FALSE(ExceedsUnicodeScalarLimit("😀", 1));
  EXPECT_TRUE(ExceedsUnicodeScalarLimit("e\xCC\x81", 1));  // letter and combining accent
  EXPECT_FALSE(ExceedsUnicodeScalarLimit("abc", 3));
  EXPECT_TRUE(ExceedsUnicodeScalarLimit("abcd", 3));
}

TEST(OfficeOptions, Defaults) {
  const OfficeOptions o;
  EXPECT_EQ(o.max_frame_bytes, 16'777'216);
  EXPECT_EQ(o.max_unit_bytes, 8'388'608);
  EXPECT_EQ(o.max_zip_entries, 10'000);
  EXPECT_EQ(o.max_compressed_bytes, 1'073'741'824);
  // This default is 2 to the power of 32, one more than an unsigned 32-bit field could hold.
  EXPECT_EQ(o.max_uncompressed_bytes, 4'294'967'296);
  EXPECT_EQ(o.max_compression_ratio, 100.0);
  EXPECT_EQ(o.max_text_unit_chars, 1'000'000);
  EXPECT_TRUE(o.include_headers_footers && o.include_hidden_slides && o.include_alt_text);
  EXPECT_EQ(o.missing_translation_policy, "preserve");
  EXPECT_EQ(o.extra_translation_policy, "warn");
}

// The inner failure follows on its own line after an arrow; without one, nothing is appended.
TEST(FailureText, NamesTheClassAndInnerFailure) {
  EXPECT_EQ(FailureText(OfficePackageException("bad", "because")),
            "Varno.Office.Core.OfficePackageException: bad\n ---> because");
  EXPECT_EQ(FailureText(OfficeUnsupportedPackageException("no")),
            "Varno.Office.Core.OfficeUnsupportedPackageException: no");
}

}  // namespace
