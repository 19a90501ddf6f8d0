#include "core/compression/methods.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/dictionary_engine/json_form.hpp"
#include "core/utils/workers.hpp"

namespace plovarine::core::compression {

namespace jr = utils::json_records;

namespace {

// ---- record shapes, in field order

constexpr std::array<jr::FieldSpec, 3> kOutputFields{{{"tokens"}, {"dictionary"}, {"metadata"}}};
constexpr jr::StructSpec kOutputSpec{"struct CompressionOutput", "struct CompressionOutput with 3 elements",
                                     kOutputFields};

constexpr std::array<jr::FieldSpec, 13> kMetadataFields{{
    {"original_size"},
    {"compressed_size"},
    {"original_tokens"},
    {"compressed_tokens"},
    {"token_savings"},
    {"compression_ratio"},
    {"token_ratio"},
    {"slice_count"},
    {"processing_time_ms"},
    {"order_info", true},
    {"base_timestamp", true},
    {"source_encoding", true},
    {"rejected_slices", true},
}};
// "rejected_slices" came after the twelve of the sequence form.
constexpr jr::StructSpec kMetadataSpec{"struct CompressionMetadata",
                                       "struct CompressionMetadata with 12 elements", kMetadataFields, 12};

constexpr std::array<jr::FieldSpec, 1> kOrderInfoFields{{{"context_groups"}}};
constexpr jr::StructSpec kOrderInfoSpec{"struct OrderInfo", "struct OrderInfo with 1 element", kOrderInfoFields};

constexpr std::array<jr::FieldSpec, 2> kMarkerFields{{{"kind"}, {"value"}}};
constexpr jr::StructSpec kMarkerSpec{"struct variant Token::Marker", "struct variant Token::Marker with 2 elements",
                                     kMarkerFields};

constexpr std::array<std::string_view, 3> kTokenVariants{"Text", "DictRef", "Marker"};
// The variants whose payload is one string, as numbered above.
constexpr std::array<std::string_view, 2> kStringVariants{"Text", "DictRef"};

// ---- readers

jr::Result<void> read_marker_kind(jr::Reader& reader, MarkerKind& out) {
  return reader.read_enum(kMarkerKindNames, [&](std::size_t variant, jr::VariantForm form) -> jr::Result<void> {
    out = static_cast<MarkerKind>(variant);
    if (form == jr::VariantForm::Tagged) return reader.read_unit();
    return {};
  });
}

jr::Result<void> read_order_info(jr::Reader& reader, OrderInfo& out) {
  return reader.read_struct(kOrderInfoSpec, [&](std::size_t) -> jr::Result<void> {
    auto value = reader.read_u64();
    if (!value) return tl::unexpected(std::move(value.error()));
    out.context_groups = *value;
    return {};
  });
}

template <class T>
jr::Result<void> assign(jr::Result<T> value, T& out) {
  if (!value) return tl::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

}  // namespace

// ---------------------------------------------------------------- writing

void write_order_info(std::string& out, const OrderInfo& info) {
  out += "{\"context_groups\":";
  jr::write_u64(out, info.context_groups);
  out.push_back('}');
}

// A Text token's record around its string; a text written in parts writes them too.
constexpr std::string_view kTextOpen = "{\"Text\":";
constexpr std::string_view kTextClose = "}";

void write_token(jr::Writer& out, const Token& token) {
  switch (token.kind) {
    case TokenKind::Text:
      out.string_between(kTextOpen, token.str(), kTextClose);
      return;
    case TokenKind::DictRef:
      out.string_between("{\"DictRef\":", token.str(), "}");
      return;
    case TokenKind::Marker:
      out.string_between("{\"Marker\":{\"kind\":", marker_kind_name(token.marker_kind), ",\"value\":");
      out.string_between({}, token.str(), "}}");
      return;
  }
}

namespace {

void put_token_elements(jr::Writer& out, std::span<const Token> tokens) {
  bool first = true;
  for (const Token& token : tokens) {
    if (!first) out.put(',');
    first = false;
    write_token(out, token);
  }
}

void write_token_list(std::string& out, std::span<const Token> tokens) {
  write_tokens_with(out, tokens, [](jr::Writer& writer, const Token& token) { write_token(writer, token); });
}

}  // namespace

void write_token(std::string& out, const Token& token) {
  jr::Writer writer(out);
  write_token(writer, token);
}

void write_token_elements(jr::Writer& writer, std::span<const Token> tokens, bool comma) {
  if (comma) writer.put(',');
  put_token_elements(writer, tokens);
}

void write_text_part(jr::Writer& writer, std::string_view part, bool opens, bool closes, bool comma) {
  if (comma) writer.put(',');
  if (opens) {
    writer.raw(kTextOpen);
    writer.put('"');
  }
  writer.escaped(part);
  if (closes) {
    writer.put('"');
    writer.raw(kTextClose);
  }
}

void write_tokens(std::string& out, const TokenList& tokens) { write_token_list(out, tokens); }

void write_metadata(std::string& out, const CompressionMetadata& m) {
  out += "{\"original_size\":";
  jr::write_u64(out, m.original_size);
  out += ",\"compressed_size\":";
  jr::write_u64(out, m.compressed_size);
  out += ",\"original_tokens\":";
  jr::write_u64(out, m.original_tokens);
  out += ",\"compressed_tokens\":";
  jr::write_u64(out, m.compressed_tokens);
  out += ",\"token_savings\":";
  jr::write_u64(out, m.token_savings);
  out += ",\"compression_ratio\":";
  jr::write_f32(out, m.compression_ratio);
  out += ",\"token_ratio\":";
  jr::write_f32(out, m.token_ratio);
  out += ",\"slice_count\":";
  jr::write_u64(out, m.slice_count);
  out += ",\"processing_time_ms\":";
  jr::write_u128(out, m.processing_time_ms);
  out += ",\"order_info\":";
  if (m.order_info) {
    write_order_info(out, *m.order_info);
  } else {
    out += "null";
  }
  out += ",\"base_timestamp\":";
  if (m.base_timestamp) {
    jr::write_string(out, *m.base_timestamp);
  } else {
    out += "null";
  }
  if (m.source_encoding) {
    out += ",\"source_encoding\":";
    jr::write_string(out, *m.source_encoding);
  }
  if (m.rejected_slices != 0) {
    out += ",\"rejected_slices\":";
    jr::write_u64(out, m.rejected_slices);
  }
  out.push_back('}');
}

namespace {

// What follows the token list: the dictionary after this key, then
// `write_output_end`.
constexpr std::string_view kDictionaryKey = ",\"dictionary\":";

// What follows the dictionary: the metadata and the closing brace.
void write_output_end(std::string& out, const CompressionMetadata& metadata) {
  out += ",\"metadata\":";
  write_metadata(out, metadata);
  out.push_back('}');
}

template <class Dictionary>
void write_output_tail(std::string& out, const Dictionary& dictionary, const CompressionMetadata& metadata) {
  out += kDictionaryKey;
  dictionary_engine::write_dictionary(out, dictionary);
  write_output_end(out, metadata);
}

// The size of everything but the tokens, so that a large output is sized
// ahead and not copied over and over as the buffer doubles.
std::size_t tail_estimate(const dictionary_engine::Dictionary& d) {
  std::size_t estimate = 512;
  for (const auto* map : {&d.paths, &d.packages, &d.macros, &d.files, &d.directories, &d.flags, &d.aliases}) {
    for (const auto& [key, value] : *map) estimate += key.size() + value.size() + 6;
  }
  for (const auto& [name, map] : d.custom) {
    estimate += name.size() + 6;
    for (const auto& [key, value] : map) estimate += key.size() + value.size() + 6;
  }
  return estimate;
}

std::size_t tail_estimate(const dictionary_engine::DictionaryEntries& d) {
  std::size_t estimate = 512 + d.text_size();
  for (const auto* list : {&d.paths, &d.packages, &d.macros, &d.directories, &d.flags}) estimate += list->size() * 6;
  return estimate;
}

}  // namespace

void write_output(std::string& out, const CompressionOutput& output) {
  out += "{\"tokens\":";
  write_tokens(out, output.tokens);
  write_output_tail(out, output.dictionary, output.metadata);
}

std::string to_json(const CompressionOutput& output) {
  // Escapes may still grow it.
  std::size_t estimate = tail_estimate(output.dictionary);
  for (const auto& token : output.tokens) estimate += token.str().size() + 16;
  std::string out;
  out.reserve(estimate + estimate / 16);
  write_output(out, output);
  return out;
}

void write_output_tail(std::string& out, const dictionary_engine::DictionaryEntries& dictionary,
                       const CompressionMetadata& metadata) {
  write_output_tail<dictionary_engine::DictionaryEntries>(out, dictionary, metadata);
}

void write_output_tail(jr::Writer& out, const dictionary_engine::DictionaryEntries& dictionary,
                       const CompressionMetadata& metadata) {
  out.raw(kDictionaryKey);
  dictionary_engine::write_dictionary(out, dictionary);
  std::string end;
  write_output_end(end, metadata);
  out.raw(end);
}

std::size_t json_size_estimate(std::size_t token_bytes, std::size_t token_count,
                               const dictionary_engine::DictionaryEntries& dictionary) {
  const std::size_t estimate = tail_estimate(dictionary) + token_bytes + 16 * token_count;
  // Escapes may still grow it.
  return estimate + estimate / 16;
}

std::string to_json(std::span<const Token> tokens, const dictionary_engine::DictionaryEntries& dictionary,
                    const CompressionMetadata& metadata) {
  std::size_t bytes = 0;
  for (const auto& token : tokens) bytes += token.str().size();
  std::string out;
  out.reserve(json_size_estimate(bytes, tokens.size(), dictionary));
  out += "{\"tokens\":";
  write_token_list(out, tokens);
  write_output_tail(out, dictionary, metadata);
  return out;
}

namespace {

constexpr std::string_view kElementsOpen = "{\"tokens\":[";

// Where each element's bytes go, one after the other past the opening; the
// last is where the list's bytes end.
std::vector<std::size_t> element_offsets(std::span<const std::string_view> elements) {
  std::vector<std::size_t> at(elements.size() + 1);
  std::size_t listed = kElementsOpen.size();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    at[i] = listed;
    listed += elements[i].size();
  }
  at.back() = listed;
  return at;
}

}  // namespace

std::size_t json_size_estimate(std::span<const std::string_view> elements,
                               const dictionary_engine::DictionaryEntries& dictionary) {
  return json_size_estimate(elements, json_tail_estimate(dictionary));
}

std::size_t json_size_estimate(std::span<const std::string_view> elements, std::size_t tail_bytes) {
  return element_offsets(elements).back() + tail_bytes;
}

std::size_t json_tail_estimate(const dictionary_engine::DictionaryEntries& dictionary) {
  const std::size_t estimate = tail_estimate(dictionary);
  return estimate + estimate / 8 + 32;
}

std::size_t write_json_elements(utils::big_buffer::Text& out, std::span<const std::string_view> elements) {
  const std::vector<std::size_t> at = element_offsets(elements);
  std::memcpy(out.data(), kElementsOpen.data(), kElementsOpen.size());
  utils::workers::for_each_index(elements.size(), [&](std::size_t i) {
    std::memcpy(out.data() + at[i], elements[i].data(), elements[i].size());
  });
  return at.back();
}

void write_json_tail(utils::big_buffer::Text& out, std::size_t written,
                     const dictionary_engine::DictionaryEntries& dictionary, const CompressionMetadata& metadata) {
  // The dictionary (most of the tail) is written in pieces on the workers,
  // which are copied after the elements once their sizes are known.
  std::vector<std::string> tail;
  tail.emplace_back("]").append(kDictionaryKey);
  std::vector<std::string> pieces = dictionary_engine::write_dictionary_pieces(dictionary);
  std::move(pieces.begin(), pieces.end(), std::back_inserter(tail));
  write_output_end(tail.emplace_back(), metadata);
  std::vector<std::size_t> tail_at(tail.size());
  std::size_t size = written;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    tail_at[i] = size;
    size += tail[i].size();
  }
  if (size > out.size()) {
    utils::big_buffer::Text larger = utils::big_buffer::Text::with_size(size);
    std::memcpy(larger.data(), out.data(), written);
    out = std::move(larger);
  }
  utils::workers::for_each_index(tail.size(), [&](std::size_t i) {
    std::memcpy(out.data() + tail_at[i], tail[i].data(), tail[i].size());
    std::string().swap(tail[i]);
  });
  out.shorten(size);
}

