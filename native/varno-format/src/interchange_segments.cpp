#include "varno/interchange_segments.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "varno/inline_codes.hpp"
#include "varno/interchange_record.hpp"
#include "varno/xml_text.hpp"

namespace varno {

namespace {

constexpr std::string_view kTokenAttribute = "varno.placeholder.token";

const std::string* find_value(const OrderedStringMap& map, std::string_view key) noexcept {
  for (const auto& [name, value] : map) {
    if (name == key) return &value;
  }
  return nullptr;
}

const InterchangeTag* find_code(const TagMap& codes, std::string_view ref) noexcept {
  for (const auto& [key, code] : codes) {
    if (key == ref) return &code;
  }
  return nullptr;
}

std::string_view kind_name(const InterchangeTag& code) noexcept { return inline_tag_kind_name(code.type); }
bool is_open(const InterchangeTag& code) noexcept { return kind_name(code).ends_with(".open"); }
bool is_close(const InterchangeTag& code) noexcept { return kind_name(code).ends_with(".close"); }
// The kind before its dot: "b" of "b.open".
std::string_view kind_stem(const InterchangeTag& code) noexcept {
  const std::string_view name = kind_name(code);
  return name.substr(0, name.find('.'));
}

template <std::size_t N>
bool among(std::string_view value, const std::array<std::string_view, N>& names) noexcept {
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool name_is(const InterchangeTag& code, std::string_view name) noexcept {
  return code.original_name && *code.original_name == name;
}

// An XLIFF segment marker (`mrk mtype="seg"`): the bounds of a segment, not
// a code of its text; a TMX segment is the text itself and writes none.
bool is_segment_marker(const InterchangeTag& code) noexcept {
  if (!code.original_name) return false;
  std::string_view name = *code.original_name;
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  const std::string* type = find_extension(code.attributes, "mtype");
  return name == "mrk" && type != nullptr && *type == "seg";
}

// A plain XML name: what an attribute name must be to be written as given.
bool is_plain_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && (i == 0 || !more)) return false;
  }
  return true;
}

// Which parts are opening or closing codes without their partner: each
// closing code takes the latest opening code of its pair not yet taken (so
// crossing pairs stay pairs); a code without a pair id, an opening code never
// closed and a closing code with nothing to close stand alone. The XLIFF and
// TMX writers write them as isolated codes.
std::vector<bool> unpaired_parts(const InterchangeSegment& segment) {
  std::vector<bool> unpaired(segment.parts.size(), false);
  std::vector<std::pair<std::string_view, std::size_t>> open_codes;
  for (std::size_t i = 0; i < segment.parts.size(); ++i) {
    const auto& part = segment.parts[i];
    if (!part.is_code()) continue;
    const InterchangeTag* code = find_code(segment.tag_map, part.text);
    if (code == nullptr || (!is_open(*code) && !is_close(*code))) continue;
    if (!code->pair_id) {
      unpaired[i] = true;
    } else if (is_open(*code)) {
      open_codes.emplace_back(*code->pair_id, i);
    } else {
      const auto waiting = std::find_if(open_codes.rbegin(), open_codes.rend(),
                                        [&](const auto& entry) { return entry.first == *code->pair_id; });
      if (waiting == open_codes.rend()) {
        unpaired[i] = true;
      } else {
        open_codes.erase(std::next(waiting).base());
      }
    }
  }
  for (const auto& [pair, at] : open_codes) unpaired[at] = true;
  return unpaired;
}

// The package's own attributes (placeholder tokens, a code's content) are
// never written as attributes.
bool is_internal(std::string_view name) noexcept { return name.starts_with("varno."); }

void write_attributes(XmlWriter& xml, const OrderedStringMap& attributes) {
  for (const auto& [name, value] : attributes) {
    if (!is_internal(name)) xml.attribute(name, value);
  }
}

// An element holding `content` when there is some; <name .../> otherwise.
void close_with(XmlWriter& xml, std::string_view name, const std::optional<std::string>& content) {
  if (content) xml.text(*content);
  xml.end_or_empty(name);
}

// A code's element holding its content: the whole of it as read when it
// held more than text, else `content`.
void close_code(XmlWriter& xml, std::string_view name, const InterchangeTag& code,
                const std::optional<std::string>& content) {
  if (const std::string* markup = find_value(code.attributes, kCodeMarkupAttribute)) {
    xml.raw(*markup);
    xml.end(name);
    return;
  }
  close_with(xml, name, content);
}

