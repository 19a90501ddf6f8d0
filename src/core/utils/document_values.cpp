/*
 * Decides whether a rewritten JSON, YAML or TOML text still holds the values of its original. JSON
 * is streamed through a digest builder and only the two digests are compared. YAML and TOML are
 * each read into a `Tree` of `Node`s, and `Comparison` walks the original's tree and the rewritten
 * one side by side, within a depth limit and a step budget. There the rewritten side may hold
 * strings that a `CutReader` recognises as standing for values left out. A text that can't be
 * read, or a walk that runs out of depth or steps, counts as a difference. The YAML reader shares
 * its typing of plain scalars with `yaml_plain_kind`.
 */
#include "core/utils/document_values.hpp"
#include "core/utils/yaml_handles.hpp"


#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/utils/json_tree.hpp"

namespace plovarine::core::utils::document_values {

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty run must fail: a bare "0o" or "0x" has no digits after its prefix and so stays a
  // string.
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_core_float(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  // The sign is already gone, so "-.inf" passes here too. ".nan" takes no sign and is matched by
  // `yaml_plain_kind` itself.
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  // Digits are needed on at least one side of the dot: "1." and ".5" pass, "." and "e5" don't.
  if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over makes it no number: "1.2.3" stops at its second dot, with i at 3 of 5.
  return i == s.size();
}

// Numbers and times only a YAML 1.1 reader types: "1_000", base 60
// ("22:22"), binary, and dates ("2024-05-02T09:14:07Z", which kubectl
// quotes for that reason). Read loosely: a string taken for one of these is
// only quoted once more than it needs.
bool is_yaml_1_1_number_or_time(std::string_view s) {
  // Eight characters is the length of the shortest date, "2024-5-2". What follows the first digit
  // of the month isn't looked at.
  if (s.size() >= 8 && all_of(s.substr(0, 4), is_digit) && s[4] == '-' && is_digit(s[5])) return true;
  if (s == "=") return true;  // the 1.1 "value" type
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.starts_with("0b")) return s.size() > 2 && s.substr(2).find_first_not_of("01_") == std::string_view::npos;
  if (s.empty() || !(is_digit(s.front()) || s.front() == '.')) return false;
  // At least one "_" or ":" is required, so "22:22" and "1_000" match, while a version such as
  // "1.2.3" does not.
  return s.find_first_not_of("0123456789_:.") == std::string_view::npos && s.find_first_of("_:") != std::string_view::npos;
}

}  // namespace

PlainKind yaml_plain_kind(std::string_view s) {
  // The empty string is settled first, which is what allows `digits.front()` further down to be
  // read without a check.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return PlainKind::Null;
  static constexpr std::string_view kBooleans[] = {"true", "True", "TRUE", "false", "False", "FALSE", "y",  "Y",
                                                   "yes",  "Yes",  "YES",  "n",     "N",     "no",    "No", "NO",
                                                   "on",   "On",   "ON",   "off",   "Off",   "OFF"};
  // Spellings are matched exactly, case included: "yes" and "YES" are booleans, "yES" is a string.
  if (std::find(std::begin(kBooleans), std::end(kBooleans), s) != std::end(kBooleans)) return PlainKind::Bool;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return PlainKind::Number;
  // The octal and hex forms take no sign: "0x1F" is a number, "-0x1F" falls through every test and
  // is a string.
  if (s.starts_with("0o") && all_of(s.substr(2), is_octal)) return PlainKind::Number;
  if (s.starts_with("0x") && all_of(s.substr(2), is_hex)) return PlainKind::Number;
  std::string_view digits = s;
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  if (all_of(digits, is_digit) || is_core_float(s) || is_yaml_1_1_number_or_time(s)) return PlainKind::Number;
  return PlainKind::String;
}