// ---------------------------------------------------------------- reading

namespace {

// Reads one token, handing it to `sink`: `text(kind, reader)` reads the
// string of a Text or DictRef token, `marker(marker_kind, value)` takes a
// marker read with `read_value(reader)`.
template <class Sink>
jr::Result<void> read_token_into(jr::Reader& reader, Sink& sink) {
  return reader.read_enum(kTokenVariants, [&](std::size_t variant, jr::VariantForm form) -> jr::Result<void> {
    const bool is_marker = variant == 2;
    // Every variant carries a payload, so a bare name is refused.
    if (form == jr::VariantForm::Bare)
      return tl::unexpected(jr::invalid_type("unit variant", is_marker ? "struct variant" : "newtype variant"));
    if (!is_marker) return sink.text(variant == 0 ? TokenKind::Text : TokenKind::DictRef, reader);
    MarkerKind kind = MarkerKind::StackFrame;
    auto r = reader.read_struct(kMarkerSpec, [&](std::size_t field) -> jr::Result<void> {
      if (field == 0) return read_marker_kind(reader, kind);
      return sink.marker_value(reader);
    });
    if (!r) return r;
    sink.marker(kind);
    return {};
  });
}

// Tokens kept as records, each owning its text.
struct TokenRecord {
  Token& out;
  std::string value;
  jr::Result<void> text(TokenKind kind, jr::Reader& reader) {
    std::string text;
    if (auto r = reader.read_string(text); !r) return r;
    out = Token{kind, MarkerKind::StackFrame, CowStr::owned(std::move(text))};
    return {};
  }
  jr::Result<void> marker_value(jr::Reader& reader) { return reader.read_string(value); }
  void marker(MarkerKind kind) { out = Token{TokenKind::Marker, kind, CowStr::owned(std::move(value))}; }
};

// Tokens laid out flat: texts and marker values decoded into one buffer
// (`buffer`, sized for the whole record), references kept as views of the JSON
// text where no escape needs decoding.
struct FlatSink {
  FlatTokens& out;
  char* const base;  // `out.buffer`
  char* end;         // the texts so far end here
  std::string scratch;
  // References are gathered a batch at a time and added to the list in one
  // go (`flush`): inlined where the token run reads them, most of its
  // values, a reference is then a few stores.
  static constexpr std::size_t kBatch = 64;
  std::array<FlatTokens::Ref, kBatch> batch{};
  std::size_t batched = 0;
  std::size_t id_bytes = 0;

