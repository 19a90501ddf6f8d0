// The exact JSON writer and reader of the output records. Writing is compact
// and byte-exact; reading follows the serde_json conventions the records were
// first published with: the same white space, escapes, number forms, nesting
// limit, error wording and error positions. Generic JSON trees elsewhere go
// through nlohmann-json; this facade is only for the records.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace plovarine::core::utils::json_records {

using u128 = unsigned __int128;

namespace detail {
// The high bit of each of eight bytes that a JSON string escapes: below
// 0x20, '"' or '\\'. Exact for the word as a whole (a borrow between bytes
// only follows a byte that already matched).
inline std::uint64_t escape_hits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t below = (word - kOnes * 0x20) & ~word;
  const std::uint64_t is_quote = (quote - kOnes) & ~quote;
  const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return (below | is_quote | is_backslash) & kHighs;
}
}  // namespace detail

// ---------------------------------------------------------------- writing

// The text as a JSON string: `"` and `\` escaped with a backslash, backspace,
// tab, line feed, form feed and carriage return as \b \t \n \f \r, every other
// character below U+0020 as \u00xx (lower-case hex); all else raw UTF-8.
void write_string(std::string& out, std::string_view text);
// The bytes of `text` written as between the quotes of a JSON string.
std::size_t escaped_size(std::string_view text);

// Appends to a string through a cursor. Room is made ahead (the string is
// grown and its size set past the written end), so a write is one bounds
// test and stores rather than a string append with its own checks. The
// string's size becomes what was written at `finish` or when the writer
// goes; meanwhile nothing else may touch the string.
class Writer {
 public:
  // Each growth makes room beyond what the write needs, as much again as
  // the string then holds, up to `step` bytes: a long run of writes grows
  // the string seldom, a short one or a single write no further than it
  // needs.
  explicit Writer(std::string& out, std::size_t step = 0)
      : out_(out), at_(out.data() + out.size()), end_(at_), step_(step) {}
  // Writes into the room from `begin` to `end` first, with nothing zeroed
  // ahead; what does not fit moves on to `spill` (empty), which then grows
  // as above. `written` tells where the bytes are.
  Writer(char* begin, char* end, std::string& spill, std::size_t step = 0)
      : out_(spill), begin_(begin), at_(begin), end_(end), step_(step) {}
  ~Writer() { finish(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void raw(std::string_view text) {
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    at_ = p + text.size();
  }
  void put(char c) {
    char* p = room(1);
    *p = c;
    at_ = p + 1;
  }
  // `text` as a JSON string, as `write_string` writes it.
  void string(std::string_view text);
  // `before`, `text` as a JSON string, then `after`: what three writes
  // would write, with room made once (a record's member or a tagged value).
  [[gnu::always_inline]] void string_between(std::string_view before, std::string_view text,
                                             std::string_view after) {
    if (text.size() > kPiece) return long_string_between(before, text, after);
    char* p = room(before.size() + 6 * text.size() + 18 + after.size());
    p = copy(p, before);
    p = copy(quoted(p, text), after);
    at_ = p;
  }
  // `before`, `text` and `after` as they are, with room made once: for a
  // text the caller knows holds nothing to escape.
  [[gnu::always_inline]] void raw_between(std::string_view before, std::string_view text, std::string_view after) {
    char* p = room(before.size() + text.size() + after.size());
    p = copy(p, before);
    p = copy(p, text);
    at_ = copy(p, after);
  }
  // `text` as between the quotes of a JSON string.
  void escaped(std::string_view text);
  void u64(std::uint64_t value);
  // Sets the string's size to what was written.
  void finish() {
    if (begin_ != nullptr) return;
    out_.resize(static_cast<std::size_t>(at_ - out_.data()));
    at_ = end_ = out_.data() + out_.size();
  }
  // What was written: in the room given, or in the string.
  std::string_view written() {
    finish();
    return begin_ != nullptr ? std::string_view(begin_, static_cast<std::size_t>(at_ - begin_)) : std::string_view(out_);
  }

 private:
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    return at_;
  }
  void grow(std::size_t n);
  // The escaped body of `text`, without quotes.
  void string_piece(std::string_view text);
  // A text longer than this is escaped in pieces of this size, each with
  // room for its own worst case.
  static constexpr std::size_t kPiece = std::size_t{16} << 10;
  void long_string_between(std::string_view before, std::string_view text, std::string_view after);
  // `text` quoted and escaped at `p`, which has room for six bytes for each
  // of its bytes and eighteen more; returns the end.
  static char* quoted(char* p, std::string_view text);
  static char* copy(char* p, std::string_view text) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }

