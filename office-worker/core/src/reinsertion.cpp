#include "varno_office/reinsertion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "varno_office/extraction.hpp"
#include "varno_office/hyphens.hpp"
#include "varno_office/inline_codes.hpp"
#include "varno_office/kept_nodes.hpp"
#include "varno_office/kept_paragraphs.hpp"
#include "varno_office/kept_runs.hpp"
#include "varno_office/paragraph_marks.hpp"
#include "varno_office/unheld_containers.hpp"

namespace varno_office::reinsertion {

using packaging::LocalName;
using packaging::NamespaceOf;
using packaging::OoxmlPackage;
namespace ns = packaging::ns;
namespace ex = extraction;
namespace ic = inline_codes;
namespace pm = paragraph_marks;

namespace {

constexpr unsigned kSaveFlags = pugi::format_raw;


bool IsDrawing(pugi::xml_node element, std::string_view local) {
  return element.type() == pugi::node_element && LocalName(element) == local &&
         NamespaceOf(element) == ns::kDrawing;
}

bool IsWordElement(pugi::xml_node element, std::string_view local) {
  return element.type() == pugi::node_element && LocalName(element) == local && NamespaceOf(element) == ns::kWord;
}

std::string QualifiedLike(pugi::xml_node element, std::string_view local) {
  const std::string_view prefix = packaging::Prefix(element);
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

pugi::xml_encoding SaveEncoding(const packaging::XmlPart& part) {
  std::string encoding = part.encoding;
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return encoding == "utf-16" || encoding == "utf-16le" ? pugi::encoding_utf16_le
         : encoding == "utf-16be"                      ? pugi::encoding_utf16_be
                                                       : pugi::encoding_utf8;
}

// Characters XML 1.0 cannot carry: controls other than tab, line feed and
// carriage return, surrogates, U+FFFE and U+FFFF. The model stores them
// without complaint, so the writer refuses them here.
bool HoldsInvalidXmlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return true;
    if (c == 0xED && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE) {
      return true;
    }
  }
  return false;
}

OfficeReinsertionException Unserializable(const std::string& part) {
  return OfficeReinsertionException("Unable to serialize Office XML part: " + part,
                                    "the text holds a character that XML cannot represent");
}

std::size_t MatchedCount(const std::vector<std::string>& ids, const MatchedSet& matched) {
  return static_cast<std::size_t>(std::count_if(ids.begin(), ids.end(), [&](const std::string& id) {
    return matched.contains(id);
  }));
}

void CheckSerializable(const pugi::xml_document& document, const std::string& part) {
  bool invalid = false;
  pugi::xml_node node = document.first_child();
  while (node && !invalid) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      invalid = HoldsInvalidXmlCharacter(node.value());
    } else if (node.type() == pugi::node_element) {
      for (const pugi::xml_attribute attribute : node.attributes()) {
        if (HoldsInvalidXmlCharacter(attribute.value())) invalid = true;
      }
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  if (invalid) throw Unserializable(part);
}

struct IndexedElement {
  pugi::xml_node node;
  std::size_t subtree_end;  // one past the index of the element's last descendant
};

// Elements as loaded, numbered the way extraction numbers them; fixed before
// any change so that replacing one element's content shifts no later index.
std::vector<IndexedElement> IndexElements(const pugi::xml_document& document) {
  std::vector<IndexedElement> elements;
  const pugi::xml_node root = document.document_element();
  if (!root) return elements;
  std::vector<std::size_t> open;
  elements.push_back({root, 0});
  open.push_back(0);
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    if (node.type() == pugi::node_element) {
      open.push_back(elements.size());
      elements.push_back({node, 0});
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
      elements[open.back()].subtree_end = elements.size();
      open.pop_back();
    } else if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      if (node.type() == pugi::node_element && node != root) {
        elements[open.back()].subtree_end = elements.size();
        open.pop_back();
      }
    }
    if (node == root) break;
    node = node.next_sibling();
  }
  elements[0].subtree_end = elements.size();
  return elements;
}

// Where a DOCX paragraph's text comes from: its text elements, and the tab
// and break elements between them, each of which adds one character.
struct DocxLayout {
  std::vector<pugi::xml_node> texts;
  std::vector<std::size_t> segment_of_text;  // how many separators precede each text element
  std::vector<pugi::xml_node> separators;
  std::string separator_chars;
  bool separators_in_text = false;
};

DocxLayout DocxParagraphLayout(pugi::xml_node paragraph) {
  DocxLayout layout;
  ex::WalkElements(paragraph, [&](pugi::xml_node element) {
    const std::string_view local = LocalName(element);
    if (local != "p" && local != "t" && local != "tab" && local != "br" && local != "cr") return true;
    if (NamespaceOf(element) != ns::kWord) return true;
    if (local == "t") {
      const std::string value = packaging::TextContent(element);
      if (value.find_first_of("\t\n") != std::string::npos) layout.separators_in_text = true;
      layout.texts.push_back(element);
      layout.segment_of_text.push_back(layout.separators.size());
    } else if (local == "tab") {
      const pugi::xml_node parent = element.parent();
      if (LocalName(parent) == "tabs" && NamespaceOf(parent) == ns::kWord) return false;
      layout.separators.push_back(element);
      layout.separator_chars += '\t';
    } else if (local != "p") {
      layout.separators.push_back(element);
      layout.separator_chars += '\n';
    }
    return false;
  });
  return layout;
}

struct PptxReplacement {
  std::vector<pugi::xml_node> replaced;
  pugi::xml_node template_properties;
};

// A run's properties, and whether they make it a link.
pugi::xml_node PptxRunProperties(pugi::xml_node run) {
  for (const pugi::xml_node child : run.children()) {
    if (IsDrawing(child, "rPr")) return child;
  }
  return {};
}

bool IsPptxLinkRun(pugi::xml_node run) {
  const pugi::xml_node properties = PptxRunProperties(run);
  return properties && (properties.find_child([](pugi::xml_node child) {
           return IsDrawing(child, "hlinkClick") || IsDrawing(child, "hlinkMouseOver");
         }));
}

// A translation without codes takes the properties of the paragraph's
// first run without formatting of its own (no link either), so that it is
// neither written bold because most of the paragraph is bold nor made a
// link; else of its first run that is no link, else of its first run.
PptxReplacement PptxReplacedNodes(pugi::xml_node paragraph) {
  PptxReplacement result;
  for (const pugi::xml_node child : paragraph.children()) {
    if (IsDrawing(child, "r") || IsDrawing(child, "br")) result.replaced.push_back(child);
  }
  pugi::xml_node first;
  pugi::xml_node unlinked;
  for (const pugi::xml_node node : result.replaced) {
    if (!IsDrawing(node, "r")) continue;
    if (ic::IsPlain(PptxRunProperties(node))) {
      result.template_properties = PptxRunProperties(node);
      return result;
    }
    if (!first) first = node;
    if (!unlinked && !IsPptxLinkRun(node)) unlinked = node;
  }
  if (unlinked) {
    result.template_properties = PptxRunProperties(unlinked);
  } else if (first) {
    result.template_properties = PptxRunProperties(first);
  }
  return result;
}

void SetOnlyText(pugi::xml_node element, const std::string& text) {
  while (element.first_child()) element.remove_child(element.first_child());
  element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

void SetPreserve(pugi::xml_node element) {
  pugi::xml_attribute space = element.attribute("xml:space");
  if (!space) space = element.append_attribute("xml:space");
  space.set_value("preserve");
}

// A paragraph's former tabs and breaks, handed out again in order for the
// translation's own tab and line-feed characters, so that a break keeps its
// kind (a page break stays one) where the translation keeps its line feed.
struct Separators {
  std::deque<pugi::xml_node> tabs;
  std::deque<pugi::xml_node> breaks;
};

using NodeSet = std::unordered_set<pugi::xml_node_struct*>;

bool Contains(const NodeSet* set, pugi::xml_node node) {
  return set != nullptr && set->count(node.internal_object()) != 0;
}

// A page or column break: read as a line feed, but layout rather than text.
bool IsLayoutBreak(pugi::xml_node node) {
  if (!IsWordElement(node, "br")) return false;
  const std::string_view type = node.attribute(QualifiedLike(node, "type").c_str()).value();
  return type == "page" || type == "column";
}

// Writes a text into a w:t. Line feeds and tabs become w:br and w:tab
// elements with a fresh w:t after each: word processors show a raw line
// feed inside w:t as a space. With `reuse`, the paragraph's former
// separators are moved there in order before new ones are made.
void WriteDocxRunText(pugi::xml_node t, const std::string& text, Separators* reuse = nullptr) {
  pugi::xml_node parent = t.parent();
  std::size_t start = 0;
  pugi::xml_node current = t;
  pugi::xml_node after = t;
  for (;;) {
    const auto stop = text.find_first_of("\n\t", start);
    const std::string piece = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    if (current) {
      SetOnlyText(current, piece);
      SetPreserve(current);
    } else if (!piece.empty()) {
      current = parent.insert_child_after(QualifiedLike(t, "t").c_str(), after);
      current.append_attribute("xml:space") = "preserve";
      current.append_child(pugi::node_pcdata).set_value(piece.c_str());
      after = current;
    }
    if (stop == std::string::npos) break;
    std::deque<pugi::xml_node>* queue = reuse == nullptr ? nullptr : text[stop] == '\n' ? &reuse->breaks : &reuse->tabs;
    if (queue != nullptr && !queue->empty()) {
      after = parent.insert_move_after(queue->front(), after);
      queue->pop_front();
    } else {
      after = parent.insert_child_after(QualifiedLike(t, text[stop] == '\n' ? "br" : "tab").c_str(), after);
    }
    current = pugi::xml_node();
    start = stop + 1;
  }
}

// The first of `texts` that is preferred, else the first.
pugi::xml_node FirstPreferred(const std::vector<pugi::xml_node>& texts, const NodeSet* preferred) {
  for (const pugi::xml_node t : texts) {
    if (Contains(preferred, t)) return t;
  }
  return texts.front();
}

// The w:t elements of a DOCX paragraph in runs without formatting of their
// own and outside links, when some of it is written otherwise; else none. A
// translation without codes prefers them: the formatting that covers most of
// the text (a long bold phrase after a short plain word) or a link is not
// the paragraph's plain text.
NodeSet PlainTexts(const ic::RunLayout& layout) {
  NodeSet texts;
  if (!layout.usable || layout.codes == 0) return texts;
  for (std::size_t i = 0; i < layout.texts.size(); ++i) {
    const ic::Stretch& stretch = layout.stretches[layout.text_stretches[i]];
    if (!stretch.link && ic::IsPlain(stretch.properties)) texts.insert(layout.texts[i].internal_object());
  }
  return texts;
}

// ---------------------------------------------------------------- containers

// What stands between a run and its paragraph decides what a rewrite may do
// with the run's text. Every kind keeps its place where its own text appears
// in the translation, untouched.
enum class Place {
  kPlain,  // directly in the paragraph, or in the container around all of its text
  kLink,   // in a hyperlink: keeps its text only where the translation repeats it
  kOther,  // tracked insertion, content control, smart tag, custom XML, a field's
           // result: emptied only where its text is gone, and then removed with the
           // runs it held (a field itself stays, to show its result when updated)
};

// The properties a container carries beside its content (w:sdtPr,
// w:sdtEndPr, w:smartTagPr, w:customXmlPr, a run's w:rPr) do not keep it
// alive, nor do the marks an editor leaves on the way (spell-check ranges,
// where a page last broke).
bool HoldsOnlyProperties(pugi::xml_node node) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view local = LocalName(child);
    if (local == "proofErr" || local == "lastRenderedPageBreak") continue;
    if (local.size() < 2 || local.substr(local.size() - 2) != "Pr") return false;
  }
  return true;
}

