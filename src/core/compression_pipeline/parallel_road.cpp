// The parallel road's phases: the cut into chunks with their lines counted
// on the workers, the chunks compressed at once, their identifiers taken
// over in chunk order, and, for the Python entry, the tokens written as
// JSON in runs on the workers and the pieces put together at the end.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>


#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/utils/big_buffer.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/workers.hpp"

namespace plovarine::core::compression_pipeline {

using compression::CompressionMetadata;
using compression::Token;
using compression::TokenList;
using stream_reader::SliceInput;
using stream_reader::StreamReader;

namespace {

// The size of the pieces a chunk's lines are keyed in.
constexpr std::size_t kKeyPieceBytes = std::size_t{1} << 18;
// The most tokens renamed at once.
constexpr std::size_t kRenameTokens = std::size_t{1} << 12;
// The room a renamed text has beyond its old size: a few identifiers that
// are now written with more digits.
constexpr std::size_t kRenameGrowth = 8;

// Every chunk's tokens renamed at once, in runs of every chunk together, so
// that the workers share the runs of all chunks: renamed chunk by chunk, the
// workers busy with one chunk's runs started the next chunk late. A long
// text is renamed in pieces on several workers. `names[c]` are the renames
// of the tokens `*lists[c]`; they are released here. With `spaces`, chunk
// c's renamed texts are written into a buffer of its own, `*spaces[c]`,
// each run into a part of its own, and the tokens view them: one buffer per
// chunk instead of a string per token. A text that does not fit its run's
// part is a string of its own.
void rename_tokens(std::span<TokenList* const> lists, std::vector<dictionary_manager::IdentifierRenames>& names,
                   std::span<utils::big_buffer::Bytes* const> spaces) {
  const bool into_space = !spaces.empty();
  struct Run {
    std::size_t chunk;
    std::size_t from;
    std::size_t to;
    std::size_t part = 0;  // where its part starts in the chunk's buffer
    std::size_t bytes = 0;  // the room of its part
  };
  std::vector<Run> runs;
  for (std::size_t c = 0; c < lists.size(); ++c) {
    if (names[c].empty()) continue;
    const std::size_t count = lists[c]->size();
    for (std::size_t at = 0; at < count; at += kRenameTokens) {
      runs.push_back({c, at, std::min(count, at + kRenameTokens)});
    }
  }
  if (into_space) {
    // Each run's part: room for its texts and some growth of each.
    utils::workers::for_each_index(runs.size(), [&](std::size_t r) {
      const TokenList& tokens = *lists[runs[r].chunk];
      std::size_t bytes = 0;
      for (std::size_t at = runs[r].from; at < runs[r].to; ++at) {
        const std::size_t size = tokens[at].str().size();
        bytes += size <= kLongTokenText ? size + kRenameGrowth : dictionary_manager::pieces_room(size, kLongTokenText);
      }
      runs[r].bytes = bytes;
    });
    std::vector<std::size_t> room(lists.size(), 0);
    for (Run& run : runs) {
      run.part = room[run.chunk];
      room[run.chunk] += run.bytes;
    }
    for (std::size_t c = 0; c < lists.size(); ++c) {
      if (!names[c].empty()) *spaces[c] = utils::big_buffer::Bytes(room[c]);
    }
  }
  utils::workers::for_each_index(runs.size(), [&](std::size_t r) {
    const Run& run = runs[r];
    TokenList& tokens = *lists[run.chunk];
    const dictionary_manager::IdentifierRenames& chunk_names = names[run.chunk];
    char* out = into_space ? spaces[run.chunk]->get() + run.part : nullptr;
    char* const end = into_space ? out + run.bytes : nullptr;
    for (std::size_t at = run.from; at < run.to; ++at) {
      const std::string_view text = tokens[at].str();
      if (out != nullptr) {
        const auto room = static_cast<std::size_t>(end - out);
        const std::size_t size =
            text.size() <= kLongTokenText
                ? dictionary_manager::rename_identifiers_into(text, chunk_names, out, room)
                : dictionary_manager::rename_identifiers_in_pieces_into(text, chunk_names, kLongTokenText, out, room);
        if (size == 0) continue;
        if (size <= room) {
          tokens[at].value = compression::CowStr::borrowed(std::string_view(out, size));
          out += size;
          continue;
        }
      }
      std::optional<std::string> renamed =
          dictionary_manager::rename_identifiers_in_pieces(text, chunk_names, kLongTokenText);
      if (renamed) tokens[at].value = compression::CowStr::owned(std::move(*renamed));
    }
  });
  // Released on the workers: each holds a slot per identifier of its chunk.
  utils::workers::for_each_index(names.size(), [&](std::size_t c) { names[c] = dictionary_manager::IdentifierRenames(); });
}

// A chunk's texts that hold memory of their own, moved into one buffer
// that its tokens then view, on the worker that made them. Freed later on
// other workers, text by text, they would take the allocator's lock of
// that worker one by one, in the tail of the call; this way the call frees
// one buffer per chunk there. A long text, one allocation for much text,
// stays as it is.
utils::big_buffer::Bytes gather_texts(TokenList& tokens) {
  auto gathered = [](const Token& token) {
    return token.value.owns_allocation() && token.str().size() <= kLongTokenText;
  };
  std::size_t bytes = 0;
  for (const Token& token : tokens) bytes += gathered(token) ? token.str().size() : 0;
  if (bytes == 0) return {};
  utils::big_buffer::Bytes texts(bytes);
  char* out = texts.get();
  for (Token& token : tokens) {
    if (!gathered(token)) continue;
    const std::string_view text = token.str();
    std::memcpy(out, text.data(), text.size());
    token.value = compression::CowStr::borrowed(std::string_view(out, text.size()));
    out += text.size();
  }
  return texts;
}

// The chunks' tokens as the elements of the JSON token list, in order. A
// text that ends a chunk is joined by a text that begins the next one
// (through chunks of one text, too): the output holds one text there. The
// joined text is written as parts, one element each, and so is any long
// text: the parts of one text are written on several workers and meet
// with no copy of the whole. A text that meets the next at a line break
// is never read as one (no identifier spans a line); one that ends
// mid-line takes the next one's text in, as the token list would.
struct TokenElements {
  // The most tokens written at once.
  static constexpr std::size_t kRunTokens = std::size_t{1} << 15;
  // The most tokens read at once for the entries they reach: each run notes
  // what it reaches in a set of its own, small and quickly made.
  static constexpr std::size_t kReachTokens = std::size_t{1} << 12;
  // A text longer than this is written in line-aligned parts of about this size.
  static constexpr std::size_t kTextPart = std::size_t{1} << 18;

