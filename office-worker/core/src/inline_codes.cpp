#include "varno_office/inline_codes.hpp"

#include "varno_office/hyphens.hpp"

#include <algorithm>
#include <unordered_set>

#include "varno_office/extraction.hpp"
#include "varno_office/packaging.hpp"
#include "varno_office/paragraph_marks.hpp"

namespace varno_office::inline_codes {

using packaging::LocalName;
using packaging::NamespaceOf;
namespace ns = packaging::ns;

namespace {

bool IsIn(pugi::xml_node element, std::string_view space, std::string_view local) {
  return element.type() == pugi::node_element && LocalName(element) == local && NamespaceOf(element) == space;
}

std::string_view LocalPart(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// DOCX runs are compared on every property they carry: a proofing language,
// a spell-check exclusion or a tracked property change belongs to its own
// characters, and merging such a run with its neighbour would spread it (a
// rejected change would then alter text nobody edited). PPTX marks of the
// editing session say nothing of the text and are left out.
bool IgnoredPptxAttribute(std::string_view local) {
  return local == "lang" || local == "altLang" || local == "dirty" || local == "err" || local == "noProof" ||
         local == "smtClean" || local == "smtId";
}

void AppendSignature(pugi::xml_node node, bool top, bool docx, std::string& out) {
  out += '<';
  out += node.name();
  for (const pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view local = LocalPart(attribute.name());
    if (!docx && top && IgnoredPptxAttribute(local)) continue;
    out += ' ';
    out += attribute.name();
    out += '=';
    out += attribute.value();
    out += '\x1f';
  }
  out += '>';
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    } else if (child.type() == pugi::node_element) {
      AppendSignature(child, false, docx, out);
    }
  }
  out += "</>";
}

// Into `out`, whose buffer is reused from run to run.
void Signature(pugi::xml_node properties, bool docx, std::string& out) {
  out.clear();
  if (properties) AppendSignature(properties, true, docx, out);
}

pugi::xml_node FirstChild(pugi::xml_node parent, std::string_view space, std::string_view local) {
  for (const pugi::xml_node child : parent.children()) {
    if (IsIn(child, space, local)) return child;
  }
  return {};
}

// The innermost container of a run that makes a stretch of its own: a link,
// or what keeps its place around the text it holds (a tracked insertion,
// smart tag, custom XML, content control).
pugi::xml_node EnclosingContainer(pugi::xml_node node, pugi::xml_node paragraph) {
  for (pugi::xml_node at = node.parent(); at && at != paragraph; at = at.parent()) {
    if (at.type() != pugi::node_element || NamespaceOf(at) != ns::kWord) continue;
    const std::string_view local = LocalName(at);
    if (local == "hyperlink" || local == "ins" || local == "moveTo" || local == "smartTag" || local == "customXml" ||
        local == "sdtContent") {
      return at;
    }
  }
  return {};
}

// The containers around all of the paragraph's text are its frame, not a
// stretch of it; a link stays one.
void Unframe(RunLayout& layout, pugi::xml_node paragraph) {
  std::optional<std::unordered_set<pugi::xml_node_struct*>> common;
  for (const Stretch& stretch : layout.stretches) {
    std::unordered_set<pugi::xml_node_struct*> chain;
    for (pugi::xml_node at = stretch.run.parent(); at && at != paragraph; at = at.parent()) {
      chain.insert(at.internal_object());
    }
    if (!common) {
      common = std::move(chain);
    } else {
      std::erase_if(*common, [&](pugi::xml_node_struct* node) { return chain.count(node) == 0; });
    }
  }
  if (!common || common->empty()) return;
  for (Stretch& stretch : layout.stretches) {
    if (!stretch.field && stretch.link && !IsIn(stretch.link, ns::kWord, "hyperlink") &&
        common->count(stretch.link.internal_object()) != 0) {
      stretch.link = pugi::xml_node();
    }
  }
}

// The text of a text element without copying it when it is one node, as
// it nearly always is.
std::string_view TextOf(pugi::xml_node element, std::string& scratch) {
  const pugi::xml_node first = element.first_child();
  if (!first) return {};
  if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) {
    return first.value();
  }
  scratch = packaging::TextContent(element);
  return scratch;
}