// Consecutive text elements of a paragraph whose runs stand in the same
// container, with the text they hold.
struct DocxSegment {
  std::vector<pugi::xml_node> chain;  // containers below the frame, outermost first
  pugi::xml_node first_outer;         // what a new run before the segment goes before
  pugi::xml_node last_outer;          // what a new run after it goes after
  std::vector<pugi::xml_node> texts;
  std::string text;
  Place place = Place::kPlain;
  bool located = false;
  std::size_t begin = 0;  // where a located segment's text stands in the translation
};

// Lays translated text into a DOCX paragraph's runs so that each container
// (hyperlink, tracked insertion, content control, smart tag, custom XML,
// simple field) and each complex field's result keeps the text it held; the
// field characters and instructions are never touched. The frame is the chain of containers
// around all of the paragraph's text (a paragraph inside one content
// control, or one insertion); within it the text counts as plain. Runs and
// containers of kind `kOther` emptied on the way are removed by `Prune`,
// once every piece has been written.
class DocxPlacement {
 public:
  DocxPlacement(pugi::xml_node paragraph, const std::vector<pugi::xml_node>& texts) : paragraph_(paragraph) {
    bool first = true;
    for (const pugi::xml_node t : texts) {
      const std::vector<pugi::xml_node> chain = Chain(t);
      if (first) {
        frame_ = chain;
        first = false;
      }
      std::size_t shared = 0;
      while (shared < frame_.size() && shared < chain.size() && frame_[shared] == chain[shared]) ++shared;
      frame_.resize(shared);
    }
    // A link or field around everything stays one, as it does beside other text.
    for (std::size_t i = 0; i < frame_.size(); ++i) {
      if (IsWordElement(frame_[i], "hyperlink") || IsWordElement(frame_[i], "fldSimple")) {
        frame_.resize(i);
        break;
      }
    }
    inner_ = frame_.empty() ? paragraph : frame_.back();
    FindFieldResults();
  }

  std::vector<DocxSegment> Segments(const std::vector<pugi::xml_node>& texts) const {
    std::vector<DocxSegment> segments;
    pugi::xml_node holder;  // the element holding the current segment's runs
    const Field* field = nullptr;
    for (const pugi::xml_node t : texts) {
      const pugi::xml_node place = Holder(t);
      const Field* in = FieldOf(t);
      if (segments.empty() || place != holder || in != field) {
        DocxSegment segment;
        std::vector<pugi::xml_node> chain = Chain(t);
        segment.chain.assign(chain.begin() + static_cast<std::ptrdiff_t>(frame_.size()), chain.end());
        segment.place = PlaceOf(segment.chain);
        if (in != nullptr && segment.place == Place::kPlain) segment.place = Place::kOther;
        if (in != nullptr) {
          segment.first_outer = OutermostOf(in->begin);
          segment.last_outer = OutermostOf(in->end ? in->end : Run(t));
        } else {
          segment.first_outer = segment.chain.empty() ? Outermost(t) : segment.chain.front();
          segment.last_outer = segment.first_outer;
        }
        segments.push_back(std::move(segment));
        holder = place;
        field = in;
      }
      if (in != nullptr && !in->end) segments.back().last_outer = Outermost(t);
      segments.back().texts.push_back(t);
      segments.back().text += packaging::TextContent(t);
    }
    return segments;
  }

  bool AllPlain(const std::vector<DocxSegment>& segments) const {
    return std::all_of(segments.begin(), segments.end(),
                       [](const DocxSegment& segment) { return segment.place == Place::kPlain; });
  }

  // The element of `t`'s run chain that stands directly in the frame.
  pugi::xml_node Outermost(pugi::xml_node t) const { return OutermostOf(Run(t)); }

  // What new text standing before `t` goes before: outside any field whose
  // result holds `t`.
  pugi::xml_node Before(pugi::xml_node t) const {
    const Field* field = FieldOf(t);
    return field != nullptr ? OutermostOf(field->begin) : Outermost(t);
  }

  // What new text standing after `t` goes after.
  pugi::xml_node After(pugi::xml_node t) const {
    const Field* field = FieldOf(t);
    return field != nullptr && field->end ? OutermostOf(field->end) : Outermost(t);
  }

  pugi::xml_node Inner() const { return inner_; }

  // The containers of a run below the frame, outermost first, up to the
  // first simple field (a field is never repeated).
  std::vector<pugi::xml_node> ContainersOf(pugi::xml_node run) const {
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node at = run.parent(); at && at != paragraph_; at = at.parent()) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    chain.erase(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(std::min(frame_.size(), chain.size())));
    const auto field = std::find_if(chain.begin(), chain.end(),
                                    [](pugi::xml_node node) { return IsWordElement(node, "fldSimple"); });
    chain.erase(field, chain.end());
    return chain;
  }

  // Gives each text element of `segments` (in plain runs or links) as many
  // characters of `text` as it held, when `text` is as long as what they hold
  // and has no tab or break: an interval written with the same length (an
  // upper-cased copy) keeps every run, spell-check range and hyphen where it
  // stood. False, changing nothing, otherwise.
  static bool CanShareOut(const std::vector<DocxSegment>& segments, const std::string& text) {
    if (text.find_first_of("\t\n") != std::string::npos) return false;
    std::size_t held = 0;
    for (const DocxSegment& segment : segments) {
      if (segment.place == Place::kOther) return false;
      held += text_limits::ScalarCount(segment.text);
    }
    return held == text_limits::ScalarCount(text);
  }

  static bool ShareOut(const std::vector<DocxSegment>& segments, const std::string& text) {
    if (!CanShareOut(segments, text)) return false;
    const std::vector<std::size_t> offsets = ic::ScalarOffsets(text);
    std::size_t cursor = 0;
    for (const DocxSegment& segment : segments) {
      for (const pugi::xml_node t : segment.texts) {
        const std::string old = packaging::TextContent(t);
        const std::size_t size = text_limits::ScalarCount(old);
        const std::string share = text.substr(offsets[cursor], offsets[cursor + size] - offsets[cursor]);
        cursor += size;
        if (share == old) continue;
        SetOnlyText(t, share);
        if (!share.empty() && (share.front() == ' ' || share.back() == ' ')) SetPreserve(t);
      }
    }
    return true;
  }

  // Lays `text` into `segments`. A segment in a container whose text stands
  // in `text` (in order) keeps it untouched; the text between such segments
  // goes to the first plain segment between them, else to a new run there,
  // and a link or container whose text is not found is emptied; in a
  // paragraph without plain text it goes to the first container there with
  // text instead. A stretch equal to
  // the text its segments hold leaves them untouched. Where no segment can
  // take a stretch it gets a new run with `properties`, beside the
  // neighbouring container, else before `before` or after `after`, else at
  // the end of the frame. With `prefer_written`, the taking segment writes
  // into its first text element that is not blank. A stretch goes to the
  // first plain segment holding one of the `preferred` text elements (those
  // in the base formatting), and into the first of them, where there is
  // one; `reuse` hands out the paragraph's former tabs and breaks.
  void Lay(std::vector<DocxSegment>& segments, const std::string& text, pugi::xml_node properties,
           pugi::xml_node before, pugi::xml_node after, bool prefer_written, const NodeSet* preferred = nullptr,
           Separators* reuse = nullptr, bool share = false) {
    if (share && ShareOut(segments, text)) return;
    std::size_t cursor = 0;
    for (DocxSegment& segment : segments) {
      if (segment.place == Place::kPlain || segment.text.empty()) continue;
      const auto at = text.find(segment.text, cursor);
      if (at == std::string::npos) continue;
      segment.located = true;
      segment.begin = at;
      cursor = at + segment.text.size();
    }
    const bool any_plain = !std::none_of(segments.begin(), segments.end(), [](const DocxSegment& segment) {
      return segment.place == Place::kPlain;
    });
    std::size_t gap_start = 0;
    std::size_t first = 0;  // first segment of the current stretch
    for (std::size_t i = 0; i <= segments.size(); ++i) {
      if (i < segments.size() && !segments[i].located) continue;
      const std::size_t gap_end = i < segments.size() ? segments[i].begin : text.size();
      LayStretch(segments, first, i, text.substr(gap_start, gap_end - gap_start), properties, before, after,
                 prefer_written, any_plain, preferred, reuse);
      if (i < segments.size()) {
        gap_start = segments[i].begin + segments[i].text.size();
        first = i + 1;
      }
    }
  }

  // Removes the text elements of emptied containers, then the runs and
  // containers left with nothing in them: a link whose text the translation
  // no longer holds goes with it, a field stays to show its result.
  void Prune() {
    for (const pugi::xml_node t : cleared_) {
      pugi::xml_node parent = t.parent();
      if (!parent) continue;
      parent.remove_child(t);
      while (parent && parent != inner_ && parent != paragraph_ && !IsWordElement(parent, "fldSimple") &&
             HoldsOnlyProperties(parent)) {
        pugi::xml_node up = parent.parent();
        up.remove_child(parent);
        parent = up;
      }
    }
    cleared_.clear();
  }

 private:
  // A complex field: the run of its begin character and of its end one
  // (none while the paragraph ends before it does).
  struct Field {
    pugi::xml_node begin;
    pugi::xml_node end;
  };

  pugi::xml_node OutermostOf(pugi::xml_node node) const {
    while (node.parent() && node.parent() != inner_ && node.parent() != paragraph_) node = node.parent();
    return node;
  }

  // Text between a complex field's separate and end characters is its
  // result; each text element there is mapped to the outermost field whose
  // result holds it.
  void FindFieldResults() {
    struct Open {
      std::size_t field;
      bool result;
    };
    std::vector<Open> open;
    ex::WalkElements(paragraph_, [&](pugi::xml_node element) {
      if (NamespaceOf(element) != ns::kWord) return true;
      const std::string_view local = LocalName(element);
      if (local == "p") return element == paragraph_;
      if (local == "t") {
        const auto in = std::find_if(open.begin(), open.end(), [](const Open& o) { return o.result; });
        if (in != open.end()) field_of_[element.internal_object()] = in->field;
        return false;
      }
      if (local != "fldChar") return true;
      std::string_view kind;
      for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "fldCharType" || (name.size() > 12 && name.substr(name.size() - 12) == ":fldCharType")) {
          kind = attribute.value();
        }
      }
      if (kind == "begin") {
        fields_.push_back(Field{element.parent(), {}});
        open.push_back(Open{fields_.size() - 1, false});
      } else if (kind == "separate" && !open.empty()) {
        open.back().result = true;
      } else if (kind == "end" && !open.empty()) {
        fields_[open.back().field].end = element.parent();
        open.pop_back();
      }
      return false;
    });
  }

  const Field* FieldOf(pugi::xml_node t) const {
    const auto it = field_of_.find(t.internal_object());
    return it == field_of_.end() ? nullptr : &fields_[it->second];
  }

  pugi::xml_node Run(pugi::xml_node t) const {
    const pugi::xml_node run = t.parent();
    return run && run != paragraph_ ? run : t;
  }

  pugi::xml_node Holder(pugi::xml_node t) const { return Run(t).parent(); }

  std::vector<pugi::xml_node> Chain(pugi::xml_node t) const {
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node at = Holder(t); at && at != paragraph_; at = at.parent()) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    return chain;
  }

  static Place PlaceOf(const std::vector<pugi::xml_node>& chain) {
    if (chain.empty()) return Place::kPlain;
    for (const pugi::xml_node node : chain) {
      if (IsWordElement(node, "hyperlink")) return Place::kLink;
    }
    return Place::kOther;
  }

  // The segment that takes a stretch: its first plain one, so that text a
  // link, field or other container no longer holds in the translation does
  // not end up inside it. Only a paragraph without any plain text gives the
  // stretch to its first container with text; an empty stretch goes to no
  // container.
  static DocxSegment* Taker(std::vector<DocxSegment>& segments, std::size_t first, std::size_t end,
                            const std::string& piece, bool any_plain, const NodeSet* preferred) {
    if (preferred != nullptr && !preferred->empty()) {
      for (std::size_t j = first; j < end; ++j) {
        if (segments[j].place != Place::kPlain) continue;
        for (const pugi::xml_node t : segments[j].texts) {
          if (Contains(preferred, t)) return &segments[j];
        }
      }
    }
    for (std::size_t j = first; j < end; ++j) {
      if (segments[j].place == Place::kPlain) return &segments[j];
    }
    if (piece.empty() || any_plain) return nullptr;
    for (std::size_t j = first; j < end; ++j) {
      if (segments[j].place == Place::kLink && !segments[j].text.empty()) return &segments[j];
    }
    for (std::size_t j = first; j < end; ++j) {
      if (segments[j].place == Place::kOther && !segments[j].text.empty()) return &segments[j];
    }
    return nullptr;
  }

  void LayStretch(std::vector<DocxSegment>& segments, std::size_t first, std::size_t end, const std::string& piece,
                  pugi::xml_node properties, pugi::xml_node before, pugi::xml_node after, bool prefer_written,
                  bool any_plain, const NodeSet* preferred, Separators* reuse) {
    std::string held;
    for (std::size_t j = first; j < end; ++j) held += segments[j].text;
    if (held == piece) return;
    DocxSegment* taker = Taker(segments, first, end, piece, any_plain, preferred);
    for (std::size_t j = first; j < end; ++j) {
      DocxSegment& segment = segments[j];
      if (&segment == taker) {
        pugi::xml_node target = FirstPreferred(segment.texts, preferred);
        if (prefer_written) {
          for (const pugi::xml_node t : segment.texts) {
            if (!text_limits::IsBlank(packaging::TextContent(t))) {
              target = t;
              break;
            }
          }
        }
        for (const pugi::xml_node t : segment.texts) {
          if (t != target) SetOnlyText(t, std::string());
        }
        WriteDocxRunText(target, piece, reuse);
      } else if (segment.place == Place::kPlain) {
        for (const pugi::xml_node t : segment.texts) SetOnlyText(t, std::string());
      } else {
        for (const pugi::xml_node t : segment.texts) cleared_.push_back(t);
      }
    }
    if (taker != nullptr || piece.empty()) return;
    // No run to hold this stretch: a new one beside the neighbouring container.
    const std::string name = QualifiedLike(paragraph_, "r");
    pugi::xml_node run;
    if (end < segments.size()) {
      const pugi::xml_node next = segments[end].first_outer;
      run = next.parent().insert_child_before(name.c_str(), next);
    } else if (end > 0 && segments[end - 1].place != Place::kPlain) {
      const pugi::xml_node previous = segments[end - 1].last_outer;
      run = previous.parent().insert_child_after(name.c_str(), previous);
    } else if (before) {
      run = before.parent().insert_child_before(name.c_str(), before);
    } else if (after) {
      run = after.parent().insert_child_after(name.c_str(), after);
    } else {
      run = inner_.append_child(name.c_str());
    }
    if (properties) run.append_copy(properties);
    WriteDocxRunText(run.append_child(QualifiedLike(paragraph_, "t").c_str()), piece, reuse);
  }

  pugi::xml_node paragraph_;
  std::vector<pugi::xml_node> frame_;
  pugi::xml_node inner_;
  std::vector<pugi::xml_node> cleared_;
  std::vector<Field> fields_;
  std::unordered_map<pugi::xml_node_struct*, std::size_t> field_of_;
};