  // Whole tokens, each a record, or a part of a text's record.
  struct Element {
    std::span<const Token> run;
    std::string_view part;
    bool opens = false;   // the part begins the text's record
    bool closes = false;  // the part ends it

    // A part is sized as written: a text that is one long line is one
    // part, and a room short of it moves the whole part to a string.
    std::size_t estimate() const {
      std::size_t bytes = part.empty() ? 16 : utils::json_records::escaped_size(part) + 64;
      for (const Token& token : run) bytes += token.str().size() + 16;
      return bytes + bytes / 16;
    }
    // Each element brings the comma before it, but the first one and a
    // text's later parts.
    void write(utils::json_records::Writer& out, bool first) const {
      const bool comma = !first && (!run.empty() || opens);
      if (!run.empty()) {
        compression::write_token_elements(out, run, comma);
      } else {
        compression::write_text_part(out, part, opens, closes, comma);
      }
    }
  };

  std::vector<Element> elements;
  // Every token whose text is read as it is for the entries reached.
  std::vector<std::span<const Token>> reach;
  // The sizes of the texts written as parts.
  CompressionMetadata text_sizes;

  // The texts of each chunk's tokens that are written in parts (longer than
  // kTextPart), by index, in order: found in runs on the workers, so that
  // planning the chunks one after the other reads only these tokens.
  static std::vector<std::vector<std::size_t>> long_texts(std::span<const TokenList* const> chunks) {
    struct Run {
      std::size_t chunk;
      std::size_t from;
      std::vector<std::size_t> found;
    };
    std::vector<Run> runs;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      for (std::size_t at = 0; at < chunks[c]->size(); at += kRunTokens) runs.push_back({c, at, {}});
    }
    utils::workers::for_each_index(runs.size(), [&](std::size_t r) {
      const TokenList& tokens = *chunks[runs[r].chunk];
      const std::size_t to = std::min(tokens.size(), runs[r].from + kRunTokens);
      for (std::size_t i = runs[r].from; i < to; ++i) {
        if (tokens[i].is_text() && tokens[i].str().size() > kTextPart) runs[r].found.push_back(i);
      }
    });
    std::vector<std::vector<std::size_t>> found(chunks.size());
    for (const Run& run : runs) found[run.chunk].insert(found[run.chunk].end(), run.found.begin(), run.found.end());
    return found;
  }

