#include <yaml.h>

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/document_values.hpp"
#include "core/utils/log.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/yaml_handles.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/yaml_plugin/types.hpp"

namespace plovarine::plugins::yaml_plugin {

using core::utils::yaml_handles::YamlEvent;
using core::utils::yaml_handles::YamlParser;

namespace {

namespace unicode = core::utils::unicode;
using Kind = YamlNode::Kind;

constexpr std::string_view kMarkerLine = "$YAML|";
constexpr std::string_view kMarker = "$YAML|\n";
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kDepthNote = "...depth limit...";
constexpr std::string_view kItemsNoteHead = "... ";
constexpr std::string_view kItemsNoteTail = " more elements truncated ...";

// The kind a plain scalar has to its readers: a string only where a YAML
// 1.1 reader (Ansible's, kubectl's) and a core-schema reader both read one.
// A 1.1 boolean, null or number read from the text is written back bare
// ("gather_facts: no" stays "no"); a string that either reader would type
// otherwise is written quoted.
Kind resolve_plain(std::string_view s) {
  switch (core::utils::document_values::yaml_plain_kind(s)) {
    case core::utils::document_values::PlainKind::Null: return Kind::Null;
    case core::utils::document_values::PlainKind::Bool: return Kind::Bool;
    case core::utils::document_values::PlainKind::Number: return Kind::Number;
    case core::utils::document_values::PlainKind::String: break;
  }
  return Kind::String;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a string written plain, in any block context, reads back as that
// same string: no indicator first, no ": " or " #" inside, no flow
// punctuation, no blank at either end, and not a word a reader types.
bool reads_back_plain(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (s.find_first_of(",[]{}") != std::string_view::npos) return false;
  if (s.starts_with("---") || s.starts_with("...")) return false;
  return resolve_plain(s) == Kind::String;
}

// How a path token for the string `s` is written so that, resolved in
// place, it reads back as `s`; nothing where no form does.
std::optional<YamlNode::Style> token_style(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  if (reads_back_plain(s)) return YamlNode::Style::Any;
  if (s.find('\'') == std::string_view::npos) return YamlNode::Style::SingleQuoted;
  if (s.find_first_of("\"\\") == std::string_view::npos) return YamlNode::Style::DoubleQuoted;
  return std::nullopt;
}

std::string_view char_view(const yaml_char_t* s) { return s == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(s)); }

// A node under construction and the anchor it will be known by.
struct Open {
  std::shared_ptr<YamlNode> node;
  std::string anchor;
};

// Wraps a collection or scalar in its tag, where the tag is not one that
// only restates the kind.
std::shared_ptr<YamlNode> tagged(std::string_view tag, std::shared_ptr<YamlNode> inner) {
  if (tag.empty() || tag == "!") return inner;
  if (tag.starts_with(kCoreTagPrefix)) {
    const auto kind = tag.substr(kCoreTagPrefix.size());
    if (kind == "str" || kind == "seq" || kind == "map" || kind == "int" || kind == "float" || kind == "bool" || kind == "null") return inner;
  }
  auto node = std::make_shared<YamlNode>();
  node->kind = Kind::Tagged;
  node->tag = std::string(tag);
  node->items.push_back(std::move(inner));
  return node;
}

const YamlNode& innermost(const YamlNode& node) {
  const YamlNode* n = &node;
  while (n->kind == Kind::Tagged && !n->items.empty()) n = n->items.front().get();
  return *n;
}

bool nodes_equal(const YamlNode& a, const YamlNode& b) {
  if (&a == &b) return true;  // an alias and its anchor, however large
  if (a.kind != b.kind || a.text != b.text || a.tag != b.tag || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!nodes_equal(*a.items[i], *b.items[i])) return false;
  }
  return true;
}

int write_handler(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

struct EmitterHandle {
  yaml_emitter_t emitter;
  EmitterHandle() { yaml_emitter_initialize(&emitter); }
  ~EmitterHandle() { yaml_emitter_delete(&emitter); }
};

yaml_char_t* chars(std::string& s) { return reinterpret_cast<yaml_char_t*>(s.data()); }

// How deep the writer walks a tree. Rewriting cuts values at depth 20, but
// a tagged value or a key is written as read, and the first place of a node
// an alias shares may lie inside another one's: a chain of those is no
// document anyone writes and would only deepen the walk.
constexpr std::size_t kMaxWriteDepth = 4 * kMaxYamlDepth;

// The anchored nodes of a tree and how often it holds each; a node is
// counted into only at its first place, where the writer writes it out.
bool count_shared(const YamlNode& node, std::unordered_map<const YamlNode*, std::size_t>& seen, std::size_t depth) {
  if (depth > kMaxWriteDepth) return false;
  if (!node.anchor.empty() && seen[&node]++ > 0) return true;
  for (const auto& item : node.items) {
    if (!count_shared(*item, seen, depth + 1)) return false;
  }
  return true;
}

struct Writer {
  yaml_emitter_t& emitter;
  std::unordered_map<const YamlNode*, std::size_t> seen;  // anchored nodes and how often the tree holds them
  std::unordered_map<const YamlNode*, std::string> written;  // shared nodes written so far and their anchors
  std::unordered_set<std::string> names;

  // The name of a shared node's anchor: the text's, or, where another node
  // of the document already took it (a text may name two anchors alike),
  // that name with a number, so that every alias names its own node.
  std::string name_for(const YamlNode& node) {
    std::string name = node.anchor;
    for (std::size_t n = 2; names.contains(name); ++n) name = fmt::format("{}_{}", node.anchor, n);
    names.insert(name);
    return name;
  }
};

bool emit_value(Writer& w, const YamlNode& node, const std::string* tag, yaml_char_t* anchor, bool key);

bool emit_node(Writer& w, const YamlNode& node, const std::string* tag, bool key = false) {
  yaml_event_t event;
  std::string anchor_text;
  if (const auto shared = w.seen.find(&node); !node.anchor.empty() && shared != w.seen.end() && shared->second > 1) {
    if (auto it = w.written.find(&node); it != w.written.end()) {
      std::string alias = it->second;
      return yaml_alias_event_initialize(&event, chars(alias)) != 0 && yaml_emitter_emit(&w.emitter, &event) != 0;
    }
    anchor_text = w.name_for(node);
    w.written.emplace(&node, anchor_text);
  }
  return emit_value(w, node, tag, anchor_text.empty() ? nullptr : chars(anchor_text), key);
}

// Writes `node` itself, under `anchor` where it is shared.
bool emit_value(Writer& w, const YamlNode& node, const std::string* tag, yaml_char_t* anchor, bool key) {
  yaml_event_t event;
  std::string tag_text = tag ? *tag : std::string();
  yaml_char_t* tag_ptr = tag ? chars(tag_text) : nullptr;
  const int implicit = tag ? 0 : 1;
  switch (node.kind) {
    case Kind::Tagged:
      if (node.items.empty()) return false;
      return emit_value(w, *node.items.front(), &node.tag, anchor, key);
    case Kind::Sequence:
    case Kind::Mapping: {
      const bool seq = node.kind == Kind::Sequence;
      const int ok = seq ? yaml_sequence_start_event_initialize(&event, anchor, tag_ptr, implicit, YAML_ANY_SEQUENCE_STYLE)
                         : yaml_mapping_start_event_initialize(&event, anchor, tag_ptr, implicit, YAML_ANY_MAPPING_STYLE);
      if (ok == 0 || yaml_emitter_emit(&w.emitter, &event) == 0) return false;
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (!emit_node(w, *node.items[i], nullptr, !seq && i % 2 == 0)) return false;
      }
      const int end_ok = seq ? yaml_sequence_end_event_initialize(&event) : yaml_mapping_end_event_initialize(&event);
      return end_ok != 0 && yaml_emitter_emit(&w.emitter, &event) != 0;
    }
    default: {
      // A null written as nothing ("key:", a lone "-") stays nothing: a
      // "null" would be a word the input did not have. A key cannot be
      // written empty (the writer would quote it into a string).
      std::string value = key && node.kind == Kind::Null && node.text.empty() ? std::string("null") : node.text;
      yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
      int plain_implicit = implicit;
      int quoted_implicit = implicit;
      if (node.kind == Kind::String) {
        // A string that would read back as null, a boolean or a number
        // must not be written plain.
        if (resolve_plain(value) != Kind::String || (value == "<<" && !node.merge)) {
          style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
        }
        switch (node.style) {
          case YamlNode::Style::SingleQuoted: style = YAML_SINGLE_QUOTED_SCALAR_STYLE; break;
          case YamlNode::Style::DoubleQuoted: style = YAML_DOUBLE_QUOTED_SCALAR_STYLE; break;
          // The writer falls back to a quoted form where a block cannot
          // stand (a key, trailing blanks).
          case YamlNode::Style::Literal: style = YAML_LITERAL_SCALAR_STYLE; break;
          case YamlNode::Style::Folded: style = YAML_FOLDED_SCALAR_STYLE; break;
          case YamlNode::Style::Any: break;
        }
      } else {
        style = YAML_PLAIN_SCALAR_STYLE;
      }
      if (yaml_scalar_event_initialize(&event, anchor, tag_ptr, chars(value), static_cast<int>(value.size()), plain_implicit, quoted_implicit,
                                       style) == 0) {
        return false;
      }
      return yaml_emitter_emit(&w.emitter, &event) != 0;
    }
  }
}

bool line_counts(std::string_view line) {
  const std::string_view t = unicode::trim_start(line);
  if (t.empty()) return false;
  if (t.front() == '-') return true;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-') {
      ++i;
    } else {
      break;
    }
  }
  if (i == 0) return false;
  const std::string_view rest = unicode::trim_start(t.substr(i));
  return !rest.empty() && rest.front() == ':';
}