bool HasElementChildOtherThan(pugi::xml_node node, std::string_view local) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && !(LocalName(child) == local && NamespaceOf(child) == ns::kWord)) {
      return true;
    }
  }
  return false;
}

// The runs of a field from its begin character to its separate one.
std::vector<pugi::xml_node> FieldHead(const ic::FieldRuns& field) {
  std::vector<pugi::xml_node> head{field.begin};
  for (pugi::xml_node at = field.begin.next_sibling(); at; at = at.next_sibling()) {
    head.push_back(at);
    if (at == field.separate) break;
  }
  return head;
}

// Writes a translation whose codes fit the paragraph but do not follow its
// stretches in order: each piece goes into a new run with the properties of
// the stretch it stands for, inside copies of the containers (hyperlink,
// insertion, content control...) its first run stood in, neighbours in one
// container sharing the copy, all where the paragraph's first
// text run stood, inside the containers around all of its text. A HYPERLINK
// field moves whole to the first piece of its result: its begin, instruction
// and separate runs before the piece, its end run after it; the field's
// other pieces there go inside it, later ones are written as its formatting
// alone. The old
// text, tabs and breaks then go, and with them every run and container left
// with nothing in it; runs that hold anything else (a drawing, a field
// character) stay, and fields keep their characters, emptied of their result.
// Each copy (and each copied run property holding a tracked change) takes
// a fresh id, since the original may stay or be copied twice.
void WriteDocxPieces(pugi::xml_node paragraph, const ic::RunLayout& layout, const std::string& text,
                     const std::vector<CodeSpan>& codes, DocxIds& ids) {
  const DocxPlacement placement(paragraph, layout.texts);
  const pugi::xml_node anchor = placement.Before(layout.texts.front());
  pugi::xml_node container = anchor.parent();
  // New runs go before a mark where the first text run stood, so that a
  // field standing there can move before it too.
  const pugi::xml_node mark = container.insert_child_before(QualifiedLike(paragraph, "r").c_str(), anchor);
  std::vector<pugi::xml_node> sources;  // the containers the previous piece stood in
  std::vector<pugi::xml_node> copies;   // and their copies
  std::vector<std::size_t> moved;       // the fields moved so far
  std::optional<std::size_t> open_field;  // the field the previous piece went into
  const auto place = [&](pugi::xml_node node) {
    if (copies.empty()) {
      container.insert_move_before(node, mark);
    } else {
      copies.back().append_move(node);
    }
  };
  for (const ic::Piece& piece : ic::Pieces(layout, codes, text)) {
    const std::vector<pugi::xml_node> chain =
        piece.stretch != nullptr ? placement.ContainersOf(piece.stretch->run) : std::vector<pugi::xml_node>();
    const pugi::xml_node properties = piece.stretch != nullptr ? piece.stretch->properties : layout.base_properties;
    std::size_t shared = 0;
    while (shared < chain.size() && shared < sources.size() && chain[shared] == sources[shared]) ++shared;
    sources.resize(shared);
    copies.resize(shared);
    for (std::size_t i = shared; i < chain.size(); ++i) {
      const pugi::xml_node source = chain[i];
      pugi::xml_node shell = i == 0 ? container.insert_child_before(source.name(), mark)
                                    : copies.back().append_child(source.name());
      for (const pugi::xml_attribute attribute : source.attributes()) {
        shell.append_attribute(attribute.name()) = attribute.value();
      }
      for (const pugi::xml_node child : source.children()) {
        const std::string_view local = LocalName(child);
        if (child.type() == pugi::node_element && local.size() > 2 && local.substr(local.size() - 2) == "Pr") {
          shell.append_copy(child);
        }
      }
      ids.Renumber(shell);
      sources.push_back(source);
      copies.push_back(shell);
    }
    const std::string name = QualifiedLike(paragraph, "r");
    const std::optional<std::size_t> field = piece.stretch != nullptr ? piece.stretch->field : std::nullopt;
    // A new run is made beside the mark, then moved where it belongs.
    pugi::xml_node run = container.insert_child_before(name.c_str(), mark);
    if (properties) ids.Renumber(run.append_copy(properties));
    WriteDocxRunText(run.append_child(QualifiedLike(paragraph, "t").c_str()), piece.text);
    if (field && field == open_field) {
      const pugi::xml_node end = layout.fields[*field].end;
      end.parent().insert_move_before(run, end);
      continue;
    }
    open_field.reset();
    if (field && std::find(moved.begin(), moved.end(), *field) == moved.end()) {
      moved.push_back(*field);
      open_field = field;
      for (const pugi::xml_node node : FieldHead(layout.fields[*field])) place(node);
      place(run);
      place(layout.fields[*field].end);
    } else {
      place(run);
    }
  }
  container.remove_child(mark);
  std::vector<pugi::xml_node> runs;
  for (const auto* nodes : {&layout.texts, &layout.separators}) {
    for (const pugi::xml_node node : *nodes) {
      pugi::xml_node run = node.parent();
      if (IsWordElement(run, "r") && std::find(runs.begin(), runs.end(), run) == runs.end()) runs.push_back(run);
      run.remove_child(node);
    }
  }
  for (const pugi::xml_node run : runs) {
    if (HasElementChildOtherThan(run, "rPr")) continue;
    pugi::xml_node parent = run.parent();
    parent.remove_child(run);
    while (parent != paragraph && parent != placement.Inner() && !IsWordElement(parent, "fldSimple") &&
           HoldsOnlyProperties(parent)) {
      pugi::xml_node up = parent.parent();
      up.remove_child(parent);
      parent = up;
    }
  }
}

// The intervals of a paragraph's source (its coded stretches and the base
// text between them) that a translation cut at the same codes repeats as
// they are, with the source offsets where the intervals start and end; the
// other intervals whose translation is as long and has the same tabs and
// breaks at the same places (an upper-cased copy); and, in each other
// interval, how many tabs and breaks the translation repeats at its start
// and at its end.
struct SourceIntervals {
  std::vector<std::size_t> cuts;
  std::vector<bool> kept;
  std::vector<bool> shaped;
  std::vector<std::size_t> lead;
  std::vector<std::size_t> trail;

  // Whether the tab or break at a source offset stays where it stands.
  bool KeepsSeparator(std::size_t at) const {
    if (cuts.empty()) return false;
    const auto after = std::upper_bound(cuts.begin(), cuts.end(), at);
    if (after == cuts.begin() || after == cuts.end()) return false;
    const std::size_t k = static_cast<std::size_t>(after - cuts.begin()) - 1;
    return kept[k] || shaped[k] || at < cuts[k] + lead[k] || at + trail[k] >= cuts[k + 1];
  }

  // The part of an interval's translation written afresh.
  std::string Laid(std::size_t k, const std::string& piece) const {
    if (cuts.empty()) return piece;
    if (shaped[k]) {
      std::string text;
      for (const char c : piece) {
        if (c != '\t' && c != '\n') text += c;
      }
      return text;
    }
    return piece.substr(lead[k], piece.size() - lead[k] - trail[k]);
  }
};

