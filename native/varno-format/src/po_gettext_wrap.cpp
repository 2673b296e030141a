#include "varno/po_gettext_wrap.hpp"

#include <unilbrk.h>
#include <uniwidth.h>

#include <algorithm>
#include <cstdio>
#include <variant>

#include "varno/placeholder.hpp"

namespace varno {

namespace {

// What libunistring is told of each byte of an escaped piece.
struct EscapedPiece {
  std::string text;
  std::string overrides;  // one per byte of `text`
};

char short_escape(unsigned char c) noexcept {
  switch (c) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\v': return 'v';
    case '\\': return '\\';
    case '"': return '"';
    default: return 0;
  }
}

// Byte ranges of a piece that stand on one line: its format directives.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The directives of `text` under the entry's format flags, and each "%%" of
// a format that writes a percent sign so, which gettext's writer does not
// break either ("%.*s", "%0:s", "%<PRIuMAX>", "%%").
Spans directive_spans(std::string_view text, const PoFormatFlags& formats) {
  Spans spans;
  if (formats.options == nullptr || text.find_first_of("%{$<[") == std::string_view::npos) return spans;
  auto scanned = placeholder::scan_placeholders(text, *formats.options);
  if (scanned) {
    for (const auto& found : scanned.value()) spans.emplace_back(found.start_byte, found.end_byte);
  }
  if (formats.percent_escapes) {
    for (std::size_t at = text.find("%%"); at != std::string_view::npos; at = text.find("%%", at + 2)) {
      spans.emplace_back(at, at + 2);
    }
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

// An escape stands on one line: a break may come before its backslash, as
// the algorithm decides, never inside it; so does a format directive.
EscapedPiece escaped_piece(std::string_view text, const Spans& spans = {}) {
  EscapedPiece piece;
  piece.text.reserve(text.size() + 8);
  piece.overrides.reserve(text.size() + 8);
  std::size_t span = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char byte = text[at];
    while (span < spans.size() && spans[span].second <= at) ++span;
    const bool inside = span < spans.size() && spans[span].first < at && at < spans[span].second;
    const std::size_t first = piece.overrides.size();
    const auto c = static_cast<unsigned char>(byte);
    if (const char name = short_escape(c)) {
      piece.text += '\\';
      piece.text += name;
      piece.overrides += static_cast<char>(UC_BREAK_UNDEFINED);
      piece.overrides += static_cast<char>(UC_BREAK_PROHIBITED);
    } else if (c < 0x20) {
      char digits[5];
      std::snprintf(digits, sizeof digits, "\\%03o", static_cast<unsigned>(c));
      piece.text.append(digits, 4);
      piece.overrides += static_cast<char>(UC_BREAK_UNDEFINED);
      piece.overrides.append(3, static_cast<char>(UC_BREAK_PROHIBITED));
    } else {
      piece.text += byte;
      piece.overrides += static_cast<char>(UC_BREAK_UNDEFINED);
    }
    if (inside) piece.overrides[first] = static_cast<char>(UC_BREAK_PROHIBITED);
  }
  // No break right before the line feed that ends a piece.
  if (!text.empty() && text.back() == '\n') {
    piece.overrides[piece.overrides.size() - 2] = static_cast<char>(UC_BREAK_PROHIBITED);
  }
  return piece;
}

std::vector<char> breaks_of(const EscapedPiece& piece, int width, int start_column, const std::string& charset) {
  std::vector<char> breaks(piece.text.size() + 1);
  if (piece.text.empty()) return breaks;
  u8_width_linebreaks(reinterpret_cast<const uint8_t*>(piece.text.data()), piece.text.size(), width, start_column, 0,
                      piece.overrides.data(), charset.c_str(), breaks.data());
  return breaks;
}

}  // namespace

std::string po_escaped_text(std::string_view text) { return escaped_piece(text).text; }

PoFormatFlags::PoFormatFlags(const std::vector<std::string>& flags) {
  std::vector<std::string> formats;
  for (const std::string& flag : flags) {
    if (flag.ends_with("-format") && !flag.starts_with("no-")) formats.push_back(flag);
  }
  if (formats.empty()) return;
  auto built = placeholder::build_placeholder_options(std::nullopt, formats, false, {});
  auto* options = std::get_if<placeholder::PlaceholderOptions>(&built);
  if (options == nullptr || options->syntaxes.empty()) return;
  // The percent formats alone: msgcat breaks inside a brace format's field
  // ("${mlist.", "list_id}") as inside any other text.
  std::erase_if(options->syntaxes, [](placeholder::Syntax syntax) {
    const placeholder::Family family = placeholder::family_of(syntax);
    return family != placeholder::Family::Printf && family != placeholder::Family::ObjectPascal &&
           family != placeholder::Family::Boost;
  });
  if (options->syntaxes.empty()) return;
  percent_escapes = true;
  options_storage = std::make_shared<placeholder::PlaceholderOptions>(std::move(*options));
  this->options = options_storage.get();
}

std::vector<std::string> po_gettext_string_lines(std::string_view keyword, const std::vector<std::string>& pieces,
                                                 int page_width, const std::string& charset,
                                                 const PoFormatFlags& formats) {
  // As gettext's writer counts: the closing quote, and the opening quote
  // every continuation line starts with, take a column each.
  const int width = page_width - 2;
  std::vector<std::string> lines;
  bool first_line = true;
  const std::size_t count = pieces.empty() ? 1 : pieces.size();
  for (std::size_t index = 0; index < count; ++index) {
    const std::string_view text = pieces.empty() ? std::string_view() : std::string_view(pieces[index]);
    const EscapedPiece piece = escaped_piece(text, directive_spans(text, formats));
    int start_column = first_line ? static_cast<int>(keyword.size()) + 1 : 0;
    std::vector<char> breaks = breaks_of(piece, width, start_column, charset);
    if (first_line && !piece.text.empty()) {
      bool would_break = false;
      for (std::size_t i = 0; i < piece.text.size(); ++i) would_break = would_break || breaks[i] == UC_BREAK_POSSIBLE;
      if (index + 1 < count || start_column > width || would_break) {
        // The string starts on a line of its own, after an empty one.
        lines.push_back(std::string(keyword) + " \"\"");
        first_line = false;
        start_column = 0;
        breaks = breaks_of(piece, width, start_column, charset);
      }
    }
    std::string line = first_line ? std::string(keyword) + " \"" : std::string("\"");
    for (std::size_t i = 0; i < piece.text.size(); ++i) {
      if (breaks[i] == UC_BREAK_POSSIBLE) {
        line += '"';
        lines.push_back(std::move(line));
        line = "\"";
      }
      line += piece.text[i];
    }
    line += '"';
    lines.push_back(std::move(line));
    first_line = false;
  }
  return lines;
}

std::vector<bool> po_gettext_break_opportunities(std::string_view escaped, const std::string& charset) {
  std::vector<bool> out(escaped.size(), false);
  if (escaped.empty()) return out;
  // Without a width every opportunity shows, as none is taken.
  std::vector<char> breaks(escaped.size());
  u8_possible_linebreaks(reinterpret_cast<const uint8_t*>(escaped.data()), escaped.size(), charset.c_str(),
                         breaks.data());
  // An escape sequence is one piece of text: no opportunity inside it.
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size()) {
      out[i] = breaks[i] == UC_BREAK_POSSIBLE;
      const char next = escaped[i + 1];
      const std::size_t length = next >= '0' && next <= '7' ? 4 : 2;
      i += length - 1;
      continue;
    }
    out[i] = breaks[i] == UC_BREAK_POSSIBLE;
  }
  return out;
}

int po_gettext_columns(std::string_view text, const std::string& charset) {
  return u8_width(reinterpret_cast<const uint8_t*>(text.data()), text.size(), charset.c_str());
}

}  // namespace varno
