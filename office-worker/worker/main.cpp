// varno-office: the worker program. It speaks frames on standard input and
// output, one request at a time, and ends on the first failure with the
// failure's text on standard error.

#include <csignal>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varno_office/core.hpp"
#include "varno_office/extraction.hpp"
#include "varno_office/identity.hpp"
#include "varno_office/protocol.hpp"
#include "varno_office/reinsertion.hpp"
#include "varno_office/unit_frames.hpp"

namespace {

using varno_office::OfficeException;
using varno_office::OfficeOptions;
using varno_office::OfficeReinsertionException;
using varno_office::PlatformError;
using namespace varno_office::protocol;

// Blocking reads from a descriptor. A call may return fewer bytes than the buffer holds, and 0
// means end of input, so the caller has to gather a full frame itself.
class FdInput final : public ByteInput {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  std::size_t Read(std::span<std::byte> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that interrupts the read before any data arrives is no failure, so the loop tries
      // again; every other error ends the read with an exception.
      if (errno != EINTR) throw PlatformError("IOError", std::string("read failed: ") + std::strerror(errno));
    }
  }

 private:
  int fd_;
};

// Collects the pieces of one frame and hands them to the pipe in one system
// call at the frame's flush, so a reader never sees half a frame for long.
class FdOutput final : public ByteOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void Write(std::span<const std::byte> bytes) override {
    // Nothing reaches the descriptor here, so a broken pipe shows up in Flush and not in Write. A
    // frame that is never flushed is never sent.
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void Flush() override {
    // This is a view into pending_, which must therefore stay unchanged until the loop is done.
    std::string_view rest = pending_;
    while (!rest.empty()) {
      // A pipe may take only part of the data. If 65536 of 100000 bytes are accepted, the view
      // moves on and the next round offers the remaining 34464.
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0) {
        // An interrupted call that returns an error has written nothing, so repeating it with the
        // same view neither loses nor doubles bytes.
        if (errno == EINTR) continue;
        // Drop the unsent rest before throwing; otherwise a later Flush would send the tail of
        // this frame in front of the next one.
        pending_.clear();
        throw PlatformError("IOError", std::string("write failed: ") + std::strerror(errno));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    pending_.clear();
  }

 private:
  int fd_;
  std::string pending_;
};

// Runs the conversation: a hello answered by ready, then extract and reinsert requests handled one
// after another on the same thread. It keeps references only, so the input, output and error
// stream must outlive it.
class WorkerCommandLoop {
 public:
  WorkerCommandLoop(ByteInput& input, ByteOutput& output, std::ostream& error)
      : input_(input), output_(output), error_(error) {}

  // The return value becomes the process status: 0 when input ends between requests, 2 on a cancel
  // frame, 1 on any failure. No exception leaves the frame handling; its text goes to the error
  // stream, and no error frame is written to the output.
  int Run() {
    const OfficeOptions defaults;
    try {
      const auto hello = ProtocolCodec::ReadFrame(input_, kDefaultMaxFrameBytes);
      // End of input before any frame counts as a failure here, whereas the same event after the
      // handshake is a normal end.
      if (!hello || hello->frame_type != static_cast<std::uint16_t>(FrameType::Hello)) {
        throw OfficeException("Office worker expected hello frame");
      }
      Json ready = {{"required",
                     {{"worker", "varno-office"},
                      {"worker_version", std::string(varno_office::kWorkerVersion)},
                      {"protocol_major", varno_office::kProtocolMajor},
                      {"protocol_minor", varno_office::kProtocolMinor}}}};
      // Ready carries the hello's request ID, which lets the client match the answer. No request
      // has brought options yet, so the default frame limit applies.
      Write(FrameType::Ready, hello->request_id, std::move(ready), defaults);
      for (;;) {
        // A request's own options are inside the frame being read, so this read can only use the
        // default size limit. The limit from the options takes effect in the handler.
        auto frame = ProtocolCodec::ReadFrame(input_, kDefaultMaxFrameBytes);
        if (!frame) return 0;
        switch (static_cast<FrameType>(frame->frame_type)) {
          case FrameType::ExtractRequest:
            HandleExtract(*frame, defaults);
            break;
          case FrameType::ReinsertRequest:
            HandleReinsert(*frame, defaults);
            break;
          // Cancel is seen at this point only between requests. A cancel frame that arrives while
          // HandleReinsert is collecting translations is an unexpected frame there and ends with
          // status 1.
          case FrameType::Cancel:
            return 2;
          default:
            throw OfficeException("Unexpected Office protocol frame: " + FrameTypeLabel(frame->frame_type));
        }
      }
    } catch (const std::exception& failure) {
      error_ << varno_office::FailureText(failure) << std::endl;
      return 1;
    } catch (...) {
      error_ << "unknown failure" << std::endl;
      return 1;
    }
  }