// --- XLIFF 1.2 ---------------------------------------------------------------

struct XliffElement {
  std::string_view name;
  std::array<std::string_view, 7> attributes;
};
// The attributes XLIFF 1.2 allows on each inline element it defines.
constexpr std::array<XliffElement, 7> kXliffElements{{
    {"ph", {"id", "xid", "equiv-text", "ctype", "crc", "assoc"}},
    {"bpt", {"id", "xid", "equiv-text", "rid", "ctype", "crc"}},
    {"ept", {"id", "xid", "equiv-text", "rid", "crc"}},
    {"it", {"id", "xid", "equiv-text", "pos", "rid", "ctype", "crc"}},
    {"x", {"id", "xid", "equiv-text", "ctype", "clone"}},
    {"bx", {"id", "xid", "equiv-text", "rid", "ctype", "clone"}},
    {"ex", {"id", "xid", "equiv-text", "rid"}},
}};
constexpr std::array<std::string_view, 10> kGroupAttributes{"id",    "xid",   "equiv-text", "ctype", "clone",
                                                            "css-style", "style", "class", "font", "color"};
// Elements whose content is the code's native markup, and the paired ones.
constexpr std::array<std::string_view, 4> kXliffContentNames{"ph", "bpt", "ept", "it"};
constexpr std::array<std::string_view, 5> kXliffPairedNames{"bpt", "ept", "it", "bx", "ex"};
// The codes that are isolated codes as they stand.
constexpr std::array<std::string_view, 3> kXliffIsolatedNames{"it", "bx", "ex"};

const XliffElement* xliff_element(const std::optional<std::string>& name) noexcept {
  if (!name) return nullptr;
  for (const auto& element : kXliffElements) {
    if (element.name == *name) return &element;
  }
  return nullptr;
}

bool is_group(const InterchangeTag& code) noexcept { return name_is(code, "g") && (is_open(code) || is_close(code)); }

// Whether the `g` codes can be nested `g` elements again: each read from
// XLIFF (with its id and only `g` attributes), each closing code ending the
// innermost open one.
bool groups_nest(const InterchangeSegment& segment, const std::vector<bool>& unpaired) {
  std::vector<const std::optional<std::string>*> open_pairs;
  for (std::size_t i = 0; i < segment.parts.size(); ++i) {
    const auto& part = segment.parts[i];
    if (!part.is_code() || unpaired[i]) continue;
    const InterchangeTag* code = find_code(segment.tag_map, part.text);
    if (code == nullptr || !is_group(*code)) continue;
    if (find_value(code->attributes, "id") == nullptr) return false;
    for (const auto& [name, value] : code->attributes) {
      if (!among(name, kGroupAttributes)) return false;
    }
    if (is_open(*code)) {
      open_pairs.push_back(&code->pair_id);
    } else {
      if (open_pairs.empty() || *open_pairs.back() != code->pair_id) return false;
      open_pairs.pop_back();
    }
  }
  return open_pairs.empty();
}

// A code written as its own element: the attributes it has when it was read
// from XLIFF and they are all allowed there, else the ids XLIFF requires on
// the native markup of another format. False when it cannot be one.
bool write_xliff_own_element(XmlWriter& xml, const XliffElement& element, const InterchangeTag& code) {
  const bool content = among(element.name, kXliffContentNames);
  if (find_value(code.attributes, "id") != nullptr) {
    for (const auto& [name, value] : code.attributes) {
      if (!is_internal(name) && !among(name, element.attributes)) return false;
    }
    xml.start(element.name);
    write_attributes(xml, code.attributes);
  } else {
    if (!content) return false;
    xml.start(element.name);
    xml.attribute("id", code.id);
    if (among(element.name, kXliffPairedNames) && code.pair_id) xml.attribute("rid", *code.pair_id);
    if (element.name == "it") {
      if (const std::string* position = find_value(code.attributes, "pos")) {
        // TMX writes the position of an isolated tag as begin/end.
        const std::string_view mapped =
            *position == "begin" ? std::string_view("open") : *position == "end" ? "close" : std::string_view(*position);
        xml.attribute("pos", mapped);
      }
    }
  }
  if (content) {
    close_code(xml, element.name, code, code.original_text);
  } else {
    xml.end_or_empty(element.name);
  }
  return true;
}