// Whether a plain key of the first lines reads as a sentence or a line of
// code rather than a name: a blank or a "(" inside it ("- address family:"
// over a docstring's list, "class Point(NamedTuple):" over its fields). A
// YAML document's keys are names; the lines of a block scalar ("run: |")
// are its text and are not read.
bool holds_prose_key(std::string_view text, std::size_t max_lines) {
  std::size_t lines = 0;
  std::size_t block_indent = std::string_view::npos;  // inside a block scalar deeper than this
  bool prose = false;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (++lines > max_lines) return false;
    const std::string_view t = unicode::trim_start(line);
    if (t.empty()) return true;
    const std::size_t indent = line.size() - t.size();
    if (block_indent != std::string_view::npos) {
      if (indent > block_indent) return true;
      block_indent = std::string_view::npos;
    }
    std::string_view key = t;
    std::size_t key_indent = indent;
    while (key.starts_with("- ") || key == "-") {
      const std::string_view rest = unicode::trim_start(key.substr(1));
      key_indent += key.size() - rest.size();
      key = rest;
    }
    if (key.empty() || key[0] == '#' || key[0] == '"' || key[0] == '\'' || key[0] == '{' || key[0] == '[' ||
        key[0] == '?' || key[0] == '&' || key[0] == '!' || key[0] == '|' || key[0] == '>') {
      return true;
    }
    std::size_t colon = key.find(':');
    while (colon != std::string_view::npos && colon + 1 < key.size() && key[colon + 1] != ' ' &&
           key[colon + 1] != '\t') {
      colon = key.find(':', colon + 1);
    }
    if (colon == std::string_view::npos) return true;  // a scalar, no key
    const std::string_view name = key.substr(0, colon);
    const std::string_view value = unicode::trim(key.substr(colon + 1));
    if (name.find_first_of(" \t(") != std::string_view::npos) {
      prose = true;
      return false;
    }
    if (!value.empty() && (value[0] == '|' || value[0] == '>')) block_indent = key_indent;
    return true;
  });
  return prose;
}

