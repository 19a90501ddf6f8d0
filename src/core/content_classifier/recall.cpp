#include "core/content_classifier/recall.hpp"

#include <array>
#include <atomic>

namespace plovarine::core::content_classifier {

namespace {

// Longer texts are classified afresh: slices of tool output that repeat a
// shape are short, and the remembered texts stay small.
constexpr std::size_t kMaxRecalledBytes = 2048;
// A build log's slices come in a few hundred shapes: with fewer slots they
// keep evicting each other.
constexpr std::size_t kSlots = 256;

struct Slot {
  std::uint64_t owner = 0;  // the classifier that answered; 0 for none
  RecallingClassifier::Reader reader = nullptr;
  std::uint64_t hash = 0;
  std::string skeleton;
  RecallingClassifier::ReadOrClassified answer;
};

RecallingClassifier::ReadOrClassified read_then_classify(const NaiveBayesClassifier& model, std::string_view text,
                                                          RecallingClassifier::Reader read) {
  RecallingClassifier::ReadOrClassified out;
  if (read != nullptr) out.read = read(text);
  if (out.read == 0) out.answer = model.classify(text);
  return out;
}

// Each thread remembers its own last answers, one per slot of the skeleton's
// hash.
struct Recalled {
  std::array<Slot, kSlots> slots;
  std::string skeleton;
};

thread_local Recalled recalled;

std::atomic<std::uint64_t> next_id{1};

bool has_ascii_digit(std::string_view token) {
  for (const char c : token) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

}  // namespace

RecallingClassifier::RecallingClassifier(const NaiveBayesClassifier& model)
    : model_(model), id_(next_id.fetch_add(1, std::memory_order_relaxed)) {
  for (std::size_t c = 0; c < kCategoryCount; ++c) {
    model.weights(static_cast<Category>(c)).for_each([&](std::string_view token, double) {
      if (has_ascii_digit(token)) digit_tokens_[token] = 1;
    });
  }
}

Classification RecallingClassifier::classify(std::string_view text) const {
  return read_or_classify(text, nullptr).answer;
}

RecallingClassifier::ReadOrClassified RecallingClassifier::read_or_classify(std::string_view text, Reader read) const {
  // The debug lines are written per call, so every call classifies.
  if (text.size() > kMaxRecalledBytes || debug_lines_enabled()) return read_then_classify(model_, text, read);
  Recalled& r = recalled;
  const auto known = [](const void* self, std::string_view token) {
    return static_cast<const RecallingClassifier*>(self)->digit_tokens_.find(token) != nullptr;
  };
  if (!corpus_tokens::digit_skeleton(text, r.skeleton, known, this)) return read_then_classify(model_, text, read);
  const std::uint64_t hash = token_hash(r.skeleton);
  Slot& slot = r.slots[hash % kSlots];
  if (slot.owner == id_ && slot.reader == read && slot.hash == hash && slot.skeleton == r.skeleton) return slot.answer;
  const ReadOrClassified answer = read_then_classify(model_, text, read);
  slot.owner = id_;
  slot.reader = read;
  slot.hash = hash;
  slot.skeleton = r.skeleton;
  slot.answer = answer;
  return answer;
}

namespace features {

const RecallingClassifier& recalling_classifier() {
  static const RecallingClassifier instance(classifier());
  return instance;
}

}  // namespace features

}  // namespace plovarine::core::content_classifier