  std::string& out_;
  // The start of the room given, until it is full; null when writing into `out_`.
  char* begin_ = nullptr;
  char* at_;
  char* end_;
  std::size_t step_;
};

void write_u64(std::string& out, std::uint64_t value);
void write_u128(std::string& out, u128 value);

// The shortest decimal that reads back as the same float ("1.0", "0.25",
// "1e30"); null when the value is not finite.
void write_f32(std::string& out, float value);

// Decimal text of a 128-bit unsigned integer.
std::string u128_to_string(u128 value);
// A run of decimal digits as a 128-bit unsigned integer; nothing when the text
// is empty, holds anything but digits, or does not fit.
std::optional<u128> parse_u128(std::string_view digits);

// Shortest round-trip texts, always with a fraction or an exponent
// ("100.0", "1.5", "1e-7"); "NaN", "inf" and "-inf" for the non-finite.
std::string format_f32(float value);
std::string format_f64(double value);

// ---------------------------------------------------------------- reading

// A reading failure: its message and the 1-based line and column where the
// reader stopped (the column of the last byte consumed). Line 0 means the
// error has not been placed yet; the record reader that raised it places it.
struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {L} column {C}", or the message alone when unplaced.
  std::string to_string() const;
};

template <class T>
using Result = tl::expected<T, Error>;

// Unplaced errors of the record readers, worded as serde words them.
Error custom_error(std::string message);
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// A JSON number as read. Integers keep their magnitude (when it fits 128
// bits); everything with a fraction or an exponent is a float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  u128 magnitude = 0;     // Unsigned / Negative: the absolute value
  bool overflow = false;  // Unsigned / Negative: more than 128 bits
  double value = 0.0;     // Float, and integers that overflow: the value
  std::string_view text;  // the literal as written, sign included
};

// How a found value is named in "invalid type" messages: `string "abc"`,
// `integer `5``, `floating point `1.5``.
std::string describe_string(std::string_view text);
std::string describe_number(const Number& number);

// A non-owning reference to a callable, for the record readers' callbacks.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit on purpose
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::add_pointer_t<std::remove_reference_t<F>>>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

// One field of a record: its member name and whether it may be left out.
struct FieldSpec {
  std::string_view name;
  bool optional = false;
};

// A record's shape: the nouns of its "invalid type" and "invalid length"
// messages and its fields in field order (at most 64).
struct StructSpec {
  std::string_view expecting;    // "struct OrderInfo"
  std::string_view length_noun;  // "struct OrderInfo with 1 element"
  std::span<const FieldSpec> fields;
  // Fields from this one on were added after the record's sequence form
  // was fixed: a sequence may end before them.
  std::size_t seq_may_end_at = static_cast<std::size_t>(-1);
};

// How an enum value was written: a bare string naming the variant, or an
// object whose one member is named after the variant.
enum class VariantForm : std::uint8_t { Bare, Tagged };

// Bytes taken with malloc and given back with free, so that they can be
// cut to size in place.
struct FreeBytes {
  void operator()(char* p) const noexcept { std::free(p); }
};
using DecodedBytes = std::unique_ptr<char, FreeBytes>;

// A pull reader over one JSON text. Each `read_*` call reads one value at the
// current position, white space before it skipped.
class Reader {
 public:
  static constexpr int kDepthLimit = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  // ---- typed values
  // A JSON string, decoded, appended to `out`; anything else fails against
  // `expecting`.
  Result<void> read_string(std::string& out, std::string_view expecting = "a string");
  Result<std::uint64_t> read_u64();
  // Integers in the range of the type; a fraction, an exponent, a sign or a
  // value beyond the range fails against "u32" / "u8".
  Result<std::uint32_t> read_u32();
  Result<std::uint8_t> read_u8();
  // `true` or `false`; anything else fails against "a boolean".
  Result<bool> read_bool();
  Result<u128> read_u128();
  // Any JSON number, rounded to the nearest float.
  Result<float> read_f32();
  // A null, when one is next (consumed; true); otherwise nothing is consumed.
  Result<bool> take_null();
  // An optional text: null reads as absent.
  Result<void> read_optional_string(std::optional<std::string>& out);
  // A null, as the payload of a unit variant written in object form.
  Result<void> read_unit();
  // Any value, checked and dropped.
  Result<void> skip_value();