  // `long_texts`: what `long_texts` found for these tokens, which have not
  // changed since.
  void add_chunk(TokenList& tokens, std::span<const std::size_t> long_texts) {
    std::size_t first = 0;
    bool joined_in = false;
    if (!open_.empty() && !tokens.empty() && tokens.front().is_text()) {
      if (open_.back()->str().ends_with('\n')) {
        open_.push_back(&tokens.front());
      } else {
        open_.back()->value.append(tokens.front().str());
        joined_in = true;
      }
      first = 1;
    }
    const std::span<const Token> read = std::span<const Token>(tokens).subspan(joined_in ? 1 : 0);
    for (std::size_t at = 0; at < read.size(); at += kReachTokens) {
      reach.push_back(read.subspan(at, std::min(kReachTokens, read.size() - at)));
    }
    if (tokens.size() <= first) return;
    close_text();
    const bool ends_open = tokens.back().is_text();
    add_run(std::span<Token>(tokens).subspan(first, tokens.size() - first - (ends_open ? 1 : 0)), first, long_texts);
    if (ends_open) open_.push_back(&tokens.back());
  }
  void finish() { close_text(); }

 private:
  // `tokens` begin at index `offset` of the chunk's tokens.
  void add_run(std::span<Token> tokens, std::size_t offset, std::span<const std::size_t> long_texts) {
    std::size_t from = 0;
    auto flush = [&](std::size_t to) {
      for (std::size_t at = from; at < to; at += kRunTokens) {
        elements.push_back({std::span<const Token>(tokens).subspan(at, std::min(kRunTokens, to - at)), {}, false, false});
      }
    };
    for (const std::size_t at : long_texts) {
      if (at < offset || at - offset >= tokens.size()) continue;
      const std::size_t i = at - offset;
      flush(i);
      open_.push_back(&tokens[i]);
      close_text();
      from = i + 1;
    }
    flush(tokens.size());
  }
  void close_text() {
    if (open_.empty()) return;
    const std::size_t begin = elements.size();
    std::size_t bytes = 0;
    for (const Token* token : open_) {
      bytes += token->str().size();
      for (const std::string_view part : utils::line_walk::line_pieces(token->str(), kTextPart)) {
        elements.push_back({{}, part, false, false});
      }
    }
    elements[begin].opens = true;
    elements.back().closes = true;
    add_text_cost(text_sizes, bytes);
    open_.clear();
  }

  // The text being joined: its tokens in order.
  std::vector<Token*> open_;
};

}  // namespace

bool CompressionPipeline::writes_json(std::size_t len) const {
  return !config_.debug_audit_path && choose_road(len, config_) == Road::Parallel;
}

tl::expected<utils::big_buffer::Text, PipelineError> CompressionPipeline::compress_borrowed_json(std::string_view input) {
  if (!writes_json(input.size())) return compress_road_json(input);
  const auto reader = StreamReader::from_str_view(input);
  const std::string_view text = begin_call(reader.text(), Road::Parallel);
  utils::big_buffer::Text json = compress_parallel_json(text);
  metrics_.end_module("compression_pipeline");
  return json;
}