  [[gnu::always_inline]] void add_ref(std::string_view id) {
    batch[batched++] = {static_cast<std::size_t>(end - base), id};
    id_bytes += id.size();
    if (batched == kBatch) flush();
  }
  [[gnu::noinline]] void flush() {
    const std::size_t old = out.refs.size();
    out.refs.resize(old + batched);
    std::memcpy(static_cast<void*>(out.refs.data() + old), batch.data(), batched * sizeof(FlatTokens::Ref));
    batched = 0;
    out.id_bytes += id_bytes;
    id_bytes = 0;
  }
  // An identifier as `parse_str_view` gives it: one decoded into `scratch`
  // is kept in a text of its own.
  [[gnu::always_inline]] void add_ref_read(std::string_view id) {
    if (id.data() == scratch.data()) [[unlikely]]
      id = keep_decoded(id);
    add_ref(id);
  }
  [[gnu::noinline]] std::string_view keep_decoded(std::string_view id) { return out.decoded_ids.emplace_back(id); }
  jr::Result<void> text(TokenKind kind, jr::Reader& reader) {
    if (kind == TokenKind::DictRef) {
      scratch.clear();
      if (auto r = reader.read_string(scratch); !r) return r;
      add_ref(out.decoded_ids.emplace_back(scratch));
      return {};
    }
    return marker_value(reader);
  }
  jr::Result<void> marker_value(jr::Reader& reader) {
    scratch.clear();
    if (auto r = reader.read_string(scratch); !r) return r;
    std::memcpy(end, scratch.data(), scratch.size());
    end += scratch.size();
    return {};
  }
  void marker(MarkerKind) {}
};

}  // namespace