// The id the file gave the code ties a target code to its source code.
const std::string& xliff_code_id(const InterchangeTag& code) noexcept {
  const std::string* own = find_value(code.attributes, "id");
  return own != nullptr && !own->empty() ? *own : code.id;
}

// An opening or closing code alone: `it` holding a code's native content,
// else `bx`/`ex`; never a `rid`, which would name a partner not there.
void write_xliff_isolated_code(XmlWriter& xml, const InterchangeTag& code) {
  const bool opening = is_open(code);
  const bool content = code.original_name && (*code.original_name == "bpt" || *code.original_name == "ept");
  if (content && code.original_text) {
    xml.start("it");
    xml.attribute("id", xliff_code_id(code));
    xml.attribute("pos", opening ? "open" : "close");
    if (find_value(code.attributes, "id") != nullptr) {
      const XliffElement& it = *xliff_element(std::optional<std::string>("it"));
      for (const auto& [name, value] : code.attributes) {
        if (among(name, it.attributes) && name != "id" && name != "pos" && name != "rid") xml.attribute(name, value);
      }
    }
    close_code(xml, "it", code, code.original_text);
    return;
  }
  const std::string_view local = opening ? "bx" : "ex";
  xml.start(local);
  xml.attribute("id", xliff_code_id(code));
  xml.end_or_empty(local);
}

void write_xliff_code(XmlWriter& xml, const InterchangeTag& code, bool unpaired) {
  if (unpaired && !(code.original_name && among(*code.original_name, kXliffIsolatedNames))) {
    write_xliff_isolated_code(xml, code);
    return;
  }
  if (const XliffElement* element = xliff_element(code.original_name)) {
    if (write_xliff_own_element(xml, *element, code)) return;
  }
  const std::string_view local = is_open(code) ? "bx" : is_close(code) ? "ex" : "x";
  xml.start(local);
  xml.attribute("id", xliff_code_id(code));
  if (local != "x") {
    const std::string* rid = find_value(code.attributes, "rid");
    if (rid != nullptr && !rid->empty()) {
      xml.attribute("rid", *rid);
    } else if (code.pair_id) {
      xml.attribute("rid", *code.pair_id);
    }
  }
  xml.end_or_empty(local);
}

// --- TMX 1.4 -----------------------------------------------------------------

struct TmxElement {
  std::string_view name;
  std::array<std::string_view, 3> attributes;
};
// The attributes TMX 1.4 allows on each inline element; `sub` keeps all.
constexpr std::array<TmxElement, 6> kTmxElements{{
    {"bpt", {"i", "x", "type"}},
    {"ept", {"i"}},
    {"hi", {"x", "type"}},
    {"it", {"pos", "x", "type"}},
    {"ph", {"x", "assoc", "type"}},
    {"ut", {"x"}},
}};
constexpr std::array<std::string_view, 9> kPairedTypes{"bold", "color", "dulined", "font", "italic",
                                                       "link", "scap",  "struct",  "ulined"};
constexpr std::array<std::string_view, 11> kPlaceholderTypes{"index", "date", "time", "fnote", "enote", "alt",
                                                             "image", "pb",   "lb",   "cb",    "inset"};
// What a code's kind says in TMX's words, where it says anything.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKindTypes{{
    {"a", "link"},
    {"b", "bold"},
    {"strong", "bold"},
    {"i", "italic"},
    {"em", "italic"},
    {"u", "ulined"},
    {"br", "lb"},
    {"img", "image"},
}};

const TmxElement* tmx_element(const std::optional<std::string>& name) noexcept {
  if (!name) return nullptr;
  for (const auto& element : kTmxElements) {
    if (element.name == *name) return &element;
  }
  return nullptr;
}

bool is_nesting(const InterchangeTag& code) noexcept { return name_is(code, "hi") || name_is(code, "sub"); }

// The attributes TMX allows on the code's element, in the code's order.
OrderedStringMap allowed_attributes(const InterchangeTag& code) {
  const TmxElement* element = tmx_element(code.original_name);
  OrderedStringMap result;
  for (const auto& pair : code.attributes) {
    if (is_internal(pair.first)) continue;
    if (element == nullptr || among(pair.first, element->attributes)) result.push_back(pair);
  }
  return result;
}

std::string pair_key(const InterchangeTag& code) {
  return code.pair_id && !code.pair_id->empty() ? *code.pair_id : code.id;
}