bool IsSeparator(char c) { return c == '\t' || c == '\n'; }

// Whether two texts are as long and have the same tabs and breaks at the
// same places.
bool SameShape(std::string_view from, std::string_view to) {
  const std::vector<std::size_t> a = ic::ScalarOffsets(from);
  const std::vector<std::size_t> b = ic::ScalarOffsets(to);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    const bool separator = a[i + 1] - a[i] == 1 && IsSeparator(from[a[i]]);
    if (separator != (b[i + 1] - b[i] == 1 && IsSeparator(to[b[i]]))) return false;
    if (separator && from[a[i]] != to[b[i]]) return false;
  }
  return true;
}

SourceIntervals KeptIntervals(pugi::xml_node paragraph, const ic::RunLayout& layout, const std::string& text,
                              const std::vector<std::size_t>& cuts) {
  SourceIntervals intervals;
  intervals.kept.assign(cuts.size() - 1, false);
  intervals.shaped.assign(cuts.size() - 1, false);
  intervals.lead.assign(cuts.size() - 1, 0);
  intervals.trail.assign(cuts.size() - 1, 0);
  const std::string source = ex::DocxParagraphText(paragraph);
  const std::vector<std::size_t> source_offsets = ic::ScalarOffsets(source);
  if (source_offsets.size() - 1 != layout.length) return intervals;
  intervals.cuts.push_back(0);
  for (const CodeSpan& span : ic::SourceCodes(layout)) {
    intervals.cuts.push_back(span.start);
    intervals.cuts.push_back(span.end);
  }
  intervals.cuts.push_back(layout.length);
  if (intervals.cuts.size() != cuts.size()) {
    intervals.cuts.clear();
    return intervals;
  }
  const std::vector<std::size_t> offsets = ic::ScalarOffsets(text);
  const auto slice = [](const std::string& of, const std::vector<std::size_t>& at, std::size_t from, std::size_t to) {
    return std::string_view(of).substr(at[from], at[to] - at[from]);
  };
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    const std::string_view from = slice(source, source_offsets, intervals.cuts[k], intervals.cuts[k + 1]);
    const std::string_view to = slice(text, offsets, cuts[k], cuts[k + 1]);
    intervals.kept[k] = from == to;
    if (intervals.kept[k]) continue;
    intervals.shaped[k] = SameShape(from, to);
    // A break that starts or ends the interval in both stays as it stands
    // (a paragraph that opens with a line break keeps that run).
    std::size_t& lead = intervals.lead[k];
    while (lead < from.size() && lead < to.size() && IsSeparator(from[lead]) && from[lead] == to[lead]) ++lead;
    std::size_t& trail = intervals.trail[k];
    while (lead + trail < from.size() && lead + trail < to.size() && IsSeparator(from[from.size() - 1 - trail]) &&
           from[from.size() - 1 - trail] == to[to.size() - 1 - trail]) {
      ++trail;
    }
  }
  return intervals;
}

// Writes a translation whose codes name the paragraph's stretches in their
// own order: the source and the translation then cut into the same
// sequence of intervals (the coded stretches and the base text between
// them), and each interval of the translation is laid into the runs and
// containers that held the same interval of the source. Returns false,
// changing nothing, when the codes are in another order.
bool WriteDocxInPlace(pugi::xml_node paragraph, const ic::RunLayout& layout, const std::string& text,
                      const std::vector<CodeSpan>& codes) {
  const std::vector<CodeSpan> source = ic::SourceCodes(layout);
  if (source.size() != codes.size()) return false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (source[i].id != codes[i].id) return false;
  }
  const std::size_t count = 2 * codes.size() + 1;
  // The source interval of each stretch: a coded one is its code's, a base
  // one the gap after the codes before it.
  std::vector<std::size_t> interval_of_stretch(layout.stretches.size());
  std::size_t coded = 0;
  for (std::size_t s = 0; s < layout.stretches.size(); ++s) {
    interval_of_stretch[s] = layout.stretches[s].code != 0 ? 2 * coded + 1 : 2 * coded;
    if (layout.stretches[s].code != 0) ++coded;
  }
  std::vector<std::vector<pugi::xml_node>> texts(count);
  for (std::size_t i = 0; i < layout.texts.size(); ++i) {
    texts[interval_of_stretch[layout.text_stretches[i]]].push_back(layout.texts[i]);
  }
  const std::vector<std::size_t> offsets = ic::ScalarOffsets(text);
  std::vector<std::size_t> cuts{0};
  for (const CodeSpan& span : codes) {
    cuts.push_back(span.start);
    cuts.push_back(span.end);
  }
  cuts.push_back(offsets.size() - 1);
  std::vector<pugi::xml_node> properties(count, layout.base_properties);
  for (const ic::Stretch& stretch : layout.stretches) {
    if (stretch.code != 0) {
      const auto at = std::find_if(codes.begin(), codes.end(), [&](const CodeSpan& c) { return c.id == stretch.code; });
      properties[2 * static_cast<std::size_t>(at - codes.begin()) + 1] = stretch.properties;
    }
  }
  // An interval the translation repeats keeps its runs, tabs and breaks as
  // they stand (a contents line's tab keeps its run and link).
  SourceIntervals source_intervals = KeptIntervals(paragraph, layout, text, cuts);
  DocxPlacement placement(paragraph, layout.texts);
  // A translation of the same shape keeps the tabs and breaks where they
  // stand only where its characters can be shared out around them: in plain
  // runs or links whose texts hold the rest.
  std::vector<std::vector<DocxSegment>> interval_segments(count);
  for (std::size_t k = 0; k < count; ++k) {
    interval_segments[k] = placement.Segments(texts[k]);
    if (!source_intervals.cuts.empty() && source_intervals.shaped[k]) {
      const std::string piece =
          source_intervals.Laid(k, text.substr(offsets[cuts[k]], offsets[cuts[k + 1]] - offsets[cuts[k]]));
      source_intervals.shaped[k] = DocxPlacement::CanShareOut(interval_segments[k], piece);
    }
  }
  // The tabs and breaks of the other intervals are characters of the
  // translation, written afresh.
  for (std::size_t i = 0; i < layout.separators.size(); ++i) {
    if (!source_intervals.KeepsSeparator(layout.separator_offsets[i])) {
      layout.separators[i].parent().remove_child(layout.separators[i]);
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (source_intervals.kept[k]) continue;
    const std::string piece =
        source_intervals.Laid(k, text.substr(offsets[cuts[k]], offsets[cuts[k + 1]] - offsets[cuts[k]]));
    pugi::xml_node before;
    pugi::xml_node after;
    for (std::size_t j = k + 1; j < count && !before; ++j) {
      if (!texts[j].empty()) before = placement.Before(texts[j].front());
    }
    for (std::size_t j = k; j-- > 0 && !after;) {
      if (!texts[j].empty()) after = placement.After(texts[j].back());
    }
    placement.Lay(interval_segments[k], piece, properties[k], before, after, true, nullptr, nullptr, true);
  }
  placement.Prune();
  return true;
}

// Where a rewrite replaces content, the old nodes are taken out only when the
// whole part has been walked, so that handles held for later elements stay valid.
class DeferredRemovals {
 public:
  void Add(pugi::xml_node node) { nodes_.push_back(node); }
  void ReplaceContent(pugi::xml_node element, const std::string& text) {
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) Add(child);
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
  }
  ~DeferredRemovals() {
    for (const pugi::xml_node node : nodes_) node.parent().remove_child(node);
  }

 private:
  std::vector<pugi::xml_node> nodes_;
};

// Lines of text with the run properties each takes; a line feed inside a
// piece's text starts a new line.
struct PptxPiece {
  std::string text;
  pugi::xml_node properties;
};

void InsertPptxRuns(pugi::xml_node paragraph, const std::vector<PptxPiece>& pieces, const PptxReplacement& plan) {
  pugi::xml_node anchor;
  if (!plan.replaced.empty()) {
    anchor = plan.replaced.front();
  } else {
    for (const pugi::xml_node child : paragraph.children()) {
      if (IsDrawing(child, "endParaRPr")) {
        anchor = child;
        break;
      }
    }
  }
  const auto insert = [&](const std::string& local) {
    const std::string name = QualifiedLike(paragraph, local);
    return anchor ? paragraph.insert_child_before(name.c_str(), anchor) : paragraph.append_child(name.c_str());
  };
  // The paragraph's own breaks come back as read, in order (their run
  // properties set the height of an empty line); breaks beyond them are new.
  std::vector<pugi::xml_node> breaks;
  for (const pugi::xml_node node : plan.replaced) {
    if (IsDrawing(node, "br")) breaks.push_back(node);
  }
  std::size_t next_break = 0;
  const auto insert_break = [&] {
    if (next_break == breaks.size()) return insert("br");
    const pugi::xml_node read = breaks[next_break++];
    return anchor ? paragraph.insert_copy_before(read, anchor) : paragraph.append_copy(read);
  };
  // One piece (plain text) gives a run for every line, empty ones included;
  // several give runs only for the text they hold, between the breaks.
  const bool single = pieces.size() == 1;
  for (const PptxPiece& piece : pieces) {
    const std::string& text = piece.text;
    std::size_t start = 0;
    bool first_line = true;
    for (;;) {
      const auto feed = text.find('\n', start);
      const std::string line = text.substr(start, feed == std::string::npos ? std::string::npos : feed - start);
      if (!first_line) insert_break();
      first_line = false;
      if (single || !line.empty()) {
        pugi::xml_node run = insert("r");
        if (piece.properties) run.append_copy(piece.properties);
        pugi::xml_node t = run.append_child(QualifiedLike(paragraph, "t").c_str());
        t.append_attribute("xml:space") = "preserve";
        t.append_child(pugi::node_pcdata).set_value(line.c_str());
      }
      if (feed == std::string::npos) break;
      start = feed + 1;
    }
  }
}

void InsertPptxRuns(pugi::xml_node paragraph, const std::string& text, const PptxReplacement& plan) {
  InsertPptxRuns(paragraph, std::vector<PptxPiece>{PptxPiece{text, plan.template_properties}}, plan);
}

// The translation's pieces with the run properties of the stretches their
// codes name, when the codes fit the paragraph; else empty.
std::vector<PptxPiece> PptxCodedPieces(pugi::xml_node paragraph, const std::string& text,
                                       const std::vector<CodeSpan>& codes) {
  std::vector<PptxPiece> pieces;
  if (codes.empty()) return pieces;
  const ic::RunLayout layout = ic::PptxRunLayout(paragraph);
  if (!ic::CodesFit(layout, codes, text_limits::ScalarCount(text))) return pieces;
  for (ic::Piece& piece : ic::Pieces(layout, codes, text)) {
    pieces.push_back(PptxPiece{std::move(piece.text),
                               piece.stretch != nullptr ? piece.stretch->properties : layout.base_properties});
  }
  return pieces;
}

// Whether a paragraph already says `text` the way `codes` lay it out (or,
// without codes, says it at all): then it keeps every run as it stands.
bool Unchanged(const std::string& source, const ic::RunLayout& layout, const std::string& text,
               const std::vector<CodeSpan>& codes) {
  return source == text && (codes.empty() || codes == ic::SourceCodes(layout));
}