FlatTokens flatten(const TokenList& tokens) {
  FlatTokens flat;
  std::size_t text = 0;
  for (const auto& token : tokens) text += token.kind == TokenKind::DictRef ? 0 : token.str().size();
  flat.buffer.reset(new char[text]);
  for (const auto& token : tokens) {
    if (token.kind != TokenKind::DictRef) {
      std::memcpy(flat.buffer.get() + flat.text_size, token.str().data(), token.str().size());
      flat.text_size += token.str().size();
      continue;
    }
    flat.refs.push_back({flat.text_size, token.str()});
    flat.id_bytes += token.str().size();
  }
  return flat;
}

jr::Result<void> read_token(jr::Reader& reader, Token& out) {
  TokenRecord sink{out, {}};
  return read_token_into(reader, sink);
}

jr::Result<void> read_metadata(jr::Reader& reader, CompressionMetadata& out) {
  CompressionMetadata m;
  auto r = reader.read_struct(kMetadataSpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: return assign(reader.read_u64(), m.original_size);
      case 1: return assign(reader.read_u64(), m.compressed_size);
      case 2: return assign(reader.read_u64(), m.original_tokens);
      case 3: return assign(reader.read_u64(), m.compressed_tokens);
      case 4: return assign(reader.read_u64(), m.token_savings);
      case 5: return assign(reader.read_f32(), m.compression_ratio);
      case 6: return assign(reader.read_f32(), m.token_ratio);
      case 7: return assign(reader.read_u64(), m.slice_count);
      case 8: return assign(reader.read_u128(), m.processing_time_ms);
      case 9: {
        auto null = reader.take_null();
        if (!null) return tl::unexpected(std::move(null.error()));
        if (*null) {
          m.order_info.reset();
          return {};
        }
        OrderInfo info;
        if (auto ri = read_order_info(reader, info); !ri) return ri;
        m.order_info = info;
        return {};
      }
      case 10: return reader.read_optional_string(m.base_timestamp);
      case 11: return reader.read_optional_string(m.source_encoding);
      default: return assign(reader.read_u64(), m.rejected_slices);
    }
  });
  if (!r) return r;
  out = std::move(m);
  return {};
}

