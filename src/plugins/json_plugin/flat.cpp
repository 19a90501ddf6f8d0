// The compact rewrite of a large JSON document, read into a tape. Kept
// apart from the value tree: sharing a translation unit, the two readers
// changed how the parser's code was laid out for the tree, and small
// documents paid for it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/big_buffer.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/json_plugin/write_string.hpp"

// The tree of
// `JsonValue`s took about 17 bytes of memory per input byte on a document
// of small objects (a map node, a string and three containers per value),
// and a node per value of 40 bytes still took over twenty on an array of
// small numbers. A large document is read into a tape instead: one run of
// bytes about the size of the text. The rewrite is the one
// `compress_json_value_recursive` and `write_json` make of the tree: the
// same identifiers in the same order, the same text.

namespace plovarine::plugins::json_plugin {

namespace {

using nlohmann::json;

// Values as the parser reports them, one after another:
//   null, true, false   a tag: 'n', 't', 'f'
//   number, string      '#' or '"', the length (seven bits a byte, low ones
//                       first) and the bytes: a number's text as the tree
//                       keeps it, a string's unescaped value
//   array, object       '[' or '{', four bytes giving the length of the
//                       items that follow; an object's item is a key (its
//                       length and bytes) followed by the member's value
// Every value takes its tag and length where the text spent quotes, a comma
// or a colon, so the tape is about as long as the text; a text of empty
// containers or one-digit numbers makes it at most three times as long.
constexpr char kNull = 'n';
constexpr char kTrue = 't';
constexpr char kFalse = 'f';
constexpr char kNumber = '#';
constexpr char kString = '"';
constexpr char kArray = '[';
constexpr char kObject = '{';
constexpr std::size_t kContainerHead = 5;

// A tape and a position in it.
struct Tape {
  const char* data = nullptr;