// A copy of a link run before `anchor` (or at the paragraph's end), its text emptied.
void InsertEmptiedLink(pugi::xml_node paragraph, pugi::xml_node link, pugi::xml_node anchor) {
  pugi::xml_node copy = anchor ? paragraph.insert_copy_before(link, anchor) : paragraph.append_copy(link);
  for (pugi::xml_node t : copy.children()) {
    if (!IsDrawing(t, "t")) continue;
    while (t.first_child()) t.remove_child(t.first_child());
    t.append_child(pugi::node_pcdata).set_value("");
  }
}

// Writes a PPTX paragraph's translation; the replaced nodes go to `remove`.
// True when a translation without codes left the paragraph's links, emptied,
// around its text: those that led the paragraph before it, the others after.
bool WritePptxParagraph(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                        const std::function<void(pugi::xml_node)>& remove) {
  // Codes that cannot be followed count as none.
  const std::vector<PptxPiece> pieces = PptxCodedPieces(paragraph, text, codes);
  if (ex::PptxParagraphText(paragraph) == text &&
      (pieces.empty() || codes == ic::SourceCodes(ic::PptxRunLayout(paragraph)))) {
    return false;
  }
  if (kept_runs::WritePptxKeptRuns(paragraph, text, pieces.empty() ? std::vector<CodeSpan>{} : codes)) return false;
  const PptxReplacement plan = PptxReplacedNodes(paragraph);
  std::vector<pugi::xml_node> leading;
  std::vector<pugi::xml_node> trailing;
  // A paragraph of links alone gives the text a link's properties: the link is kept on it.
  const bool linked = plan.template_properties && plan.template_properties.find_child([](pugi::xml_node child) {
    return IsDrawing(child, "hlinkClick") || IsDrawing(child, "hlinkMouseOver");
  });
  if (pieces.empty() && !linked) {
    bool led = true;
    for (const pugi::xml_node node : plan.replaced) {
      if (!IsDrawing(node, "r")) continue;
      if (IsPptxLinkRun(node)) {
        (led ? leading : trailing).push_back(node);
      } else {
        led = false;
      }
    }
  }
  const pugi::xml_node anchor = plan.replaced.empty() ? pugi::xml_node() : plan.replaced.front();
  for (const pugi::xml_node link : leading) InsertEmptiedLink(paragraph, link, anchor);
  if (pieces.empty()) {
    InsertPptxRuns(paragraph, text, plan);
  } else {
    InsertPptxRuns(paragraph, pieces, plan);
  }
  for (const pugi::xml_node link : trailing) InsertEmptiedLink(paragraph, link, anchor);
  for (const pugi::xml_node node : plan.replaced) remove(node);
  return !leading.empty() || !trailing.empty();
}

// As WritePptxParagraph, its text fields put back where the translation's
// codes place them; true when some that stood inside the text went after it.
bool WritePptxMarked(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                     const std::function<void(pugi::xml_node)>& remove) {
  std::vector<pm::Mark> marks = pm::PptxMarks(paragraph);
  if (marks.empty()) return WritePptxParagraph(paragraph, text, codes, remove);
  pm::Marked marked = pm::MarkedElements(marks);
  const pm::Places places = pm::MarkPlaces(paragraph, marked, false);
  const std::string source = ex::PptxParagraphText(paragraph);
  std::vector<CodeSpan> source_codes = ic::SourceCodes(ic::PptxRunLayout(paragraph));
  const auto count = static_cast<std::uint32_t>(source_codes.size());
  for (const CodeSpan& code : pm::MarkCodes(marks, places, count)) source_codes.push_back(code);
  if (source == text && (codes.empty() || pm::SameCodes(codes, source_codes))) return false;
  const std::size_t length = text_limits::ScalarCount(text);
  bool moved = false;
  const pm::MarkPlacesByNumber settled =
      pm::SettlePlaces(pm::MarkCodes(marks, places, count), count, pm::PlacesByNumber(codes, count),
                       text_limits::ScalarCount(source), length, moved);
  const pm::Detached held(paragraph, marks);
  // The replaced nodes leave later; until then they hold no text.
  const bool links_moved = WritePptxParagraph(paragraph, text, pm::FormattingCodes(codes, count), [&](pugi::xml_node node) {
    marked.insert(node.internal_object());
    remove(node);
  });
  pugi::xml_node tail;
  for (const pugi::xml_node child : paragraph.children()) {
    if (IsDrawing(child, "endParaRPr")) tail = child;
  }
  pm::PlaceMarks(paragraph, marks, settled, length, marked, false, tail);
  return moved || links_moved;
}


void RewriteDocxAltText(const std::vector<ex::DocxAltText>& alt_texts, const std::string& part,
                        const std::string& container, const TranslationMap& translations, MatchedSet& matched,
                        const OfficeOptions& options, std::vector<OfficeWarning>& warnings) {
  // The frame's text as read, for the picture properties that repeat it.
  std::unordered_map<pugi::xml_node_struct*, std::pair<std::string, const std::string*>> frames;
  for (const ex::DocxAltText& alt : alt_texts) {
    if (alt.frame) continue;
    pugi::xml_attribute attribute = alt.element.attribute(alt.attribute);
    std::string id = "docx:" + container + ":alt/" + std::to_string(alt.number);
    const std::string* translation = translations.Find(id);
    frames[alt.element.internal_object()] = {attribute.value(), translation};
    if (translation != nullptr) {
      attribute.set_value(translation->c_str());
      matched.insert(std::move(id));
    } else {
      HandleMissingTranslation(id, attribute.value(), part, options, warnings, false);
    }
  }
  // A picture's own description that says what its frame says takes the
  // frame's translation, so the two do not disagree afterwards.
  for (const ex::DocxAltText& alt : alt_texts) {
    if (!alt.frame) continue;
    const auto it = frames.find(alt.frame.internal_object());
    if (it == frames.end() || it->second.second == nullptr) continue;
    pugi::xml_attribute attribute = alt.element.attribute(alt.attribute);
    if (it->second.first == attribute.value()) attribute.set_value(it->second.second->c_str());
  }
}

void RewriteDocx(pugi::xml_document& document, const std::string& part, const TranslationMap& translations,
                 MatchedSet& matched, const OfficeOptions& options, std::vector<OfficeWarning>& warnings) {
  const std::string container = ex::DocxContainer(part);
  const std::vector<pugi::xml_node> paragraphs = ex::DocxParagraphs(document);
  const std::vector<std::size_t> twins = ex::AlternateTwins(paragraphs, ex::DocxParagraphText);
  const auto id_of = [&](std::size_t index) { return "docx:" + container + ":p/" + std::to_string(index); };
  // Numbered from the paragraphs as read, before any of them changes.
  const std::vector<ex::DocxAltText> alt_texts =
      options.include_alt_text ? ex::DocxAltTexts(document, ex::DocxParagraphUnitCount(paragraphs, twins))
                               : std::vector<ex::DocxAltText>();
  DocxIds ids(document.document_element());
  for (std::size_t index = 0; index < paragraphs.size(); ++index) {
    std::string id = id_of(index);
    if (const std::string* translation = translations.Find(id)) {
      if (WriteDocxParagraph(paragraphs[index], *translation, translations.Codes(id), &ids)) {
        warnings.push_back(pm::ObjectsAfterText(id, part));
      }
      matched.insert(std::move(id));
    } else if (twins[index] != ex::kNoTwin) {
      const std::string twin_id = id_of(twins[index]);
      // A fallback copy that holds what its choice does not (a smart tag
      // around a word) keeps it after the text, and the choice's unit says so.
      const std::string* twin = translations.Find(twin_id);
      if (twin != nullptr && WriteDocxParagraph(paragraphs[index], *twin, translations.Codes(twin_id), &ids) &&
          std::none_of(warnings.begin(), warnings.end(), [&](const OfficeWarning& warning) {
            return warning.code == "office.objects_after_text" && warning.unit_id == twin_id;
          })) {
        warnings.push_back(pm::ObjectsAfterText(twin_id, part));
      }
    } else {
      HandleMissingTranslation(id, ex::DocxParagraphText(paragraphs[index]), part, options, warnings, false);
    }
  }
  RewriteDocxAltText(alt_texts, part, container, translations, matched, options, warnings);
}

void RewriteAltText(const std::vector<IndexedElement>& elements, const std::string& part,
                    const std::string& container, const TranslationMap& translations, MatchedSet& matched,
                    const OfficeOptions& options, std::vector<OfficeWarning>& warnings) {
  for (std::size_t index = 0; index < elements.size(); ++index) {
    const pugi::xml_node element = elements[index].node;
    for (const char* name : {"title", "descr"}) {
      pugi::xml_attribute attribute = packaging::PlainAttribute(element, name);
      if (!attribute || text_limits::IsBlank(attribute.value())) continue;
      std::string id = "pptx:" + container + ":alt/" + std::to_string(index) + "/" + name;
      if (const std::string* translation = translations.Find(id)) {
        attribute.set_value(translation->c_str());
        matched.insert(std::move(id));
      } else {
        HandleMissingTranslation(id, attribute.value(), part, options, warnings, false);
      }
    }
  }
}

// The unit id of a document property or comment text element, as extraction
// numbers it; empty for an element that carries no unit.
std::string ElementTextId(pugi::xml_node element, const std::string& part, const std::string& container,
                          bool metadata, std::size_t index) {
  if (metadata) {
    const std::string property = ex::MetadataProperty(element, part);
    if (property.empty()) return {};
    return "pptx:" + container + ":property/" + property + "/" + std::to_string(index);
  }
  if (LocalName(element) != "text") return {};
  return "pptx:" + container + ":comment/" + std::to_string(index);
}

void RewriteElementTexts(const std::vector<IndexedElement>& elements, const std::string& part,
                         const std::string& container, bool metadata, const TranslationMap& translations,
                         MatchedSet& matched, const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                         DeferredRemovals& removals) {
  for (std::size_t index = 0; index < elements.size(); ++index) {
    const pugi::xml_node element = elements[index].node;
    std::string id = ElementTextId(element, part, container, metadata, index);
    if (id.empty()) continue;
    if (const std::string* translation = translations.Find(id)) {
      // A language tag or a count stays as read, whatever the translation
      // says; one that says otherwise is named.
      if (metadata && ex::IsValueProperty(element, part)) {
        if (*translation != packaging::TextContent(element)) {
          warnings.push_back(OfficeWarning{
              "office.value_kept", id + ": a language tag, number, date or flag stays as read; its translation is not written",
              id, part});
        }
        matched.insert(std::move(id));
        continue;
      }
      removals.ReplaceContent(element, *translation);
      matched.insert(std::move(id));
      // Its descendants go with the old content; none of them is visited again.
      index = elements[index].subtree_end - 1;
    } else {
      HandleMissingTranslation(id, packaging::TextContent(element), part, options, warnings, false);
    }
  }
}