// A complex field begun and not yet ended in the walk.
struct OpenField {
  std::size_t index;  // in RunLayout::fields
  std::string instruction;
  bool in_result = false;
};

bool IsHyperlinkField(std::string_view instruction) {
  constexpr std::string_view kWord = "HYPERLINK";
  const auto start = instruction.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || instruction.size() - start < kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    const char c = instruction[start + i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != kWord[i]) return false;
  }
  const std::size_t after = start + kWord.size();
  return after == instruction.size() || std::string_view(" \t\r\n").find(instruction[after]) != std::string_view::npos;
}

// The innermost open HYPERLINK field whose result holds the walk.
std::optional<std::size_t> FieldLink(const std::vector<OpenField>& fields) {
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
    if (it->in_result && IsHyperlinkField(it->instruction)) return it->index;
  }
  return std::nullopt;
}

void FieldChar(pugi::xml_node element, std::vector<OpenField>& fields, std::vector<FieldRuns>& runs) {
  std::string_view kind;
  for (const pugi::xml_attribute attribute : element.attributes()) {
    if (LocalPart(attribute.name()) == "fldCharType") kind = attribute.value();
  }
  if (kind == "begin") {
    runs.push_back(FieldRuns{element.parent(), {}, {}});
    fields.push_back(OpenField{runs.size() - 1, {}, false});
  } else if (kind == "separate" && !fields.empty()) {
    fields.back().in_result = true;
    runs[fields.back().index].separate = element.parent();
  } else if (kind == "end" && !fields.empty()) {
    runs[fields.back().index].end = element.parent();
    fields.pop_back();
  }
}

// Adds one run's text to the layout: to the open stretch when it has the
// same link and formatting, else as a new stretch.
void AddRun(RunLayout& layout, pugi::xml_node link, pugi::xml_node run, pugi::xml_node properties,
            std::string& signature, std::string_view text, std::optional<std::size_t> field = std::nullopt) {
  const std::size_t size = text_limits::ScalarCount(text);
  if (layout.stretches.empty() || layout.stretches.back().link != link ||
      layout.stretches.back().signature != signature) {
    Stretch stretch;
    stretch.link = link;
    stretch.field = field;
    stretch.run = run;
    stretch.properties = properties;
    stretch.signature = signature;
    stretch.start = layout.length;
    layout.stretches.push_back(std::move(stretch));
  }
  Stretch& open = layout.stretches.back();
  layout.length += size;
  open.end = layout.length;
}

// The base formatting is the one that covers most of the unlinked text (the
// first of equals); the non-empty stretches of any other, and every linked
// one, get their code numbers in order.
void NumberCodes(RunLayout& layout) {
  std::vector<std::pair<const std::string*, std::size_t>> totals;
  for (const Stretch& stretch : layout.stretches) {
    if (stretch.link) continue;
    auto it = std::find_if(totals.begin(), totals.end(),
                           [&](const auto& total) { return *total.first == stretch.signature; });
    if (it == totals.end()) {
      totals.emplace_back(&stretch.signature, 0);
      it = totals.end() - 1;
    }
    it->second += stretch.end - stretch.start;
  }
  const std::string* base = nullptr;
  std::size_t most = 0;
  for (const auto& [signature, size] : totals) {
    if (base == nullptr || size > most) {
      base = signature;
      most = size;
    }
  }
  bool base_found = false;
  for (Stretch& stretch : layout.stretches) {
    const bool is_base = !stretch.link && base != nullptr && stretch.signature == *base;
    if (is_base && !base_found) {
      layout.base_properties = stretch.properties;
      layout.base_run = stretch.run;
      base_found = true;
    }
    // A stretch of white space alone keeps its code too: underlined or
    // shaded blanks show, and would vanish into the text around them.
    const bool coded = stretch.end > stretch.start && (stretch.link || !is_base);
    if (coded) stretch.code = ++layout.codes;
  }
}

}  // namespace

bool IsPlain(pugi::xml_node properties) {
  if (!properties) return true;
  std::string signature;
  Signature(properties, NamespaceOf(properties) == ns::kWord, signature);
  return signature == std::string("<") + properties.name() + "></>";
}