// A block of "Name: value" header lines at the margin, every name a word
// that opens with a capital ("Version:", "Home-page:", "Content-Type:"):
// `pip show`, `dpkg -s`, mail and HTTP headers. They read as a flat YAML
// mapping but are records of their own tools, which the writer would
// re-lay (a blank after "Requires:" goes).
bool is_header_block(std::string_view text) {
  bool headers = true;
  std::size_t seen = 0;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (unicode::is_blank(line)) return true;
    std::size_t i = 0;
    if (line.empty() || line[0] < 'A' || line[0] > 'Z') {
      headers = false;
      return false;
    }
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-' || line[i] == '_')) ++i;
    headers = i < line.size() && line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\r');
    ++seen;
    return headers;
  });
  return headers && seen > 0;
}

// The value part of a one-line item or entry: after "key: " where the text
// opens with a plain key, else the whole text.
std::string_view value_part(std::string_view t) {
  std::size_t colon = t.find(": ");
  if (colon == std::string_view::npos || colon == 0) return t;
  const std::string_view key = t.substr(0, colon);
  if (key.find_first_of(" \t\"'[]{}") != std::string_view::npos) return t;
  return unicode::trim(t.substr(colon + 2));
}

// A list of prose at the margin: every line of the text that is not blank
// or a comment is an item of its own ("- " and one line), and an item says
// something in words (a blank in its value). A Markdown or reST list, a
// changelog's bullets (its "### Other" heading reads as a comment, its
// "(#3651, #3654)" as one), the removed lines of a patch: a document's list
// of one-line values is names, numbers or a key and one word.
bool is_prose_list(std::string_view text) {
  bool items = true;
  bool words = false;
  std::size_t seen = 0;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = unicode::trim(line);
    if (t.empty() || t.front() == '#' || t == "---") return true;
    if (!line.starts_with("- ")) {
      items = false;
      return false;
    }
    ++seen;
    const std::string_view value = value_part(unicode::trim(line.substr(2)));
    if (value.find(' ') != std::string_view::npos) words = true;
    return true;
  });
  return items && words && seen > 0;
}

