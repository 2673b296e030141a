/*
 * Builds a document text in which each paragraph that was not changed keeps the exact bytes it has
 * in the source. A small tag scanner finds the outermost elements of a given name in the source,
 * the written and the fresh text, and the three lists are paired by index. A paragraph whose
 * written and fresh forms are equal is copied from the source; other paragraphs, and the text
 * between them, come from the written text. The scanner reads raw characters and builds no tree,
 * so the offsets it returns cut the original strings directly.
 */
#include "varno_office/kept_paragraphs.hpp"

namespace varno_office::kept_paragraphs {

namespace {

// The white space a tag may hold between its parts.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Where the markup opened at `at` by `open` ends (past `close`), or npos.
std::size_t Past(std::string_view text, std::size_t at, std::string_view open, std::string_view close) {
  // The search starts after the opening, so the two cannot share characters: in "<!-->" the dashes
  // don't also close the comment.
  const auto end = text.find(close, at + open.size());
  return end == std::string_view::npos ? end : end + close.size();
}

// The end of a start tag named `name` at `at` (past its ">"), and whether it
// is an empty-element tag; npos when no such tag stands there.
std::size_t StartTagEnd(std::string_view text, std::size_t at, std::string_view name, bool& empty) {
  std::size_t i = at + 1 + name.size();
  // The name must end here, or "w:p" would also match "w:pPr".
  if (i >= text.size() || (!IsSpace(text[i]) && text[i] != '/' && text[i] != '>')) return std::string_view::npos;
  // Attributes: a quoted value may hold ">" or "/".
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const auto close = text.find(c, i + 1);
      if (close == std::string_view::npos) return close;
      i = close + 1;
    } else if (c == '>') {
      // For "<w:p/>" the character before ">" is the slash; a slash inside a quoted value was
      // already skipped.
      empty = text[i - 1] == '/';
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// Whether an end tag named `name` stands at `at`; `end` is then past it.
bool IsEndTag(std::string_view text, std::size_t at, std::string_view name, std::size_t& end) {
  if (text.compare(at + 2, name.size(), name) != 0) return false;
  std::size_t i = at + 2 + name.size();
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '>') return false;
  end = i + 1;
  return true;
}

}  // namespace

// Only outermost elements give a span, as half-open offsets. With the name "p", "<p>a<p/>b</p>"
// gives the single span 0 to 13, since the inner tag is met at depth 1. None means the text can't
// be split reliably.
std::optional<std::vector<Span>> ParagraphSpans(std::string_view text, std::string_view name) {
  std::vector<Span> spans;
  // With no name there are no spans, so KeepUntouched compares the texts as a whole.
  if (name.empty()) {
    if (text.find("<!DOCTYPE") != std::string_view::npos) return std::nullopt;
    return spans;
  }
  std::size_t depth = 0;
  std::size_t start = 0;
  std::size_t at = text.find('<');
  while (at != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    std::size_t next = at + 1;
    if (rest.starts_with("<!--")) {
      next = Past(text, at, "<!--", "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      next = Past(text, at, "<![CDATA[", "]]>");
    } else if (rest.starts_with("<?")) {
      next = Past(text, at, "<?", "?>");
    } else if (rest.starts_with("<!DOCTYPE")) {
      return std::nullopt;
    } else if (rest.starts_with("</")) {
      std::size_t end = 0;
      if (IsEndTag(text, at, name, end)) {
        if (depth == 0) return std::nullopt;
        if (--depth == 0) spans.emplace_back(start, end);
        next = end;
      }
    } else if (text.compare(at + 1, name.size(), name) == 0) {
      bool empty = false;
      const std::size_t end = StartTagEnd(text, at, name, empty);
      // On npos, `next` stays one past the "<" and the scan goes on from there.
      if (end != std::string_view::npos) {
        if (empty) {
          if (depth == 0) spans.emplace_back(at, end);
        } else {
          if (depth++ == 0) start = at;
        }
        next = end;
      }
    }
    if (next == std::string_view::npos) break;
    at = text.find('<', next);
  }
  // An element still open at the end has no span, so the whole result is dropped.
  if (depth != 0) return std::nullopt;
  return spans;
}

std::optional<std::string> KeepUntouched(std::string_view source, std::string_view written, std::string_view fresh,
                                         std::string_view name) {
  const auto source_spans = ParagraphSpans(source, name);
  const auto written_spans = ParagraphSpans(written, name);
  const auto fresh_spans = ParagraphSpans(fresh, name);
  // Pairing by index holds only when all three counts agree; otherwise the written text is
  // returned whole.
  if (!source_spans || !written_spans || !fresh_spans || source_spans->size() != written_spans->size() ||
      written_spans->size() != fresh_spans->size()) {
    return std::string(written);
  }
  std::string out;
  out.reserve(written.size());
  bool changed = false;
  // Written and fresh paragraphs may differ in length, so each text has its own cursor.
  std::size_t written_at = 0;
  std::size_t fresh_at = 0;
  for (std::size_t i = 0; i < written_spans->size(); ++i) {
    const auto [start, end] = (*written_spans)[i];
    const auto [fresh_start, fresh_end] = (*fresh_spans)[i];
    const auto [source_start, source_end] = (*source_spans)[i];
    const std::string_view between = written.substr(written_at, start - written_at);
    changed = changed || between != fresh.substr(fresh_at, fresh_start - fresh_at);
    out.append(between);
    const std::string_view paragraph = written.substr(start, end - start);
    if (paragraph == fresh.substr(fresh_start, fresh_end - fresh_start)) {
      out.append(source.substr(source_start, source_end - source_start));
    } else {
      out.append(paragraph);
      changed = true;
    }
    written_at = end;
    fresh_at = fresh_end;
  }
  const std::string_view rest = written.substr(written_at);
  // None means that written and fresh are equal throughout, unlike the fallback above, which
  // always returns a text.
  if (!changed && rest == fresh.substr(fresh_at)) return std::nullopt;
  out.append(rest);
  return out;
}

}  // namespace varno_office::kept_paragraphs