RunLayout DocxRunLayout(pugi::xml_node paragraph) {
  return DocxRunLayoutOutsideMarks(paragraph, paragraph_marks::MarkedElements(paragraph_marks::DocxMarks(paragraph)));
}

RunLayout DocxRunLayoutOutsideMarks(pugi::xml_node paragraph, const paragraph_marks::Marked& marked) {
  RunLayout layout;
  std::string signature;
  std::string scratch;
  std::vector<OpenField> fields;
  layout.usable = true;
  extraction::WalkElements(paragraph, [&](pugi::xml_node element) {
    if (paragraph_marks::IsMarked(marked, element)) return false;
    if (const std::string_view hyphen = hyphens::HyphenText(element); !hyphen.empty()) {
      // A hyphen is a character of its run's text.
      const pugi::xml_node run = element.parent();
      if (!IsIn(run, ns::kWord, "r")) return false;
      const pugi::xml_node properties = FirstChild(run, ns::kWord, "rPr");
      Signature(properties, true, signature);
      pugi::xml_node link = EnclosingContainer(element, paragraph);
      const std::optional<std::size_t> field =
          link && IsIn(link, ns::kWord, "hyperlink") ? std::nullopt : FieldLink(fields);
      if (field) link = layout.fields[*field].begin;
      AddRun(layout, link, run, properties, signature, hyphen, field);
      return false;
    }
    const std::string_view local = LocalName(element);
    if (local != "p" && local != "t" && local != "tab" && local != "br" && local != "cr" && local != "fldChar" &&
        local != "instrText") {
      return true;
    }
    if (NamespaceOf(element) != ns::kWord) return true;
    if (local == "p") return false;  // a nested paragraph is a unit of its own
    if (local == "fldChar") {
      FieldChar(element, fields, layout.fields);
      return false;
    }
    if (local == "instrText") {
      if (!fields.empty() && !fields.back().in_result) fields.back().instruction += packaging::TextContent(element);
      return false;
    }
    if (local == "t") {
      const pugi::xml_node run = element.parent();
      if (!IsIn(run, ns::kWord, "r")) layout.usable = false;
      const pugi::xml_node properties = FirstChild(run, ns::kWord, "rPr");
      Signature(properties, true, signature);
      pugi::xml_node link = EnclosingContainer(element, paragraph);
      const std::optional<std::size_t> field =
          link && IsIn(link, ns::kWord, "hyperlink") ? std::nullopt : FieldLink(fields);
      if (field) link = layout.fields[*field].begin;
      AddRun(layout, link, run, properties, signature, TextOf(element, scratch), field);
      layout.texts.push_back(element);
      layout.text_stretches.push_back(layout.stretches.size() - 1);
      return false;
    }
    if (local == "tab" && IsIn(element.parent(), ns::kWord, "tabs")) return false;  // a tab stop, not text
    layout.separators.push_back(element);
    layout.separator_offsets.push_back(layout.length);
    // Inside a link (a contents line's tab before its page number) a tab or
    // break is a character of its run's stretch: the link holds it, with the
    // run's own properties. Elsewhere it belongs to a stretch only between
    // two of its runs.
    const pugi::xml_node run = element.parent();
    pugi::xml_node link = EnclosingContainer(element, paragraph);
    const std::optional<std::size_t> field =
        link && IsIn(link, ns::kWord, "hyperlink") ? std::nullopt : FieldLink(fields);
    if (field) link = layout.fields[*field].begin;
    if (IsIn(run, ns::kWord, "r") && (field || (link && IsIn(link, ns::kWord, "hyperlink")))) {
      const pugi::xml_node properties = FirstChild(run, ns::kWord, "rPr");
      Signature(properties, true, signature);
      AddRun(layout, link, run, properties, signature, local == "tab" ? "\t" : "\n", field);
      return false;
    }
    ++layout.length;
    return false;
  });
  Unframe(layout, paragraph);
  if (layout.usable) NumberCodes(layout);
  return layout;
}

