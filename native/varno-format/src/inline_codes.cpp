/*
 * Turns the inline elements of one XLIFF or TMX segment into numbered codes placed among its text
 * parts. begin() resets the state, the event methods from start() to comment() follow the parser
 * through a stack of frames, and finish() hands out the segment. Text outside codes also goes to
 * the caller's string, and code positions are counted along that text in code points. When an
 * element cannot be represented, building stops for the rest of the segment and finish() gives
 * nothing, while codes and depth are still held to their limits.
 */
#include "varno/inline_codes.hpp"

#include "varno/xml_writer.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

namespace varno {

namespace {

// Compared as a prefix, so that the namespaces of the different XLIFF versions all match.
constexpr std::string_view kXliffNamespacePrefix = "urn:oasis:names:tc:xliff:document:";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kGeneratedPairKey = "__generated_";

constexpr std::array<std::string_view, 4> kXliffContainers = {"g", "mrk", "pc", "sub"};
constexpr std::array<std::string_view, 13> kXliffAtomic = {"bpt", "bx", "cp", "ec", "em", "ept", "ex",
                                                           "it",  "ph", "sc", "sm", "ut", "x"};
constexpr std::array<std::string_view, 2> kTmxContainers = {"hi", "sub"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_namespace_declaration(std::string_view name) noexcept {
  // Matches xmlns and xmlns:p, but not a longer plain name such as xmlnsx.
  return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
}

std::int64_t code_points(std::string_view text) noexcept {
  std::int64_t count = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes have the top bits 10 and are skipped: é takes two bytes and counts
    // as one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The value of an attribute when present and not empty.
std::optional<std::string_view> given(const XmlAttributes& attributes, std::string_view name) {
  auto value = attributes.value(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The kinds of a container's two codes by its formatting type (`ctype`, else
// `type`): bold, italic, emphasis, strong, or custom.
std::pair<InlineTagKind, InlineTagKind> semantic_kinds(const XmlAttributes& attributes) {
  // An empty ctype counts as absent, so type is still asked.
  auto value = given(attributes, "ctype");
  if (!value) value = given(attributes, "type");
  // Lower-casing outside ASCII gives no name of the four sets.
  const std::string lowered = value ? ascii_lowered(*value) : std::string();
  const auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), std::string_view(lowered)) != names.end();
  };
  if (in({"b", "bold", "fmt:bold", "x-bold"})) return {InlineTagKind::BOpen, InlineTagKind::BClose};
  if (in({"i", "italic", "fmt:italic", "x-italic"})) return {InlineTagKind::IOpen, InlineTagKind::IClose};
  if (in({"em", "emphasis", "fmt:emphasis"})) return {InlineTagKind::EmOpen, InlineTagKind::EmClose};
  if (in({"strong", "fmt:strong"})) return {InlineTagKind::StrongOpen, InlineTagKind::StrongClose};
  return {InlineTagKind::CustomOpen, InlineTagKind::CustomClose};
}

InlineTagKind xliff_single_kind(std::string_view local) noexcept {
  if (local == "bpt" || local == "bx" || local == "sc" || local == "sm") return InlineTagKind::CustomOpen;
  if (local == "ept" || local == "ex" || local == "ec" || local == "em") return InlineTagKind::CustomClose;
  return InlineTagKind::CustomStandalone;
}

// The key an XLIFF code pairs by, until the segment's end tells whether its
// partner is there: `bpt`/`ept` and `bx`/`ex` by `rid`, else `id`; `sc` by
// its `id` and `ec` by `startRef` (an isolated one by nothing), and so the
// annotation markers `sm` and `em`. Each family pairs only within itself.
std::optional<std::string> xliff_pair_key(std::string_view local, const XmlAttributes& attributes) {
  std::string_view family;
  if (local == "bpt" || local == "ept") family = "bpt";
  else if (local == "bx" || local == "ex") family = "bx";
  else if (local == "sc" || local == "ec") family = "sc";
  else if (local == "sm" || local == "em") family = "sm";
  else return std::nullopt;
  std::optional<std::string_view> key;
  if (family == "sc") {
    if (attributes.value("isolated") == std::optional<std::string_view>("yes")) return std::nullopt;
    key = attributes.value(local == "sc" ? "id" : "startRef");
  } else if (family == "sm") {
    key = attributes.value(local == "sm" ? "id" : "startRef");
  } else {
    // An empty rid falls back to id, while an empty id gives no key at all.
    key = given(attributes, "rid");
    if (!key) key = attributes.value("id");
  }
  if (!key || key->empty()) return std::nullopt;
  // The family goes in front: bpt and ept with rid 1 both give bpt:1, while bx with rid 1 gives
  // bx:1 and stays apart from them.
  std::string pair(family);
  pair.push_back(':');
  pair.append(*key);
  return pair;
}

// An it element opens or closes by its pos, in upper or lower case; without a pos of begin or end
// it stands alone.
InlineTagKind tmx_single_kind(std::string_view local, const XmlAttributes& attributes) {
  if (local == "it") {
    const auto pos = attributes.value("pos");
    const std::string position = pos ? ascii_lowered(*pos) : std::string();
    if (position == "begin") return InlineTagKind::CustomOpen;
    if (position == "end") return InlineTagKind::CustomClose;
  }
  if (local == "bpt") return InlineTagKind::CustomOpen;
  if (local == "ept") return InlineTagKind::CustomClose;
  return InlineTagKind::CustomStandalone;
}

// The `i` of a TMX element when given, else its `id` (possibly empty), else nothing.
std::optional<std::string_view> tmx_source_pair_id(const XmlAttributes& attributes) {
  if (auto i = given(attributes, "i")) return i;
  return attributes.value("id");
}

// Both tests go by the ending of the kind's name, so a new kind takes part in XLIFF pairing only
// if its name ends in .open or .close.
bool opens(InlineTagKind kind) noexcept { return inline_tag_kind_name(kind).ends_with(".open"); }
bool closes(InlineTagKind kind) noexcept { return inline_tag_kind_name(kind).ends_with(".close"); }

}  // namespace

// room_ keeps its value from segment to segment, since it carries the size of an earlier one over
// to make_room().
void InlineCodeBuilder::begin(InlineDialect dialect, std::string_view default_namespace,
                              std::string_view unit_element, bool build) {
  dialect_ = dialect;
  building_ = build;
  codes_ = 0;
  broken_ = SegmentLimit::None;
  segment_namespace_.assign(default_namespace);
  unit_element_.assign(unit_element);
  frames_.clear();
  parts_.clear();
  tag_map_.clear();
  length_ = 0;
  order_ = 0;
  tmx_pairs_.clear();
}

// finish() moves both lists away, so the first code of the next segment finds them without
// capacity and reserves here. Codes split the text into at most one piece more than there are
// codes, hence 2n + 1 parts: 3 codes need up to 7.
void InlineCodeBuilder::make_room() {
  if (tag_map_.capacity() != 0 || room_ == 0) return;
  tag_map_.reserve(room_);
  parts_.reserve(2 * room_ + 1);
}

// The innermost open element with an xmlns of its own decides, even if that is empty; without one,
// the namespace given to begin() holds.
std::string_view InlineCodeBuilder::default_namespace() const noexcept {
  for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame) {
    if (frame->declares_default) return frame->default_namespace;
  }
  return segment_namespace_;
}

// The count stays at the limit and broken_ records the reason. add_code() and end() ignore the
// result, so the caller has to ask for the broken limit after each event that can add a code.
bool InlineCodeBuilder::count_code() noexcept {
  if (codes_ == kMaxSegmentCodes) {
    broken_ = SegmentLimit::Codes;
    return false;
  }
  ++codes_;
  return true;
}

// Emptying tag_map_ leaves the code index in each open frame pointing at nothing, so whatever
// reads a tag through a frame must check building_ first. The frames themselves stay, so that
// depth and closing codes are still followed.
void InlineCodeBuilder::stop_building(std::string_view, std::string&) {
  if (!building_) return;
  building_ = false;
  parts_.clear();
  tag_map_.clear();
}

// The returned reference points into tag_map_ and holds only until the next code is added. Once
// building has stopped it is the scratch tag, which callers can fill without a check of their own.
// Ids follow order_: the first code is c0, the next c1.
InterchangeTag& InlineCodeBuilder::add_code(InlineTagKind type, std::optional<std::string> pair_id) {
  count_code();
  if (!building_) {
    ++order_;
    scratch_ = InterchangeTag{};
    return scratch_;
  }
  make_room();
  std::string id = "c" + std::to_string(order_);
  InterchangeTag tag;
  tag.id = id;
  tag.type = type;
  tag.position = length_;
  tag.order = order_;
  tag.pair_id = std::move(pair_id);
  ++order_;
  parts_.push_back(InterchangePart::code_part(id));
  tag_map_.emplace_back(std::move(id), std::move(tag));
  return tag_map_.back().second;
}

void InlineCodeBuilder::fill_element(InterchangeTag& tag, std::string_view local,
                                     const XmlAttributes& attributes) const {
  // Room for every attribute at once.
  std::size_t count = 0;
  attributes.for_each([&](std::string_view, std::string_view) { ++count; });
  tag.attributes.reserve(count);
  attributes.for_each([&](std::string_view name, std::string_view value) {
    if (is_namespace_declaration(name)) return;
    std::string key;
    // In TMX, xml:lang becomes the namespace in braces followed by lang; in XLIFF it stays
    // xml:lang.
    if (dialect_ == InlineDialect::Tmx && name.starts_with("xml:")) {
      // As lxml names an attribute of the XML namespace.
      key.reserve(kXmlNamespace.size() + name.size());
      key.append(1, '{').append(kXmlNamespace).append(1, '}').append(name.substr(4));
    } else {
      key.assign(name);
    }
    tag.attributes.emplace_back(std::move(key), std::string(value));
  });
  tag.original_name = std::string(local);
}

// Returns false when the caller must leave the unit to the element road. At the depth limit no
// frame is pushed, so the element's end would pop its parent's frame: the caller has to stop
// reading there.
bool InlineCodeBuilder::start(std::string_view name, const XmlAttributes& attributes, std::string& text) {
  if (frames_.size() == kMaxSegmentDepth) {
    broken_ = SegmentLimit::Depth;
    return false;
  }
  const std::size_t colon = name.find(':');
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  bool plain = colon == std::string_view::npos && local != unit_element_;
  attributes.for_each([&](std::string_view attribute, std::string_view) {
    if (attribute == "xmlns:xml") plain = false;
    if (is_namespace_declaration(attribute)) return;
    if (attribute.find(':') != std::string_view::npos && !attribute.starts_with("xml:")) plain = false;
  });
  // The element road reads such an element: the rest of the segment is
  // followed for its bounds alone, an element of another vocabulary as one
  // of its own name.
  if (!plain) stop_building(local, text);
  if (!frames_.empty() && (frames_.back().kind == Kind::Atomic || frames_.back().kind == Kind::Skipped)) {
    // Inside a code of one element: its content is the code's, not the
    // segment's, and is kept as markup.
    Frame skipped;
    skipped.kind = Kind::Skipped;
    // The owner is the frame of the outermost code, passed down unchanged. With ph at frame 0, a
    // child at frame 1 and a grandchild at frame 2 both have owner 0, so all their markup gathers
    // in one place.
    skipped.owner = frames_.back().kind == Kind::Atomic ? frames_.size() - 1 : frames_.back().owner;
    // A namespace declared inside it is left to the element road.
    attributes.for_each([&](std::string_view attribute, std::string_view) {
      if (is_namespace_declaration(attribute)) plain = false;
    });
    if (!plain) stop_building(local, text);
    // Asked before the new frame is pushed, so that it acts on the parent and closes the parent's
    // start tag if that is still open. The new tag's own closing bracket waits for content, which
    // lets end() write an empty element in its short form.
    if (std::string* markup = content_markup()) {
      markup->append(1, '<').append(name);
      attributes.for_each([&](std::string_view attribute, std::string_view value) {
        markup->append(1, ' ').append(attribute).append("=\"");
        append_written_attribute(*markup, value);
        markup->append(1, '"');
      });
      skipped.name.assign(name);
      skipped.tag_open = true;
    }
    frames_.push_back(std::move(skipped));
    return plain;
  }
  // A child element is content, so a parent still held as a single code becomes a container before
  // the child's code is added.
  settle_pending(text);
  Frame frame;
  if (const auto declared = attributes.value("xmlns")) {
    frame.declares_default = true;
    frame.default_namespace = std::string(*declared);
  }
  if (dialect_ == InlineDialect::Tmx) {
    if (one_of(kTmxContainers, local)) {
      std::optional<std::string> pair = tmx_pair_id(tmx_source_pair_id(attributes));
      // A container without an id gets a pair of its own. The entry in tmx_pairs_ uses up the
      // number: with one pair known this one is p1, and the next new id gets p2.
      if (!pair) {
        std::string generated = "p" + std::to_string(tmx_pairs_.size());
        tmx_pairs_.emplace_back(std::string(kGeneratedPairKey) + std::to_string(tmx_pairs_.size()), generated);
        pair = std::move(generated);
      }
      fill_element(add_code(InlineTagKind::CustomOpen, std::move(pair)), local, attributes);
      frame.kind = Kind::Container;
    } else {
      const InlineTagKind kind = tmx_single_kind(local, attributes);
      fill_element(add_code(kind, tmx_pair_id(tmx_source_pair_id(attributes))), local, attributes);
    }
    // When building has stopped the list is empty and this wraps to a huge index, which is not
    // read while building_ is false.
    frame.code = tag_map_.size() - 1;
    frames_.push_back(std::move(frame));
    return plain;
  }
  // The frame is not on the stack yet, so its own xmlns has to be looked at before
  // default_namespace().
  const std::string_view ns = frame.declares_default ? std::string_view(frame.default_namespace) : default_namespace();
  const bool foreign = colon != std::string_view::npos || (!ns.empty() && !ns.starts_with(kXliffNamespacePrefix));
  const auto [open_kind, close_kind] = semantic_kinds(attributes);
  frame.open_type = open_kind;
  frame.close_type = close_kind;
  if (one_of(kXliffContainers, local)) {
    // A container is its own pair, whatever ids it carries.
    fill_element(add_code(open_kind, "#c" + std::to_string(order_)), local, attributes);
    frame.kind = Kind::Container;
  } else if (!foreign && one_of(kXliffAtomic, local)) {
    fill_element(add_code(xliff_single_kind(local), xliff_pair_key(local, attributes)), local, attributes);
  } else {
    // One code when it stays empty, a container when content follows.
    frame.single_type = xliff_single_kind(local);
    frame.single_pair = xliff_pair_key(local, attributes);
    fill_element(add_code(frame.single_type, frame.single_pair), local, attributes);
    frame.kind = Kind::Pending;
  }
  frame.code = tag_map_.size() - 1;
  frames_.push_back(std::move(frame));
  return plain;
}

// Markup is started only when a child element or a comment turns up, since text alone is fully
// held by original_text. The text read so far is then copied in first, escaped: for a ph holding
// a, then an element b, the markup begins with a and goes on with b.
std::string* InlineCodeBuilder::content_markup() {
  if (!building_ || frames_.empty()) return nullptr;
  Frame& top = frames_.back();
  Frame& code = top.kind == Kind::Atomic ? top : frames_[top.owner];
  if (!code.has_markup) {
    code.has_markup = true;
    const auto& own = tag_map_[code.code].second.original_text;
    if (own) append_written_text(code.markup, *own);
  }
  if (top.kind == Kind::Skipped && top.tag_open) {
    code.markup.append(1, '>');
    top.tag_open = false;
  }
  return &code.markup;
}

// The kind changes even when nothing is built, because end() adds the closing code by it and the
// count must include that code. The new pair key drops any family key, so an element with content
// pairs with its own end and not with another element.
void InlineCodeBuilder::settle_pending(std::string&) {
  if (frames_.empty() || frames_.back().kind != Kind::Pending) return;
  Frame& frame = frames_.back();
  frame.kind = Kind::Container;
  if (!building_) return;
  InterchangeTag& opening = tag_map_[frame.code].second;
  opening.type = frame.open_type;
  opening.pair_id = "#" + opening.id;
  frame.kind = Kind::Container;
}

void InlineCodeBuilder::end(std::string&) {
  if (frames_.empty()) return;
  Frame frame = std::move(frames_.back());
  frames_.pop_back();
  if (frame.kind == Kind::Skipped && building_ && !frame.name.empty()) {
    // The owner lies below the popped frame, so its index is still valid here.
    std::string& markup = frames_[frame.owner].markup;
    if (frame.tag_open) {
      markup.append("/>");
    } else {
      markup.append("</").append(frame.name).append(1, '>');
    }
    return;
  }
  // A code without markup needs nothing more: its text is already in original_text.
  if (frame.kind == Kind::Atomic && building_ && frame.has_markup) {
    auto& attributes = tag_map_[frame.code].second.attributes;
    attributes.emplace_back(std::string(kCodeMarkupAttribute), std::move(frame.markup));
    return;
  }
  // A frame still pending here stayed empty and remains one single code.
  if (frame.kind != Kind::Container) return;
  if (!building_) {
    add_code(frame.close_type, std::nullopt);
    return;
  }
  // The closing code describes the same element as the opening one.
  InterchangeTag closing = tag_map_[frame.code].second;
  count_code();
  closing.id = "c" + std::to_string(order_);
  closing.type = dialect_ == InlineDialect::Tmx ? InlineTagKind::CustomClose : frame.close_type;
  closing.position = length_;
  closing.order = order_;
  ++order_;
  parts_.push_back(InterchangePart::code_part(closing.id));
  std::string key = closing.id;
  tag_map_.emplace_back(std::move(key), std::move(closing));
}

// The caller's text grows even when building has stopped; only positions and parts are left out.
void InlineCodeBuilder::append_segment_text(std::string_view data, std::string& text) {
  text.append(data);
  if (!building_) return;
  length_ += code_points(data);
  // Only a comment or processing instruction comes between two pieces of
  // text: they are one text part.
  if (!parts_.empty() && parts_.back().is_text()) {
    parts_.back().text.append(data);
  } else {
    parts_.push_back(InterchangePart::text_part(std::string(data)));
  }
}

void InlineCodeBuilder::append_text(std::string_view data, std::string& text) {
  // Empty text must not turn a pending element into a container.
  if (data.empty()) return;
  if (!frames_.empty()) {
    Frame& top = frames_.back();
    if (top.kind == Kind::Skipped || top.kind == Kind::Atomic) {
      // All the text of a code's content is its own text.
      if (!building_) return;
      const std::size_t owner = top.kind == Kind::Atomic ? frames_.size() - 1 : top.owner;
      auto& own = tag_map_[frames_[owner].code].second.original_text;
      if (!own) own.emplace();
      own->append(data);
      // A code with text alone is left without markup. Calling content_markup() for it would copy
      // original_text, which already holds this data, and the append would then write it a second
      // time.
      if (frames_[owner].has_markup || top.kind == Kind::Skipped) append_written_text(*content_markup(), data);
      return;
    }
    settle_pending(text);
  }
  append_segment_text(data, text);
}

// A comment or processing instruction counts as content: an element that holds nothing else still
// becomes a container with two codes.
void InlineCodeBuilder::other_node(std::string& text) {
  if (frames_.empty()) return;
  if (frames_.back().kind == Kind::Pending) settle_pending(text);
}

void InlineCodeBuilder::comment(std::string_view data, std::string& text) {
  if (frames_.empty()) return;
  const Kind kind = frames_.back().kind;
  if (kind != Kind::Atomic && kind != Kind::Skipped) {
    other_node(text);
    return;
  }
  // This starts the markup even for a code without child elements, as original_text has no place
  // for a comment.
  if (std::string* markup = content_markup()) markup->append("<!--").append(data).append("-->");
}

// Numbers follow the first sight of each id: bpt with i 7 gives p0, ept with i 7 gives p0 again,
// and a new id 2 gives p1. An empty id is looked up like another, so elements with an empty id
// share a pair.
std::optional<std::string> InlineCodeBuilder::tmx_pair_id(std::optional<std::string_view> source_id) {
  if (!source_id) return std::nullopt;
  for (const auto& [key, pair] : tmx_pairs_) {
    if (key == *source_id) return pair;
  }
  std::string pair = "p" + std::to_string(tmx_pairs_.size());
  tmx_pairs_.emplace_back(std::string(*source_id), pair);
  return pair;
}

void InlineCodeBuilder::settle_xliff_pairs() {
  // Each code with a pair key joins the group of the first code with the
  // same key; a group is a pair when it opens and closes. The few codes of a
  // segment are compared among themselves, a long run through an index.
  const std::size_t count = tag_map_.size();
  pair_groups_.assign(count, kNoGroup);
  pair_sides_.clear();
  // The keys are views into the tags' pair ids, so the ids may be rewritten only in the second
  // loop, once grouping is done.
  std::unordered_map<std::string_view, std::size_t> index;
  const bool indexed = count > kPairScanLimit;
  for (std::size_t i = 0; i < count; ++i) {
    const InterchangeTag& tag = tag_map_[i].second;
    if (!tag.pair_id) continue;
    std::size_t group = kNoGroup;
    if (indexed) {
      // The size offered here is the number the new group receives below when the key was not yet
      // known.
      const auto [found, added] = index.emplace(*tag.pair_id, pair_sides_.size());
      if (!added) group = found->second;
    } else {
      for (std::size_t j = 0; j < i; ++j) {
        const auto& other = tag_map_[j].second.pair_id;
        // The group test comes first because a code without a group has no pair id to compare.
        if (pair_groups_[j] != kNoGroup && *other == *tag.pair_id) {
          group = pair_groups_[j];
          break;
        }
      }
    }
    if (group == kNoGroup) {
      group = pair_sides_.size();
      pair_sides_.push_back(PairSides{});
    }
    pair_groups_[i] = group;
    pair_sides_[group].open = pair_sides_[group].open || opens(tag.type);
    pair_sides_[group].close = pair_sides_[group].close || closes(tag.type);
  }
  // Pairs are numbered by their first code, and groups lacking one side take no number. With keys
  // bpt:1, #c1, #c1, where no ept follows, the first code loses its pair id and the other two
  // become p0.
  std::size_t numbered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t group = pair_groups_[i];
    if (group == kNoGroup) continue;
    PairSides& sides = pair_sides_[group];
    InterchangeTag& tag = tag_map_[i].second;
    if (!sides.open || !sides.close) {
      tag.pair_id.reset();
      continue;
    }
    if (sides.number == kNoGroup) sides.number = numbered++;
    tag.pair_id = "p" + std::to_string(sides.number);
  }
}

// Gives nothing for a segment without codes as well as for one whose building was stopped, so the
// caller cannot tell the two apart here; the result of start() does.
std::optional<InterchangeSegment> InlineCodeBuilder::finish() {
  frames_.clear();
  if (tag_map_.empty() || !building_) {
    tag_map_.clear();
    parts_.clear();
    return std::nullopt;
  }
  if (dialect_ == InlineDialect::Xliff) settle_xliff_pairs();
  // The next segment is given the room this one took, within a bound: the
  // segment's record keeps what it was given.
  room_ = std::min(tag_map_.size(), kMostRoom);
  InterchangeSegment segment{std::move(parts_), std::move(tag_map_)};
  // A moved-from vector has no promised content, so both are cleared before they are used again.
  parts_.clear();
  tag_map_.clear();
  return segment;
}

}  // namespace varno