  // The length and bytes at `at`, and where they end.
  std::string_view text_at(std::size_t at, std::size_t& end) const {
    std::size_t length = 0;
    unsigned shift = 0;
    for (;; shift += 7) {
      const auto byte = static_cast<unsigned char>(data[at++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    end = at + length;
    return {data + at, length};
  }
  // The length of a container's items, the container's tag at `at`.
  std::size_t items_length(std::size_t at) const {
    std::uint32_t length;
    std::memcpy(&length, data + at + 1, sizeof length);
    return length;
  }
  // Where the value at `at` ends.
  std::size_t value_end(std::size_t at) const {
    switch (data[at]) {
      case kNumber:
      case kString: {
        std::size_t end = 0;
        text_at(at + 1, end);
        return end;
      }
      case kArray:
      case kObject: return at + kContainerHead + items_length(at);
      default: return at + 1;
    }
  }
};

// Writes the tape as the parser reports the document. Its room is fixed
// ahead, mapped and not yet touched, so only what is written takes memory
// and the tape is never copied as it grows; a document that would need
// more (or a container past four GiB) is not read.
class TapeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit TapeBuilder(std::size_t text_size)
      : room_(std::min<std::size_t>(3 * text_size + 1024, std::numeric_limits<std::uint32_t>::max())),
        bytes_(room_) {}

  Tape tape() const { return Tape{bytes_.get()}; }
  bool done() const { return done_; }

  bool null() { return tag(kNull); }
  bool boolean(bool v) { return tag(v ? kTrue : kFalse); }
  bool number_integer(number_integer_t v) { return integer(v); }
  bool number_unsigned(number_unsigned_t v) { return integer(v); }
  bool number_float(number_float_t, const string_t& lexeme) { return tag(kNumber) && text(lexeme); }
  bool string(string_t& v) { return tag(kString) && text(v); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(kObject); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(kArray); }
  bool end_array() { return close(); }
  bool key(string_t& k) { return text(k); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool fits(std::size_t bytes) const { return room_ - size_ >= bytes; }
  bool tag(char t) {
    if (!fits(1)) return false;
    bytes_.get()[size_++] = t;
    done_ = depth_ == 0;
    return true;
  }
  template <class Integer>
  bool integer(Integer v) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, v);
    return tag(kNumber) && text(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }
  bool text(std::string_view t) {
    if (!fits(t.size() + 10)) return false;
    char* const data = bytes_.get();
    std::size_t length = t.size();
    while (length >= 0x80) {
      data[size_++] = static_cast<char>(0x80 | (length & 0x7F));
      length >>= 7;
    }
    data[size_++] = static_cast<char>(length);
    std::memcpy(data + size_, t.data(), t.size());
    size_ += t.size();
    return true;
  }
  bool open(char t) {
    if (depth_ >= kMaxJsonDepth || !fits(kContainerHead)) return false;
    open_[depth_++] = size_;
    bytes_.get()[size_] = t;
    size_ += kContainerHead;
    return true;
  }
  bool close() {
    const std::size_t at = open_[--depth_];
    const std::size_t length = size_ - at - kContainerHead;
    if (length > std::numeric_limits<std::uint32_t>::max()) return false;
    const auto length32 = static_cast<std::uint32_t>(length);
    std::memcpy(bytes_.get() + at + 1, &length32, sizeof length32);
    done_ = depth_ == 0;
    return true;
  }

  std::size_t room_;
  core::utils::big_buffer::Bytes bytes_;
  std::size_t size_ = 0;
  std::array<std::size_t, kMaxJsonDepth> open_{};  // where each open container starts
  std::size_t depth_ = 0;
  bool done_ = false;
};

// An object's member: its key and where its value starts.
struct Member {
  std::string_view key;
  std::size_t value_at;
};

// Reads the tape twice: once to register keys and long strings as
// `compress_json_value_recursive` registers them, in its order (an object's
// members by key, a key before its value, the first of two equal keys
// dropped), once to write the text with the identifiers the first pass
// made. The members of the objects open on the way are kept on one stack,
// each object's above its parent's.
class TapeRewrite {
 public:
  TapeRewrite(Tape tape, const core::dictionary_engine::DictionaryEngine& engine, std::size_t path_threshold,
              bool macro_keys)
      : tape_(tape), manager_(engine.manager().get()), path_threshold_(path_threshold), macro_keys_(macro_keys) {}

  void register_value(std::size_t at) {
    switch (tape_.data[at]) {
      case kString:
        if (manager_ != nullptr) {
          std::size_t end = 0;
          const std::string_view s = tape_.text_at(at + 1, end);
          if (s.size() > path_threshold_) core::dictionary_engine::to_readable_path_token(*manager_, s);
        }
        return;
      case kArray:
        for_each_item(at, [&](std::size_t item) { register_value(item); });
        return;
      case kObject: {
        const std::size_t base = kept_members(at);
        for (std::size_t i = base; i < members_.size(); ++i) {
          if (macro_keys_ && manager_ != nullptr) manager_->macro_id_view(members_[i].key);
          // Indexed: the members of the value go above these and may move them.
          register_value(members_[i].value_at);
        }
        members_.resize(base);
        return;
      }
      default:
        return;
    }
  }

  void write_value(std::size_t at, std::string& out) {
    switch (tape_.data[at]) {
      case kNull: out += "null"; return;
      case kTrue: out += "true"; return;
      case kFalse: out += "false"; return;
      case kNumber: {
        std::size_t end = 0;
        out += tape_.text_at(at + 1, end);
        return;
      }
      case kString: {
        std::size_t end = 0;
        const std::string_view s = tape_.text_at(at + 1, end);
        if (manager_ != nullptr && s.size() > path_threshold_) {
          write_string(core::dictionary_engine::to_readable_path_token(*manager_, s), out);
        } else {
          write_string(s, out);
        }
        return;
      }
      case kArray: {
        out.push_back('[');
        bool first = true;
        for_each_item(at, [&](std::size_t item) {
          if (!first) out.push_back(',');
          first = false;
          write_value(item, out);
        });
        out.push_back(']');
        return;
      }
      case kObject: {
        // By the keys written; of two members given the same key, the later
        // one stays. The first pass registered every key kept here: asked
        // again, the manager gives the same identifier.
        const std::size_t base = kept_members(at);
        if (macro_keys_ && manager_ != nullptr) {
          for (std::size_t i = base; i < members_.size(); ++i) members_[i].key = manager_->macro_id_view(members_[i].key);
        }
        sort_members(base);
        out.push_back('{');
        bool first = true;
        for (std::size_t i = base; i < members_.size(); ++i) {
          if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
          if (!first) out.push_back(',');
          first = false;
          const Member member = members_[i];
          write_string(member.key, out);
          out.push_back(':');
          write_value(member.value_at, out);
        }
        out.push_back('}');
        members_.resize(base);
        return;
      }
    }
  }

 private:
  // `fn(at)` for each item of the array at `at`.
  template <class Fn>
  void for_each_item(std::size_t at, Fn&& fn) {
    const std::size_t end = at + kContainerHead + tape_.items_length(at);
    for (std::size_t item = at + kContainerHead; item < end; item = tape_.value_end(item)) fn(item);
  }

  // Puts the members of the object at `at` on the stack, ordered by key,
  // without the first of two equal keys; gives where they start.
  std::size_t kept_members(std::size_t at) {
    const std::size_t base = members_.size();
    const std::size_t end = at + kContainerHead + tape_.items_length(at);
    for (std::size_t item = at + kContainerHead; item < end;) {
      std::size_t value_at = 0;
      const std::string_view key = tape_.text_at(item, value_at);
      members_.push_back(Member{key, value_at});
      item = tape_.value_end(value_at);
    }
    sort_members(base);
    std::size_t kept = base;
    for (std::size_t i = base; i < members_.size(); ++i) {
      if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
      members_[kept++] = members_[i];
    }
    members_.resize(kept);
    return base;
  }

  // Orders the members from `base` on by key, equal keys in the order they
  // were given: most objects are short or already in order, and are sorted
  // in place, with no buffer of their own. A wide object is sorted in place
  // too, by key and then by where its value starts (the order given): a
  // stable sort's buffer took another 24 bytes per member.
  void sort_members(std::size_t base) {
    const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
    const auto end = members_.end();
    const auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (std::is_sorted(begin, end, by_key)) return;
    if (end - begin > 16) {
      std::sort(begin, end, [](const Member& a, const Member& b) {
        const int order = a.key.compare(b.key);
        return order < 0 || (order == 0 && a.value_at < b.value_at);
      });
      return;
    }
    for (auto it = begin + 1; it != end; ++it) {
      const Member member = *it;
      auto to = it;
      for (; to != begin && by_key(member, *(to - 1)); --to) *to = *(to - 1);
      *to = member;
    }
  }

  Tape tape_;
  core::dictionary_manager::DictionaryManager* manager_;
  std::size_t path_threshold_;
  bool macro_keys_;
  std::vector<Member> members_;
};

}  // namespace

bool rewrite_document(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                      std::size_t path_threshold, bool macro_keys, std::string& out) {
  TapeBuilder builder(text.size());
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!builder.done()) return false;
  TapeRewrite rewrite(builder.tape(), engine, path_threshold, macro_keys);
  rewrite.register_value(0);
  out.reserve(out.size() + text.size() + 16);
  rewrite.write_value(0, out);
  return true;
}

}  // namespace plovarine::plugins::json_plugin