 private:
  void Write(FrameType type, const RequestId& id, Json payload, const OfficeOptions& options) {
    ProtocolFrame frame;
    frame.frame_type = static_cast<std::uint16_t>(type);
    frame.request_id = id;
    frame.payload = std::move(payload);
    // The limit comes from the options passed in, so replies to a request obey that request's
    // max_frame_bytes.
    ProtocolCodec::WriteFrame(output_, frame, options.max_frame_bytes);
  }

  // Returns a reference into the payload, not a copy, so the frame has to stay alive as long as
  // the result is used. A null value is reported as missing, any other non-object as a wrong type.
  static const Json& Required(const Json& payload) {
    const auto it = payload.find("required");
    if (it == payload.end() || it->is_null()) throw OfficeException("Office protocol frame is missing required object");
    if (!it->is_object()) throw OfficeException("Office protocol required value must be a JSON object");
    return *it;
  }

  // Returns a copy. An empty string passes; only an absent, null or non-string value is refused.
  static std::string RequiredString(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) throw OfficeException("Office protocol field is missing: " + key);
    if (!it->is_string()) throw OfficeException("Office protocol field must be a string: " + key);
    return it->get<std::string>();
  }

  // T is deduced from the fallback, so the type of the options field decides which JSON type is
  // accepted. An absent or null key keeps the fallback, while a value of the wrong type throws and
  // is not silently replaced.
  template <typename T>
  static T Option(const Json& options, const char* key, T fallback) {
    const auto it = options.find(key);
    if (it == options.end() || it->is_null()) return fallback;
    const auto invalid = [&](const char* why) {
      return OfficeException(std::string("Office protocol option has an invalid type: ") + key, why);
    };
    if constexpr (std::is_same_v<T, bool>) {
      if (!it->is_boolean()) throw invalid("a JSON boolean was expected");
      return it->template get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
      // Integers are accepted too, so 100 is read as 100.0.
      if (!it->is_number()) throw invalid("a JSON number was expected");
      const double value = it->template get<double>();
      if (!std::isfinite(value)) throw invalid("the number is not finite");
      return value;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!it->is_string()) throw invalid("a JSON string was expected");
      return it->template get<std::string>();
    } else {
      // This test must come first, because the library also reports unsigned values as integers.
      // Read as signed, 9223372036854775808 would turn negative and could slip past a 64-bit range
      // check; compared unsigned, it is above the maximum and refused.
      if (it->is_number_unsigned()) {
        const auto value = it->template get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw invalid("the integer is out of range");
        return static_cast<T>(value);
      }
      if (it->is_number_integer()) {
        const auto value = it->template get<std::int64_t>();
        // Negative numbers end up here. With a 32-bit T, -3000000000 is below -2147483648 and is
        // refused before the cast could change its value.
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
          throw invalid("the integer is out of range");
        }
        return static_cast<T>(value);
      }
      // Floating-point numbers fall through to this point, so even 10.0 is refused for an integer
      // option.
      throw invalid("a JSON integer was expected");
    }
  }

  // Works on a copy, so one request's options do not carry over to the next. If "options" is
  // absent or not an object the defaults apply unchanged, and unknown keys inside it are ignored.
  static OfficeOptions RequestOptions(const Json& required, const OfficeOptions& defaults) {
    const auto it = required.find("options");
    if (it == required.end() || !it->is_object()) return defaults;
    const Json& o = *it;
    OfficeOptions r = defaults;
    // The current value doubles as the fallback and sets the expected type. A new option needs its
    // own line here, or a client's setting for it has no effect.
    r.max_frame_bytes = Option(o, "max_frame_bytes", r.max_frame_bytes);
    r.max_unit_bytes = Option(o, "max_unit_bytes", r.max_unit_bytes);
    r.max_zip_entries = Option(o, "max_zip_entries", r.max_zip_entries);
    r.max_compressed_bytes = Option(o, "max_compressed_bytes", r.max_compressed_bytes);
    r.max_uncompressed_bytes = Option(o, "max_uncompressed_bytes", r.max_uncompressed_bytes);
    r.max_compression_ratio = Option(o, "max_compression_ratio", r.max_compression_ratio);
    r.max_text_unit_chars = Option(o, "max_text_unit_chars", r.max_text_unit_chars);
    r.include_headers_footers = Option(o, "include_headers_footers", r.include_headers_footers);
    r.include_comments = Option(o, "include_comments", r.include_comments);
    r.include_slides = Option(o, "include_slides", r.include_slides);
    r.include_speaker_notes = Option(o, "include_speaker_notes", r.include_speaker_notes);
    r.include_notes = Option(o, "include_notes", r.include_notes);
    r.include_slide_masters = Option(o, "include_slide_masters", r.include_slide_masters);
    r.include_slide_layouts = Option(o, "include_slide_layouts", r.include_slide_layouts);
    r.include_notes_masters = Option(o, "include_notes_masters", r.include_notes_masters);
    r.include_handout_masters = Option(o, "include_handout_masters", r.include_handout_masters);
    r.include_master_layout_content = Option(o, "include_master_layout_content", r.include_master_layout_content);
    r.include_alt_text = Option(o, "include_alt_text", r.include_alt_text);
    r.include_charts = Option(o, "include_charts", r.include_charts);
    r.include_diagrams = Option(o, "include_diagrams", r.include_diagrams);
    r.include_document_metadata = Option(o, "include_document_metadata", r.include_document_metadata);
    r.include_hidden_slides = Option(o, "include_hidden_slides", r.include_hidden_slides);
    r.missing_translation_policy = Option(o, "missing_translation_policy", r.missing_translation_policy);
    r.extra_translation_policy = Option(o, "extra_translation_policy", r.extra_translation_policy);
    return r;
  }

  static Json WarningPayload(const varno_office::OfficeWarning& warning) {
    // Absent values are sent as explicit nulls, so both optional members are present in every
    // warning.
    const auto maybe = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    return Json{{"required", {{"code", warning.code}, {"message", warning.message}}},
                {"optional", {{"unit_id", maybe(warning.unit_id)}, {"part", maybe(warning.part)}}}};
  }

  // Whether the request asks for its units in UNIT_BATCH frames. A client
  // that does not ask gets one UNIT frame per unit.
  static bool WantsUnitBatches(const Json& payload) {
    // More lenient than Option: a missing, null or non-boolean flag simply means no and raises no
    // error.
    const auto optional = payload.find("optional");
    if (optional == payload.end() || !optional->is_object()) return false;
    const auto flag = optional->find("unit_batches");
    return flag != optional->end() && flag->is_boolean() && flag->get<bool>();
  }

  // The optional code pairs a translation lays on its text, or none.
  static std::vector<varno_office::CodeSpan> TargetCodes(const Json& payload) {
    std::vector<varno_office::CodeSpan> codes;
    const auto optional = payload.find("optional");
    if (optional == payload.end() || !optional->is_object()) return codes;
    const auto member = optional->find("target_codes");
    // Absent or null means no codes. Any other value that is not an array is an error, and one bad
    // item refuses the whole list.
    if (member == optional->end() || member->is_null()) return codes;
    const auto invalid = [] { return OfficeException("Office protocol field is invalid: target_codes"); };
    if (!member->is_array()) throw invalid();
    for (const Json& item : *member) {
      if (!item.is_object()) throw invalid();
      std::uint64_t values[3] = {0, 0, 0};
      const char* keys[3] = {"id", "start", "end"};
      for (int k = 0; k < 3; ++k) {
        const auto it = item.find(keys[k]);
        // All three members are required, and negative or fractional numbers fail this test. Other
        // members of the item are not read.
        if (it == item.end() || !it->is_number_unsigned()) throw invalid();
        values[k] = it->get<std::uint64_t>();
      }
      // The identifier is narrowed to 32 bits below. Without this check 4294967296 would become 0
      // and could be mistaken for another code.
      if (values[0] > std::numeric_limits<std::uint32_t>::max()) throw invalid();
      codes.push_back(varno_office::CodeSpan{static_cast<std::uint32_t>(values[0]),
                                             static_cast<std::size_t>(values[1]),
                                             static_cast<std::size_t>(values[2])});
    }
    return codes;
  }

  // Answers with DocumentStart, then the warnings, the units and finally Done, all under the
  // request's ID. An exception on the way leaves the sequence without Done and ends the worker
  // through Run.
  void HandleExtract(const ProtocolFrame& request, const OfficeOptions& defaults) {
    const Json& required = Required(request.payload);
    const std::string format = RequiredString(required, "format");
    const std::string source_path = RequiredString(required, "source_path");
    const OfficeOptions options = RequestOptions(required, defaults);
    // Runs before the first reply, so a failure in this call leaves no DocumentStart on the
    // output.
    const auto result = varno_office::extraction::OfficeExtractor::ExtractStreaming(source_path, format, options);
    Write(FrameType::DocumentStart, request.request_id,
          Json{{"required", {{"format", format}, {"source_fingerprint", result.source_fingerprint()}}}}, options);
    for (const auto& warning : result.warnings()) {
      Write(FrameType::Warning, request.request_id, WarningPayload(warning), options);
    }
    // Counts units, not frames: 513 units packed into two batches are still reported as 513.
    std::int32_t count = 0;
    if (WantsUnitBatches(request.payload)) {
      // The last argument tells the writer how many entries at the front of a unit's extensions
      // are shared by a batch. It has to agree with the way the extractor orders them.
      UnitBatchWriter batches(output_, request.request_id, options.max_frame_bytes,
                              varno_office::extraction::kCommonExtensionCount);
      result.ForEachUnit([&](const varno_office::OfficeUnit& unit) {
        batches.Add(unit);
        ++count;
      });
      // Sends the last, partly filled batch. It must come before Done, or those units would arrive
      // after the end of the reply or not at all.
      batches.Finish();
    } else {
      std::string payload;
      result.ForEachUnit([&](const varno_office::OfficeUnit& unit) {
        AppendUnitPayload(unit, payload);
        ProtocolCodec::WriteSerializedFrame(output_, static_cast<std::uint16_t>(FrameType::Unit),
                                            request.request_id, payload, options.max_frame_bytes);
        ++count;
      });
    }
    Write(FrameType::Done, request.request_id, Json{{"required", {{"units", count}}}}, options);
  }

  // Collects all translations up to TranslationEnd in memory, and only then touches the output
  // document. If the stream breaks off or holds a bad unit, Reinsert is never called.
  void HandleReinsert(const ProtocolFrame& request, const OfficeOptions& defaults) {
    const Json& required = Required(request.payload);
    const std::string format = RequiredString(required, "format");
    const std::string source_path = RequiredString(required, "source_path");
    const std::string output_path = RequiredString(required, "output_path");
    const OfficeOptions options = RequestOptions(required, defaults);
    varno_office::reinsertion::TranslationMap translations;
    for (;;) {
      // From here on the request's own frame limit applies, not the default that Run uses.
      const auto frame = ProtocolCodec::ReadFrame(input_, options.max_frame_bytes);
      // Input that ends here is a failure, unlike in Run, because the set of translations would be
      // incomplete.
      if (!frame) throw OfficeException("Office protocol ended before translation_end");
      // Checked before the type, so a TranslationEnd that belongs to another request cannot end
      // this one.
      if (frame->request_id != request.request_id) throw OfficeException("Office protocol request ID mismatch");
      if (frame->frame_type == static_cast<std::uint16_t>(FrameType::TranslationEnd)) break;
      if (frame->frame_type != static_cast<std::uint16_t>(FrameType::TranslationUnit)) {
        throw OfficeException("Unexpected Office reinsertion frame: " + FrameTypeLabel(frame->frame_type));
      }
      const Json& unit = Required(frame->payload);
      std::string target = RequiredString(unit, "target");
      // The limit counts Unicode scalars and not bytes: an "é" stored as two UTF-8 bytes counts
      // once. The check has to precede the Set call, which moves the text away.
      if (varno_office::text_limits::ExceedsUnicodeScalarLimit(target, options.max_text_unit_chars)) {
        throw OfficeReinsertionException("Office translation exceeds max_text_unit_chars");
      }
      // The codes are taken from the whole payload because they sit under "optional", beside the
      // "required" object that unit refers to.
      translations.Set(RequiredString(unit, "unit_id"), std::move(target), TargetCodes(frame->payload));
    }
    // No reply is sent until this call returns, so a client that sees a Result knows the
    // reinsertion ran to its end.
    const auto result = varno_office::reinsertion::OfficeReinserter::Reinsert(source_path, output_path, format,
                                                                              translations, options);
    for (const auto& warning : result.warnings) {
      Write(FrameType::Warning, request.request_id, WarningPayload(warning), options);
    }
    Write(FrameType::Result, request.request_id,
          Json{{"required",
                {{"units_written", result.units_written},
                 {"source_fingerprint", result.source_fingerprint},
                 {"output_bytes", result.output_bytes}}}},
          options);
    // Done closes a reinsertion as it closes an extraction; here its count is the number of units
    // written, which may differ from the number of translations received.
    Write(FrameType::Done, request.request_id, Json{{"required", {{"units", result.units_written}}}}, options);
  }

  // Shared by all handlers: HandleReinsert reads on from the same input as Run, so it must consume
  // its frames through TranslationEnd before Run reads the next request.
  ByteInput& input_;
  ByteOutput& output_;
  std::ostream& error_;
};

}  // namespace

int main() {
  // A client that goes away must end the worker through a failed write
  // (status 1 with a message), not through a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // The ZIP library converts every entry's time through the local time zone.
  // Without TZ the C library re-examines the zone file on each conversion;
  // naming that same file keeps the zone and drops thousands of file checks.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  // Declared before the loop, so these objects are destroyed after it and its references stay
  // valid. Standard output carries frames only; any stray text printed there would corrupt the
  // stream, which is why messages go to standard error.
  FdInput input(STDIN_FILENO);
  FdOutput output(STDOUT_FILENO);
  WorkerCommandLoop loop(input, output, std::cerr);
  return loop.Run();
}