bool writes_pair_number(const InterchangeTag& code) {
  if (is_nesting(code) && (is_open(code) || is_close(code))) return false;
  if (tmx_element(code.original_name) != nullptr) {
    return name_is(code, "bpt") || name_is(code, "ept") || find_value(code.attributes, "i") != nullptr;
  }
  return is_open(code) || is_close(code);
}

using PairNumbers = std::vector<std::pair<std::string, std::string>>;

const std::string* find_number(const PairNumbers& numbers, std::string_view pair_id) noexcept {
  for (const auto& [id, number] : numbers) {
    if (id == pair_id) return &number;
  }
  return nullptr;
}

// The `i` of each pair: the file's own numbers when they still pair the codes
// one to one (the reader renames pair ids per segment; only the file's `i`
// ties a source to its target), else numbers from 0 in code order.
PairNumbers pair_numbers_for(const TagMap& codes) {
  PairNumbers numbers;
  bool kept = true;
  for (const auto& [key, code] : codes) {
    if (!code.pair_id || !writes_pair_number(code)) continue;
    const std::string* original =
        name_is(code, "bpt") || name_is(code, "ept") ? find_value(code.attributes, "i") : nullptr;
    if (original == nullptr || original->empty()) {
      kept = false;
      break;
    }
    if (const std::string* held = find_number(numbers, *code.pair_id)) {
      if (*held != *original) {
        kept = false;
        break;
      }
      continue;
    }
    const bool taken = std::any_of(numbers.begin(), numbers.end(), [&](const auto& pair) { return pair.second == *original; });
    if (taken) {
      kept = false;
      break;
    }
    numbers.emplace_back(*code.pair_id, *original);
  }
  if (kept) return numbers;
  numbers.clear();
  std::vector<const InterchangeTag*> ordered;
  for (const auto& [key, code] : codes) ordered.push_back(&code);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const InterchangeTag* a, const InterchangeTag* b) { return a->order < b->order; });
  for (const InterchangeTag* code : ordered) {
    if (!code->pair_id || find_number(numbers, *code->pair_id) != nullptr) continue;
    numbers.emplace_back(*code->pair_id, std::to_string(numbers.size()));
  }
  return numbers;
}

std::string pair_number(const InterchangeTag& code, const PairNumbers& numbers) {
  if (code.pair_id) {
    if (const std::string* found = find_number(numbers, *code.pair_id)) return *found;
  }
  return std::to_string(code.order);
}

// `value` as a TMX `type`: itself when TMX lists it or it is an `x-` name,
// else the same name under `x-`; nothing for an empty value.
std::optional<std::string> tmx_type(std::string_view value, bool placeholder) {
  if (value.empty()) return std::nullopt;
  if (value.starts_with("x-") || (placeholder ? among(value, kPlaceholderTypes) : among(value, kPairedTypes))) {
    return std::string(value);
  }
  return "x-" + std::string(value);
}

void append_html_escaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
}

// The code's markup in the format it was read from: its own text when the
// reader kept one, the tag an HTML element code stands for, else nothing.
std::optional<std::string> native_text(const InterchangeTag& code) {
  if (code.original_text) return code.original_text;
  const std::string_view stem = kind_stem(code);
  if (!code.original_name || *code.original_name != stem || stem == "custom" || stem == "placeholder") {
    return std::nullopt;
  }
  if (is_close(code)) return "</" + std::string(stem) + ">";
  std::string out = "<" + std::string(stem);
  for (const auto& [name, value] : code.attributes) {
    if (std::string_view(name).starts_with("varno.")) continue;
    out += ' ';
    out += name;
    out += "=\"";
    append_html_escaped(out, value);
    out += '"';
  }
  out += '>';
  return out;
}

void set_attribute(OrderedStringMap& attributes, std::string_view name, std::string value) {
  for (auto& pair : attributes) {
    if (pair.first == name) {
      pair.second = std::move(value);
      return;
    }
  }
  attributes.emplace_back(std::string(name), std::move(value));
}

// A code of the TMX file being regenerated, written back as read: its
// element, every attribute with its value (an `i` the pairing renumbers
// aside) and its content.
void write_tmx_code_as_read(XmlWriter& xml, const TmxElement& element, const InterchangeTag& code,
                            const PairNumbers& numbers) {
  OrderedStringMap attributes;
  for (const auto& pair : code.attributes) {
    if (!is_internal(pair.first)) attributes.push_back(pair);
  }
  if ((element.name == "bpt" || element.name == "ept") && code.pair_id) {
    set_attribute(attributes, "i", pair_number(code, numbers));
  }
  xml.start(element.name);
  write_attributes(xml, attributes);
  close_code(xml, element.name, code, code.original_text);
}

