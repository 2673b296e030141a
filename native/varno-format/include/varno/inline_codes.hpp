#pragma once

// The inline codes of one XLIFF or TMX segment (an XLIFF `source` or
// `target`, a TMX `seg`), built from the XML events inside it as the
// package's element readers build them from the parsed element: the
// segment's text, its tag map (codes c0, c1, ... in document order) and the
// parts that interleave both.
//
// XLIFF: `g`, `mrk`, `pc` and `sub` are containers (an opening and a closing
// code around their content, which is segment text); `bpt`, `bx`, `cp`,
// `ec`, `em`, `ept`, `ex`, `it`, `ph`, `sc`, `sm`, `ut` and `x` are one code
// whose content stays out of the text (its first text is the code's own
// text); any other element is a container when it has content and one code
// when empty, and so is an element of another namespace of any name but the
// containers'. Containers and the atomic pairs (`bpt`/`ept`, `bx`/`ex`,
// `sc`/`ec`) whose both ends are in the segment share a pair id p0, p1, ...
// by first appearance; a lone end has none.
//
// TMX: `hi` and `sub` are containers paired by their `i` (else `id`, else a
// number of their own); every other element is one code paired by `i` or
// `id`. Attribute names are kept as lxml reports them: `xml:lang` as
// "{http://www.w3.org/XML/1998/namespace}lang".
//
// Namespaced inline markup (a prefix on an element or on an attribute other
// than xml:) is not built here: the unit then takes the element road.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varno/interchange_record.hpp"
#include "varno/xml_reader.hpp"

namespace varno {

enum class InlineDialect : std::uint8_t { Xliff, Tmx };

// The most codes one segment may hold, and the most elements it may nest
// inside it. Both readers, the writers and regeneration keep to the same
// bounds: a record nested deeper than the depth could not be parsed again
// for regeneration (whose XML parser refuses documents 256 deep).
inline constexpr std::size_t kMaxSegmentCodes = 4096;
inline constexpr std::size_t kMaxSegmentDepth = 200;
// The most elements the whole document may nest, its root counted: the
// deepest document regeneration's XML parser takes, so that whatever the
// readers take can be regenerated and whatever it cannot is refused at read
// time. A segment at its deepest sits well inside it.
inline constexpr std::size_t kMaxDocumentDepth = 256;

// A code whose content holds more than text (a TMX or XLIFF `sub` in a
// `bpt`, a comment) keeps that content whole: its `original_text` is all the
// text inside it, and this attribute its content as markup, written as the
// writers write XML, for the writers to write back.
inline constexpr std::string_view kCodeMarkupAttribute = "varno.code.markup";

// Which bound a segment broke while it was read.
enum class SegmentLimit : std::uint8_t { None, Codes, Depth };

class InlineCodeBuilder {
 public:
  // Starts a segment. `default_namespace` is the default namespace in scope
  // at the segment's element (empty for none), by which XLIFF tells foreign
  // elements; `unit_element` is the local name of the format's unit, which
  // is never taken for an inline code.
  // Without `build`, the segment's codes are only counted (and its depth
  // followed) for the bounds: nothing is kept.
  void begin(InlineDialect dialect, std::string_view default_namespace, std::string_view unit_element,
             bool build = true);

  // An element starts inside the segment. False when the records cannot hold
  // it as the element reader would; nothing was changed then.
  bool start(std::string_view name, const XmlAttributes& attributes, std::string& text);
  // The innermost open element ends.
  void end(std::string& text);
  // Character data inside the segment; what belongs to the segment's text is
  // appended to `text`.
  void append_text(std::string_view data, std::string& text);
  // A comment or processing instruction inside the segment; a comment in a
  // code's content is part of it.
  void other_node(std::string& text);
  void comment(std::string_view data, std::string& text);
  // Whether an element inside the segment is open: its end is the builder's.
  bool inside() const noexcept { return !frames_.empty(); }
  // Whether the segment holds a code so far.
  bool has_codes() const noexcept { return !tag_map_.empty(); }
  // The bound the segment broke, once it broke one: the reader stops there.
  SegmentLimit limit_broken() const noexcept { return broken_; }

  // The segment's codes once its element ended; nothing when it has none
  // (its text is plain and has no parts).
  std::optional<InterchangeSegment> finish();

 private:
  enum class Kind : std::uint8_t { Container, Atomic, Pending, Skipped };
  struct Frame {
    Kind kind = Kind::Atomic;
    std::size_t code = 0;  // the code of an atomic or pending element, the opening of a container
    // An atomic element's content as markup, once it holds more than text.
    bool has_markup = false;
    std::string markup;
    // An element inside a code's content: its name, whether its start tag
    // waits for its '>', and the frame of the code.
    std::string name;
    bool tag_open = false;
    std::size_t owner = 0;
    bool declares_default = false;
    std::string default_namespace;
    // A container's (or a pending element's, should it be one) closing type.
    InlineTagKind close_type = InlineTagKind::CustomClose;
    // A pending element's type and pair key, should it stay one code.
    InlineTagKind single_type = InlineTagKind::CustomStandalone;
    std::optional<std::string> single_pair;
    InlineTagKind open_type = InlineTagKind::CustomOpen;
  };

  std::string_view default_namespace() const noexcept;
  // One more code of the segment; false (and the bound noted) past the most.
  bool count_code() noexcept;
  // An element the records cannot hold: from here on the segment is only
  // counted, its nesting followed as the element road will read it.
  void stop_building(std::string_view local, std::string& text);
  void make_room();
  InterchangeTag& add_code(InlineTagKind type, std::optional<std::string> pair_id);
  void fill_element(InterchangeTag& tag, std::string_view local, const XmlAttributes& attributes) const;
  // A pending element with content is a container: its code becomes the
  // opening code, made where the element began.
  void settle_pending(std::string& text);
  // The markup of the code whose content the innermost frame is in, begun
  // and with any start tag closed; null while the segment is only counted.
  std::string* content_markup();
  void append_segment_text(std::string_view data, std::string& text);
  void settle_xliff_pairs();
  std::optional<std::string> tmx_pair_id(std::optional<std::string_view> source_id);

  InlineDialect dialect_ = InlineDialect::Xliff;
  bool building_ = true;
  std::size_t codes_ = 0;
  SegmentLimit broken_ = SegmentLimit::None;
  // What add_code gives while the segment is only counted.
  InterchangeTag scratch_;
  std::string segment_namespace_;
  std::string unit_element_;
  std::vector<Frame> frames_;
  std::vector<InterchangePart> parts_;
  TagMap tag_map_;
  // The codes of the last segment that held some (at most kMostRoom), the
  // room the next one is given.
  static constexpr std::size_t kMostRoom = 64;
  std::size_t room_ = 0;
  std::int64_t length_ = 0;  // code points of the text so far
  std::int64_t order_ = 0;
  // TMX: pairing keys (the source's `i` or `id`) to their pair ids.
  std::vector<std::pair<std::string, std::string>> tmx_pairs_;
  // XLIFF pairing, kept between segments for their storage: each code's
  // group (kNoGroup for a code without a pair key) and each group's sides.
  struct PairSides {
    bool open = false;
    bool close = false;
    std::size_t number = static_cast<std::size_t>(-1);
  };
  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
  // Above this many codes the groups are found through an index.
  static constexpr std::size_t kPairScanLimit = 32;
  std::vector<std::size_t> pair_groups_;
  std::vector<PairSides> pair_sides_;
};

}  // namespace varno