void RewritePptx(pugi::xml_document& document, const std::string& part, const TranslationMap& translations,
                 MatchedSet& matched, const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                 const std::string& own_container) {
  if (!options.include_hidden_slides && ex::IsHiddenSlide(document, part)) return;
  const std::string container = own_container.empty() ? ex::PptxContainer(part) : own_container;
  const std::vector<IndexedElement> elements = IndexElements(document);
  DeferredRemovals removals;
  if (ex::PptxAreaEnabled(part, options)) {
    if (ex::IsMetadataPart(part)) {
      RewriteElementTexts(elements, part, container, true, translations, matched, options, warnings, removals);
    } else if (ex::IsCommentPart(part)) {
      RewriteElementTexts(elements, part, container, false, translations, matched, options, warnings, removals);
    } else {
      const bool whitespace_counts = ex::PptxArea(part) == "diagrams";
      const std::vector<pugi::xml_node> paragraphs = ex::PptxParagraphs(document);
      const std::vector<std::size_t> twins = ex::AlternateTwins(paragraphs, ex::PptxParagraphText);
      const auto id_of = [&](std::size_t index) { return "pptx:" + container + ":p/" + std::to_string(index); };
      const auto replace = [&](pugi::xml_node paragraph, const std::string& text, const std::string& id) {
        return WritePptxMarked(paragraph, text, translations.Codes(id),
                               [&](pugi::xml_node node) { removals.Add(node); });
      };
      for (std::size_t index = 0; index < paragraphs.size(); ++index) {
        const pugi::xml_node paragraph = paragraphs[index];
        std::string id = id_of(index);
        if (const std::string* translation = translations.Find(id)) {
          if (replace(paragraph, *translation, id)) warnings.push_back(pm::ObjectsAfterText(id, part));
          matched.insert(std::move(id));
        } else if (twins[index] != ex::kNoTwin) {
          const std::string twin_id = id_of(twins[index]);
          if (const std::string* twin = translations.Find(twin_id)) replace(paragraph, *twin, twin_id);
        } else {
          HandleMissingTranslation(id, ex::PptxParagraphText(paragraph), part, options, warnings,
                                   whitespace_counts);
        }
      }
    }
  }
  if (options.include_alt_text) RewriteAltText(elements, part, container, translations, matched, options, warnings);
}

// The cached drawing of a SmartArt diagram repeats the texts of the
// diagram's data, which is what extraction reads. A drawing paragraph that
// repeats the source text of a translated data paragraph takes the same
// translation (the first one given for that text), so that an application
// showing the cached drawing shows the new text.
struct DiagramTranslation {
  const std::string* text;
  const std::vector<CodeSpan>* codes;
};
using DiagramTexts = std::unordered_map<std::string, DiagramTranslation>;

bool IsDiagramDrawing(const std::string& name) {
  return name.starts_with("ppt/diagrams/drawing") && name.ends_with(".xml") &&
         name.find("/_rels/") == std::string::npos;
}

void AddDiagramTranslations(const pugi::xml_document& data, const std::string& container,
                            const TranslationMap& translations, DiagramTexts& texts) {
  const std::vector<pugi::xml_node> paragraphs = ex::PptxParagraphs(data);
  for (std::size_t index = 0; index < paragraphs.size(); ++index) {
    const std::string id = "pptx:" + container + ":p/" + std::to_string(index);
    const std::string* translation = translations.Find(id);
    if (translation == nullptr) continue;
    std::string source = ex::PptxParagraphText(paragraphs[index]);
    if (!source.empty()) texts.try_emplace(std::move(source), DiagramTranslation{translation, &translations.Codes(id)});
  }
}

bool RewriteDiagramDrawing(pugi::xml_document& drawing, const DiagramTexts& texts) {
  DeferredRemovals removals;
  bool changed = false;
  for (const pugi::xml_node paragraph : ex::PptxParagraphs(drawing)) {
    const auto found = texts.find(ex::PptxParagraphText(paragraph));
    if (found == texts.end()) continue;
    WritePptxMarked(paragraph, *found->second.text, *found->second.codes,
                    [&](pugi::xml_node node) { removals.Add(node); });
    changed = true;
  }
  return changed;
}

std::string RandomHex32() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw PlatformError("CryptoError", "Unable to make a random name");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

std::string ZipErrorText(zip_t* archive) { return zip_strerror(archive); }

// Rewritten parts wait here until the output archive is written (the ZIP
// library reads every entry's data only when the archive is closed), so that
// no part is ever held in memory as a whole. The file is unlinked as soon as
// it exists: it can never be left behind, whatever ends the process.
class SpillFile final : public ByteSink {
 public:
  explicit SpillFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw PlatformError("IOError", "Unable to create " + path + ": " + std::strerror(errno), errno);
    ::unlink(path.c_str());
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() override { ::close(fd_); }

  std::uint64_t size() const noexcept { return written_ + buffer_.size(); }
  int fd() const noexcept { return fd_; }

  void Append(const char* data, std::size_t size) override {
    buffer_.append(data, size);
    if (buffer_.size() >= kChunk) Flush();
  }

  void Flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      const ssize_t n = ::pwrite(fd_, rest.data(), rest.size(), static_cast<off_t>(written_));
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        throw PlatformError("IOError", std::string("Unable to write rewritten part: ") + std::strerror(error), error);
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::string buffer_;
};

// One rewritten part inside the spill file, read back as an entry's data.
struct SpillSlice {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  zip_error_t error{};
};

zip_int64_t ReadSpillSlice(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* slice = static_cast<SpillSlice*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      slice->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t want = std::min<std::uint64_t>(length, slice->length - slice->position);
      std::uint64_t done = 0;
      while (done < want) {
        const ssize_t n = ::pread(slice->fd, static_cast<char*>(data) + done, want - done,
                                  static_cast<off_t>(slice->offset + slice->position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          zip_error_set(&slice->error, ZIP_ER_READ, n < 0 ? errno : 0);
          return -1;
        }
        done += static_cast<std::uint64_t>(n);
      }
      slice->position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = slice->length;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&slice->error, data, length);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&slice->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}


// The file a package is written to: unnamed in the output's directory until
// it is committed, where the file system has unnamed files (so that a killed
// worker leaves nothing behind), else a hidden file there removed on failure.
// Its mode is 0666 less the umask; the client puts the mode it wants back.
class ArchiveFile {
 public:
  ArchiveFile(const std::filesystem::path& directory, std::string name) : directory_(directory), name_(std::move(name)) {
    fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) Fail("create", directory_);
    named_ = HiddenName();
    fd_ = ::open(named_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) Fail("create", named_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!named_.empty() && !committed_) {
      std::error_code ignored;
      std::filesystem::remove(named_, ignored);
    }
  }

  int fd() const noexcept { return fd_; }
  std::string SpillPath() const { return HiddenName().string() + ".parts"; }

  std::int64_t Size() const {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) Fail("measure", named_.empty() ? directory_ : named_);
    return static_cast<std::int64_t>(status.st_size);
  }

  // Gives an unnamed file its hidden name (a link through /proc, which
  // follows to the file itself) just before the rename onto the output.
  void CommitOnto(const std::filesystem::path& output) {
    if (named_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      for (int attempt = 0; attempt < 128 && named_.empty(); ++attempt) {
        const std::filesystem::path candidate = HiddenName();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          named_ = candidate;
        } else if (errno != EEXIST) {
          Fail("name", candidate);
        }
      }
      if (named_.empty()) throw PlatformError("IOError", "Unable to name the output beside " + output.string());
    }
    std::filesystem::rename(named_, output);
    committed_ = true;
  }

 private:
  std::filesystem::path HiddenName() const { return directory_ / ("." + name_ + "." + RandomHex32() + ".tmp"); }

  [[noreturn]] static void Fail(const char* what, const std::filesystem::path& path) {
    const int error = errno;
    throw PlatformError("IOError", std::string("Unable to ") + what + " " + path.string() + ": " + std::strerror(error),
                        error);
  }

  std::filesystem::path directory_;
  std::string name_;
  std::filesystem::path named_;
  int fd_ = -1;
  bool committed_ = false;
};

// A libzip source that writes a new archive into an open file; it is never
// read, since the archive it holds is made from nothing.
struct DescriptorTarget {
  int fd = -1;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  zip_error_t error{};
};