// Line-aligned chunks compressed concurrently on the worker pool, each with
// its own slicer, dictionary manager, dedup state, plugin failure counts,
// sticky slot and timestamp converter. Workers never touch Python.
std::vector<CompressionPipeline::ChunkResult> CompressionPipeline::run_chunks(
    std::string_view text, const std::function<void(std::vector<ChunkResult>&)>& renamed,
    dictionary_engine::DictionaryEntries* snapshot) {
  // The chunks follow from the text alone, never from the number of
  // workers: the output is the same on every machine. No tool run is cut
  // between two chunks.
  const auto reader = StreamReader::from_str_view(text);
  std::vector<SliceInput> chunks = keep_runs_whole(
      text, stream_reader::cut_with_target(text, stream_reader::input_chunk_target(text.size()), reader.source()),
      units_);
  metrics_.start_module("plugin_dispatcher");
  // The plugin every chunk's sticky slot starts with.
  const plugin_dispatcher::StickySlot sticky = initial_sticky(text);
  // Each chunk's token list is sized once for the chunk, as on the serial
  // road: a list that grows writes each token again into fresh memory. A
  // large list is a mapping of its own; a small one comes from the heap and
  // is taken here, on the thread the call runs on, so that every call takes
  // it from the same allocator arena and meets again the memory the last
  // call released, rather than fresh pages mapped one by one.
  std::vector<TokenList> token_room(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    utils::big_buffer::reserve(token_room[i], chunks[i].content.size() / 16);
  }
  // With `renamed`, the tokens may view texts the chunk keeps (see below).
  const bool view_renamed = static_cast<bool>(renamed);
  std::vector<ChunkResult> results(chunks.size());
  using dedup_engine::FirstChunkKeys;
  auto run_chunk = [&](const SliceInput& chunk, std::size_t i, const FirstChunkKeys* earlier,
                       std::span<const std::span<const dedup_engine::DedupKey>> line_keys,
                       std::span<const std::span<const std::uint8_t>> held_before) {
    results[i] = compress_chunk(chunk, sticky, earlier, static_cast<std::uint32_t>(i), std::move(token_room[i]),
                                line_keys, held_before);
    if (view_renamed) results[i].texts = gather_texts(results[i].tokens);
    // Read here, by the worker that made them, while the longest chunk
    // still runs. A lone chunk's manager is mostly taken over whole: its
    // entries are read only when it is not.
    if (chunks.size() > 1) results[i].entries = results[i].dict->read_ahead();
  };
  // A line that an earlier chunk holds is a repeat in a later one: its first
  // copy in chunk order stays text, as on the serial road. The same pass
  // counts each chunk's lines, which number the chunks. The lines are read
  // in line-aligned pieces of about 256 KiB, so that a few large chunks are
  // still shared among every worker; each piece sorts its keys by shard,
  // and each shard is then filled once, from every piece in chunk order.
  // The last chunk's keys are never looked up. Every later chunk then takes
  // its lines' keys from here rather than work them out again.
  constexpr std::size_t kShards = FirstChunkKeys::kShards;
  FirstChunkKeys keys;
  struct KeyPiece {
    std::size_t chunk = 0;
    std::string_view text;
    std::uint64_t breaks = 0;
    std::vector<dedup_engine::DedupKey> in_order;
    std::vector<std::uint8_t> held_before;  // beside `in_order`, for a later chunk
    std::vector<dedup_engine::DedupKey> keys;  // by shard
    std::array<std::uint32_t, kShards + 1> shard_at{};
    std::size_t fresh = 0;  // its lines that no earlier chunk holds
  };
  std::vector<KeyPiece> pieces;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    for (const std::string_view piece : utils::line_walk::line_pieces(chunks[i].content, kKeyPieceBytes)) {
      pieces.push_back({i, piece, 0, {}, {}, {}});
    }
  }
  // The first chunk needs none of that: no earlier chunk holds its lines,
  // and its numbering starts at the first line. It runs from the start,
  // beside the passes; it is often the longest to run, every line being new
  // there. The later chunks start when the passes end.
  const SliceInput first = chunks.empty() ? SliceInput{} : chunks.front();
  utils::workers::run_beside(
      [&] {
        if (!chunks.empty()) run_chunk(first, 0, nullptr, {}, {});
      },
      [&] {
        utils::workers::for_each_index(pieces.size(), [&](std::size_t task) {
          KeyPiece& piece = pieces[task];
          piece.breaks = utils::line_walk::count_breaks(piece.text);
          std::vector<dedup_engine::DedupKey>& found = piece.in_order;
          found.reserve(piece.breaks + 1);
          chunk_line_keys(piece.text, found);
          if (piece.chunk + 1 >= chunks.size()) return;
          // Sorted by shard, in their order within each.
          for (const dedup_engine::DedupKey key : found) ++piece.shard_at[FirstChunkKeys::shard_of(key) + 1];
          for (std::size_t shard = 0; shard < kShards; ++shard) piece.shard_at[shard + 1] += piece.shard_at[shard];
          std::array<std::uint32_t, kShards> next;
          std::copy(piece.shard_at.begin(), piece.shard_at.end() - 1, next.begin());
          piece.keys.resize(found.size());
          for (const dedup_engine::DedupKey key : found) piece.keys[next[FirstChunkKeys::shard_of(key)]++] = key;
        });
        std::vector<std::uint64_t> breaks(chunks.size(), 0);
        for (const KeyPiece& piece : pieces) breaks[piece.chunk] += piece.breaks;
        utils::workers::for_each_index(kShards, [&](std::size_t shard) {
          std::size_t count = 0;
          for (const KeyPiece& piece : pieces) count += piece.shard_at[shard + 1] - piece.shard_at[shard];
          keys.reserve(shard, count);
          for (const KeyPiece& piece : pieces) {
            for (std::uint32_t at = piece.shard_at[shard]; at < piece.shard_at[shard + 1]; ++at) {
              keys.insert(shard, piece.keys[at], static_cast<std::uint32_t>(piece.chunk));
            }
          }
        });
        // Whether an earlier chunk holds each line of a later one, looked up
        // here in one run per piece: among a chunk's other work each look-up
        // would wait on memory on its own.
        utils::workers::for_each_index(pieces.size(), [&](std::size_t p) {
          KeyPiece& piece = pieces[p];
          std::vector<dedup_engine::DedupKey>().swap(piece.keys);
          if (piece.chunk == 0) return;
          piece.held_before.resize(piece.in_order.size());
          const auto chunk = static_cast<std::uint32_t>(piece.chunk);
          for (std::size_t at = 0; at < piece.in_order.size(); ++at) {
            const bool held = keys.held_before(piece.in_order[at], chunk);
            piece.held_before[at] = held ? 1 : 0;
            piece.fresh += held ? 0 : 1;
          }
        });
        std::vector<std::vector<std::span<const dedup_engine::DedupKey>>> keys_ahead(chunks.size());
        std::vector<std::vector<std::span<const std::uint8_t>>> held_ahead(chunks.size());
        for (KeyPiece& piece : pieces) {
          if (piece.chunk == 0) continue;
          keys_ahead[piece.chunk].emplace_back(piece.in_order);
          held_ahead[piece.chunk].emplace_back(piece.held_before);
        }
        stream_reader::number_chunks(chunks, breaks);
        // The later chunks start those with most fresh lines first: a
        // chunk's time goes mostly to the lines no earlier chunk holds, and
        // a long chunk started last ends the whole run late.
        std::vector<std::size_t> fresh(chunks.size(), 0);
        for (const KeyPiece& piece : pieces) fresh[piece.chunk] += piece.fresh;
        std::vector<std::size_t> order;
        for (std::size_t i = 1; i < chunks.size(); ++i) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fresh[a] > fresh[b]; });
        utils::workers::for_each_index_in_order(order.size(), [&](std::size_t at) {
          const std::size_t i = order[at];
          run_chunk(chunks[i], i, &keys, keys_ahead[i], held_ahead[i]);
        });
      });
  // Freed on the workers: the shards and the pieces hold a slot per line.
  // They go while the take-over runs: on their own, their tasks would wait
  // for the workers that went idle before the longest chunk ended.
  auto release_keys = [&] {
    utils::workers::for_each_index(kShards, [&](std::size_t shard) {
      keys.release(shard);
      for (std::size_t p = shard; p < pieces.size(); p += kShards) {
        std::vector<dedup_engine::DedupKey>().swap(pieces[p].in_order);
        std::vector<std::uint8_t>().swap(pieces[p].held_before);
      }
    });
  };

  // Each chunk registered in a manager of its own; taken over in chunk
  // order, the call's identifiers are numbered the same way on every run.
  // Every chunk's renames are made first; the tokens of all chunks are then
  // renamed at once, and `renamed` runs, while the call's manager fills its
  // tables, which read the chunks' managers (not their tokens): those go
  // after.
  // The renamed tokens may view their texts where the chunk keeps them when
  // `renamed` writes them: the chunks' results, and so the texts, outlive
  // the writing. The token road's list of every token owns its texts.
  std::vector<const dictionary_manager::DictionaryManager*> managers(results.size());
  std::vector<dictionary_manager::DictionaryManager::ReadAhead> entries(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) {
    managers[i] = results[i].dict.get();
    entries[i] = std::move(results[i].entries);
    apply_dispatch_metrics_delta_ref(results[i].delta);
  }
  std::vector<dictionary_manager::IdentifierRenames> names(results.size());
  auto rename_all = [&] {
    std::vector<TokenList*> lists;
    std::vector<utils::big_buffer::Bytes*> spaces;
    for (ChunkResult& result : results) {
      lists.push_back(&result.tokens);
      if (view_renamed) spaces.push_back(&result.renamed_texts);
    }
    rename_tokens(lists, names, spaces);
    if (renamed) renamed(results);
  };
  // A lone chunk whose identifiers all stay is taken over with nothing
  // copied: a one-line document holds as many entries as it has keys.
  const bool whole = results.size() == 1 && dict_manager_->take_over_whole(*results.front().dict);
  utils::workers::for_each_index(2, [&](std::size_t task) {
    if (task == 1) {
      release_keys();
    } else if (whole) {
      rename_all();
      if (snapshot != nullptr) *snapshot = dict_manager_->snapshot_entries();
    } else {
      dict_manager_->absorb_all(
          managers, [&](std::size_t i, dictionary_manager::IdentifierRenames& made) { names[i] = std::move(made); },
          rename_all, snapshot, entries);
    }
  });
  pieces.clear();
  metrics_.end_module("plugin_dispatcher");
  return results;
}

