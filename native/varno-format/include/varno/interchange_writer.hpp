#pragma once

// Writes one XLIFF 1.2 or TMX 1.4 document from a header and a stream of
// records, one unit at a time, through a 65,536-byte buffer.

#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "varno/interchange_error.hpp"
#include "varno/interchange_record.hpp"
#include "varno/unit.hpp"
#include "varno/xml_writer.hpp"

namespace varno {

enum class InterchangeKind { Xliff, Tmx };

// The ids written so far in one `file`. Their bytes live in one arena
// released with the set, so that the ids of a large file do not leave the
// heap strewn with small blocks every later allocation must search.
class UsedIds {
 public:
  UsedIds() : arena_(std::make_unique<std::pmr::monotonic_buffer_resource>()), ids_(arena_.get()) {}
  UsedIds(UsedIds&&) noexcept = default;
  // The set's blocks belong to this arena: it is never handed another.
  UsedIds& operator=(UsedIds&&) = delete;
  // Adds the id; false when it was there already.
  bool insert(std::string_view id);
  void clear();

 private:
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  std::pmr::unordered_set<std::string_view> ids_;
};

class InterchangeWriter {
 public:
  InterchangeWriter(XmlWriter&& xml, InterchangeKind kind) : xml_(std::move(xml)), kind_(kind) {}
  XmlWriter& xml() noexcept { return xml_; }
  InterchangeKind kind() const noexcept { return kind_; }
  // The resource of the XLIFF `file` element open now.
  const std::string& file_resource() const noexcept { return file_resource_; }
  void set_file_resource(std::string_view resource) { file_resource_.assign(resource); }
  // The `trans-unit` ids written so far in the open `file`.
  UsedIds& used_ids() noexcept { return used_ids_; }

 private:
  XmlWriter xml_;
  InterchangeKind kind_;
  std::string file_resource_;
  UsedIds used_ids_;
};

// `value` with each character XML cannot hold written as "\\xNN" (lower-case
// hex of its code point), as the exporters write ids.
std::string xml_safe_id(std::string_view value);

// The props of a unit's "tmx_props" record (the TMX reader's JSON list of
// [type, value] pairs, as read) as the exporters write them back: a prop
// whose slot still holds the value last read for it as it was read, a
// changed slot once with its new value, an emptied one not at all. The
// unit's context key stands for the "x-context" slot. Nothing when the
// record holds a type outside ASCII, whose case the exporters fold by
// Unicode.
struct RecordedProperties {
  std::vector<std::pair<std::string, std::string>> written;
  std::vector<std::string> covered_slots;
};
// What the reader keeps of a unit's props outside its extensions: its
// context key, its origin's project and system, its status (a status name).
struct RecordedSlots {
  std::optional<std::string> context_key;
  const std::string* project = nullptr;
  const std::string* system = nullptr;
  std::string_view status = "unknown";
};
std::optional<RecordedProperties> recorded_tmx_properties(const OrderedStringMap& extensions,
                                                          const RecordedSlots& held);

// The XLIFF `state` written for a status text, or nothing.
std::optional<std::string_view> xliff12_state_for_status(std::string_view status) noexcept;

// An XLIFF file is named `original`: the file its units came from (their
// "resource" extension), else "varno". A unit of another resource than the
// one before it starts a new `file` element, named after it, whose datatype
// is the unit's "data_type" extension, else "plaintext".
IxResult<InterchangeWriter> open_interchange_document(OutputFile&& sink, InterchangeKind kind,
                                                      const DocumentHeader& header, std::string_view datatype,
                                                      std::string_view original = "varno");
// Ends the open XLIFF `file` and starts the next under `header` (its target
// locale names the file's language), as a document of several target
// locales is written one locale after another.
void start_interchange_file(InterchangeWriter& writer, const DocumentHeader& header, std::string_view datatype,
                            std::string_view original);
IxStatus write_interchange_unit(InterchangeWriter& writer, const InterchangeRecord& unit, bool include_empty_targets,
                                const DocumentHeader& header);
IxStatus close_interchange_document(InterchangeWriter&& writer);

}  // namespace varno
