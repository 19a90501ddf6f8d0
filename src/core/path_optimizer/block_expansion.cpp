#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/path_optimizer/detail.hpp"
#include "core/path_optimizer/types.hpp"

namespace plovarine::core::path_optimizer {

namespace {

constexpr int kMaxValuePasses = 10;

// A line of aliases: entries present, each a numbered "$P" identifier the
// output dictionary does not hold. A line naming a dictionary identifier is
// not one (its identifiers resolve through the dictionary, as before).
bool is_alias_block(const std::vector<BlockEntry>& entries, const dictionary_engine::Dictionary& dictionary) {
  if (entries.empty()) return false;
  for (const auto& e : entries) {
    if (!detail::is_numbered_alias(e.id) || dictionary.paths.contains(e.id)) return false;
  }
  return true;
}

// The block's values expanded through its own entries, at most ten passes
// and never past `max_output` bytes in total (a cyclic pair grows each pass;
// a crafted value could grow geometrically).
std::unordered_map<std::string_view, std::string> alias_values(const std::vector<BlockEntry>& entries,
                                                               std::size_t max_output) {
  std::unordered_map<std::string_view, std::string> values;
  for (const auto& e : entries) values.emplace(e.id, e.path);
  for (int pass = 0; pass < kMaxValuePasses; ++pass) {
    std::unordered_map<std::string_view, std::string> next;
    std::size_t total = 0;
    bool changed = false;
    for (const auto& [id, value] : values) {
      if (value.find("$P") == std::string::npos) {
        total += value.size();
        next.emplace(id, value);
        continue;
      }
      std::string expanded;
      const bool ok = detail::substitute_tokens(value, expanded, max_output, [&](std::string_view token) -> const std::string* {
        const auto it = values.find(token);
        if (it == values.end()) return nullptr;
        changed = true;
        return &it->second;
      });
      total += expanded.size();
      if (!ok || total > max_output) return values;
      next.emplace(id, std::move(expanded));
    }
    values = std::move(next);
    if (!changed) break;
  }
  return values;
}

}  // namespace

void expand_inline_path_blocks(std::string& text, const dictionary_engine::Dictionary& dictionary,
                               std::size_t max_output) {
  if (text.find(detail::kBlockPrefix) == std::string::npos) return;
  const std::string_view in = text;
  std::string out;
  bool rewrote = false;
  bool capped = false;
  std::size_t region = 0;  // start of the lines since the previous block
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t nl = in.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? in.size() : nl + 1;
    std::string_view line = in.substr(pos, (nl == std::string_view::npos ? in.size() : nl) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(detail::kBlockPrefix)) {
      const auto entries = parse_block_entries(line.substr(detail::kBlockPrefix.size()));
      if (is_alias_block(entries, dictionary)) {
        if (!rewrote) out.reserve(in.size());
        rewrote = true;
        std::string_view lines = in.substr(region, pos - region);
        // A block that ends the text takes the break before it instead, so
        // the line before keeps the ending it had where the block was appended.
        if (nl == std::string_view::npos && lines.ends_with('\n')) {
          lines.remove_suffix(1);
          if (lines.ends_with('\r')) lines.remove_suffix(1);
        }
        if (capped) {
          out.append(lines);
        } else {
          const auto values = alias_values(entries, max_output);
          const std::size_t mark = out.size();
          const bool ok = detail::substitute_tokens(lines, out, max_output, [&](std::string_view token) -> const std::string* {
            const auto it = values.find(token);
            return it == values.end() ? nullptr : &it->second;
          });
          if (!ok) {
            // Past the bound: these lines and everything after stay as written.
            out.resize(mark);
            out.append(lines);
            capped = true;
          }
        }
        region = next;  // the block line and its break are dropped
      }
    }
    pos = next;
  }
  if (!rewrote) return;
  out.append(in.substr(region));
  text = std::move(out);
}

}  // namespace plovarine::core::path_optimizer