// A record of a tool's own at the margin: every "key:" line with a value
// sets it off by two or more blanks, all in one column (`hg log`'s
// "changeset:   80:…", "user:        …"). A document's writer puts one
// blank after the colon.
bool is_aligned_record(std::string_view text) {
  std::size_t column = 0;
  std::size_t keys = 0;
  bool aligned = true;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (line.empty() || line.front() == ' ' || line.front() == '#' || line.front() == '-') return true;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon + 1 >= line.size() || line[colon + 1] != ' ') return true;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    if (value == std::string_view::npos) return true;
    if (value < colon + 3 || (keys > 0 && value != column)) {
      aligned = false;
      return false;
    }
    column = value;
    ++keys;
    return true;
  });
  return aligned && keys >= 2;
}

// Whether a plain scalar written over several lines (`span`, as the text
// holds it) is a value a writer wrapped: words on each line, not a column
// of options ("-h  help") nor words set apart in columns, which the writer
// would join into one line.
bool folds_as_text(std::string_view span) {
  bool text = true;
  bool first = true;
  core::utils::text::for_each_line(span, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if ((!first && t.starts_with('-')) || t.find("  ") != std::string_view::npos || t.find('\t') != std::string_view::npos) {
      text = false;
      return false;
    }
    first = false;
    return true;
  });
  return text;
}

}  // namespace

bool starts_at_margin(std::string_view text) {
  bool at_margin = true;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim_start(line);
    if (t.empty() || t.front() == '#' || t.front() == '%' || t.starts_with("---")) return true;
    at_margin = t.size() == line.size();
    return false;
  });
  return at_margin;
}

