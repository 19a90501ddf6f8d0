#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_manager/types.hpp"

namespace plovarine::core::dictionary_manager {

namespace {

constexpr std::uint64_t kBlockSize = 100;
constexpr std::size_t kMinPathLen = 10;
constexpr std::size_t kMinPackageLen = 5;
constexpr std::size_t kMinMacroLen = 10;
constexpr std::size_t kMinCommandLen = 10;

constexpr std::array<std::string_view, 4> kPrefixes = {"$P", "$PK", "$M", "$C"};

// Instance numbers start at 1, so an untouched block (instance 0) never
// matches a manager.
std::atomic<std::uint64_t> NEXT_MANAGER_INSTANCE_ID{1};

// A range of numbers this thread has reserved from one manager's counter:
// `next` up to `end` (exclusive). Threads take 100 numbers at a time so that
// they do not contend on the counters; the instance number keeps a pooled
// thread from handing out numbers of an earlier call's manager.
struct IdBlock {
  std::uint64_t instance = 0;
  std::uint64_t next = 0;
  std::uint64_t end = 0;
};

thread_local IdBlock PATH_ID_CACHE;
thread_local IdBlock PKG_ID_CACHE;
thread_local IdBlock MACRO_ID_CACHE;
thread_local IdBlock COMMAND_ID_CACHE;

}  // namespace

DictionaryManager::DictionaryManager()
    : next_number_{1, 1, 1, 1}, instance_id_(NEXT_MANAGER_INSTANCE_ID.fetch_add(1, std::memory_order_relaxed)) {}

std::uint64_t DictionaryManager::take_number(Kind kind) {
  IdBlock* block = nullptr;
  switch (kind) {
    case kPath:
      block = &PATH_ID_CACHE;
      break;
    case kPackage:
      block = &PKG_ID_CACHE;
      break;
    case kMacro:
      block = &MACRO_ID_CACHE;
      break;
    case kCommand:
      block = &COMMAND_ID_CACHE;
      break;
  }
  if (block->instance != instance_id_ || block->next >= block->end) {
    const std::uint64_t first = next_number_[kind].fetch_add(kBlockSize, std::memory_order_relaxed);
    *block = IdBlock{instance_id_, first, first + kBlockSize};
  }
  return block->next++;
}

std::string DictionaryManager::get_or_add(Kind kind, std::string_view text) {
  if (auto id = texts_[kind].get(text)) return std::move(*id);
  // The text map's shard stays locked until the identifier is stored, so a
  // text registered by several threads at once gets one identifier; the
  // identifier map is filled first, under its own shard lock.
  return texts_[kind].get_or_insert_with(text, [&] {
    std::string id = fmt::format("{}{}", kPrefixes[kind], take_number(kind));
    DictCategory category = DictCategory::Plain;
    if (kind == kMacro) category = dictionary_engine::is_semantic_macro(text) ? DictCategory::Semantic : DictCategory::Noise;
    ids_[kind].insert(id, DictEntry{std::string(text), category});
    return id;
  });
}

std::string DictionaryManager::get_or_add_path(std::string_view text) {
  if (text.empty() || text.front() == '$' || text.size() < kMinPathLen) return std::string(text);
  return get_or_add(kPath, text);
}

std::string DictionaryManager::get_or_add_package(std::string_view text) {
  if (text.size() < kMinPackageLen) return std::string(text);
  return get_or_add(kPackage, text);
}

std::string DictionaryManager::get_or_add_macro(std::string_view text) {
  if (text.size() < kMinMacroLen) return std::string(text);
  return get_or_add(kMacro, text);
}

void DictionaryManager::add_macros(std::vector<std::string> texts) {
  for (const std::string& text : texts) get_or_add_macro(text);
}

void DictionaryManager::add_compile_commands(std::vector<std::string> texts) {
  // Look-up and insertion are separate steps: two threads registering the
  // same new command at once may both number it; both identifiers then
  // resolve to the same text.
  for (std::string& text : texts) {
    if (text.size() < kMinCommandLen) continue;
    if (texts_[kCommand].contains(text)) continue;
    std::string id = fmt::format("{}{}", kPrefixes[kCommand], take_number(kCommand));
    ids_[kCommand].insert(id, DictEntry{text, DictCategory::Plain});
    texts_[kCommand].insert(std::move(text), std::move(id));
  }
}

std::optional<std::string> DictionaryManager::path_for(std::string_view id) const {
  if (auto entry = ids_[kPath].get(id)) return std::move(entry->text);
  return std::nullopt;
}

std::string normalize_path_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace plovarine::core::dictionary_manager