void write_tmx_own_element(XmlWriter& xml, const TmxElement& element, const InterchangeTag& code,
                           const PairNumbers& numbers) {
  OrderedStringMap attributes = allowed_attributes(code);
  const bool numbered = element.name == "bpt" || element.name == "ept";
  const bool has_i = find_value(attributes, "i") != nullptr;
  if ((numbered || has_i) && (code.pair_id || !has_i)) set_attribute(attributes, "i", pair_number(code, numbers));
  if (element.name == "it") {
    for (auto& [name, value] : attributes) {
      // XLIFF writes the position of an isolated tag as open/close.
      if (name == "pos") value = value == "open" ? "begin" : value == "close" ? "end" : value;
    }
    // TMX requires the place of an isolated tag; one read without it (an
    // XLIFF 1.1 writer leaves it out) is placed by its kind.
    if (find_value(attributes, "pos") == nullptr) set_attribute(attributes, "pos", is_close(code) ? "end" : "begin");
  }
  for (auto it = attributes.begin(); it != attributes.end(); ++it) {
    if (it->first != "type") continue;
    if (auto checked = tmx_type(it->second, element.name == "ph" || element.name == "ut")) {
      it->second = std::move(*checked);
    } else {
      attributes.erase(it);
    }
    break;
  }
  xml.start(element.name);
  write_attributes(xml, attributes);
  close_code(xml, element.name, code, code.original_text);
}

std::optional<std::string_view> kind_type(const InterchangeTag& code) noexcept {
  const std::string_view stem = kind_stem(code);
  for (const auto& [kind, type] : kKindTypes) {
    if (kind == stem) return type;
  }
  return std::nullopt;
}

void write_tmx_code(XmlWriter& xml, const InterchangeTag& code, const PairNumbers& numbers, bool as_read) {
  if (const TmxElement* element = tmx_element(code.original_name)) {
    if (as_read) {
      write_tmx_code_as_read(xml, *element, code, numbers);
    } else {
      write_tmx_own_element(xml, *element, code, numbers);
    }
    return;
  }
  const std::optional<std::string_view> type = kind_type(code);
  if (is_open(code) || is_close(code)) {
    const std::string_view name = is_open(code) ? "bpt" : "ept";
    xml.start(name);
    xml.attribute("i", pair_number(code, numbers));
    if (is_open(code) && type && among(*type, kPairedTypes)) xml.attribute("type", *type);
    close_code(xml, name, code, native_text(code));
    return;
  }
  xml.start("ph");
  xml.attribute("x", std::to_string(code.order));
  if (type && among(*type, kPlaceholderTypes)) xml.attribute("type", *type);
  close_code(xml, "ph", code, native_text(code));
}

// An opening or closing code without its partner: `it`, at the begin or the
// end, with the code's native text and the `x` and `type` TMX allows.
void write_tmx_isolated_code(XmlWriter& xml, const InterchangeTag& code) {
  xml.start("it");
  xml.attribute("pos", is_open(code) ? "begin" : "end");
  if (tmx_element(code.original_name) != nullptr) {
    for (const auto& [name, value] : code.attributes) {
      if (name != "x" && name != "type") continue;
      if (name == "type") {
        if (auto checked = tmx_type(value, false)) xml.attribute(name, *checked);
      } else {
        xml.attribute(name, value);
      }
    }
  } else if (const std::optional<std::string_view> type = kind_type(code); type && among(*type, kPairedTypes)) {
    xml.attribute("type", *type);
  }
  close_code(xml, "it", code, native_text(code));
}

// --- A code's content as markup ----------------------------------------------

// The elements each format allows inside a code's content, with their
// attributes (TMX's table above, XLIFF's beside `sub`, `g` and `mrk`).
struct ContentElement {
  std::string_view name;
  std::array<std::string_view, 10> attributes;
};
constexpr std::array<ContentElement, 7> kTmxContent{{
    {"sub", {"datatype", "type"}},
    {"bpt", {"i", "x", "type"}},
    {"ept", {"i"}},
    {"it", {"pos", "x", "type"}},
    {"ph", {"x", "assoc", "type"}},
    {"hi", {"x", "type"}},
    {"ut", {"x"}},
}};
constexpr std::array<ContentElement, 3> kXliffContent{{
    {"sub", {"datatype", "ctype", "xid"}},
    {"g", {"id", "xid", "equiv-text", "ctype", "clone", "css-style", "style", "class", "font", "color"}},
    {"mrk", {"mtype", "mid", "comment", "ts"}},
}};

