// The windowed secret redaction against the whole-text reference: on any
// bytes, the literals found by the vector scan are those the automaton finds,
// and the built-in rules searched only around their literals give exactly
// the text the rules give over the whole text. Then the index of that text
// against a second redaction of its pieces (as slices may cut them): a piece
// the index finds no site in is declined by detect, and the index finds a
// marker exactly where the marker test does. Fails on the first difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plugins/privacy_plugin/types.hpp"
#include "tests/cpp/redaction_pieces.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace privacy = plovarine::plugins::privacy;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (privacy::literal_hits(text) != privacy::literal_hits_by_automaton(text)) fail("the literal scan differs from the automaton");
  const auto windowed = privacy::redact_builtin(text);
  const auto whole = privacy::redact_builtin_whole_text(text);
  if (windowed != whole) fail("windowed redaction differs from the whole-text pass");

  const privacy::PrivacyPlugin& redactor = privacy::BUILTIN_REDACTOR.get();
  const auto indexed = redactor.redact_secrets_indexed(text);
  if (indexed.text != whole || !indexed.index) fail("indexed redaction differs from the whole-text pass");
  const std::string_view redacted = indexed.text ? std::string_view(*indexed.text) : text;
  plovarine::testing::for_each_piece(redacted, [&](std::size_t from, std::size_t to) {
    plovarine::core::text_slicer::Slice slice;
    slice.content = redacted.substr(from, to - from);
    // A piece cut inside a line starts a line the whole text does not have,
    // where a rule anchored at a line's start may match what the whole-text
    // pass rightly read as no secret; the road never searches such a slice
    // of the indexed text again. A piece that starts a line is held to the
    // index.
    const bool starts_line = from == 0 || redacted[from - 1] == '\n';
    if (starts_line && !indexed.index->may_hold_secret(from, to) && redactor.detect(slice).matched) {
      fail("a piece without sites is redacted again");
    }
    if (indexed.index->holds_marker(from, to) != redactor.holds_redaction_markers(slice.content)) {
      fail("the index and the marker test disagree on a piece");
    }
  });
  return 0;
}