std::optional<YamlNodePtr> parse_yaml_document(std::string_view text, bool build) {
  YamlParser handle;
  yaml_parser_set_input_string(&handle.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::vector<Open> stack;
  std::map<std::string, YamlNodePtr, std::less<>> anchors;
  std::optional<YamlNodePtr> root;
  std::size_t documents = 0;
  std::size_t depth = 0;
  bool root_is_collection = false;
  bool root_seen = false;
  YamlEvent ev;

  auto place = [&](YamlNodePtr node, std::string_view anchor) {
    if (!anchor.empty()) anchors.insert_or_assign(std::string(anchor), node);
    if (stack.empty()) {
      root = std::move(node);
    } else {
      stack.back().node->items.push_back(std::move(node));
    }
  };

  for (;;) {
    ev.reset();
    if (yaml_parser_parse(&handle.parser, &ev.event) == 0) return std::nullopt;
    ev.live = true;
    const yaml_event_t& e = ev.event;
    if (!root_seen && (e.type == YAML_SCALAR_EVENT || e.type == YAML_ALIAS_EVENT || e.type == YAML_SEQUENCE_START_EVENT ||
                       e.type == YAML_MAPPING_START_EVENT)) {
      root_seen = true;
      root_is_collection = e.type == YAML_SEQUENCE_START_EVENT || e.type == YAML_MAPPING_START_EVENT;
    }
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        // A document that is one scalar is prose that happens to read as
        // YAML (lines of "ls -l" are one plain scalar): rewriting it would
        // fold its lines into one.
        if (documents != 1 || !root_is_collection) return std::nullopt;
        if (!build) return std::make_shared<const YamlNode>();
        if (!root) return std::nullopt;
        return root;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) return std::nullopt;
        break;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(char_view(e.data.alias.anchor));
        if (it == anchors.end()) return std::nullopt;
        if (build) place(it->second, {});
        break;
      }
      case YAML_SCALAR_EVENT: {
        // A plain scalar folded over several lines is prose that reads as
        // YAML ("Options:" and the option lines under it, a docstring's
        // "name: text" wrapped onto the next line): the writer would join
        // its lines into one.
        if (e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && e.start_mark.line != e.end_mark.line &&
            !folds_as_text(text.substr(e.start_mark.index, e.end_mark.index - e.start_mark.index))) {
          return std::nullopt;
        }
        const std::string_view anchor = char_view(e.data.scalar.anchor);
        if (!build) {
          if (!anchor.empty()) anchors.insert_or_assign(std::string(anchor), nullptr);
          break;
        }
        auto node = std::make_shared<YamlNode>();
        node->text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        const std::string_view tag = char_view(e.data.scalar.tag);
        const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node->merge = plain && node->text == "<<";
        if (e.data.scalar.style == YAML_LITERAL_SCALAR_STYLE) node->style = YamlNode::Style::Literal;
        if (e.data.scalar.style == YAML_FOLDED_SCALAR_STYLE) node->style = YamlNode::Style::Folded;
        if (tag == "tag:yaml.org,2002:str" || (!plain && (tag.empty() || tag == "!"))) {
          node->kind = Kind::String;
        } else if (plain && tag == "!") {
          node->kind = Kind::String;
        } else {
          node->kind = plain ? resolve_plain(node->text) : Kind::String;
        }
        auto named = tagged(tag, std::move(node));
        named->anchor = std::string(anchor);
        place(std::move(named), anchor);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (++depth > kMaxYamlDepth) return std::nullopt;
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        Open open;
        open.node = std::make_shared<YamlNode>();
        open.node->kind = seq ? Kind::Sequence : Kind::Mapping;
        open.node->tag = std::string(char_view(seq ? e.data.sequence_start.tag : e.data.mapping_start.tag));
        open.anchor = std::string(char_view(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor));
        // An alias to an anchor whose node is still open refers to itself.
        if (!open.anchor.empty()) anchors.erase(open.anchor);
        stack.push_back(std::move(open));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        --depth;
        Open done = std::move(stack.back());
        stack.pop_back();
        std::string tag = std::move(done.node->tag);
        done.node->tag.clear();
        if (!build) {
          if (!done.anchor.empty()) anchors.insert_or_assign(done.anchor, nullptr);
          break;
        }
        auto named = tagged(tag, std::move(done.node));
        named->anchor = done.anchor;
        place(std::move(named), done.anchor);
        break;
      }
      default:
        break;
    }
  }
}

std::optional<std::string> write_yaml(const YamlNode& node) {
  EmitterHandle handle;
  std::string out;
  yaml_emitter_set_output(&handle.emitter, write_handler, &out);
  yaml_emitter_set_unicode(&handle.emitter, 1);
  yaml_emitter_set_width(&handle.emitter, -1);
  yaml_event_t event;
  if (yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) == 0 || yaml_emitter_emit(&handle.emitter, &event) == 0) return std::nullopt;
  if (yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) == 0 || yaml_emitter_emit(&handle.emitter, &event) == 0) {
    return std::nullopt;
  }
  Writer writer{handle.emitter, {}, {}, {}};
  if (!count_shared(node, writer.seen, 0)) return std::nullopt;
  if (!emit_node(writer, node, nullptr)) return std::nullopt;
  if (yaml_document_end_event_initialize(&event, 1) == 0 || yaml_emitter_emit(&handle.emitter, &event) == 0) return std::nullopt;
  if (yaml_stream_end_event_initialize(&event) == 0 || yaml_emitter_emit(&handle.emitter, &event) == 0) return std::nullopt;
  if (yaml_emitter_flush(&handle.emitter) == 0) return std::nullopt;
  return out;
}