bool content_element_allowed(std::string_view name, const std::vector<std::string_view>& attributes, bool tmx) {
  const auto has = [&](std::string_view attribute) {
    return std::find(attributes.begin(), attributes.end(), attribute) != attributes.end();
  };
  // The attributes the format requires there; the package's writer gives
  // an element of the other format's content those it lacks.
  // An `it` places itself in words of its own format, which differ.
  if (name == "it") return false;
  if (tmx && (name == "bpt" || name == "ept") && !has("i")) return false;
  if (!tmx && (among(name, kXliffPairedNames) || name == "ph" || name == "x") && !has("id")) return false;
  const auto allows = [&](const auto& allowed) {
    return std::all_of(attributes.begin(), attributes.end(),
                       [&](std::string_view attribute) { return among(attribute, allowed); });
  };
  if (tmx) {
    for (const auto& element : kTmxContent) {
      if (element.name == name) return allows(element.attributes);
    }
    return false;
  }
  for (const auto& element : kXliffContent) {
    if (element.name == name) return allows(element.attributes);
  }
  for (const auto& element : kXliffElements) {
    if (element.name == name) return allows(element.attributes);
  }
  return false;
}

// The depth of the elements in a code's content as the readers write it,
// or nothing when one of them is not the format's.
std::optional<std::size_t> content_depth(std::string_view markup, bool tmx) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t at = 0;
  while ((at = markup.find('<', at)) != std::string_view::npos) {
    if (markup.substr(at, 4) == "<!--") {
      const std::size_t end = markup.find("-->", at + 4);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 3;
      continue;
    }
    const std::size_t close = markup.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = markup.substr(at + 1, close - at - 1);
    at = close + 1;
    if (tag.starts_with('/')) {
      if (depth == 0) return std::nullopt;
      --depth;
      continue;
    }
    const bool empty = tag.ends_with('/');
    const std::string_view body = empty ? tag.substr(0, tag.size() - 1) : tag;
    const std::size_t space = body.find(' ');
    const std::string_view name = body.substr(0, space);
    std::vector<std::string_view> attributes;
    // Values are escaped: no quote or '>' stands inside one.
    for (std::size_t from = space; from != std::string_view::npos && from < body.size();) {
      const std::size_t equals = body.find('=', from);
      if (equals == std::string_view::npos) break;
      attributes.push_back(trim_ascii_space(body.substr(from, equals - from)));
      const std::size_t opening = body.find('"', equals);
      const std::size_t ending = opening == std::string_view::npos ? opening : body.find('"', opening + 1);
      if (ending == std::string_view::npos) return std::nullopt;
      from = ending + 1;
    }
    if (!content_element_allowed(name, attributes, tmx)) return std::nullopt;
    deepest = std::max(deepest, depth + 1);
    if (!empty) ++depth;
  }
  return deepest;
}

bool spelled(std::string_view text, const InterchangeSegment* segment) noexcept {
  return segment != nullptr && !segment->parts.empty() && segment_parts_spell_text(text, *segment);
}

}  // namespace

bool segment_parts_spell_text(std::string_view text, const InterchangeSegment& segment) noexcept {
  std::size_t at = 0;
  const auto consume = [&](std::string_view piece) {
    if (text.substr(at, piece.size()) != piece) return false;
    at += piece.size();
    return true;
  };
  for (const auto& part : segment.parts) {
    if (part.is_text()) {
      if (!consume(part.text)) return false;
    } else if (const InterchangeTag* code = find_code(segment.tag_map, part.text)) {
      if (const std::string* token = find_value(code->attributes, kTokenAttribute); token && !consume(*token)) {
        return false;
      }
    }
  }
  return at == text.size();
}