  // ---- containers
  // A record from its object form (members in any order, unknown ones
  // skipped, each at most once, the required ones present) or its array form
  // (every field in field order). `read_field(i)` reads the value of field i.
  Result<void> read_struct(const StructSpec& spec, FunctionRef<Result<void>(std::size_t)> read_field);
  // An array; `read_element()` reads one element.
  Result<void> read_seq(std::string_view expecting, FunctionRef<Result<void>()> read_element);
  // An object; `read_value(key)` reads the value of the member `key`.
  Result<void> read_map(std::string_view expecting, FunctionRef<Result<void>(std::string&&)> read_value);
  // An object whose values are strings, as `read_map` with `read_string`
  // reads it (the same errors), read whole into `entries`: each member's
  // key and value decoded into `storage`, which is made, once the object
  // holds a member, with the room the raw decoder needs, and cut to what
  // they take once the object is read; the entries view it, so that they
  // outlive the text. On failure `entries` holds the members read before it.
  using StringEntry = std::pair<std::string_view, std::string_view>;
  Result<void> read_string_entries(std::string_view expecting, std::vector<StringEntry>& entries,
                                   DecodedBytes& storage);
  // An externally tagged enum value: a bare string, or an object with one
  // member. `read_payload(i, form)` reads (or refuses) the payload of
  // variant i; unknown names fail with the "unknown variant" message.
  Result<void> read_enum(std::span<const std::string_view> variants,
                         FunctionRef<Result<void>(std::size_t, VariantForm)> read_payload);

  // Enum values with a string payload as the writer lays them out
  // (`{"name":"` for one of `variants`, no white space, the payload, `}`),
  // read back to back from the reader's position (an element's first
  // byte): for each, the opening is consumed, `read_payload(i)` reads the
  // string of variant i (with `parse_str`, `parse_str_raw` or
  // `parse_str_view`) and the value is closed; the run goes on while a ","
  // and another such opening follow. Gives how many it read: none when the
  // first is not laid out so, and then nothing is consumed. Each reads, and
  // fails, as `read_enum` would read it.
  // `read_payload` is called in place, not through a reference: a run is
  // most of a record's values, each only a few bytes long.
  template <class ReadPayload>
  Result<std::size_t> read_compact_tagged_run(std::span<const std::string_view> variants, ReadPayload&& read_payload);
  // Closes an enum value in object form after its payload.
  Result<void> close_tagged();

  // Only white space may follow the value read.
  Result<void> end();

  // ---- low level
  // Skips white space; the next byte, not consumed.
  std::optional<char> peek_ws();
  std::size_t offset() const { return pos_; }
  // An error placed at the last byte consumed / at the next byte.
  Error error(std::string message) const;
  Error peek_error(std::string message) const;
  // Places an unplaced error at the last byte consumed.
  Error fix_position(Error err) const;
  // The "invalid type" error for the value ahead (scalars are consumed to
  // name them), placed.
  Error peek_invalid_type(std::string_view expecting);
  // A number starting at the next byte ('-' or a digit). Without `evaluate`
  // the syntax is checked only.
  Result<Number> parse_number(bool evaluate = true);
  // The rest of a string whose opening quote was consumed, decoded into `out`
  // (checked only when `out` is null).
  Result<void> parse_str(std::string* out);
  // The same into raw memory: decoded to `dst`, which is advanced past it.
  // `dst` must have room for every byte left in the text plus 16 (a decoded
  // string is never longer than its JSON form, and plain runs are copied
  // sixteen bytes at a time, past their end).
  Result<void> parse_str_raw(char*& dst);
  // The same as a view: into the text when the string holds no escape, else
  // into `scratch`, which then holds it decoded.
  Result<std::string_view> parse_str_view(std::string& scratch);
  // `parse_str_view` with the commonest case (a plain string that ends
  // within the next eight bytes: an identifier, a name) taken here.
  Result<std::string_view> parse_short_str_view(std::string& scratch) {
    if constexpr (std::endian::native == std::endian::little) {
      if (pos_ + 8 <= text_.size()) {
        std::uint64_t w;
        std::memcpy(&w, text_.data() + pos_, 8);
        const std::uint64_t hits = detail::escape_hits(w) | (w & 0x8080808080808080ull);
        if (hits != 0) {
          const std::size_t length = static_cast<std::size_t>(std::countr_zero(hits)) / 8;
          if (text_[pos_ + length] == '"') {
            const std::string_view view = text_.substr(pos_, length);
            pos_ += length + 1;
            return view;
          }
        }
      }
    }
    return parse_str_view(scratch);
  }

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };
  Position position_of(std::size_t index) const;
  void eat() { ++pos_; }
  Result<void> parse_ident(std::string_view rest);
  // Moves over plain bytes and whole UTF-8 sequences to the next quote or
  // backslash (not consumed), which it gives.
  Result<char> scan_plain();
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expecting);
  Result<void> parse_escape(std::string* out);
  Result<void> parse_unicode_escape(std::string* out);
  Result<std::uint16_t> decode_hex_escape();
  Result<void> enter();
  void leave() { ++remaining_depth_; }
  Result<bool> has_next_element(bool& first);
  Result<bool> has_next_key(bool& first);
  Result<void> parse_object_colon();
  Result<void> end_seq();
  Result<void> end_map();
  Result<void> visit_struct_seq(const StructSpec& spec, FunctionRef<Result<void>(std::size_t)> read_field);
  Result<void> visit_struct_map(const StructSpec& spec, FunctionRef<Result<void>(std::size_t)> read_field);
  Result<std::size_t> read_variant_identifier(std::span<const std::string_view> variants);
  // The openings `read_compact_tagged_run` looks for, one per variant: the
  // first and last eight bytes of `{"name":"` (8 to 16 bytes long; a size
  // no text holds where the name makes it shorter or longer).
  struct CompactOpening {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::size_t size = ~std::size_t{0};
  };
  static constexpr std::size_t kMaxCompactVariants = 8;
  using CompactOpenings = std::array<CompactOpening, kMaxCompactVariants>;
  static std::size_t compact_openings(std::span<const std::string_view> variants, CompactOpenings& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kDepthLimit;
  std::string key_;  // scratch for member names
};

