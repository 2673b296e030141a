#include "varno_office/kept_nodes.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "varno_office/inline_codes.hpp"
#include "varno_office/packaging.hpp"

namespace varno_office::kept_nodes {

namespace {

namespace ic = inline_codes;
namespace pm = paragraph_marks;

// The order of events at one offset: an end, a point, a start, then the tab
// or break that is the character there.
enum Order : int { kEnd = 0, kPoint = 1, kStart = 2, kSeparator = 3 };

struct Event {
  std::size_t offset = 0;
  int order = 0;
  std::string what;
  bool operator<(const Event& other) const {
    return std::tie(offset, order, what) < std::tie(other.offset, other.order, other.what);
  }
};

// Every code's start and end (one point for a code of no length) and every
// tab and line feed of the text, sorted.
std::vector<Event> Events(const std::vector<CodeSpan>& codes, const std::string& text) {
  std::vector<Event> events;
  for (const CodeSpan& code : codes) {
    if (code.start == code.end) {
      events.push_back(Event{code.start, kPoint, std::to_string(code.id)});
    } else {
      events.push_back(Event{code.start, kStart, std::to_string(code.id)});
      events.push_back(Event{code.end, kEnd, std::to_string(code.id)});
    }
  }
  const std::vector<std::size_t> offsets = ic::ScalarOffsets(text);
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    const char c = text[offsets[i]];
    if (offsets[i + 1] - offsets[i] == 1 && (c == '\t' || c == '\n')) events.push_back(Event{i, kSeparator, {c}});
  }
  std::sort(events.begin(), events.end());
  return events;
}

// The text between each two events: a tab or line feed is a character of its
// own, a code's start or end is a place between two.
std::vector<std::pair<std::size_t, std::size_t>> Slots(const std::vector<Event>& events, std::size_t length) {
  std::vector<std::pair<std::size_t, std::size_t>> slots;
  std::size_t cursor = 0;
  for (const Event& event : events) {
    slots.emplace_back(cursor, event.offset);
    cursor = event.order == kSeparator ? event.offset + 1 : event.offset;
  }
  slots.emplace_back(cursor, length);
  return slots;
}

// The w:t's own text: its one text child, or none when it holds anything else.
std::optional<std::string> OwnText(pugi::xml_node t) {
  std::string value;
  for (const pugi::xml_node child : t.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return std::nullopt;
    value += child.value();
  }
  if (value.find('\t') != std::string::npos || value.find('\n') != std::string::npos) return std::nullopt;
  return value;
}

struct Text {
  pugi::xml_node node;
  std::string value;
  std::size_t start = 0;
  std::size_t size = 0;
};

// Each w:t with the offset where it starts, the tabs and breaks between them
// counted; none when the w:t elements and the separators are not all of the text.
std::optional<std::vector<Text>> Texts(const ic::RunLayout& layout, std::size_t length) {
  std::vector<Text> texts;
  std::deque<std::size_t> pending(layout.separator_offsets.begin(), layout.separator_offsets.end());
  std::sort(pending.begin(), pending.end());
  std::size_t cursor = 0;
  const auto pass_separators = [&] {
    while (!pending.empty() && pending.front() == cursor) {
      pending.pop_front();
      ++cursor;
    }
  };
  for (const pugi::xml_node node : layout.texts) {
    pass_separators();
    std::optional<std::string> value = OwnText(node);
    if (!value) return std::nullopt;
    const std::size_t size = text_limits::ScalarCount(*value);
    texts.push_back(Text{node, std::move(*value), cursor, size});
    cursor += size;
  }
  pass_separators();
  if (cursor != length || !pending.empty()) return std::nullopt;
  return texts;
}

using Plan = std::vector<std::pair<const Text*, std::string>>;

bool PlanText(const std::vector<const Text*>& nodes, const std::string& piece, Plan& plan) {
  if (nodes.empty()) return piece.empty();
  std::size_t total = 0;
  for (const Text* node : nodes) total += node->size;
  const std::vector<std::size_t> offsets = ic::ScalarOffsets(piece);
  if (offsets.size() - 1 == total) {
    std::size_t cursor = 0;
    for (const Text* node : nodes) {
      plan.emplace_back(node, piece.substr(offsets[cursor], offsets[cursor + node->size] - offsets[cursor]));
      cursor += node->size;
    }
    return true;
  }
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    plan.emplace_back(nodes[index], index == 0 ? piece : std::string());
  }
  return true;
}