bool is_yaml_line(std::string_view line) {
  std::string_view t = unicode::trim(line);
  if (t.empty() || t.front() == '#' || t == "---" || t == "..." || t.starts_with("--- ")) return true;
  if (t.front() == '-' && (t.size() == 1 || t[1] == ' ')) return true;
  std::size_t i = 0;
  if (t.front() == '"' || t.front() == '\'') {
    const char q = t.front();
    i = 1;
    while (i < t.size() && t[i] != q) i += (q == '"' && t[i] == '\\') ? 2 : 1;
    if (i >= t.size()) return false;
    ++i;
  } else {
    while (i < t.size() && t[i] != ':' && t[i] != ' ' && t[i] != '\t' && t[i] != '(') ++i;
    if (i == 0) return false;
  }
  return i < t.size() && t[i] == ':' && (i + 1 == t.size() || t[i + 1] == ' ' || t[i + 1] == '\t');
}

bool YamlPlugin::owns_line(std::string_view line) const { return is_yaml_line(line); }

std::optional<std::size_t> YamlPlugin::document_cut(std::string_view scalar) const {
  if (scalar == kDepthNote) return 0;
  if (!scalar.starts_with(kItemsNoteHead) || !scalar.ends_with(kItemsNoteTail)) return std::nullopt;
  const std::string_view count = scalar.substr(kItemsNoteHead.size(), scalar.size() - kItemsNoteHead.size() - kItemsNoteTail.size());
  std::size_t n = 0;
  for (const char c : count) {
    if (!is_digit(c) || n > (std::size_t{1} << 40)) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return count.empty() || n == 0 ? std::nullopt : std::optional<std::size_t>(n);
}

DetectResult YamlPlugin::detect(const Slice& slice) const {
  // Only a whole document is laid out anew: a piece the road cut from a
  // longer text (at a blank or repeated line) would move to the margin while
  // the pieces around it stay where they are.
  if (slice.partial) return {};
  const std::string_view text = slice.content;
  // Four counted lines need four lines.
  if (!core::utils::text::holds_line_feeds(text, 3)) return {};
  std::size_t counted = 0;
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size() && lines < 20) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (line_counts(text.substr(pos, end - pos))) ++counted;
    ++lines;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (counted < 4) return {};
  const std::size_t command = core::utils::command_lines::command_line_before_document(text);
  if (documents_of(text).empty() && (command == 0 || documents_of(text.substr(command)).empty())) return {};
  // A whole document that reads as YAML goes ahead of the path plugin,
  // which takes any text with a "/" in it ("apiVersion: apps/v1") and is
  // handed this plugin's text anyway.
  return DetectResult{true, 0.95f};
}

PluginResult YamlPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("yaml_compress");
  const std::string_view text = ctx.slice.content;
  if (ctx.slice.partial) return core::plugin_dispatcher::text_result(name(), std::string(text));
  return core::plugin_dispatcher::marked_document_result(name(), text, kMarker, core::utils::document_values::DocumentKind::Yaml, [&](std::string_view t) {
    return rewrite_documents(t, ctx);
  });
}

// The documents of `text`: the whole as one, or each document of a stream
// cut at its "---" lines (`kubectl get` of several objects, a manifest
// file). Empty where any of them is no document this plugin rewrites.
std::vector<std::string_view> YamlPlugin::documents_of(std::string_view text) const {
  // An indented text is a piece of something else: the writer would move
  // it to the margin. Keys that read as prose or code are no document's.
  const auto readable = [](std::string_view doc) {
    return starts_at_margin(doc) && !holds_prose_key(doc, 20) && !is_header_block(doc) && !is_prose_list(doc) &&
           !is_aligned_record(doc) && parse_yaml_document(doc, false).has_value();
  };
  if (readable(text)) return {text};
  if (!text.starts_with("---") && text.find("\n---") == std::string_view::npos) return {};
  std::vector<std::string_view> docs;
  std::size_t from = 0;
  bool cut = false;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const auto at = static_cast<std::size_t>(line.data() - text.data());
    if (line.starts_with("---") && unicode::trim(line.substr(3)).empty()) {
      if (at > from) docs.push_back(text.substr(from, at - from));
      const std::size_t nl = text.find('\n', at);
      from = nl == std::string_view::npos ? text.size() : nl + 1;
      cut = true;
    }
    return true;
  });
  if (!cut) return {};
  if (from < text.size()) docs.push_back(text.substr(from));
  if (docs.size() < 2) return {};
  for (const std::string_view doc : docs) {
    if (!readable(doc)) return {};
  }
  return docs;
}