template <class ReadPayload>
Result<std::size_t> Reader::read_compact_tagged_run(std::span<const std::string_view> variants,
                                                    ReadPayload&& read_payload) {
  // Entering a value must not reach the nesting limit: that error is the
  // full reader's to give. A string payload goes no deeper.
  if (remaining_depth_ <= 1) return 0;
  CompactOpenings openings;
  const std::size_t count = compact_openings(variants, openings);
  // The text and the first two openings are held in locals: the payload
  // writes through a char pointer, after which members and the table
  // would be loaded again.
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  const CompactOpening first = openings[0];
  const CompactOpening second = openings[1];
  // A value's closing brace and the comma before the next, as one word.
  std::uint16_t close_next;
  std::memcpy(&close_next, "},", 2);
  // `at` is where the next value would open; `resume` where the reader
  // stays when none does (at the comma before it).
  std::size_t at = pos_;
  std::size_t resume = at;
  std::size_t read = 0;
  const auto opens = [&](const CompactOpening& o, std::uint64_t head) {
    if (head != o.head || size - at < o.size) return false;
    std::uint64_t tail;
    std::memcpy(&tail, data + at + o.size - 8, 8);
    return tail == o.tail;
  };
  while (size - at >= 8) {
    std::uint64_t head;
    std::memcpy(&head, data + at, 8);
    std::size_t variant = 0;
    std::size_t opening = 0;
    if (count > 0 && opens(first, head)) {
      opening = first.size;
    } else if (count > 1 && opens(second, head)) {
      variant = 1;
      opening = second.size;
    } else {
      for (variant = 2; variant < count && !opens(openings[variant], head); ++variant) {
      }
      if (variant >= count) break;
      opening = openings[variant].size;
    }
    pos_ = at + opening;
    if (auto r = read_payload(variant); !r) return tl::unexpected<Error>(std::move(r.error()));
    at = pos_;
    ++read;
    // Commonly the value closes and the next one follows at once.
    std::uint16_t pair = 0;
    if (size - at >= 2) std::memcpy(&pair, data + at, 2);
    if (pair == close_next) {
      resume = at + 1;
      at += 2;
      continue;
    }
    if (at < size && data[at] == '}') {
      ++at;
    } else {
      --remaining_depth_;
      if (auto r = close_tagged(); !r) return tl::unexpected<Error>(std::move(r.error()));
      at = pos_;
    }
    resume = at;
    if (at >= size || data[at] != ',') break;
    ++at;
  }
  pos_ = resume;
  return read;
}

}  // namespace plovarine::core::utils::json_records
