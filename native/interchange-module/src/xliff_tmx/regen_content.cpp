/*
 * Rebuilds the markup inside a target in one forward pass over the segment's parts, once three
 * checks have found that it can be written here. Parts are first matched to their codes, each code
 * is tested for a spelling this writer knows, and the codes are then paired into spans. Text is
 * checked only as it is reached, so a refusal can still come midway, and the partial string is
 * dropped. A refusal is an empty result, not an error. The lookups hold pointers and views into
 * the segment, which must stay unchanged during the call.
 */
#include "xliff_tmx/regen_content.hpp"

#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varno/inline_codes.hpp"
#include "varno/xml_spelling.hpp"
#include "varno/xml_text.hpp"

namespace ixn::lib {

namespace {

// Codes that are single elements even when they open or close a span.
constexpr std::array<std::string_view, 13> kAtomic{"bpt", "bx", "cp", "ec", "em", "ept", "ex",
                                                   "it",  "ph", "sc", "sm", "ut", "x"};
// Codes that are isolated codes as they stand in XLIFF 1.2.
constexpr std::array<std::string_view, 3> kIsolated{"bx", "ex", "it"};

template <std::size_t N>
bool among(std::string_view value, const std::array<std::string_view, N>& names) noexcept {
  for (const std::string_view name : names) {
    if (name == value) return true;
  }
  return false;
}

bool opens(const varno::InterchangeTag& code) noexcept {
  return varno::inline_tag_kind_name(code.type).ends_with(".open");
}

bool closes(const varno::InterchangeTag& code) noexcept {
  return varno::inline_tag_kind_name(code.type).ends_with(".close");
}

// A name lxml takes as written in no namespace of its own: no prefix.
bool plain_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    // A digit, hyphen or dot may follow but not lead: "x-1" passes, "1x" fails at its first
    // character and "x:g" fails at the colon. Letters outside ASCII are refused too.
    if (!letter && (i == 0 || !more)) return false;
  }
  return true;
}

bool container(const varno::InterchangeTag& code) {
  return code.original_name && !code.original_name->empty() && !among(*code.original_name, kAtomic);
}

// A missing id on either side matches anything; two ids must be equal, so "1" does not close "2".
bool same_pair(const varno::InterchangeTag& opening, const varno::InterchangeTag& closing) {
  return !opening.pair_id || !closing.pair_id || *opening.pair_id == *closing.pair_id;
}

// The code of each part (null for text and for a key the map lacks).
std::vector<const varno::InterchangeTag*> part_codes(const varno::InterchangeSegment& segment) {
  std::unordered_map<std::string_view, const varno::InterchangeTag*> by_key;
  by_key.reserve(segment.tag_map.size());
  // The first entry of a repeated key wins, since try_emplace leaves an existing one alone.
  for (const auto& [key, code] : segment.tag_map) by_key.try_emplace(key, &code);
  std::vector<const varno::InterchangeTag*> codes(segment.parts.size(), nullptr);
  for (std::size_t i = 0; i < segment.parts.size(); ++i) {
    if (!segment.parts[i].is_code()) continue;
    const auto found = by_key.find(segment.parts[i].text);
    if (found != by_key.end()) codes[i] = found->second;
  }
  return codes;
}

// Each container opening's closing part; false when a container or a code
// of a pair stands without its partner and is not an isolated code already.
bool pair_parts(const std::vector<const varno::InterchangeTag*>& codes, std::vector<std::size_t>& closing) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  closing.assign(codes.size(), kNone);
  std::vector<bool> matched(codes.size(), false);
  std::vector<std::size_t> open;
  std::unordered_map<std::string_view, std::vector<std::size_t>> waiting;
  std::vector<bool> unpaired(codes.size(), false);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const varno::InterchangeTag* code = codes[i];
    if (code == nullptr) continue;
    const bool opening = opens(*code);
    if (container(*code)) {
      if (opening) {
        open.push_back(i);
      } else if (closes(*code) && !open.empty()) {
        // Only the innermost open container may be closed, so spans nest strictly. In g open, mrk
        // open, g close, mrk close, the g close meets mrk and is passed over, mrk pairs, and both
        // g codes stay unmatched, which makes the whole function refuse.
        const varno::InterchangeTag& first = *codes[open.back()];
        if (first.original_name == code->original_name && same_pair(first, *code)) {
          closing[open.back()] = i;
          matched[open.back()] = matched[i] = true;
          open.pop_back();
        }
      }
    }
    if (!opening && !closes(*code)) continue;
    if (!code->pair_id) {
      unpaired[i] = true;
    } else if (opening) {
      waiting[*code->pair_id].push_back(i);
    } else if (auto found = waiting.find(*code->pair_id); found != waiting.end() && !found->second.empty()) {
      // Pairing by id ignores nesting, so such codes may cross. A closing code that comes before
      // its opening finds nothing waiting, and both end up unpaired.
      found->second.pop_back();
    } else {
      unpaired[i] = true;
    }
  }
  for (const auto& [pair, left] : waiting) {
    for (const std::size_t i : left) unpaired[i] = true;
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const varno::InterchangeTag* code = codes[i];
    if (code == nullptr) continue;
    // A container is judged by the stack alone and other codes by their pair ids; a container that
    // neither opens nor closes needs no partner. The name is read without a test because
    // `writable` has already required one of every code.
    const bool alone = container(*code) ? (opens(*code) || closes(*code)) && !matched[i] : unpaired[i];
    if (alone && !among(*code->original_name, kIsolated)) return false;
  }
  return true;
}