// The documents rewritten and written back, a stream's joined by "---"
// lines; nothing where `text` holds none or one is not written.
std::optional<std::string> YamlPlugin::rewrite_documents(std::string_view text, const CompressContext& ctx) const {
  const std::vector<std::string_view> docs = documents_of(text);
  if (docs.empty()) return std::nullopt;
  std::string out;
  std::size_t budget = text.size();
  for (const std::string_view doc : docs) {
    auto tree = parse_yaml_document(doc);
    if (!tree) return std::nullopt;
    auto rewritten = compress_yaml_value_recursive(*tree, ctx.dict, 0, budget);
    if (!rewritten) return std::nullopt;
    auto written = write_yaml(**rewritten);
    if (!written) return std::nullopt;
    if (!out.empty()) out += "---\n";
    out += *written;
  }
  return out;
}

// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> YamlPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{"$YAML|"}};
  return kShapes;
}

// A document may follow other slices, so its marker line goes wherever a
// line starts. The identifiers of the document are left to rehydration's own
// resolution: where the document ends is not written down, and resolving
// them here would reach the text after it too.
std::optional<std::string> YamlPlugin::decompress(std::string_view text, const Dictionary&) const {
  return core::utils::text::remove_marker_lines(text, kMarkerLine);
}

std::string YamlPlugin::normalize(std::string_view text) const {
  auto tree = parse_yaml_document(text);
  if (!tree) return std::string(text);
  // The same walk with nothing rewritten or cut: it still refuses a mapping
  // that holds one key twice.
  YamlPlugin plain = *this;
  plain.macro_keys = false;
  plain.path_token_threshold = static_cast<std::size_t>(-1);
  plain.max_sequence_items = static_cast<std::size_t>(-1);
  plain.max_depth = static_cast<std::size_t>(-1) / 2;
  std::size_t budget = text.size();
  auto kept = plain.compress_yaml_value_recursive(*tree, core::dictionary_engine::DictionaryEngine{}, 0, budget);
  if (!kept) return std::string(text);
  auto written = write_yaml(**kept);
  return written ? *written : std::string(text);
}

// An anchored node as rewritten at its first place: the depth it was met
// at, how deep under it the rewrite went, and whether the depth limit cut
// something inside it.
struct YamlPlugin::Walk {
  struct Rewritten {
    YamlNodePtr node;
    std::size_t depth;
    std::size_t height;
    bool cut;
  };
  std::unordered_map<const YamlNode*, Rewritten> anchored;
  std::size_t& budget;
  std::size_t deepest = 0;
  std::size_t cuts = 0;
};

std::optional<YamlNodePtr> YamlPlugin::compress_yaml_value_recursive(const YamlNodePtr& value,
                                                                     const core::dictionary_engine::DictionaryEngine& engine,
                                                                     std::size_t depth, std::size_t& node_budget) const {
  Walk walk{{}, node_budget};
  return rewrite_value(value, engine, depth, walk);
}

std::optional<YamlNodePtr> YamlPlugin::rewrite_value(const YamlNodePtr& value, const core::dictionary_engine::DictionaryEngine& engine,
                                                     std::size_t depth, Walk& walk) const {
  if (value->anchor.empty() || depth > max_depth) return rewrite_node(value, engine, depth, walk);
  if (auto it = walk.anchored.find(value.get()); it != walk.anchored.end()) {
    // Another alias: the node it shares comes out the same here when it
    // stands at the same depth or no depth limit falls inside it.
    const Walk::Rewritten& first = it->second;
    if (depth == first.depth || (!first.cut && depth + first.height <= max_depth)) {
      walk.deepest = std::max(walk.deepest, depth + first.height);
      if (first.cut) ++walk.cuts;
      return first.node;
    }
    return rewrite_node(value, engine, depth, walk);
  }
  const std::size_t outer_deepest = std::exchange(walk.deepest, depth);
  const std::size_t outer_cuts = walk.cuts;
  auto rewritten = rewrite_node(value, engine, depth, walk);
  if (!rewritten) return std::nullopt;
  walk.anchored.emplace(value.get(), Walk::Rewritten{*rewritten, depth, walk.deepest - depth, walk.cuts != outer_cuts});
  walk.deepest = std::max(walk.deepest, outer_deepest);
  return rewritten;
}