RunLayout PptxRunLayout(pugi::xml_node paragraph) {
  RunLayout layout;
  std::string signature;
  std::string text;
  for (const pugi::xml_node child : paragraph.children()) {
    if (IsIn(child, ns::kDrawing, "r")) {
      std::string run_text;
      for (const pugi::xml_node t : child.children()) {
        if (IsIn(t, ns::kDrawing, "t")) run_text += packaging::TextContent(t);
      }
      const pugi::xml_node properties = FirstChild(child, ns::kDrawing, "rPr");
      Signature(properties, false, signature);
      AddRun(layout, {}, child, properties, signature, run_text);
      text += run_text;
      layout.texts.push_back(child);
    } else if (IsIn(child, ns::kDrawing, "br")) {
      ++layout.length;
      text += '\n';
      layout.texts.push_back(child);
    }
  }
  layout.usable = text == extraction::PptxParagraphText(paragraph);
  if (layout.usable) NumberCodes(layout);
  return layout;
}

std::vector<CodeSpan> SourceCodes(const RunLayout& layout) {
  std::vector<CodeSpan> codes;
  if (!layout.usable) return codes;
  for (const Stretch& stretch : layout.stretches) {
    if (stretch.code != 0) codes.push_back(CodeSpan{stretch.code, stretch.start, stretch.end});
  }
  return codes;
}

namespace {

std::vector<const Stretch*> ByCode(const RunLayout& layout) {
  std::vector<const Stretch*> by_code(layout.codes + 1, nullptr);
  for (const Stretch& stretch : layout.stretches) {
    if (stretch.code != 0) by_code[stretch.code] = &stretch;
  }
  return by_code;
}

}  // namespace

bool CodesFit(const RunLayout& layout, const std::vector<CodeSpan>& codes, std::size_t length) {
  if (!layout.usable || layout.codes == 0 || codes.empty()) return false;
  const std::vector<const Stretch*> by_code = ByCode(layout);
  const bool fixed_field = std::any_of(layout.stretches.begin(), layout.stretches.end(), [&](const Stretch& stretch) {
    return stretch.code != 0 && stretch.field && !layout.fields[*stretch.field].Movable();
  });
  if (fixed_field) {
    if (codes.size() != layout.codes) return false;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i].id != i + 1) return false;
    }
  }
  // A link is never lost; another container may go with its text.
  std::unordered_set<pugi::xml_node_struct*> links;
  for (const Stretch& stretch : layout.stretches) {
    if (stretch.code != 0 && stretch.link && (stretch.field || IsIn(stretch.link, ns::kWord, "hyperlink"))) {
      links.insert(stretch.link.internal_object());
    }
  }
  std::size_t previous_end = 0;
  for (const CodeSpan& span : codes) {
    if (span.id == 0 || span.id > layout.codes) return false;
    if (span.start >= span.end || span.end > length || span.start < previous_end) return false;
    previous_end = span.end;
    if (const pugi::xml_node link = by_code[span.id]->link) links.erase(link.internal_object());
  }
  return links.empty();
}

std::vector<std::size_t> ScalarOffsets(std::string_view utf8) {
  std::vector<std::size_t> offsets;
  offsets.reserve(utf8.size() + 1);
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) offsets.push_back(i);
  }
  offsets.push_back(utf8.size());
  return offsets;
}

std::vector<Piece> Pieces(const RunLayout& layout, const std::vector<CodeSpan>& codes, const std::string& text) {
  const std::vector<const Stretch*> by_code = ByCode(layout);
  const std::vector<std::size_t> offsets = ScalarOffsets(text);
  std::vector<Piece> pieces;
  const auto add = [&](std::size_t start, std::size_t end, const Stretch* stretch) {
    if (start >= end) return;
    std::string piece = text.substr(offsets[start], offsets[end] - offsets[start]);
    if (!pieces.empty() && pieces.back().stretch == stretch) {
      pieces.back().text += piece;
    } else {
      pieces.push_back(Piece{std::move(piece), stretch});
    }
  };
  std::size_t cursor = 0;
  for (const CodeSpan& span : codes) {
    add(cursor, span.start, nullptr);
    add(span.start, span.end, by_code[span.id]);
    cursor = span.end;
  }
  add(cursor, offsets.size() - 1, nullptr);
  return pieces;
}

}  // namespace varno_office::inline_codes