namespace {

// A value read from a document. Aliases share the node they name, so a
// tree is as small as its text.
struct Node {
  // `String` is text that reads as a string, `Scalar` any other typed value but null. Keeping them
  // apart is what tells a quoted "12" (String, text "12") from a plain 12 (Scalar, text "n12" in
  // YAML, "i12" in TOML).
  enum class Kind : std::uint8_t { Null, Scalar, String, Sequence, Mapping };
  Kind kind = Kind::Null;
  std::string text;                // a scalar's text, a typed scalar's with its type first
  std::string tag;                 // a YAML tag other than the core ones
  std::vector<const Node*> items;  // sequence items; mapping keys and values alternating
};

// Every node of one text; a document's root is the first node made for it.
struct Tree {
  // A deque, because nodes are pointed to by `items`, `roots` and the reader's anchors while more
  // are being made: growing at the end leaves the existing elements where they are, as a vector
  // would not. Moving a tree keeps those pointers good; a copy's pointers would still lead into
  // the tree it was copied from.
  std::deque<Node> nodes;
  std::vector<const Node*> roots;  // one per document of a stream
  Node& make() { return nodes.emplace_back(); }
};

// Bounds the recursion of `from_toml` and `Comparison`, and the number of YAML collections open at
// once.
constexpr std::size_t kMaxDepth = 512;

// ---- YAML -----------------------------------------------------------------

using yaml_handles::YamlEvent;
using yaml_handles::YamlParser;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string_view chars_of(const yaml_char_t* s) {
  // libyaml gives a null pointer for an absent tag or anchor; here that becomes an empty view,
  // which callers test for.
  return s == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(s));
}

// The tag a node keeps: none for the core tags, which only restate a kind
// (a quoted "!!str" scalar is a string either way), and none for "!".
std::string own_tag(std::string_view tag) {
  if (tag.empty() || tag == "!" || tag.starts_with(kCoreTagPrefix)) return {};
  return std::string(tag);
}