// The output `to_json(compress_parallel(...))` gives, without one list of
// every token: the chunks' tokens are planned as elements of the token
// list, each element is written and its sizes added up on a worker, and
// the pieces are put together once.
utils::big_buffer::Text CompressionPipeline::compress_parallel_json(std::string_view text) {
  const auto started = std::chrono::steady_clock::now();
  TokenElements plan;
  // The elements of the token list, each where it was written.
  std::vector<std::string_view> elements;
  utils::big_buffer::Bytes element_room;
  std::vector<std::string> spilt;
  std::vector<CompressionMetadata> sizes;
  std::uint64_t lines = 0;
  // Once renamed, the tokens are planned as elements while the manager
  // fills its tables. The dictionary's entries are viewed where the manager
  // keeps them, read as each kind's table is filled.
  dictionary_engine::DictionaryEntries dictionary;
  std::vector<ChunkResult> results = run_chunks(text, [&](std::vector<ChunkResult>& renamed) {
    std::vector<const TokenList*> lists;
    for (const ChunkResult& result : renamed) lists.push_back(&result.tokens);
    const std::vector<std::vector<std::size_t>> long_texts = TokenElements::long_texts(lists);
    for (std::size_t c = 0; c < renamed.size(); ++c) {
      plan.add_chunk(renamed[c].tokens, long_texts[c]);
      lines += renamed[c].lines;
    }
    plan.finish();
  }, &dictionary);
  // From here on the entries are only listed, through `dictionary`: the
  // manager's indexes give their memory to the JSON.
  dict_manager_->release_indexes();

  // The elements are written, and the token list copied into the JSON,
  // while the dictionary's entries are cut to what the tokens reach: both
  // only read the tokens, and the writing reads no entry. The JSON's room
  // is sized before the cut, enough for the entries that stay, and taken
  // on the thread the call runs on.
  const std::size_t tail_bytes = compression::json_tail_estimate(dictionary);
  utils::big_buffer::Text json;
  std::size_t written = 0;
  utils::workers::run_beside([&] { keep_reached_entries(dictionary, plan.reach); }, [&] {
    // No token views the redacted input (their texts are their own or the
    // chunks' renamed texts): it is read no more, and is released on a
    // worker while the others write.
    utils::big_buffer::Text redacted = std::move(redacted_input_);
    redacted_input_ = {};
    // The elements are written into one buffer, each into a room of its
    // estimated size, with nothing zeroed ahead: one allocation, asked for
    // in huge pages, rather than one per element met page by page. An
    // element that outgrows its room moves on to a string of its own. The
    // buffer is a mapping of its own, which the next call takes again as a
    // spare: from the heap it was met again on some calls, but in a process
    // whose earlier calls had left glibc's thresholds low it was mapped
    // afresh on every call and faulted in page by page.
    const std::size_t count = plan.elements.size();
    std::vector<std::size_t> room(count + 1, 0);
    utils::workers::for_each_index(count, [&](std::size_t i) { room[i + 1] = plan.elements[i].estimate(); });
    for (std::size_t i = 0; i < count; ++i) room[i + 1] += room[i];
    element_room = utils::big_buffer::Bytes(room[count]);
    elements.resize(count);
    spilt.resize(count);
    sizes.resize(count);
    utils::workers::for_each_index(count + 1, [&](std::size_t task) {
      if (task == count) {
        redacted = {};
        return;
      }
      utils::json_records::Writer writer(element_room.get() + room[task], element_room.get() + room[task + 1],
                                         spilt[task], compression::kWriteStep);
      plan.elements[task].write(writer, task == 0);
      elements[task] = writer.written();
      for (const Token& token : plan.elements[task].run) add_token_cost(sizes[task], token);
    });
    json = utils::big_buffer::Text::with_size(compression::json_size_estimate(elements, tail_bytes));
    written = compression::write_json_elements(json, elements);
  });

  CompressionMetadata meta = plan.text_sizes;
  for (const auto& size : sizes) {
    meta.compressed_size += size.compressed_size;
    meta.compressed_tokens += size.compressed_tokens;
  }
  finish_metadata(meta, input_len_);
  meta.slice_count = lines;
  meta.rejected_slices = dispatcher_.take_rejected_slices();
  meta.processing_time_ms = static_cast<compression::u128>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // As on the token road, a parallel call reports no base timestamp.
  meta.base_timestamp.reset();
  plan = TokenElements();
  // The elements, the tokens and the chunks' managers are released on the
  // workers while the JSON's tail is written.
  utils::workers::for_each_index(results.size() + 2, [&](std::size_t task) {
    if (task == 0) {
      compression::write_json_tail(json, written, dictionary, meta);
    } else if (task == 1) {
      element_room.reset();
      std::vector<std::string>().swap(spilt);
    } else {
      results[task - 2].tokens = {};
      results[task - 2].renamed_texts.reset();
      results[task - 2].texts.reset();
      results[task - 2].dict.reset();
    }
  });
  return json;
}

}  // namespace plovarine::core::compression_pipeline
