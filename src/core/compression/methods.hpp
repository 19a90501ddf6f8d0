// The JSON form of the output records: compact writing into a growing text,
// and reading a whole `CompressionOutput` back.
#pragma once

#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/compression/types.hpp"
#include "core/dictionary_engine/json_form.hpp"
#include "core/utils/json_records.hpp"

namespace plovarine::core::compression {

// ---- writing (cannot fail; appends to `out`)
void write_output(std::string& out, const CompressionOutput& output);
void write_tokens(std::string& out, const TokenList& tokens);
void write_token(std::string& out, const Token& token);
void write_metadata(std::string& out, const CompressionMetadata& metadata);
void write_order_info(std::string& out, const OrderInfo& info);

// The whole output as compact JSON.
std::string to_json(const CompressionOutput& output);
// The JSON of the output made of these parts: its tokens, the entries of its
// dictionary, its metadata.
std::string to_json(std::span<const Token> tokens, const dictionary_engine::DictionaryEntries& dictionary,
                    const CompressionMetadata& metadata);

// One token as an element of the token list, through a writer.
void write_token(utils::json_records::Writer& out, const Token& token);

// Writing a long run of records grows the text in steps of this much.
inline constexpr std::size_t kWriteStep = std::size_t{64} << 10;

// The token list as `write_tokens` writes it, each element written by
// `write(writer, token)` (which writes what `write_token` would): what else
// must read every token (the entries it reaches) reads it in the same pass.
template <class Write>
void write_token_list_with(utils::json_records::Writer& writer, std::span<const Token> tokens, Write&& write) {
  writer.put('[');
  bool first = true;
  for (const Token& token : tokens) {
    if (!first) writer.put(',');
    first = false;
    write(writer, token);
  }
  writer.put(']');
}
template <class Write>
void write_tokens_with(std::string& out, std::span<const Token> tokens, Write&& write) {
  utils::json_records::Writer writer(out, kWriteStep);
  write_token_list_with(writer, tokens, write);
}

// What follows an output's token list: its dictionary, its metadata and the
// closing brace.
void write_output_tail(std::string& out, const dictionary_engine::DictionaryEntries& dictionary,
                       const CompressionMetadata& metadata);
void write_output_tail(utils::json_records::Writer& out, const dictionary_engine::DictionaryEntries& dictionary,
                       const CompressionMetadata& metadata);

// Room enough, short of escapes, for the JSON of an output whose tokens
// hold `token_bytes` bytes of text in `token_count` tokens, with at most
// the entries of `dictionary`.
std::size_t json_size_estimate(std::size_t token_bytes, std::size_t token_count,
                               const dictionary_engine::DictionaryEntries& dictionary);

// A run of tokens as the elements of the token list: comma-separated,
// without the brackets (what `write_tokens` writes between them), after a
// comma when `comma`.
void write_token_elements(utils::json_records::Writer& out, std::span<const Token> tokens, bool comma);
// A part of a Text token's record, after a comma when `comma`: the record's
// opening when `opens`, `part` as in a JSON string, the record's closing
// when `closes`. The parts of a text, one after the other, write the
// record `write_token_elements` writes for the whole text.
void write_text_part(utils::json_records::Writer& out, std::string_view part, bool opens, bool closes, bool comma);
// Room enough, short of escapes, for what `write_json_elements` and
// `write_json_tail` write, with the entries of `dictionary` or fewer.
std::size_t json_size_estimate(std::span<const std::string_view> elements,
                               const dictionary_engine::DictionaryEntries& dictionary);
// The same, with `tail_bytes` the `json_tail_estimate` of the dictionary:
// the entries may then be cut while the elements are written.
std::size_t json_size_estimate(std::span<const std::string_view> elements, std::size_t tail_bytes);
std::size_t json_tail_estimate(const dictionary_engine::DictionaryEntries& dictionary);
// The JSON `to_json` writes for an output whose token list is the
// concatenation of `elements` (written by `write_token_elements` and
// `write_text_part`, each with the comma before it), in two steps:
// `write_json_elements` writes the opening and the elements at the start
// of `out` (of `json_size_estimate` bytes) and returns how many it wrote;
// `write_json_tail` writes what follows them and sizes `out` to the whole,
// into a larger text where escapes outgrew the estimate. The dictionary is
// needed only for the second.
std::size_t write_json_elements(utils::big_buffer::Text& out, std::span<const std::string_view> elements);
void write_json_tail(utils::big_buffer::Text& out, std::size_t written,
                     const dictionary_engine::DictionaryEntries& dictionary, const CompressionMetadata& metadata);

// ---- reading
// The output held in `json`; on failure the reader's message followed by
// " at line {L} column {C}". Tokens own their texts.
tl::expected<CompressionOutput, std::string> from_json(std::string_view json);

// A token stream laid out for rendering: the texts of its Text and Marker
// tokens back to back, and each reference with the place in that text where
// it stands. Building it takes no string per token. Identifiers are views
// into what the stream was made from (the JSON text, the token list), so it
// must not outlive that, except those that had to be decoded, which it owns.
struct FlatTokens {
  struct Ref {
    std::size_t at;       // offset in `text`
    std::string_view id;  // the identifier
  };
  // The texts, written in place: the first `text_size` bytes of `buffer`.
  std::unique_ptr<char[]> buffer;
  std::size_t text_size = 0;
  std::vector<Ref> refs;
  std::deque<std::string> decoded_ids;
  std::size_t id_bytes = 0;

  std::string_view text() const { return {buffer.get(), text_size}; }
  std::string_view id(const Ref& ref) const { return ref.id; }
  // The bytes of every token's text, identifiers included.
  std::size_t token_bytes() const { return text_size + id_bytes; }
};

FlatTokens flatten(const TokenList& tokens);

// `from_json` with the tokens read into `tokens` (the result's own token
// list stays empty); the same record, the same errors.
tl::expected<CompressionOutput, std::string> from_json_flat(std::string_view json, FlatTokens& tokens);

// The record readers behind `from_json`, one value at the reader's position.
utils::json_records::Result<void> read_output(utils::json_records::Reader& reader, CompressionOutput& out);
utils::json_records::Result<void> read_token(utils::json_records::Reader& reader, Token& out);
utils::json_records::Result<void> read_metadata(utils::json_records::Reader& reader, CompressionMetadata& out);

}  // namespace plovarine::core::compression
