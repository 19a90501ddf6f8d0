// Output records of one compression call: the token stream, its metadata and
// the result record that `compress` writes as JSON.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/big_buffer.hpp"

namespace plovarine::core::compression {

// A text that either views a stretch of a longer-lived buffer (the call's
// input, an arena) or owns its bytes. Tokens view while the input lives and
// are turned into owners once, by `Token::into_owned`.
class CowStr {
 public:
  CowStr() : value_(std::string_view{}) {}
  static CowStr borrowed(std::string_view text) { return CowStr(text); }
  static CowStr owned(std::string text) { return CowStr(std::move(text)); }

  std::string_view view() const {
    if (auto* s = std::get_if<std::string>(&value_)) return *s;
    return std::get<std::string_view>(value_);
  }
  bool is_owned() const { return std::holds_alternative<std::string>(value_); }
  // Whether the text is owned and kept in memory of its own, outside the
  // string's inline room.
  bool owns_allocation() const {
    const auto* s = std::get_if<std::string>(&value_);
    return s != nullptr && s->capacity() > std::string().capacity();
  }
  CowStr into_owned() && {
    if (is_owned()) return std::move(*this);
    return CowStr(std::string(std::get<std::string_view>(value_)));
  }
  // Appends to the text, taking ownership of it first when it is a view.
  void append(std::string_view more) {
    if (!is_owned()) value_ = std::string(std::get<std::string_view>(value_));
    auto& text = std::get<std::string>(value_);
    // Growing by half rather than doubling keeps the slack of long joined
    // texts (a whole chunk of output) smaller. A large piece (a plugin's
    // answer for a whole slice) is mostly followed by another of its size:
    // room for one more, up to kRoomForNext, spares moving the text again.
    if (text.size() + more.size() > text.capacity()) {
      text.reserve(std::max(text.size() + more.size(), text.size() + text.size() / 2) +
                   std::min(more.size(), kRoomForNext));
    }
    text.append(more);
  }
  bool operator==(const CowStr& other) const { return view() == other.view(); }

 private:
  static constexpr std::size_t kRoomForNext = std::size_t{1} << 20;
  explicit CowStr(std::string_view v) : value_(v) {}
  explicit CowStr(std::string s) : value_(std::move(s)) {}
  std::variant<std::string_view, std::string> value_;
};

enum class MarkerKind : std::uint8_t {
  StackFrame = 0,
  LogLine = 1,
  HtmlBlock = 2,
  CodeBlock = 3,
  JsonBlock = 4,
};

inline constexpr std::string_view kMarkerKindNames[] = {
    "StackFrame", "LogLine", "HtmlBlock", "CodeBlock", "JsonBlock"};

inline std::string_view marker_kind_name(MarkerKind kind) {
  return kMarkerKindNames[static_cast<std::size_t>(kind)];
}

enum class TokenKind : std::uint8_t { Text = 0, DictRef = 1, Marker = 2 };

struct Token {
  TokenKind kind = TokenKind::Text;
  MarkerKind marker_kind = MarkerKind::StackFrame;  // meaningful for markers only
  CowStr value;  // the text, the identifier, or the marker's value

  static Token text(std::string text) { return {TokenKind::Text, MarkerKind::StackFrame, CowStr::owned(std::move(text))}; }
  static Token text_view(std::string_view text) { return {TokenKind::Text, MarkerKind::StackFrame, CowStr::borrowed(text)}; }
  static Token dict_ref(std::string id) { return {TokenKind::DictRef, MarkerKind::StackFrame, CowStr::owned(std::move(id))}; }
  static Token marker(MarkerKind kind, std::string value) { return {TokenKind::Marker, kind, CowStr::owned(std::move(value))}; }

  Token into_owned() && {
    return Token{kind, marker_kind, std::move(value).into_owned()};
  }
  bool is_text() const { return kind == TokenKind::Text; }
  std::string_view str() const { return value.view(); }

  bool operator==(const Token& o) const {
    return kind == o.kind && value == o.value &&
           (kind != TokenKind::Marker || marker_kind == o.marker_kind);
  }
};

// A list of tokens. A road's list runs to several times its input's size:
// from 8 MiB up it takes a mapping of its own, in huge pages, rather than
// heap memory that glibc trims after each call and faults in again, page
// by page, on the next one. A smaller list stays in the heap: glibc raises
// its threshold for mappings only as it frees large ones it mapped, and
// without the lists of a call of a few MiB, it would map and unmap that
// call's other buffers of a few hundred KiB on every call.
inline constexpr std::size_t kTokenListMappedFrom = std::size_t{8} << 20;
using TokenList = std::vector<Token, utils::big_buffer::Allocator<Token, kTokenListMappedFrom>>;

struct OrderInfo {
  std::uint64_t context_groups = 0;
  bool operator==(const OrderInfo&) const = default;
};

using u128 = unsigned __int128;

struct CompressionMetadata {
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t original_tokens = 0;
  std::uint64_t compressed_tokens = 0;
  std::uint64_t token_savings = 0;
  float compression_ratio = 1.0f;
  float token_ratio = 1.0f;
  std::uint64_t slice_count = 0;
  u128 processing_time_ms = 0;
  std::optional<OrderInfo> order_info;
  std::optional<std::string> base_timestamp;
  std::optional<std::string> source_encoding;
  // Slices whose plugin result the engine refused (it did not give the
  // slice back), so that they passed as written; written only when any.
  std::uint64_t rejected_slices = 0;
  bool operator==(const CompressionMetadata&) const = default;
};

struct CompressionOutput {
  TokenList tokens;
  dictionary_engine::Dictionary dictionary;
  CompressionMetadata metadata;
  bool operator==(const CompressionOutput&) const = default;
};

}  // namespace plovarine::core::compression
