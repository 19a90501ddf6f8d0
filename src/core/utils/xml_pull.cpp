/*
 * Walks XML text from front to back, turning it into events without building a tree. The caller
 * loops on next(), which reads the byte after each "<" to choose between skipped markup, an end
 * tag and a start tag, and keeps a stack of open names to check nesting. Names, attribute text and
 * content are views into the caller's text, which must outlive the reader and its events. The
 * attribute text of an event is parsed only when passed to attribute(), which hands the matching
 * value to decode_entities() for an owned copy.
 */
#include "core/utils/xml_pull.hpp"

#include <cstdint>

#include "core/utils/unicode.hpp"

namespace plovarine::core::utils::xml_pull {

namespace {

namespace unicode = core::utils::unicode;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_name_start(char c) {
  // Where plain char is signed, bytes from 0x80 up are negative, so they are compared as unsigned.
  // Any non-ASCII byte may start a name; its UTF-8 is not checked.
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
}

// Wider than is_name_start, whose characters all pass here too, so a name that started properly
// holds at least one byte.
bool is_name_char(char c) { return !is_space(c) && c != '/' && c != '>' && c != '=' && c != '<' && c != '"' && c != '\''; }

std::optional<std::uint32_t> char_ref(std::string_view body) {
  if (body.empty()) return std::nullopt;
  std::uint32_t base = 10;
  if (body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  // Eight digits at most keep the sum within 32 bits: the largest hexadecimal value is 0xFFFFFFFF,
  // the largest decimal one 99999999. "x" with no digits is refused here as well.
  if (body.empty() || body.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : body) {
    std::uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // For "x41" this gives 4, then 4 * 16 + 1 = 65, the letter A.
    cp = cp * base + d;
  }
  // Zero, surrogates and values past the Unicode range are refused, so append_utf8 receives only
  // code points that UTF-8 can encode.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Finds the ">" ending a tag whose name starts at `from`, skipping quoted
// attribute values.
std::size_t tag_end(std::string_view text, std::size_t from) {
  char quote = 0;
  // In <a t="x>y"> the ">" after x lies inside quotes and is passed; the last one is returned.
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool Reader::skip_special() {
  const std::string_view rest = text_.substr(pos_);
  const auto skip_to = [&](std::string_view close, std::size_t from) {
    const std::size_t at = text_.find(close, pos_ + from);
    if (at == std::string_view::npos) return false;
    pos_ = at + close.size();
    return true;
  };
  // The search starts after the opener, so the dashes of "<!-->" cannot also serve as the closing
  // ones.
  if (rest.starts_with("<!--")) return skip_to("-->", 4);
  if (rest.starts_with("<![CDATA[")) return skip_to("]]>", 9);
  if (rest.starts_with("<?")) return skip_to("?>", 2);
  // A document type: quotes and the bracketed internal subset (with its own
  // quoted strings and comments) are stepped over; nothing is expanded.
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = pos_ + 2; i < text_.size(); ++i) {
    const char c = text_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      // An unmatched "]" is ignored; a negative depth would keep the closing ">" from being
      // recognised.
      if (brackets > 0) --brackets;
    } else if (brackets > 0 && c == '<' && text_.substr(i).starts_with("<!--")) {
      const std::size_t close = text_.find("-->", i + 4);
      if (close == std::string_view::npos) return false;
      // Lands on the comment's ">", and the loop's own increment then moves past it.
      i = close + 2;
    } else if (c == '>' && brackets == 0) {
      pos_ = i + 1;
      return true;
    }
  }
  return false;
}

std::optional<Event> Reader::next() {
  if (error_) return std::nullopt;
  while (pos_ < text_.size()) {
    if (text_[pos_] != '<') {
      const std::size_t lt = text_.find('<', pos_);
      const std::size_t end = lt == std::string_view::npos ? text_.size() : lt;
      const std::string_view raw = trim_xml(text_.substr(pos_, end - pos_));
      // Moved before the empty check, so a run of white space alone is consumed and cannot loop
      // forever.
      pos_ = end;
      if (raw.empty()) continue;
      Event e;
      e.kind = EventKind::text;
      e.text = raw;
      return e;
    }
    if (pos_ + 1 >= text_.size()) return fail(XmlError::stray_lt);
    const char c = text_[pos_ + 1];
    if (c == '!' || c == '?') {
      // Skipped markup splits the text around it: "a<!-- c -->b" yields two text events.
      if (!skip_special()) return fail(XmlError::unterminated);
      continue;
    }
    if (c == '/') {
      const std::size_t close = text_.find('>', pos_ + 2);
      if (close == std::string_view::npos) return fail(XmlError::unterminated);
      const std::string_view name = trim_xml(text_.substr(pos_ + 2, close - pos_ - 2));
      // Names are compared byte for byte with the innermost open element; an end tag with nothing
      // open fails the same way.
      if (open_.empty() || open_.back() != name) return fail(XmlError::mismatched_end);
      open_.pop_back();
      pos_ = close + 1;
      Event e;
      e.kind = EventKind::end;
      e.name = name;
      return e;
    }
    if (!is_name_start(c)) return fail(XmlError::stray_lt);
    const std::size_t close = tag_end(text_, pos_ + 1);
    if (close == std::string_view::npos) return fail(XmlError::unterminated);
    std::string_view inner = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    // For <a/> the inner text is "a/"; the slash is cut so that it does not end up in the
    // attribute text.
    const bool empty = inner.ends_with('/');
    if (empty) inner.remove_suffix(1);
    std::size_t n = 0;
    while (n < inner.size() && is_name_char(inner[n])) ++n;
    Event e;
    e.kind = empty ? EventKind::empty : EventKind::start;
    e.name = inner.substr(0, n);
    e.attrs = inner.substr(n);
    if (!empty) {
      // Checked before the push, so 256 elements may be open and the next start tag fails. Empty
      // elements are not pushed and do not count.
      if (open_.size() >= kMaxOpenElements) return fail(XmlError::too_deep);
      open_.push_back(e.name);
    }
    return e;
  }
  if (!open_.empty()) return fail(XmlError::unclosed);
  return std::nullopt;
}

std::optional<std::string> decode_entities(std::string_view value) {
  if (value.find('&') == std::string_view::npos) return std::string(value);
  std::string out;
  // Enough for the whole result, as no reference decodes to more bytes than it was written with.
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    out.append(value.substr(i, amp - i));
    const std::size_t semi = value.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ref = value.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref.starts_with('#')) {
      const auto cp = char_ref(ref.substr(1));
      if (!cp) return std::nullopt;
      unicode::append_utf8(out, static_cast<char32_t>(*cp));
    } else {
      return std::nullopt;
    }
    // Resumes after the semicolon, so decoded output is not read again: "&amp;lt;" becomes "&lt;",
    // not "<".
    i = semi + 1;
  }
  return out;
}

std::optional<std::string> attribute(std::string_view attrs, std::string_view name) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < attrs.size() && is_space(attrs[i])) ++i;
  };
  while (true) {
    skip_space();
    if (i >= attrs.size()) return std::nullopt;
    const std::size_t name_start = i;
    while (i < attrs.size() && is_name_char(attrs[i])) ++i;
    const std::string_view attr_name = attrs.substr(name_start, i - name_start);
    skip_space();
    if (attr_name.empty() || i >= attrs.size() || attrs[i] != '=') return std::nullopt;
    ++i;
    skip_space();
    if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return std::nullopt;
    const char quote = attrs[i];
    const std::size_t close = attrs.find(quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view raw = attrs.substr(i + 1, close - i - 1);
    i = close + 1;
    if (attr_name != name) continue;
    // A value that fails to decode does not end the search; a later attribute of the same name may
    // still supply it. An empty value comes back as an empty string, distinct from no result.
    if (auto decoded = decode_entities(raw)) return decoded;
  }
}

}  // namespace plovarine::core::utils::xml_pull