std::optional<Tree> read_yaml(std::string_view text) {
  YamlParser handle;
  // The parser reads `text` in place, so the bytes must stay valid until the last event has been
  // parsed.
  yaml_parser_set_input_string(&handle.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  Tree tree;
  // The collections begun and not yet ended, innermost last. `open_anchors` runs in step with it,
  // holding an empty string for a collection without an anchor.
  std::vector<Node*> open;
  std::vector<std::string> open_anchors;
  // A null entry marks an anchor whose collection is still open. `std::less<>` lets a view be
  // looked up without making a string of it.
  std::map<std::string, const Node*, std::less<>> anchors;
  YamlEvent ev;
  // Hangs a node on the innermost open collection, or makes it a document's root when none is
  // open. Mappings need no special case: their keys and values arrive in turn, which is the order
  // `items` keeps.
  const auto place = [&](const Node* node) {
    if (open.empty()) {
      tree.roots.push_back(node);
    } else {
      open.back()->items.push_back(node);
    }
  };
  for (;;) {
    // The views taken below point into the current event, so everything that must outlive this
    // turn of the loop is copied into strings.
    ev.reset();
    if (yaml_parser_parse(&handle.parser, &ev.event) == 0) return std::nullopt;
    ev.live = true;
    const yaml_event_t& e = ev.event;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        return tree;
      case YAML_ALIAS_EVENT: {
        // The event parser reports aliases without resolving them, so an unknown name has to be
        // caught here. A null entry means the alias lies inside the very collection it names, and
        // is refused as well.
        const auto it = anchors.find(chars_of(e.data.alias.anchor));
        if (it == anchors.end() || it->second == nullptr) return std::nullopt;
        place(it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        Node& node = tree.make();
        // The length comes from the event and not from a terminator, as a double-quoted scalar may
        // contain a zero byte.
        const std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        const std::string_view tag = chars_of(e.data.scalar.tag);
        const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node.tag = own_tag(tag);
        // Quoted and block scalars are strings whatever they spell. The two tags force the same on
        // a plain one: `!!str 12` is the string "12".
        if (!plain || tag == "!" || tag == "tag:yaml.org,2002:str") {
          node.kind = Node::Kind::String;
          node.text = value;
        } else if (value == "<<") {
          node.kind = Node::Kind::Scalar;  // a 1.1 merge key, which a quoted "<<" is not
          node.text = "m<<";
        } else {
          switch (yaml_plain_kind(value)) {
            case PlainKind::Null:
              node.kind = Node::Kind::Null;
              break;
            case PlainKind::Bool: {
              node.kind = Node::Kind::Scalar;
              const char first = value.front();
              // With the spellings `yaml_plain_kind` lets through, the first letter decides,
              // except after "o", where the length tells "on" from "off". "yes", "on" and "True"
              // all become "btrue", so rewriting one as another is no difference.
              const bool truth = first == 't' || first == 'T' || first == 'y' || first == 'Y' ||
                                 ((first == 'o' || first == 'O') && value.size() == 2);
              node.text = truth ? "btrue" : "bfalse";
              break;
            }
            case PlainKind::Number:
              node.kind = Node::Kind::Scalar;
              // YAML numbers are compared by spelling and not by value: 1.0 rewritten as 1, or
              // 0x10 as 16, counts as a change.
              node.text = fmt::format("n{}", value);
              break;
            case PlainKind::String:
              node.kind = Node::Kind::String;
              node.text = value;
              break;
          }
        }
        if (const std::string_view anchor = chars_of(e.data.scalar.anchor); !anchor.empty()) {
          // A later anchor of the same name replaces this one; aliases already read hold the node
          // itself and are not affected.
          anchors.insert_or_assign(std::string(anchor), &node);
        }
        place(&node);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (open.size() >= kMaxDepth) return std::nullopt;
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        Node& node = tree.make();
        node.kind = seq ? Node::Kind::Sequence : Node::Kind::Mapping;
        node.tag = own_tag(chars_of(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag));
        const std::string_view anchor = chars_of(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor);
        // An alias to a node still open would make the tree a cycle: its
        // anchor names it only once it is complete.
        if (!anchor.empty()) anchors.insert_or_assign(std::string(anchor), nullptr);
        // Placed before it is pushed: the other way round, the node would become an item of
        // itself.
        place(&node);
        open.push_back(&node);
        open_anchors.emplace_back(anchor);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (open.empty()) return std::nullopt;
        // The collection is complete, so from here on aliases may name it. This must come before
        // the pops, which drop both the name and the pointer.
        if (!open_anchors.back().empty()) anchors.insert_or_assign(std::move(open_anchors.back()), open.back());
        open.pop_back();
        open_anchors.pop_back();
        break;
      // The start of the stream and the start and end of a document carry no value; documents are
      // told apart by their entries in `roots`.
      default:
        break;
    }
  }
}

// ---- TOML -----------------------------------------------------------------

const Node* from_toml(const toml::node& value, Tree& tree, std::size_t depth) {
  // Null means too deeply nested. Each caller passes it up, so the whole document is refused and
  // not just the branch.
  if (depth > kMaxDepth) return nullptr;
  Node& node = tree.make();
  if (const toml::table* table = value.as_table()) {
    node.kind = Node::Kind::Mapping;
    for (const auto& [key, member] : *table) {
      // Keys become string nodes, which gives a table the same alternating layout as a YAML
      // mapping and lets one comparison serve both.
      Node& name = tree.make();
      name.kind = Node::Kind::String;
      name.text = key.str();
      const Node* inner = from_toml(member, tree, depth + 1);
      if (inner == nullptr) return nullptr;
      node.items.push_back(&name);
      node.items.push_back(inner);
    }
  } else if (const toml::array* array = value.as_array()) {
    node.kind = Node::Kind::Sequence;
    for (const toml::node& item : *array) {
      const Node* inner = from_toml(item, tree, depth + 1);
      if (inner == nullptr) return nullptr;
      node.items.push_back(inner);
    }
  } else if (const auto* text = value.as_string()) {
    node.kind = Node::Kind::String;
    node.text = text->get();
  } else if (const auto* integer = value.as_integer()) {
    node.kind = Node::Kind::Scalar;
    // Written back from the parsed value, so 0xFF and 255 are both "i255". The prefix keeps the
    // integer 1 apart from the float 1.0.
    node.text = fmt::format("i{}", integer->get());
  } else if (const auto* real = value.as_floating_point()) {
    node.kind = Node::Kind::Scalar;
    const double d = real->get();
    // NaN gets a single spelling, since formatting it could show its sign.
    node.text = std::isnan(d) ? std::string("fnan") : fmt::format("f{}", d);
  } else if (const auto* truth = value.as_boolean()) {
    node.kind = Node::Kind::Scalar;
    node.text = truth->get() ? "btrue" : "bfalse";
  } else {
    // Dates and times, as the reader spells them back.
    std::ostringstream spelled;
    spelled << toml::toml_formatter{value, toml::format_flags::none};
    node.kind = Node::Kind::Scalar;
    node.text = "t" + spelled.str();
  }
  return &node;
}

std::optional<Tree> read_toml(std::string_view text) {
  try {
    // With a syntax error the parser throws, which the handler below turns into no tree. The nodes
    // hold copies of the table's texts, so the table may go when this function returns.
    const toml::table table = toml::parse(text);
    Tree tree;
    const Node* root = from_toml(table, tree, 0);
    if (root == nullptr) return std::nullopt;
    tree.roots.push_back(root);
    return tree;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- JSON -------------------------------------------------------------------

std::uint64_t mix(std::uint64_t x) {
  // Each step can be undone (an addition, shifts folded in by xor, products with odd constants),
  // so two different inputs never give the same output here.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A digest of a JSON value read in one pass, with no tree: members of an
// object are summed, so their order does not count; items of an array are
// chained in order; numbers count by value. Large one-line documents are
// read within the memory of their text.
class JsonDigest {
 public:
  using json = nlohmann::json;
  // The JSON parser calls these handlers in document order; returning false from one stops the
  // parse and leaves the text without a digest.
  bool null() { return value(mix(1)); }
  bool boolean(bool b) { return value(mix(b ? 2 : 3)); }
  // All three number handlers go through double, so 1, 1.0 and 1e0 give the same digest.
  bool number_integer(json::number_integer_t n) { return number(static_cast<double>(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return number(static_cast<double>(n)); }
  bool number_float(json::number_float_t n, const json::string_t&) { return number(n); }
  bool string(json::string_t& s) { return value(text(s, 5)); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool key(json::string_t& name) {
    // Kept in the object's own frame until its value is complete. If that value is itself an
    // object, its keys go into a frame of their own and leave this one alone.
    frames_.back().key = text(name, 7);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::uint64_t result = 0;

 private:
  struct Frame {
    bool object;
    std::uint64_t sum;
    std::uint64_t key;
  };
  static std::uint64_t text(std::string_view s, std::uint64_t kind) {
    // `std::hash` promises equal results only within one run of the program, so a digest must not
    // be stored or compared across runs. `kind` separates a string used as a key from the same
    // string used as a value.
    return mix(std::hash<std::string_view>{}(s) ^ kind);
  }
  bool number(double d) {
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof bits);
    return value(mix(bits ^ 0x4e));
  }
  bool open(bool object) {
    // The limit here is the one of `json_tree`, not this file's own `kMaxDepth`.
    if (frames_.size() >= json_tree::kMaxDepth) return false;
    frames_.push_back(Frame{object, object ? 11U : 13U, 0});
    return true;
  }
  bool close() {
    // Copied and popped before `value` is called, so that the finished collection is added to its
    // parent, or becomes the result if it had none.
    const Frame done = frames_.back();
    frames_.pop_back();
    return value(mix(done.sum ^ (done.object ? 0x0b : 0x0d)));
  }
  bool value(std::uint64_t h) {
    if (frames_.empty()) {
      result = h;
    } else if (Frame& top = frames_.back(); top.object) {
      // Key and value are mixed together before the sum, so {"a":1,"b":2} and {"a":2,"b":1} differ
      // though they share keys and values. A sum, unlike an xor, doesn't let two identical members
      // cancel out.
      top.sum += mix(top.key * 31 + h);
    } else {
      // The previous state is multiplied and mixed before the next item counts, which makes the
      // order matter: [1,2] and [2,1] differ.
      top.sum = mix(top.sum * 1099511628211ULL + h);
    }
    return true;
  }
  std::vector<Frame> frames_;
};

std::optional<std::uint64_t> json_digest(std::string_view text) {
  try {
    JsonDigest digest;
    // False for a syntax error, for text after the value, and for a handler that refused.
    if (!nlohmann::json::sax_parse(text, &digest)) return std::nullopt;
    return digest.result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- Comparison -------------------------------------------------------------

class Comparison {
 public:
  // `budget` is the number of node visits allowed over the life of the object, shared by `equal`
  // and `spell`.
  Comparison(const CutReader* cuts, std::size_t budget) : cuts_(cuts), budget_(budget) {}

  bool equal(const Node& a, const Node& b, std::size_t depth) {
    // Depth is checked again although the readers limit it: a chain of anchors, each a list
    // holding an alias to the one before, nests deeper than its text does.
    if (budget_ == 0 || depth > kMaxDepth) return false;
    --budget_;
    // A cut of 0 in the rewritten text stands for one whole value of whatever kind, so it is
    // tested before the kinds are compared. The original's value is then not walked at all.
    if (b.kind == Node::Kind::String && b.tag.empty() && cut_of(b) == std::optional<std::size_t>{0}) return true;
    if (a.kind != b.kind || a.tag != b.tag) return false;
    switch (a.kind) {
      case Node::Kind::Null:
        return true;
      case Node::Kind::Scalar:
      case Node::Kind::String:
        return a.text == b.text;
      case Node::Kind::Sequence:
        return equal_sequences(a, b, depth);
      case Node::Kind::Mapping:
        return equal_mappings(a, b, depth);
    }
    return false;
  }

 private:
  std::optional<std::size_t> cut_of(const Node& node) const {
    if (cuts_ == nullptr || node.kind != Node::Kind::String) return std::nullopt;
    return (*cuts_)(node.text);
  }

  bool equal_sequences(const Node& a, const Node& b, std::size_t depth) {
    std::size_t kept = b.items.size();
    std::size_t expected = b.items.size();
    if (!b.items.empty()) {
      // A positive cut counts only as the last item, where it stands for that many items. If the
      // rewritten list has 3 items and then a cut of 7, `kept` is 3 and `expected` 10: the
      // original must have 10 items, and its first 3 are compared.
      if (const auto cut = cut_of(*b.items.back()); cut && *cut > 0) {
        kept = b.items.size() - 1;
        expected = kept + *cut;
      }
    }
    if (a.items.size() != expected) return false;
    for (std::size_t i = 0; i < kept; ++i) {
      if (!equal(*a.items[i], *b.items[i], depth + 1)) return false;
    }
    return true;
  }

  // Keys compared in any order: each side's entries sorted by the key's
  // spelling, then paired.
  bool equal_mappings(const Node& a, const Node& b, std::size_t depth) {
    // Mappings have no cut for missing entries, so the counts must agree. This also keeps the
    // index into `right` within bounds below.
    if (a.items.size() != b.items.size()) return false;
    const auto sorted = [&](const Node& m) -> std::optional<std::vector<std::pair<std::string, std::size_t>>> {
      std::vector<std::pair<std::string, std::size_t>> entries;
      for (std::size_t i = 0; i + 1 < m.items.size(); i += 2) {
        std::string key;
        if (!spell(*m.items[i], key, depth + 1)) return std::nullopt;
        // The index of the key goes along, its value being the next item. For keys spelled alike
        // it also breaks the tie in sorting, so they pair up in the order they were written.
        entries.emplace_back(std::move(key), i);
      }
      std::sort(entries.begin(), entries.end());
      return entries;
    };
    const auto left = sorted(a);
    const auto right = sorted(b);
    if (!left || !right) return false;
    for (std::size_t i = 0; i < left->size(); ++i) {
      if ((*left)[i].first != (*right)[i].first) return false;
      if (!equal(*a.items[(*left)[i].second + 1], *b.items[(*right)[i].second + 1], depth + 1)) return false;
    }
    return true;
  }

  // A key's spelling: its kind, tag and text, a collection's items in turn.
  bool spell(const Node& node, std::string& out, std::size_t depth) {
    if (budget_ == 0 || depth > kMaxDepth) return false;
    --budget_;
    // The kind comes first, so an empty string and an empty list used as keys are spelled
    // differently. The control characters after the parts and items keep [ab, c] apart from [a,
    // bc].
    out += static_cast<char>('0' + static_cast<int>(node.kind));
    out += node.tag;
    out += '\x1f';
    out += node.text;
    if (node.items.empty()) return true;
    out += '\x1e';
    for (const Node* item : node.items) {
      if (!spell(*item, out, depth + 1)) return false;
      out += '\x1d';
    }
    out += '\x1c';
    return true;
  }

  const CutReader* cuts_;
  std::size_t budget_;
};

bool same_trees(const Tree& a, const Tree& b, const CutReader* cuts) {
  if (a.roots.size() != b.roots.size()) return false;
  // Aliases may make the values far larger than their trees; texts of this
  // size never need more steps than a few per node.
  Comparison comparison(cuts, 16 * (a.nodes.size() + b.nodes.size()) + 4096);
  for (std::size_t i = 0; i < a.roots.size(); ++i) {
    if (!comparison.equal(*a.roots[i], *b.roots[i], 0)) return false;
  }
  return true;
}

}  // namespace

bool same_document(DocumentKind kind, std::string_view original, std::string_view rewritten, const CutReader* cuts) {
  switch (kind) {
    case DocumentKind::Json: {
      const auto a = json_digest(original);
      // `a` is known to hold a digest here, so a rewritten text that fails to parse compares
      // unequal. `cuts` plays no part for JSON.
      return a && json_digest(rewritten) == a;
    }
    case DocumentKind::Yaml:
    case DocumentKind::Toml: {
      const auto read = kind == DocumentKind::Yaml ? read_yaml : read_toml;
      const auto a = read(original);
      // A YAML text with no document in it, such as one of comments only, has nothing to compare
      // and is reported as not the same.
      if (!a || a->roots.empty()) return false;
      const auto b = read(rewritten);
      return b && same_trees(*a, *b, cuts);
    }
    case DocumentKind::None:
      break;
  }
  return false;
}

}  // namespace plovarine::core::utils::document_values