std::optional<YamlNodePtr> YamlPlugin::rewrite_node(const YamlNodePtr& value, const core::dictionary_engine::DictionaryEngine& engine,
                                                    std::size_t depth, Walk& walk) const {
  if (walk.budget == 0) return std::nullopt;
  --walk.budget;
  walk.deepest = std::max(walk.deepest, depth);
  if (depth > max_depth) {
    ++walk.cuts;
    auto note = std::make_shared<YamlNode>();
    note->kind = Kind::String;
    note->text = kDepthNote;
    return note;
  }
  const auto& manager = engine.manager();
  switch (value->kind) {
    case Kind::String: {
      if (!manager || value->text.size() <= path_token_threshold) return value;
      // The token is resolved in place as the string's text, unquoted: it
      // is written in the form that text needs, and not at all where no
      // quoting carries the text as it is (a line break, an escape).
      const std::optional<YamlNode::Style> style = token_style(value->text);
      if (!style) return value;
      auto node = std::make_shared<YamlNode>(*value);
      node->text = core::dictionary_engine::to_readable_path_token(*manager, value->text);
      node->style = *style;
      return node;
    }
    case Kind::Sequence: {
      auto node = std::make_shared<YamlNode>();
      node->kind = Kind::Sequence;
      node->anchor = value->anchor;
      const std::size_t kept = std::min(value->items.size(), max_sequence_items);
      for (std::size_t i = 0; i < kept; ++i) {
        auto item = rewrite_value(value->items[i], engine, depth + 1, walk);
        if (!item) return std::nullopt;
        node->items.push_back(std::move(*item));
      }
      if (value->items.size() > kept) {
        auto note = std::make_shared<YamlNode>();
        note->kind = Kind::String;
        note->text = fmt::format("{}{}{}", kItemsNoteHead, value->items.size() - kept, kItemsNoteTail);
        node->items.push_back(std::move(note));
      }
      return node;
    }
    case Kind::Mapping: {
      auto node = std::make_shared<YamlNode>();
      node->kind = Kind::Mapping;
      node->anchor = value->anchor;
      std::unordered_map<std::string, std::size_t> string_keys;
      std::vector<std::size_t> other_keys;
      for (std::size_t i = 0; i + 1 < value->items.size(); i += 2) {
        const YamlNodePtr& key = value->items[i];
        YamlNodePtr new_key = key;  // other keys are not rewritten
        const YamlNode& inner = innermost(*key);
        if (macro_keys && inner.kind == Kind::String) {
          auto plain = std::make_shared<YamlNode>();
          plain->kind = Kind::String;
          plain->text = manager ? manager->get_or_add_macro(inner.text) : inner.text;
          plain->merge = inner.merge;
          new_key = std::move(plain);
        }
        auto new_value = rewrite_value(value->items[i + 1], engine, depth + 1, walk);
        if (!new_value) return std::nullopt;
        // A key met twice in one mapping ("changeset:" and "user:" of each
        // entry of `hg log`): one entry would replace the other, so the
        // document is not rewritten at all.
        std::optional<std::size_t> at;
        if (new_key->kind == Kind::String) {
          auto [it, inserted] = string_keys.try_emplace(new_key->text, node->items.size());
          if (!inserted) at = it->second;
        } else {
          for (std::size_t j : other_keys) {
            if (nodes_equal(*node->items[j], *new_key)) {
              at = j;
              break;
            }
          }
          if (!at) other_keys.push_back(node->items.size());
        }
        if (at) return std::nullopt;
        node->items.push_back(std::move(new_key));
        node->items.push_back(std::move(*new_value));
      }
      return node;
    }
    default:
      // Null, booleans, numbers and tagged values stay as they are; an
      // alias inside a tagged value is written as one.
      return value;
  }
}

std::string restore_yaml_string(std::string_view text, const Dictionary& dict) { return json_plugin::restore_identifiers(text, dict); }

std::unique_ptr<core::plugin_dispatcher::Plugin> make_yaml_plugin() { return std::make_unique<YamlPlugin>(); }

}  // namespace plovarine::plugins::yaml_plugin
