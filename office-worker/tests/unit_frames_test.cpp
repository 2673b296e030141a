/*
 * Checks the JSON that unit payloads take on the wire, both one unit per payload and many units
 * packed into a batch. Each batch test feeds units to a UnitBatchWriter that writes into an
 * in-memory sink, then compares the frame types and payloads the sink has split out. Units reach
 * the sink when a batch fills, when its shared entries change, when the next unit would pass the
 * byte limit, or at Finish. The expected strings are compared byte for byte, so key order,
 * escaping and separators are part of what is pinned down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "varno_office/core.hpp"
#include "varno_office/unit_frames.hpp"

namespace {

using namespace varno_office;
using namespace varno_office::protocol;

// Stands in for the pipe: Write gathers pieces and Flush closes one frame. It depends on the
// writer flushing exactly once per frame; two frames before one flush would be recorded as a
// single payload.
class Frames final : public ByteOutput {
 public:
  void Write(std::span<const std::byte> bytes) override {
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Flush() override {
    // The frame type sits in header bytes 8 and 9, high byte first, so 0x00 0x17 gives 23. The
    // casts to unsigned char keep a byte above 0x7F from being sign-extended into the high bits.
    types.push_back(static_cast<std::uint16_t>((static_cast<unsigned char>(pending_[8]) << 8) |
                                               static_cast<unsigned char>(pending_[9])));
    payloads.push_back(pending_.substr(kHeaderSize));
    pending_.clear();
  }
  std::vector<std::uint16_t> types;
  std::vector<std::string> payloads;

 private:
  std::string pending_;
};

constexpr RequestId kRequest{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Two entries, matching the count of 2 that the tests pass to UnitBatchWriter, so both move into
// the frame's common extensions and anything appended after them stays with the unit.
ExtensionMap Shared(std::string part) {
  return {{"input_format", "docx"}, {"office.part", std::move(part)}};
}

OfficeUnit Unit(std::string id, std::string source, ExtensionMap extensions, std::vector<CodeSpan> codes = {}) {
  return OfficeUnit{std::move(id), std::move(source), "part", std::move(extensions), std::move(codes)};
}

TEST(UnitBatches, UnitsOfOnePartShareTheirEntriesInOneFrame) {
  Frames out;
  UnitBatchWriter writer(out, kRequest, kDefaultMaxFrameBytes, 2);
  // Code offsets refer to the unescaped source: 10 to 17 covers "> plain", although the escaped
  // payload is longer. In a batch each code becomes three flat numbers.
  writer.Add(Unit("a", "Bold <then> plain", Shared("word/document.xml"), {{1, 0, 4}, {2, 10, 17}}));
  ExtensionMap with_own = Shared("word/document.xml");
  with_own.emplace_back("office.alt_text", "true");
  with_own.emplace_back("office.none", std::nullopt);
  writer.Add(Unit("b", "caf\xC3\xA9 \xF0\x9F\x98\x80", with_own));
  // Two units are far from filling a batch, so nothing may be written until Finish.
  EXPECT_TRUE(out.payloads.empty());
  writer.Finish();
  ASSERT_EQ(out.types, std::vector<std::uint16_t>{23});
  EXPECT_EQ(out.payloads[0],
            R"({"required":{"extensions":{"input_format":"docx","office.part":"word/document.xml"},"units":[)"
            R"(["a","Bold \u003Cthen\u003E plain",[1,0,4,2,10,17],{}],)"
            R"(["b","caf\u00E9 \uD83D\uDE00",[],{"office.alt_text":"true","office.none":null}]]}})");
  // A second Finish finds no pending units and must not write an empty frame.
  writer.Finish();
  EXPECT_EQ(out.payloads.size(), 1u);
}

TEST(UnitBatches, OtherSharedEntriesOpenTheNextFrame) {
  Frames out;
  UnitBatchWriter writer(out, kRequest, kDefaultMaxFrameBytes, 2);
  writer.Add(Unit("a", "x", Shared("word/document.xml")));
  // The entry count is the same but the value of office.part differs, which is enough to close the
  // first batch.
  writer.Add(Unit("b", "y", Shared("word/header1.xml")));
  // Fewer entries than the batch shares: a batch of its own, sharing them all.
  writer.Add(Unit("c", "z", {{"input_format", "docx"}}));
  writer.Finish();
  ASSERT_EQ(out.payloads.size(), 3u);
  EXPECT_NE(out.payloads[1].find(R"("office.part":"word/header1.xml"},"units":[["b")"), std::string::npos);
  EXPECT_EQ(out.payloads[2], R"({"required":{"extensions":{"input_format":"docx"},"units":[["c","z",[],{}]]}})");
}

TEST(UnitBatches, AFullBatchIsWrittenAtOnce) {
  Frames out;
  UnitBatchWriter writer(out, kRequest, kDefaultMaxFrameBytes, 2);
  // Identifiers run from u0 to u512, one more than a batch holds, so the last unit is alone in the
  // second frame.
  for (std::size_t i = 0; i < UnitBatchWriter::kMaxUnits + 1; ++i) {
    writer.Add(Unit("u" + std::to_string(i), "text", Shared("p")));
  }
  EXPECT_EQ(out.payloads.size(), 1u);
  writer.Finish();
  ASSERT_EQ(out.payloads.size(), 2u);
  EXPECT_NE(out.payloads[1].find(R"("units":[["u512","text",[],{}]]})"), std::string::npos);
}

TEST(UnitBatches, AUnitPastTheFrameLimitGoesIntoTheNextFrame) {
  const std::string opening = R"({"required":{"extensions":{"input_format":"docx","office.part":"p"},"units":[)";
  const std::string one = R"(["a","1234567890",[],{}])";
  // Room for exactly one unit plus the three closing characters "]}}". A second unit would need a
  // comma and 24 more bytes. The limit measures the payload without the header, as the size check
  // on the second frame shows.
  const std::int64_t limit = static_cast<std::int64_t>(opening.size() + one.size() + 3);
  Frames out;
  UnitBatchWriter writer(out, kRequest, limit, 2);
  writer.Add(Unit("a", "1234567890", Shared("p")));
  writer.Add(Unit("b", "1234567890", Shared("p")));
  writer.Finish();
  ASSERT_EQ(out.payloads.size(), 2u);
  EXPECT_EQ(out.payloads[0], opening + one + "]}}");
  EXPECT_EQ(static_cast<std::int64_t>(out.payloads[1].size()), limit);
  // A unit that cannot fit a batch of its own is refused as a UNIT frame would be.
  UnitBatchWriter small(out, kRequest, limit, 2);
  EXPECT_THROW(
      {
        try {
          // One character longer than the unit that fitted exactly, so the payload would be limit
          // + 1 bytes. The test accepts the failure from either Add or Finish, and rethrows it so
          // that EXPECT_THROW sees it too.
          small.Add(Unit("c", "12345678901", Shared("p")));
          small.Finish();
        } catch (const OfficeException& error) {
          EXPECT_STREQ(error.what(), "Office protocol frame exceeds max_frame_bytes");
          throw;
        }
      },
      OfficeException);
}

TEST(UnitBatches, AUnitFrameKeepsItsShape) {
  std::string payload;
  ExtensionMap extensions = Shared("p");
  extensions.emplace_back("office.none", std::nullopt);
  AppendUnitPayload(Unit("a", "Tab\there", extensions, {{3, 1, 2}}), payload);
  EXPECT_EQ(payload,
            R"({"required":{"unit_id":"a","source":"Tab\there","status":"unknown"},"optional":{"target":null,)"
            R"("extensions":{"input_format":"docx","office.part":"p","office.none":null},)"
            R"("codes":[{"id":3,"start":1,"end":2}]}})");
}

TEST(UnitBatches, MarkCodesCarryTheirReadRanks) {
  // A formatting stretch, a range whose end was read after an object at its place, the object.
  const std::vector<CodeSpan> codes{{1, 0, 2}, {2, 0, 6, 1, 3}, {3, 6, 6, 2, 0}};
  std::string payload;
  // Here ranks are named members and a zero rank is left out: the first code has neither, and the
  // third has order 2 but no end_order.
  AppendUnitPayload(Unit("a", "Table : R", {}, codes), payload);
  EXPECT_NE(payload.find(R"("codes":[{"id":1,"start":0,"end":2},{"id":2,"start":0,"end":6,"order":1,"end_order":3},)"
                         R"({"id":3,"start":6,"end":6,"order":2}])"),
            std::string::npos)
      << payload;
  Frames out;
  UnitBatchWriter writer(out, kRequest, kDefaultMaxFrameBytes, 2);
  // In a batch the ranks follow the extensions as one flat list with a pair per code, zeros
  // included: 0,0 then 1,3 then 2,0. Unit b has no rank at all, so its list is omitted entirely.
  writer.Add(Unit("a", "Table : R", Shared("p"), codes));
  writer.Add(Unit("b", "bold", Shared("p"), {{1, 0, 4}}));
  writer.Finish();
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_NE(out.payloads[0].find(R"(["a","Table : R",[1,0,2,2,0,6,3,6,6],{},[0,0,1,3,2,0]],["b","bold",[1,0,4],{}]])"),
            std::string::npos)
      << out.payloads[0];
}

}  // namespace
