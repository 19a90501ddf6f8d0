// A small XML pull reader for test reports: start, empty-element, end and
// text events in document order, with nothing expanded that the document
// defines itself. Comments, processing instructions, CDATA sections and the
// document type (its internal subset included) are skipped; text before the
// root element is an ordinary text event. Text is handed out as written
// (entities not decoded); attribute values decode only the five predefined
// entities and character references.
//
// Errors: a "<" that opens no markup, an unterminated construct, an end tag
// that does not match the open element, more than 256 open elements, and a
// document that ends with an element still open. Work is linear in the text;
// open element names are views into it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovarine::core::utils::xml_pull {

enum class EventKind { start, empty, end, text };

struct Event {
  EventKind kind = EventKind::text;
  std::string_view name;   // element name (start, empty, end)
  std::string_view attrs;  // raw attribute text of a start or empty tag
  std::string_view text;   // text as written, trimmed (text events)
};

enum class XmlError { stray_lt, unterminated, mismatched_end, too_deep, unclosed };

inline constexpr std::size_t kMaxOpenElements = 256;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The next event; nothing at the end of the document; an error stops the
  // reader (`error()` tells which).
  std::optional<Event> next();
  std::optional<XmlError> error() const { return error_; }

 private:
  std::optional<Event> fail(XmlError e) {
    error_ = e;
    return std::nullopt;
  }
  // Skips the markup starting at pos_ ("<!", "<?"); false when unterminated.
  bool skip_special();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<XmlError> error_;
};

// The decoded value of the first attribute named `name` (byte for byte) in a
// tag's raw attribute text whose value can be decoded; attributes that
// cannot be read or decoded are passed over.
std::optional<std::string> attribute(std::string_view attrs, std::string_view name);

// A value with the five predefined entities and character references
// decoded; nothing when it holds any other reference or a bare "&".
std::optional<std::string> decode_entities(std::string_view value);

}  // namespace plovarine::core::utils::xml_pull