namespace {

// The output record with its tokens handed to `read_tokens` (called for the
// "tokens" member, at its value).
template <class ReadTokens>
jr::Result<void> read_output_with(jr::Reader& reader, CompressionOutput& out, ReadTokens&& read_tokens) {
  CompressionOutput output;
  auto r = reader.read_struct(kOutputSpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: return read_tokens(output);
      case 1: return dictionary_engine::read_dictionary(reader, output.dictionary);
      default: return read_metadata(reader, output.metadata);
    }
  });
  if (!r) return r;
  out = std::move(output);
  return {};
}

}  // namespace

jr::Result<void> read_output(jr::Reader& reader, CompressionOutput& out) {
  return read_output_with(reader, out, [&](CompressionOutput& output) -> jr::Result<void> {
    output.tokens.clear();
    return reader.read_seq("a sequence", [&]() -> jr::Result<void> {
      Token token;
      if (auto rt = read_token(reader, token); !rt) return rt;
      output.tokens.push_back(std::move(token));
      return {};
    });
  });
}

tl::expected<CompressionOutput, std::string> from_json(std::string_view json) {
  jr::Reader reader(json);
  CompressionOutput output;
  if (auto r = read_output(reader, output); !r) return tl::unexpected(r.error().to_string());
  if (auto r = reader.end(); !r) return tl::unexpected(r.error().to_string());
  return output;
}

tl::expected<CompressionOutput, std::string> from_json_flat(std::string_view json, FlatTokens& tokens) {
  jr::Reader reader(json);
  CompressionOutput output;
  tokens = FlatTokens{};
  // A decoded text is never longer than its JSON form: the texts of every
  // token fit in the record's size (plus the slack the raw decoder writes
  // past a run), so they are decoded in place into one buffer of that size.
  tokens.buffer.reset(new char[json.size() + 16]);
  // Room for about as many references as the record can hold (each takes
  // at least sixteen bytes), so the list is never moved as it grows.
  tokens.refs.reserve(json.size() / 16);
  FlatSink sink{tokens, tokens.buffer.get(), tokens.buffer.get(), {}};
  auto r = read_output_with(reader, output, [&](CompressionOutput&) -> jr::Result<void> {
    return reader.read_seq("a sequence", [&]() -> jr::Result<void> {
      // Tokens as the writer lays them out take the short way, one after
      // the other while the next one is laid out so too.
      auto read = reader.read_compact_tagged_run(kStringVariants, [&](std::size_t variant) -> jr::Result<void> {
        if (variant == 0) return reader.parse_str_raw(sink.end);
        auto id = reader.parse_short_str_view(sink.scratch);
        if (!id) return tl::unexpected(std::move(id.error()));
        sink.add_ref_read(*id);
        return {};
      });
      if (!read) return tl::unexpected(std::move(read.error()));
      if (*read == 0) return read_token_into(reader, sink);
      return {};
    });
  });
  sink.flush();
  tokens.text_size = static_cast<std::size_t>(sink.end - tokens.buffer.get());
  if (!r) return tl::unexpected(r.error().to_string());
  if (auto e = reader.end(); !e) return tl::unexpected(e.error().to_string());
  return output;
}

}  // namespace plovarine::core::compression