zip_int64_t DescriptorTargetCommand(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& target = *static_cast<DescriptorTarget*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
      // No archive yet: libzip makes a new one.
      zip_error_set(&target.error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&target.error, data, length);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_COMMIT_WRITE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
      if (::ftruncate(target.fd, 0) != 0) {
        zip_error_set(&target.error, ZIP_ER_WRITE, errno);
        return -1;
      }
      target.position = 0;
      target.length = 0;
      return 0;
    case ZIP_SOURCE_WRITE: {
      const auto* bytes = static_cast<const char*>(data);
      zip_uint64_t done = 0;
      while (done < length) {
        const ssize_t n = ::pwrite(target.fd, bytes + done, length - done, static_cast<off_t>(target.position + done));
        if (n < 0) {
          if (errno == EINTR) continue;
          zip_error_set(&target.error, ZIP_ER_WRITE, errno);
          return -1;
        }
        done += static_cast<zip_uint64_t>(n);
      }
      target.position += done;
      target.length = std::max(target.length, target.position);
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t offset = zip_source_seek_compute_offset(target.position, target.length, data, length, &target.error);
      if (offset < 0) return -1;
      target.position = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(target.position);
    default:
      zip_error_set(&target.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Each member keeps the compression it was read with (a stored one stays
// stored); a method this library cannot write is deflated.
zip_int32_t OutputCompression(std::int32_t method) {
  if (method == ZIP_CM_STORE) return ZIP_CM_STORE;
  return zip_compression_method_supported(method, 1) != 0 ? method : ZIP_CM_DEFLATE;
}

// The new, empty archive `target` holds; `target` must outlive it.
packaging::ZipHandle OpenArchiveOn(DescriptorTarget& target) {
  zip_error_init(&target.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(DescriptorTargetCommand, &target, &error);
  if (source == nullptr) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw PlatformError("ZipError", "Unable to create the output archive: " + text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw PlatformError("ZipError", "Unable to create the output archive: " + text);
  }
  zip_error_fini(&error);
  return packaging::ZipHandle(archive);
}

}  // namespace

// ---------------------------------------------------------------- records

void TranslationMap::Set(std::string unit_id, std::string target, std::vector<CodeSpan> codes) {
  if (codes.empty()) {
    codes_.erase(unit_id);
  } else {
    codes_.insert_or_assign(unit_id, std::move(codes));
  }
  const bool nul = target.find('\0') != std::string::npos;
  const auto [it, inserted] = map_.insert_or_assign(unit_id, std::move(target));
  std::erase(with_nul_, unit_id);
  if (nul) with_nul_.push_back(unit_id);
  if (inserted) order_.push_back(std::move(unit_id));
}

const std::vector<CodeSpan>& TranslationMap::Codes(const std::string& unit_id) const {
  static const std::vector<CodeSpan> none;
  const auto it = codes_.find(unit_id);
  return it == codes_.end() ? none : it->second;
}

const std::string* TranslationMap::Find(const std::string& unit_id) const {
  const auto it = map_.find(unit_id);
  return it == map_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- sizes

OfficeReinsertionException RewrittenPartTooLarge(const std::string& part) {
  return OfficeReinsertionException("Office rewritten XML part exceeds max_unit_bytes: " + part);
}

void BoundedWriter::write(const void* data, std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  if (limit_ - written_ < n) throw RewrittenPartTooLarge(part_);
  if (sink_ != nullptr) sink_->Append(static_cast<const char*>(data), size);
  written_ += n;
}

namespace {

// A UTF-8 part is written with its own prologue (byte-order mark or none,
// the declaration with its quotes, standalone and all, the white space
// after it) and the model's nodes after it; a part in another encoding is
// written in that encoding with the model's declaration.
void WritePart(const packaging::XmlPart& part, pugi::xml_writer& writer) {
  if (!part.prologue) {
    const pugi::xml_encoding encoding = SaveEncoding(part);
    const unsigned bom = encoding == pugi::encoding_utf8 ? 0 : pugi::format_write_bom;
    part.document.save(writer, "", kSaveFlags | bom, encoding);
    return;
  }
  writer.write(part.prologue->data(), part.prologue->size());
  for (const pugi::xml_node node : part.document.children()) {
    if (node.type() == pugi::node_declaration) continue;
    node.print(writer, "", kSaveFlags | pugi::format_no_declaration, pugi::encoding_utf8);
  }
}

}  // namespace

void SaveBounded(const packaging::XmlPart& part, ByteSink& out, const std::string& name, std::int64_t limit) {
  CheckSerializable(part.document, name);
  BoundedWriter writer(name, limit, &out);
  WritePart(part, writer);
}

namespace {

// The one qualified name a part writes its paragraphs (elements "p" of
// `space`) with: empty for a part without any, none for one that writes
// them under several.
std::optional<std::string> ParagraphName(const pugi::xml_document& document, std::string_view space) {
  std::optional<std::string> name;
  bool several = false;
  packaging::ForEachDescendant(document, [&](pugi::xml_node element) {
    if (several || element.type() != pugi::node_element || LocalName(element) != "p") return;
    if (NamespaceOf(element) != space) return;
    if (!name) {
      name = element.name();
    } else if (*name != element.name()) {
      several = true;
    }
  });
  if (several) return std::nullopt;
  return name ? *name : std::string();
}

}  // namespace

std::optional<std::string> StoredPart(const packaging::ZipReader& source, std::unique_ptr<packaging::XmlPart> rewritten,
                                      const std::string& name, std::string_view paragraph_space, std::int64_t limit) {
  std::string written;
  StringSink sink(written);
  SaveBounded(*rewritten, sink, name, limit);
  if (!rewritten->prologue) return written;
  // The part as read takes the rewritten tree's place in memory.
  packaging::XmlPart read;
  read.prologue = std::move(rewritten->prologue);
  read.encoding = std::move(rewritten->encoding);
  rewritten.reset();
  const std::string bytes = OoxmlPackage::ReadBytes(source, name, limit);
  if (bytes.find("<!DOCTYPE") != std::string::npos || !OoxmlPackage::LoadCheckedXml(read.document, bytes)) {
    return written;
  }
  const std::optional<std::string> paragraph = ParagraphName(read.document, paragraph_space);
  if (!paragraph) return written;
  std::string fresh;
  StringSink fresh_sink(fresh);
  BoundedWriter unbounded(name, std::numeric_limits<std::int64_t>::max(), &fresh_sink);
  WritePart(read, unbounded);
  read.document.reset();
  std::optional<std::string> kept = kept_paragraphs::KeepUntouched(bytes, written, fresh, *paragraph);
  if (kept && static_cast<std::int64_t>(kept->size()) > limit) throw RewrittenPartTooLarge(name);
  return kept;
}

// ---------------------------------------------------------------- rewriting

namespace {

// The integer an id's text spells, if it is one.
std::optional<std::int64_t> IdNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsNamespacedId(std::string_view name) {
  const auto colon = name.find(':');
  return colon != std::string_view::npos && colon > 0 && name.substr(colon + 1) == "id";
}

}  // namespace

void DocxIds::Scan() {
  scanned_ = true;
  const auto note = [this](std::string_view text) {
    if (const auto number = IdNumber(text)) used_.insert(*number);
  };
  packaging::ForEachDescendant(part_, [&](pugi::xml_node element) {
    if (element.type() != pugi::node_element) return;
    const bool control_id = packaging::LocalName(element) == "id";
    for (const pugi::xml_attribute attribute : element.attributes()) {
      const std::string_view name = attribute.name();
      if (IsNamespacedId(name)) note(attribute.value());
      if (control_id && (name == "val" || (name.size() > 4 && name.substr(name.size() - 4) == ":val"))) {
        note(attribute.value());
      }
    }
  });
}

std::string DocxIds::Fresh() {
  if (!scanned_) Scan();
  while (used_.count(next_) != 0) ++next_;
  used_.insert(next_);
  return std::to_string(next_++);
}

void DocxIds::Renumber(pugi::xml_node copied) {
  const auto renumber = [this](pugi::xml_node element) {
    if (element.type() != pugi::node_element || packaging::NamespaceOf(element) != ns::kWord) return;
    if (pugi::xml_attribute id = element.attribute(QualifiedLike(element, "id").c_str())) {
      id.set_value(Fresh().c_str());
    }
    if (packaging::LocalName(element) == "id") {
      if (pugi::xml_attribute value = element.attribute(QualifiedLike(element, "val").c_str())) {
        value.set_value(Fresh().c_str());
      }
    }
  };
  renumber(copied);
  packaging::ForEachDescendant(copied, renumber);
}

namespace {

void ReplaceDocxRuns(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                     DocxIds* ids) {
  // A translation that repeats the source (a name, a number) keeps every run
  // and its formatting as it stands.
  const std::string source = ex::DocxParagraphText(paragraph);
  if (!codes.empty()) {
    const ic::RunLayout runs = ic::DocxRunLayout(paragraph);
    if (Unchanged(source, runs, text, codes)) return;
    if (ic::CodesFit(runs, codes, text_limits::ScalarCount(text))) {
      if (!WriteDocxInPlace(paragraph, runs, text, codes)) {
        if (ids != nullptr) {
          WriteDocxPieces(paragraph, runs, text, codes, *ids);
        } else {
          DocxIds own(paragraph.root());
          WriteDocxPieces(paragraph, runs, text, codes, own);
        }
      }
      return;
    }
  }
  if (source == text) return;
  const DocxLayout layout = DocxParagraphLayout(paragraph);
  const std::vector<pugi::xml_node>& texts = layout.texts;
  if (texts.empty()) {
    pugi::xml_node run = paragraph.append_child(QualifiedLike(paragraph, "r").c_str());
    WriteDocxRunText(run.append_child(QualifiedLike(paragraph, "t").c_str()), text);
    return;
  }
  const ic::RunLayout formatting = ic::DocxRunLayout(paragraph);
  const NodeSet preferred = PlainTexts(formatting);
  // In one formatting, a translation as long as the text (an upper-cased
  // copy) keeps every run where it stood.
  const bool share = formatting.usable && formatting.codes == 0;
  DocxPlacement placement(paragraph, texts);
  std::vector<DocxSegment> segments = placement.Segments(texts);
  const bool plain = placement.AllPlain(segments);
  Separators reuse;
  std::vector<pugi::xml_node> holders;
  pugi::xml_node scratch;
  if (!layout.separators.empty()) {
    // The paragraph's tabs and breaks are already characters of the
    // translation. Kept beside a translation that repeats them, they would
    // double every tab and line break, so either the translation's pieces go
    // between them where they stand, or they make way for it.
    std::vector<std::string> pieces(1);
    std::string separators;
    for (const char c : text) {
      if (c == '\t' || c == '\n') {
        separators += c;
        pieces.emplace_back();
      } else {
        pieces.back() += c;
      }
    }
    // Plain runs, or runs in one container (a contents line's link).
    bool fits = (plain || segments.size() == 1) && !layout.separators_in_text && separators == layout.separator_chars;
    std::vector<bool> slot(pieces.size(), false);
    if (fits) {
      for (const std::size_t segment : layout.segment_of_text) slot[segment] = true;
      for (std::size_t i = 0; i < pieces.size(); ++i) fits = fits && (slot[i] || pieces[i].empty());
    }
    if (fits) {
      // Each piece goes to the first text element between its separators
      // that is in the base formatting, else to the first one there.
      std::vector<pugi::xml_node> targets(pieces.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        pugi::xml_node& target = targets[layout.segment_of_text[i]];
        if (!target || (!Contains(&preferred, target) && Contains(&preferred, texts[i]))) target = texts[i];
      }
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t segment = layout.segment_of_text[i];
        const bool taker = targets[segment] == texts[i];
        SetOnlyText(texts[i], taker ? pieces[segment] : std::string());
        if (taker) SetPreserve(texts[i]);
      }
      return;
    }
    // They are handed out again in order for the translation's own tabs and
    // line feeds; a page or column break the translation has no line feed
    // for stays where it stood. The others wait aside until then.
    scratch = paragraph.root().append_child("varno-separators");
    for (const pugi::xml_node separator : layout.separators) {
      const pugi::xml_node holder = separator.parent();
      if (std::find(holders.begin(), holders.end(), holder) == holders.end()) holders.push_back(holder);
      (LocalName(separator) == "tab" ? reuse.tabs : reuse.breaks).push_back(separator);
      if (!IsLayoutBreak(separator)) scratch.append_move(separator);
    }
  }
  // Each container keeps the text it held where that text stands in the
  // translation; the rest goes to the first run that may take it (an empty
  // text node keeps an emptied w:t written with start and end tags).
  placement.Lay(segments, text, pugi::xml_node(), pugi::xml_node(), pugi::xml_node(), false, &preferred, &reuse,
                share);
  if (scratch) scratch.parent().remove_child(scratch);
  // A run that held only a tab or a break the translation does not keep goes with it.
  for (const pugi::xml_node holder : holders) {
    if (IsWordElement(holder, "r") && !HasElementChildOtherThan(holder, "rPr")) holder.parent().remove_child(holder);
  }
  placement.Prune();
}

// Lays a translation that differs from the paragraph's text, its marks taken
// out and put back; true when some went after the text for want of codes.
bool LayDocxParagraph(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                      DocxIds* ids, std::string source, std::vector<pm::Mark> marks, pm::Marked marked,
                      pm::Places places, const ic::RunLayout& runs, std::uint32_t count) {
  const std::size_t length = text_limits::ScalarCount(text);
  const std::vector<CodeSpan> formatting = pm::FormattingCodes(codes, count);
  std::vector<std::vector<pugi::xml_node>> unheld;
  if (source != text && !(!formatting.empty() && ic::CodesFit(runs, formatting, length))) {
    unheld = unheld_containers::Unheld(paragraph, source, text, marked);
  }
  if (marks.empty() && unheld.empty()) {
    ReplaceDocxRuns(paragraph, text, codes, ids);
    return false;
  }
  if (!unheld.empty()) {
    // They stand after every mark that has a code, numbered in order.
    for (const auto& group : unheld) {
      unheld_containers::Empty(group, marked);
      marks.push_back(pm::Mark{group, {}});
    }
    pm::NumberInOrder(paragraph, marks);
    marked = pm::MarkedElements(marks);
    places = pm::MarkPlaces(paragraph, marked, true);
    source = ex::DocxParagraphText(paragraph);
  }
  bool moved = false;
  const pm::MarkPlacesByNumber settled =
      pm::SettlePlaces(pm::MarkCodes(marks, places, count), count, pm::PlacesByNumber(codes, count),
                       text_limits::ScalarCount(source), length, moved);
  const pm::Detached held(paragraph, marks);
  // Codes that did not fit are not read again against what is left.
  ReplaceDocxRuns(paragraph, text, unheld.empty() ? formatting : std::vector<CodeSpan>(), ids);
  pm::PlaceMarks(paragraph, marks, settled, length, marked, true, {});
  return moved || !unheld.empty();
}

}  // namespace

bool WriteDocxParagraph(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                        DocxIds* ids) {
  std::vector<pm::Mark> marks = pm::DocxMarks(paragraph);
  pm::Marked marked = pm::MarkedElements(marks);
  pm::Places places = pm::MarkPlaces(paragraph, marked, true);
  std::string source = ex::DocxParagraphText(paragraph);
  const ic::RunLayout runs = ic::DocxRunLayout(paragraph);
  std::vector<CodeSpan> source_codes = ic::SourceCodes(runs);
  const auto count = static_cast<std::uint32_t>(source_codes.size());
  for (const CodeSpan& code : pm::MarkCodes(marks, places, count)) source_codes.push_back(code);
  if (source == text && (codes.empty() || pm::SameCodes(codes, source_codes))) return false;
  hyphens::HyphensAsText(paragraph);
  // A translation that keeps every code keeps the paragraph's nodes, and
  // with them the ids that count them.
  bool moved = false;
  if (!kept_nodes::WriteDocxKeptNodes(paragraph, text, codes, source, marks, places)) {
    moved = LayDocxParagraph(paragraph, text, codes, ids, source, marks, marked, places, runs, count);
  }
  hyphens::HyphensAsElements(paragraph);
  return moved;
}

void ReplaceDocxParagraph(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes,
                          DocxIds* ids) {
  WriteDocxParagraph(paragraph, text, codes, ids);
}

void ReplacePptxParagraph(pugi::xml_node paragraph, const std::string& text, const std::vector<CodeSpan>& codes) {
  std::vector<pugi::xml_node> replaced;
  WritePptxMarked(paragraph, text, codes, [&](pugi::xml_node node) { replaced.push_back(node); });
  for (const pugi::xml_node node : replaced) paragraph.remove_child(node);
}

void RewritePart(pugi::xml_document& document, const std::string& part, const std::string& format,
                 const TranslationMap& translations, MatchedSet& matched, const OfficeOptions& options,
                 std::vector<OfficeWarning>& warnings, const std::string& container) {
  if (format == "pptx") {
    RewritePptx(document, part, translations, matched, options, warnings, container);
  } else {
    RewriteDocx(document, part, translations, matched, options, warnings);
  }
}

void HandleMissingTranslation(const std::string& unit_id, std::string_view source, const std::string& part,
                              const OfficeOptions& options, std::vector<OfficeWarning>& warnings,
                              bool whitespace_counts) {
  if (source.empty()) return;
  if (!whitespace_counts && text_limits::IsBlank(source)) return;
  if (options.missing_translation_policy == "error") {
    throw OfficeReinsertionException("Missing translation for " + unit_id);
  }
  if (options.missing_translation_policy == "warn") {
    warnings.push_back(OfficeWarning{"office.missing_translation", "Missing translation for " + unit_id, unit_id, part});
  }
}

// ---------------------------------------------------------------- driver

void OfficeReinserter::ValidateTranslations(const TranslationMap& translations, const OfficeOptions& options) {
  if (options.max_text_unit_chars <= 0) throw OfficeReinsertionException("max_text_unit_chars must be at least 1");
  for (const std::string& id : translations.ids()) {
    if (text_limits::ExceedsUnicodeScalarLimit(*translations.Find(id), options.max_text_unit_chars)) {
      throw OfficeReinsertionException("Office translation exceeds max_text_unit_chars");
    }
  }
}

void OfficeReinserter::TryDelete(const std::string& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

ReinsertionResult OfficeReinserter::Reinsert(const std::string& source_path, const std::string& output_path,
                                             const std::string& format, const TranslationMap& translations,
                                             const OfficeOptions& options) {
  ValidateTranslations(translations, options);
  const std::filesystem::path full = std::filesystem::absolute(output_path);
  std::filesystem::path directory = full.parent_path();
  if (directory.empty()) directory = std::filesystem::current_path();
  std::filesystem::create_directories(directory);
  // Unnamed until the package is complete, then named and renamed onto the
  // output; removed with its descriptor on every failure.
  ArchiveFile file(directory, full.filename().string());
  DescriptorTarget target;
  target.fd = file.fd();
  ReinsertionResult result = ReinsertInto(
      source_path, [&] { return OpenArchiveOn(target); }, file.SpillPath(), full.string(), format, translations,
      options);
  result.output_bytes = file.Size();
  file.CommitOnto(full);
  return result;
}

ReinsertionResult OfficeReinserter::ReinsertToTemporary(const std::string& source_path,
                                                        const std::string& temporary_path, const std::string& format,
                                                        const TranslationMap& translations,
                                                        const OfficeOptions& options) {
  const auto open_output = [&] {
    int code = 0;
    packaging::ZipHandle output(zip_open(temporary_path.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!output) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw PlatformError("ZipError", "Unable to create " + temporary_path + ": " + text);
    }
    return output;
  };
  return ReinsertInto(source_path, open_output, temporary_path + ".parts", temporary_path, format, translations,
                      options);
}

ReinsertionResult OfficeReinserter::ReinsertInto(const std::string& source_path,
                                                 const std::function<packaging::ZipHandle()>& open_output,
                                                 const std::string& spill_path, const std::string& output_name,
                                                 const std::string& format, const TranslationMap& translations,
                                                 const OfficeOptions& options) {
  const packaging::PackageInfo info = packaging::PackagePreflight::Inspect(source_path, options);
  const packaging::ZipReader source(source_path);
  const std::string detected = OoxmlPackage::DetectFormat(source, *info.names, options);
  if (detected != format) {
    throw OfficeUnsupportedPackageException("Expected " + ex::UpperAscii(format) + " package, detected " +
                                            ex::UpperAscii(detected));
  }
  const packaging::PartList list = format == "docx" ? OoxmlPackage::DocxParts(*info.names, options)
                                                    : OoxmlPackage::PptxParts(source, *info.names, options);
  const std::unordered_set<std::string> rewrite(list.begin(), list.end());
  const ex::ContainerMap containers =
      format == "pptx" ? ex::PptxContainers(list, *info.names) : ex::ContainerMap();
  const auto container_of = [&](const std::string& part) {
    const auto it = containers.find(part);
    return it == containers.end() ? std::string() : it->second;
  };
  MatchedSet matched;
  std::vector<OfficeWarning> warnings;
  DiagramTexts diagram_texts;
  if (format == "pptx" && options.include_diagrams) {
    for (const std::string& part : list) {
      if (ex::PptxArea(part) != "diagrams" || !info.names->contains(part)) continue;
      const auto data = OoxmlPackage::ReadXml(source, part, options.max_unit_bytes);
      const std::string own = container_of(part);
      AddDiagramTranslations(data->document, own.empty() ? ex::PptxContainer(part) : own, translations, diagram_texts);
    }
  }

  SpillFile spill(spill_path);
  std::deque<SpillSlice> slices;  // stable addresses: the archive's sources point at them
  packaging::ZipHandle output = open_output();
  const std::uint64_t count = source.EntryCount();
  for (std::uint64_t i = 0; i < count; ++i) {
    const packaging::ZipEntryInfo entry = source.Entry(i);
    zip_source_t* data = nullptr;
    // The rewritten part goes to the spill file, and the archive reads it back
    // from there; one that reads as its source is copied as it stands.
    const auto spilled = [&](std::unique_ptr<packaging::XmlPart> loaded,
                             std::string_view paragraph_space) -> zip_source_t* {
      const std::optional<std::string> stored =
          StoredPart(source, std::move(loaded), entry.name, paragraph_space, options.max_unit_bytes);
      if (!stored) return nullptr;
      const std::uint64_t offset = spill.size();
      spill.Append(stored->data(), stored->size());
      SpillSlice& slice = slices.emplace_back();
      slice.fd = spill.fd();
      slice.offset = offset;
      slice.length = spill.size() - offset;
      zip_error_init(&slice.error);
      return zip_source_function(output.get(), ReadSpillSlice, &slice);
    };
    if (rewrite.contains(entry.name)) {
      auto loaded = OoxmlPackage::ReadXml(source, entry.name, options.max_unit_bytes);
      const std::string container = container_of(entry.name);
      const std::size_t before = matched.size();
      const std::size_t nul_before = MatchedCount(translations.ids_with_nul(), matched);
      RewritePart(loaded->document, entry.name, format, translations, matched, options, warnings, container);
      if (MatchedCount(translations.ids_with_nul(), matched) != nul_before) throw Unserializable(entry.name);
      if (matched.size() != before) data = spilled(std::move(loaded), format == "docx" ? ns::kWord : ns::kDrawing);
    } else if (!diagram_texts.empty() && IsDiagramDrawing(entry.name)) {
      auto loaded = OoxmlPackage::ReadXml(source, entry.name, options.max_unit_bytes);
      if (RewriteDiagramDrawing(loaded->document, diagram_texts)) data = spilled(std::move(loaded), ns::kDrawing);
    }
    if (data == nullptr) data = zip_source_zip(output.get(), source.get(), i, 0, 0, -1);
    if (data == nullptr) throw PlatformError("ZipError", ZipErrorText(output.get()) + ": " + entry.name);
    const zip_int64_t index = zip_file_add(output.get(), entry.name.c_str(), data, 0);
    if (index < 0) {
      zip_source_free(data);
      throw PlatformError("ZipError", ZipErrorText(output.get()) + ": " + entry.name);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(output.get(), at, OutputCompression(entry.compression),
                                 entry.compression == ZIP_CM_STORE ? 0 : 1) != 0 ||
        zip_file_set_mtime(output.get(), at, entry.mtime, 0) != 0 ||
        zip_file_set_external_attributes(output.get(), at, 0, entry.opsys, entry.external_attributes) != 0) {
      throw PlatformError("ZipError", ZipErrorText(output.get()) + ": " + entry.name);
    }
  }
  spill.Flush();
  if (zip_close(output.get()) != 0) {
    // A failed write of the archive carries the system's error number.
    zip_error_t* failure = zip_get_error(output.get());
    const int error = zip_error_system_type(failure) == ZIP_ET_SYS ? zip_error_code_system(failure) : 0;
    // A member of the original that cannot be read back as stored (a bad
    // checksum, damaged compressed data) is the package's fault, told as such.
    if (packaging::IsDamagedMember(zip_error_code_zip(failure))) {
      throw OfficePackageException("Damaged Office package member: " + ZipErrorText(output.get()));
    }
    throw PlatformError("ZipError", "Unable to write " + output_name + ": " + ZipErrorText(output.get()), error);
  }
  output.release();  // closed: the handle is gone

  // The translations no unit took are counted, and the first few named in
  // the order supplied.
  constexpr std::size_t kNamedUnmatched = 10;
  std::size_t unmatched = 0;
  std::vector<std::string_view> named;
  for (const std::string& id : translations.ids()) {
    if (matched.contains(id)) continue;
    ++unmatched;
    if (named.size() < kNamedUnmatched) named.push_back(id);
  }
  if (unmatched > 0) {
    std::string message = std::to_string(unmatched) + " supplied translation unit(s) did not match source document: ";
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (i > 0) message += ", ";
      message += named[i];
    }
    if (unmatched > named.size()) message += " and " + std::to_string(unmatched - named.size()) + " more";
    if (options.extra_translation_policy == "error") throw OfficeReinsertionException(message);
    std::optional<std::string> unit;
    if (unmatched == 1) unit = std::string(named.front());
    warnings.push_back(OfficeWarning{"office.extra_translation", message, unit, std::nullopt});
  }
  return ReinsertionResult{static_cast<std::int32_t>(matched.size()), std::move(warnings), info.fingerprint, 0};
}

}  // namespace varno_office::reinsertion
