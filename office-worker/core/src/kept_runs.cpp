#include "varno_office/kept_runs.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "varno_office/inline_codes.hpp"
#include "varno_office/packaging.hpp"

namespace varno_office::kept_runs {

namespace {

namespace ic = inline_codes;
namespace ns = packaging::ns;

bool IsDrawing(pugi::xml_node element, std::string_view local) {
  return element.type() == pugi::node_element && packaging::LocalName(element) == local &&
         packaging::NamespaceOf(element) == ns::kDrawing;
}

std::string RunText(pugi::xml_node run) {
  std::string text;
  for (const pugi::xml_node t : run.children()) {
    if (IsDrawing(t, "t")) text += packaging::TextContent(t);
  }
  return text;
}

// A node's place in the grouping: neutral (a break, an empty run: placed by
// its neighbours), or a run of the base formatting or of a coded stretch.
struct Key {
  bool neutral = true;
  const ic::Stretch* stretch = nullptr;  // none: the base formatting
};

// A group of the paragraph's runs and breaks that one piece of a
// translation fills: its stretch (none for the base formatting) and nodes.
struct Group {
  const ic::Stretch* stretch = nullptr;
  std::vector<pugi::xml_node> nodes;
};

std::optional<Key> NextKey(const std::vector<Key>& keys, std::size_t position) {
  for (std::size_t next = position + 1; next < keys.size(); ++next) {
    if (!keys[next].neutral) return keys[next];
  }
  return std::nullopt;
}

// The runs and breaks in the order of the paragraph, grouped as the pieces
// of a translation that keeps them fall: a coded stretch's runs and the
// breaks between them, and between those the base formatting's runs with
// every other break. An empty run goes with the group it stands in.
std::vector<Group> Groups(const ic::RunLayout& layout) {
  const std::vector<pugi::xml_node>& nodes = layout.texts;
  std::vector<Key> keys;
  std::size_t next_stretch = 0;
  const ic::Stretch* owner = nullptr;
  for (const pugi::xml_node node : nodes) {
    Key key;
    if (IsDrawing(node, "r")) {
      // A stretch's first run opens it.
      if (next_stretch < layout.stretches.size() && layout.stretches[next_stretch].run == node) {
        owner = &layout.stretches[next_stretch++];
      }
      if (owner != nullptr && !RunText(node).empty()) {
        key.neutral = false;
        key.stretch = owner->code != 0 ? owner : nullptr;
      }
    }
    keys.push_back(key);
  }
  std::vector<Group> groups;
  std::vector<pugi::xml_node> pending;
  for (std::size_t position = 0; position < nodes.size(); ++position) {
    const pugi::xml_node node = nodes[position];
    const Key& key = keys[position];
    if (key.neutral) {
      if (IsDrawing(node, "br") && !groups.empty() && groups.back().stretch != nullptr) {
        const std::optional<Key> next = NextKey(keys, position);
        if (!next || next->stretch != groups.back().stretch) {
          // A break after a coded stretch's last run stands in the text between.
          groups.push_back(Group{nullptr, {node}});
          continue;
        }
      }
      if (!groups.empty()) {
        groups.back().nodes.push_back(node);
      } else {
        pending.push_back(node);
      }
      continue;
    }
    if (!groups.empty() && groups.back().stretch == key.stretch) {
      groups.back().nodes.push_back(node);
    } else {
      pending.push_back(node);
      groups.push_back(Group{key.stretch, std::move(pending)});
      pending.clear();
    }
  }
  if (!pending.empty()) {
    bool has_break = false;
    for (const pugi::xml_node node : pending) has_break = has_break || IsDrawing(node, "br");
    if (has_break) groups.push_back(Group{nullptr, std::move(pending)});
  }
  return groups;
}

using Plan = std::vector<std::pair<pugi::xml_node, std::string>>;

bool PlanLine(const std::vector<pugi::xml_node>& runs, const std::string& line, Plan& plan) {
  if (runs.empty()) return line.empty();
  std::vector<std::string> originals;
  std::size_t total = 0;
  for (const pugi::xml_node run : runs) {
    originals.push_back(RunText(run));
    total += text_limits::ScalarCount(originals.back());
  }
  if (text_limits::ScalarCount(line) == total) {
    const std::vector<std::size_t> offsets = ic::ScalarOffsets(line);
    std::size_t cursor = 0;
    for (std::size_t index = 0; index < runs.size(); ++index) {
      const std::size_t size = text_limits::ScalarCount(originals[index]);
      plan.emplace_back(runs[index], line.substr(offsets[cursor], offsets[cursor + size] - offsets[cursor]));
      cursor += size;
    }
    return true;
  }
  std::size_t first = 0;
  for (std::size_t index = 0; index < originals.size(); ++index) {
    if (!originals[index].empty()) {
      first = index;
      break;
    }
  }
  if (!line.empty() && !runs[first].find_child([](pugi::xml_node t) { return IsDrawing(t, "t"); })) return false;
  for (std::size_t index = 0; index < runs.size(); ++index) {
    plan.emplace_back(runs[index], index == first ? line : std::string());
  }
  return true;
}

bool PlanGroup(const Group& group, const std::string& piece, Plan& plan) {
  std::vector<std::vector<pugi::xml_node>> lines(1);
  for (const pugi::xml_node node : group.nodes) {
    if (IsDrawing(node, "br")) {
      lines.emplace_back();
    } else {
      lines.back().push_back(node);
    }
  }
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = piece.find('\n', start);
    texts.push_back(piece.substr(start, feed == std::string::npos ? std::string::npos : feed - start));
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  if (texts.size() != lines.size()) return false;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (!PlanLine(lines[index], texts[index], plan)) return false;
  }
  return true;
}

// The run's first a:t holds `text`, any further one nothing.
void SetRunText(pugi::xml_node run, const std::string& text) {
  bool written = false;
  for (pugi::xml_node t : run.children()) {
    if (!IsDrawing(t, "t")) continue;
    while (t.first_child()) t.remove_child(t.first_child());
    // An empty text keeps its end tag, as the in-process writer writes it.
    t.append_child(pugi::node_pcdata).set_value(written ? "" : text.c_str());
    written = true;
  }
}

}  // namespace

bool WritePptxKeptRuns(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes) {
  const ic::RunLayout layout = ic::PptxRunLayout(paragraph);
  if (!layout.usable) return false;
  std::vector<ic::Piece> pieces;
  if (codes.empty()) {
    // A plain translation keeps the runs of a paragraph of one formatting only.
    if (layout.codes != 0) return false;
    if (!text.empty()) pieces.push_back(ic::Piece{text, nullptr});
  } else {
    if (!ic::CodesFit(layout, codes, text_limits::ScalarCount(text))) return false;
    pieces = ic::Pieces(layout, codes, text);
  }
  const std::vector<Group> groups = Groups(layout);
  if (groups.size() != pieces.size()) return false;
  Plan plan;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    if (groups[index].stretch != pieces[index].stretch) return false;
    if (!PlanGroup(groups[index], pieces[index].text, plan)) return false;
  }
  for (const auto& [run, run_text] : plan) SetRunText(run, run_text);
  return true;
}

}  // namespace varno_office::kept_runs