bool writable(const varno::InterchangeTag& code) {
  if (!code.original_name || !plain_name(*code.original_name)) return false;
  if (!code.attribute_data.empty()) return false;
  if (code.original_text && !varno::is_valid_xml_text(*code.original_text)) return false;
  for (const auto& [name, value] : code.attributes) {
    // The package's own attributes are never written out, so their names and values need not be
    // valid XML. One of them makes the code unwritable here.
    if (name.starts_with("varno.")) {
      if (name == varno::kCodeMarkupAttribute) return false;
      continue;
    }
    if (!plain_name(name) || !varno::is_valid_xml_text(value)) return false;
  }
  return true;
}

// One element being written: its start tag waits for its '>' until it
// shows content.
struct Open {
  std::string_view name;
  bool pending = false;
};

void start_element(std::string& out, const varno::InterchangeTag& code) {
  out.push_back('<');
  out.append(*code.original_name);
  for (const auto& [name, value] : code.attributes) {
    if (name.starts_with("varno.")) continue;
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    varno::append_lxml_attribute_value(out, value);
    out.push_back('"');
  }
}

}  // namespace

std::optional<std::string> xliff12_regen_content(const varno::InterchangeSegment& segment) {
  const std::vector<const varno::InterchangeTag*> codes = part_codes(segment);
  for (const varno::InterchangeTag* code : codes) {
    if (code != nullptr && !writable(*code)) return std::nullopt;
  }
  std::vector<std::size_t> closing;
  if (!pair_parts(codes, closing)) return std::nullopt;
  std::string out;
  std::vector<Open> open;
  std::vector<std::size_t> ends;
  // Only the innermost element can be pending, because this runs before any nested element or text
  // is written.
  const auto settle = [&]() {
    if (!open.empty() && open.back().pending) {
      out.push_back('>');
      open.back().pending = false;
    }
  };
  for (std::size_t i = 0; i < segment.parts.size(); ++i) {
    const varno::InterchangePart& part = segment.parts[i];
    if (part.is_text()) {
      if (!varno::is_valid_xml_text(part.text)) return std::nullopt;
      // lxml keeps an empty text it was given: the element is no longer empty.
      settle();
      varno::append_lxml_text(out, part.text);
      continue;
    }
    const varno::InterchangeTag* code = codes[i];
    if (code == nullptr) continue;
    // As deep as the Python step lets a code be; past it the step refuses.
    if (open.size() + 1 > varno::kMaxSegmentDepth) return std::nullopt;
    // `ends` and `open` grow and shrink together, so the next closing part to come is on top. An
    // element still pending has shown no content and ends as "/>"; otherwise it gets a full end
    // tag.
    if (!ends.empty() && ends.back() == i) {
      ends.pop_back();
      if (open.back().pending) {
        out.append("/>");
      } else {
        out.append("</").append(open.back().name).push_back('>');
      }
      open.pop_back();
      continue;
    }
    settle();
    start_element(out, *code);
    // Only containers have a closing part here. A paired bpt and ept are each written as an
    // element of their own.
    const bool holds = closing[i] != static_cast<std::size_t>(-1);
    // An own text, even an empty one, closes the start tag at once, giving <ph></ph> where a code
    // without one gives <ph/>.
    if (code->original_text) {
      out.push_back('>');
      varno::append_lxml_text(out, *code->original_text);
      if (!holds) out.append("</").append(*code->original_name).push_back('>');
    } else if (!holds) {
      out.append("/>");
    }
    if (holds) {
      open.push_back(Open{*code->original_name, !code->original_text});
      ends.push_back(closing[i]);
    }
  }
  if (!open.empty()) return std::nullopt;
  return out;
}

}  // namespace ixn::lib