bool segment_content_writable(const InterchangeSegment& segment, bool tmx) {
  std::size_t open = 0;
  for (const auto& part : segment.parts) {
    if (!part.is_code()) continue;
    const InterchangeTag* code = find_code(segment.tag_map, part.text);
    if (code == nullptr) continue;
    const bool nesting = tmx ? is_nesting(*code) : is_group(*code);
    if (nesting && is_open(*code)) {
      if (++open > kMaxSegmentDepth) return false;
      continue;
    }
    if (nesting && is_close(*code)) {
      if (open > 0) --open;
      continue;
    }
    std::size_t depth = 1;
    if (const std::string* markup = find_value(code->attributes, kCodeMarkupAttribute)) {
      const std::optional<std::size_t> inner = content_depth(*markup, tmx);
      if (!inner) return false;
      depth += *inner;
    }
    if (open + depth > kMaxSegmentDepth) return false;
  }
  return true;
}

bool segment_is_xml_clean(const InterchangeSegment& segment) noexcept {
  for (const auto& part : segment.parts) {
    if (!is_valid_xml_text(part.text)) return false;
  }
  for (const auto& [key, code] : segment.tag_map) {
    if (!is_valid_xml_text(code.id)) return false;
    if (code.pair_id && !is_valid_xml_text(*code.pair_id)) return false;
    if (code.original_text && !is_valid_xml_text(*code.original_text)) return false;
    for (const auto& [name, value] : code.attributes) {
      if (!is_internal(name) && !is_plain_name(name)) return false;
      if (!is_valid_xml_text(value)) return false;
    }
  }
  return true;
}

bool tmx_segment_nests(std::string_view text, const InterchangeSegment& segment) noexcept {
  if (!spelled(text, &segment)) return true;
  std::vector<std::string> open_keys;
  for (const auto& part : segment.parts) {
    if (!part.is_code()) continue;
    const InterchangeTag* code = find_code(segment.tag_map, part.text);
    if (code == nullptr || !is_nesting(*code)) continue;
    if (is_open(*code)) {
      open_keys.push_back(pair_key(*code));
    } else if (is_close(*code)) {
      if (open_keys.empty() || open_keys.back() != pair_key(*code)) return false;
      open_keys.pop_back();
    }
  }
  return open_keys.empty();
}

void write_xliff_segment_content(XmlWriter& xml, std::string_view text, const InterchangeSegment* segment) {
  if (!spelled(text, segment)) {
    if (!text.empty()) xml.text(text);
    return;
  }
  const std::vector<bool> unpaired = unpaired_parts(*segment);
  const bool nest = groups_nest(*segment, unpaired);
  for (std::size_t i = 0; i < segment->parts.size(); ++i) {
    const auto& part = segment->parts[i];
    if (part.is_text()) {
      xml.text(part.text);
      continue;
    }
    const InterchangeTag* code = find_code(segment->tag_map, part.text);
    if (code == nullptr) continue;
    if (nest && !unpaired[i] && is_group(*code)) {
      if (is_open(*code)) {
        xml.start("g");
        write_attributes(xml, code->attributes);
      } else {
        xml.end_or_empty("g");
      }
      continue;
    }
    write_xliff_code(xml, *code, unpaired[i]);
  }
}

void write_tmx_segment_content(XmlWriter& xml, std::string_view text, const InterchangeSegment* segment,
                               bool as_read) {
  if (!spelled(text, segment)) {
    if (!text.empty()) xml.text(text);
    return;
  }
  const PairNumbers numbers = pair_numbers_for(segment->tag_map);
  const std::vector<bool> unpaired = unpaired_parts(*segment);
  std::vector<std::string_view> open_names;
  for (std::size_t i = 0; i < segment->parts.size(); ++i) {
    const auto& part = segment->parts[i];
    if (part.is_text()) {
      xml.text(part.text);
      continue;
    }
    const InterchangeTag* code = find_code(segment->tag_map, part.text);
    if (code == nullptr || is_segment_marker(*code)) continue;
    if (is_nesting(*code) && is_open(*code)) {
      xml.start(*code->original_name);
      write_attributes(xml, as_read ? code->attributes : allowed_attributes(*code));
      open_names.push_back(*code->original_name);
    } else if (is_nesting(*code) && is_close(*code)) {
      // The caller has checked that the pairs nest (`tmx_segment_nests`).
      if (open_names.empty()) continue;
      xml.end_or_empty(open_names.back());
      open_names.pop_back();
    } else if (unpaired[i] && !name_is(*code, "it")) {
      write_tmx_isolated_code(xml, *code);
    } else {
      write_tmx_code(xml, *code, numbers, as_read);
    }
  }
  while (!open_names.empty()) {
    xml.end_or_empty(open_names.back());
    open_names.pop_back();
  }
}

}  // namespace varno