// Word's hyphen elements, each a w:t of its character while a paragraph is
// written: U+2011 and U+00AD.
constexpr std::string_view kNoBreakHyphen = "\xE2\x80\x91";
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

bool IsHyphen(std::string_view text) { return text == kNoBreakHyphen || text == kSoftHyphen; }

// A slot's hyphens take the translation's hyphens in order, those left over
// are emptied; the text between them goes to the w:t elements between them.
bool PlanSlot(const std::vector<const Text*>& nodes, const std::string& piece, Plan& plan) {
  if (nodes.empty()) return piece.empty();
  std::vector<std::vector<const Text*>> groups(1);
  std::vector<const Text*> hyphens;
  for (const Text* node : nodes) {
    if (IsHyphen(node->value)) {
      hyphens.push_back(node);
      groups.emplace_back();
    } else {
      groups.back().push_back(node);
    }
  }
  std::vector<std::string> texts(1);
  std::vector<std::string> given;
  const std::vector<std::size_t> offsets = ic::ScalarOffsets(piece);
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    const std::string_view scalar = std::string_view(piece).substr(offsets[i], offsets[i + 1] - offsets[i]);
    if (IsHyphen(scalar)) {
      given.emplace_back(scalar);
      texts.emplace_back();
    } else {
      texts.back() += scalar;
    }
  }
  if (given.size() > hyphens.size()) return false;
  for (std::size_t index = 0; index < hyphens.size(); ++index) {
    plan.emplace_back(hyphens[index], index < given.size() ? given[index] : std::string());
  }
  for (std::size_t index = 0; index < groups.size(); ++index) {
    if (!PlanText(groups[index], index < texts.size() ? texts[index] : std::string(), plan)) return false;
  }
  return true;
}

}  // namespace

bool WriteDocxKeptNodes(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                        const std::string& source, const std::vector<pm::Mark>& marks, const pm::Places& places) {
  const ic::RunLayout layout = ic::DocxRunLayout(paragraph);
  if (!layout.usable) return false;
  std::vector<CodeSpan> source_codes = ic::SourceCodes(layout);
  const auto count = static_cast<std::uint32_t>(source_codes.size());
  for (const CodeSpan& code : pm::MarkCodes(marks, places, count)) source_codes.push_back(code);
  std::vector<std::uint32_t> source_ids;
  std::vector<std::uint32_t> given_ids;
  for (const CodeSpan& code : source_codes) source_ids.push_back(code.id);
  for (const CodeSpan& code : codes) given_ids.push_back(code.id);
  std::sort(source_ids.begin(), source_ids.end());
  std::sort(given_ids.begin(), given_ids.end());
  if (source_ids != given_ids) return false;
  const std::vector<Event> source_events = Events(source_codes, source);
  const std::vector<Event> events = Events(codes, text);
  if (source_events.size() != events.size()) return false;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (source_events[i].order != events[i].order || source_events[i].what != events[i].what) return false;
  }
  const std::size_t source_length = text_limits::ScalarCount(source);
  const std::optional<std::vector<Text>> texts = Texts(layout, source_length);
  if (!texts) return false;
  const auto source_slots = Slots(source_events, source_length);
  const std::vector<std::size_t> offsets = ic::ScalarOffsets(text);
  const auto slots = Slots(events, offsets.size() - 1);
  Plan plan;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const auto [start, end] = source_slots[k];
    std::vector<const Text*> nodes;
    for (const Text& node : *texts) {
      if (node.size == 0 || node.start < start || node.start >= end) continue;
      if (node.start + node.size > end) return false;
      nodes.push_back(&node);
    }
    const auto [from, to] = slots[k];
    if (!PlanSlot(nodes, text.substr(offsets[from], offsets[to] - offsets[from]), plan)) return false;
  }
  for (const auto& [node, piece] : plan) {
    if (piece == node->value) continue;
    pugi::xml_node t = node->node;
    while (t.first_child()) t.remove_child(t.first_child());
    t.append_child(pugi::node_pcdata).set_value(piece.c_str());
    if (!piece.empty() && (piece.front() == ' ' || piece.back() == ' ')) {
      pugi::xml_attribute space = t.attribute("xml:space");
      if (!space) space = t.append_attribute("xml:space");
      space.set_value("preserve");
    }
  }
  return true;
}

}  // namespace varno_office::kept_nodes
