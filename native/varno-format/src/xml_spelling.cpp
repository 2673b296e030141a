/*
 * Parses a fragment of XML and writes it again in one fixed spelling: attributes in double quotes
 * behind single spaces, elements without content closed as `/>`, and the escapes of the two append
 * functions. `run` moves the cursor `at_` over the input and hands each piece to `text` or
 * `markup`, which append to `out_`. `open_` holds the elements still to be closed, and `pending_`
 * says that the last start tag still lacks its `>`. Input outside the supported subset gives
 * nullopt, not a partial result.
 */
#include "varno/xml_spelling.hpp"

#include <vector>

#include "varno/xml_text.hpp"

namespace varno {

namespace {

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool ends_name(char c) noexcept { return is_space(c) || c == '/' || c == '>' || c == '='; }

class Spelling {
 public:
  explicit Spelling(std::string_view markup) : in_(markup) { out_.reserve(markup.size() + 16); }

  std::optional<std::string> run() {
    while (at_ < in_.size()) {
      const bool ok = in_[at_] == '<' ? markup() : text();
      if (!ok) return std::nullopt;
    }
    // Elements left open make the whole fragment fail: `<a>x` gives nullopt although all its
    // characters were read.
    if (!open_.empty()) return std::nullopt;
    return std::move(out_);
  }

 private:
  // A start tag written without its '>' until the element shows content.
  void settle() {
    if (!pending_) return;
    out_.push_back('>');
    pending_ = false;
  }

  // Takes the characters up to a delimiter and may return an empty view, which the callers have to
  // refuse. The view points into `in_`, so the names kept in `open_` need the markup to outlive
  // this object.
  std::string_view name() {
    const std::size_t start = at_;
    while (at_ < in_.size() && !ends_name(in_[at_]) && in_[at_] != '<' && in_[at_] != '"' && in_[at_] != '\'') ++at_;
    return in_.substr(start, at_ - start);
  }

  void skip_space() {
    while (at_ < in_.size() && is_space(in_[at_])) ++at_;
  }

  // A reference starting at '&' in `in_`, resolved onto `value`.
  bool reference(std::string& value) {
    const std::size_t end = in_.find(';', at_);
    if (end == std::string_view::npos) return false;
    auto resolved = resolve_entity_reference(in_.substr(at_ + 1, end - at_ - 1));
    if (!resolved.ok()) return false;
    value.append(resolved.value());
    at_ = end + 1;
    return true;
  }

  bool text() {
    std::string value;
    while (at_ < in_.size() && in_[at_] != '<') {
      const char c = in_[at_];
      if (c == '&') {
        if (!reference(value)) return false;
        continue;
      }
      if (c == '\r') {
        // A line end is one line feed, however the file ended its lines.
        value.push_back('\n');
        at_ += at_ + 1 < in_.size() && in_[at_ + 1] == '\n' ? 2 : 1;
        continue;
      }
      value.push_back(c);
      ++at_;
    }
    if (value.empty()) return true;
    settle();
    append_lxml_text(out_, value);
    return true;
  }

  bool markup() {
    if (at_ + 1 >= in_.size()) return false;
    const char next = in_[at_ + 1];
    if (next == '!' || next == '?') return false;
    if (next == '/') return end_tag();
    return start_tag();
  }

  bool end_tag() {
    at_ += 2;
    const std::string_view local = name();
    skip_space();
    // White space before `>` is accepted but not written, and the name must equal that of the
    // innermost open element.
    if (at_ >= in_.size() || in_[at_] != '>' || open_.empty() || open_.back() != local) return false;
    ++at_;
    // Still pending means that nothing was written since the start tag, so `<a></a>` becomes
    // `<a/>`, just as a tag written empty does.
    if (pending_) {
      out_.append("/>");
      pending_ = false;
    } else {
      out_.append("</").append(local).push_back('>');
    }
    open_.pop_back();
    return true;
  }

  bool start_tag() {
    ++at_;
    const std::string_view local = name();
    if (local.empty() || local.find(':') != std::string_view::npos) return false;
    settle();
    out_.push_back('<');
    out_.append(local);
    while (true) {
      const std::size_t before = at_;
      skip_space();
      if (at_ >= in_.size()) return false;
      if (in_[at_] == '>') {
        ++at_;
        open_.push_back(local);
        pending_ = true;
        return true;
      }
      if (in_[at_] == '/') {
        if (at_ + 1 >= in_.size() || in_[at_ + 1] != '>') return false;
        at_ += 2;
        out_.append("/>");
        return true;
      }
      // An attribute needs white space before it: when `skip_space` moved nothing, as before the
      // second one in `a="1"b="2"`, the tag is refused.
      if (at_ == before || !attribute()) return false;
    }
  }

  bool attribute() {
    const std::string_view key = name();
    if (key.empty() || key.starts_with("xmlns")) return false;
    const std::size_t colon = key.find(':');
    if (colon != std::string_view::npos && key.substr(0, colon) != "xml") return false;
    skip_space();
    if (at_ >= in_.size() || in_[at_] != '=') return false;
    ++at_;
    skip_space();
    if (at_ >= in_.size() || (in_[at_] != '"' && in_[at_] != '\'')) return false;
    const char quote = in_[at_++];
    std::string value;
    while (true) {
      if (at_ >= in_.size() || in_[at_] == '<') return false;
      const char c = in_[at_];
      if (c == quote) break;
      // Resolved text is appended directly and skips the white space rule below, so a line feed
      // written as a reference stays one and is escaped again on output.
      if (c == '&') {
        if (!reference(value)) return false;
        continue;
      }
      // Literal white space in a value is a space; a CR LF is one.
      if (c == '\r' && at_ + 1 < in_.size() && in_[at_ + 1] == '\n') ++at_;
      value.push_back(is_space(c) ? ' ' : c);
      ++at_;
    }
    ++at_;
    out_.push_back(' ');
    out_.append(key);
    out_.append("=\"");
    append_lxml_attribute_value(out_, value);
    out_.push_back('"');
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  std::string out_;
  std::vector<std::string_view> open_;
  bool pending_ = false;
};

}  // namespace

void append_lxml_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      // A carriage return written raw would be read back as a line feed, so it goes out as a
      // reference.
      case '\r': out.append("&#13;"); break;
      default: out.push_back(c);
    }
  }
}

void append_lxml_attribute_value(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      // Raw tabs and line ends in an attribute value are read back as spaces; the references keep
      // them.
      case '\t': out.append("&#9;"); break;
      case '\n': out.append("&#10;"); break;
      case '\r': out.append("&#13;"); break;
      default: out.push_back(c);
    }
  }
}

std::optional<std::string> lxml_content_spelling(std::string_view markup) { return Spelling(markup).run(); }

}  // namespace varno
