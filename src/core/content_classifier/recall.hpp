// Answers for texts that differ only in their numbers.
//
// Tool output repeats one shape with other line numbers, counters and sizes:
// "a.c:25:15: warning: ..." and "a.c:34:15: warning: ...". The model reads
// a text only through its tokens, and a run of ASCII digits changes them only
// through the pieces that hold it: a piece of digits alone is no token, and
// one with other characters too is a token whose row is the unseen one when
// the model holds no such token. So two texts with the same digit skeleton
// (each run of ASCII digits written as one "0") whose digit-holding tokens
// the model does not know sum the very same rows in the same order, and get
// the same answer to the last bit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/content_classifier/types.hpp"

namespace plovarine::core::content_classifier {

// Whether `NaiveBayesClassifier::classify` writes its debug lines now.
bool debug_lines_enabled();

// While one lives on a thread, `debug_lines_enabled` there answers what
// PV_CC_DBG held when the outermost of them began, without reading the
// environment again: a compress call reads it once, not once per slice.
class DebugLinesSnapshot {
 public:
  DebugLinesSnapshot();
  ~DebugLinesSnapshot();
  DebugLinesSnapshot(const DebugLinesSnapshot&) = delete;
  DebugLinesSnapshot& operator=(const DebugLinesSnapshot&) = delete;
};

namespace corpus_tokens {

// Whether a lower-cased token is one to give up on.
using TokenTest = bool (*)(const void* context, std::string_view token);

// The digit skeleton of `text` in `out`: the text with every run of ASCII
// digits written as one "0". False, with `out` unspecified, when a piece
// holding an ASCII digit and some other character is a token `known`
// accepts, or when the bytes around such a piece are not well-formed UTF-8.
bool digit_skeleton(std::string_view text, std::string& out, TokenTest known, const void* context);

}  // namespace corpus_tokens

// A model's answers, recalled per thread for texts of a skeleton it has
// answered for lately. The model must outlive this and stay unchanged.
class RecallingClassifier {
 public:
  explicit RecallingClassifier(const NaiveBayesClassifier& model);

  // `model.classify(text)`, the same to the last bit.
  Classification classify(std::string_view text) const;

  // A caller's own reading of a text, made before the model is asked: 0
  // leaves the answer to the model, any other value stands instead of it.
  // It must give every text of one digit skeleton the same value.
  using Reader = std::uint8_t (*)(std::string_view text);
  struct ReadOrClassified {
    std::uint8_t read = 0;
    Classification answer;  // `model.classify(text)` where `read` is 0
  };
  // `read(text)`, and where it gives 0 the model's answer too: recalled
  // together, so a recalled text is neither read nor classified again.
  ReadOrClassified read_or_classify(std::string_view text, Reader read) const;

 private:
  const NaiveBayesClassifier& model_;
  // The tokens of the model holding an ASCII digit.
  BasicTokenMap<std::uint8_t> digit_tokens_;
  std::uint64_t id_;
};

namespace features {

// The one over the process-wide model.
const RecallingClassifier& recalling_classifier();

}  // namespace features

}  // namespace plovarine::core::content_classifier
