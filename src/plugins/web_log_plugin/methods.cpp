#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/dictionary_engine/expansion_budget.hpp"
#include "core/dictionary_engine/value_memo.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/byte_scan.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/nibble_groups.hpp"
#include "core/utils/text_memo.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/web_log_plugin/patterns.hpp"
#include "plugins/web_log_plugin/types.hpp"

namespace plovarine::plugins::web_log_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace line_walk = core::utils::line_walk;
namespace text_memo = core::utils::text_memo;
using core::dictionary_manager::DictionaryManager;

constexpr std::string_view kMarker = "$W|";
constexpr std::string_view kAccessPrefix = "$W|A|";
constexpr std::string_view kErrorPrefix = "$W|E|";
constexpr std::string_view kSummaryPrefix = "$W|SUMMARY|";
constexpr std::string_view kDictIpPrefix = "$W|DICT_IP|";
constexpr std::string_view kDictUaPrefix = "$W|DICT_UA|";
constexpr std::size_t kDetectLines = 12;

bool is_ascii_word_byte(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_ascii_digit(c); });
}

// The status and bytes of a "$W|A|" line as decompress accepts them back.
bool is_access_status(std::string_view s) { return s.size() == 3 && all_ascii_digits(s); }
bool is_access_bytes(std::string_view s) { return (s.size() == 1 && s[0] == '-') || all_ascii_digits(s); }

// "dddd/dd/dd dd:dd:dd", the nginx error time.
bool is_nginx_time(std::string_view s) {
  constexpr std::string_view shape = "0000/00/00 00:00:00";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (shape[i] == '0' ? !is_ascii_digit(s[i]) : s[i] != shape[i]) return false;
  }
  return true;
}

bool is_lower_word(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The fields of `s` between "|" into `out`: at most N, the last holding the
// rest of the text; returns how many were filled.
template <std::size_t N>
std::size_t split_pipes(std::string_view s, std::array<std::string_view, N>& out) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (n + 1 < N) {
    const std::size_t bar = core::utils::byte_scan::find(s, '|', pos);
    if (bar == std::string_view::npos) break;
    out[n++] = s.substr(pos, bar - pos);
    pos = bar + 1;
  }
  out[n++] = s.substr(pos);
  return n;
}

// ------------------------------------------------------------ per-line form

// Appends `head`, then `fields` joined by "|", sized once.
void append_joined(std::string& out, std::string_view head, std::initializer_list<std::string_view> fields) {
  std::size_t size = head.size() + fields.size() - 1;
  for (const std::string_view f : fields) size += f.size();
  const std::size_t at = out.size();
  out.resize(at + size);
  char* w = out.data() + at;
  std::memcpy(w, head.data(), head.size());
  w += head.size();
  bool first = true;
  for (const std::string_view f : fields) {
    if (!first) *w++ = '|';
    first = false;
    std::memcpy(w, f.data(), f.size());
    w += f.size();
  }
}

// Dictionary answers already given within this slice: addresses and agents
// repeat from line to line, so each is looked up once.
class SliceIds {
 public:
  explicit SliceIds(DictionaryManager* dict) : dict_(dict) {}
  // The identifier views the manager (or, for a short text, the slice), so
  // it stays valid however often the memo is asked again.
  std::string_view macro(std::string_view text) {
    if (dict_ == nullptr) return text;
    return macros_.get(text, [&] { return dict_->macro_id_view(text); });
  }
  std::string_view path(std::string_view path) {
    if (dict_ == nullptr) return path;
    return paths_.get(path, [&] { return core::dictionary_engine::to_readable_path_token(*dict_, path); });
  }

 private:
  DictionaryManager* dict_;
  // Keys view the slice text. Two memos, so that a path's token stays
  // valid while the line's address and agent are looked up.
  text_memo::TextMemo<std::string_view> macros_;
  text_memo::TextMemo<std::string> paths_;
};

// Appends the "$W|A|" line of a combined access line (no line break), or
// returns false when the line would not come back in place: a "|" in the
// time, the written path or the referer would shift the fields. The status
// and bytes the ASCII scanner reads are ASCII digits by their shape
// (`fields_checked`); a pattern's Unicode digits are tested here.
// The pieces a readable access line is written with around its fields.
constexpr std::string_view kOpenTime = " - - [";
constexpr std::string_view kOpenRequest = "] \"";
constexpr std::string_view kProtocol = " HTTP/1.1\" ";
constexpr std::string_view kOpenAgent = "\" \"";

// What follows an access line's agent as written, from its closing quote
// on (a response time: " 2125", " 0.012"), or nothing when the line ends
// there; no agent holds a quote, so a record's first quote after its agent's
// bar opens this last field.
constexpr char kTailOpen = '"';

// Whether `line` is exactly what its "$W|A|" line reads back as, and where
// the text after the agent's closing quote starts (`tail_at`). The form has
// no room for an ident or user other than "-", another protocol or other
// blanks: such a line stays as written rather than losing them.
bool reads_back_whole(std::string_view line, const AccessLineMatch& a, std::size_t& tail_at) {
  std::size_t at = 0;
  const auto take = [&](std::string_view piece) {
    if (line.size() - at < piece.size() || line.compare(at, piece.size(), piece) != 0) return false;
    at += piece.size();
    return true;
  };
  if (!(take(a.ip) && take(kOpenTime) && take(a.time) && take(kOpenRequest) && take(a.method) && take(" ") &&
        take(a.path) && take(kProtocol) && take(a.status) && take(" ") && take(a.bytes) && take(" \"") &&
        take(a.referer) && take(kOpenAgent) && take(a.ua) && take("\""))) {
    return false;
  }
  tail_at = at;
  return a.tail.has_value() || at == line.size();
}

bool append_access_line(std::string& out, std::string_view line, const AccessLineMatch& a, SliceIds& ids,
                        bool fields_checked) {
  std::size_t tail_at = 0;
  if (!reads_back_whole(line, a, tail_at)) return false;
  const std::string_view time = a.time;
  const std::string_view referer = a.referer;
  if (time.find('|') != std::string_view::npos || referer.find('|') != std::string_view::npos) return false;
  if (!fields_checked && (!is_access_status(a.status) || !is_access_bytes(a.bytes))) return false;
  const std::string_view path = ids.path(a.path);
  if (path.find('|') != std::string_view::npos) return false;
  const std::string_view ip = ids.macro(a.ip);
  const std::string_view ua = ids.macro(a.ua);
  if (ua.find(kTailOpen) != std::string_view::npos) return false;
  append_joined(out, kAccessPrefix, {ip, time, a.method, path, a.status, a.bytes, referer, ua});
  // The closing quote and the rest of the line, as written.
  if (tail_at < line.size()) out.append(line.substr(tail_at - 1));
  return true;
}

// The ids an error line written with its level alone comes back with.
constexpr std::string_view kRestoredIds = "0#0: *0 ";

// Appends the "$W|E|" line of an nginx error line, only when decompress
// gives the line back as it was: single blanks around "[level]" and after
// the ids. The process, thread and connection numbers ride after the level
// in short, "level pid[#tid][*conn]" (the thread only where it is not the
// process), so "5455#5455: *463" is written "5455*463"; the ids "0#0: *0"
// leave the level alone.
bool append_error_line(std::string& out, std::string_view line, bool ascii) {
  const auto caps = ascii ? scan_nginx_error_ascii(line) : match_nginx_error(line);
  if (!caps) return false;
  const std::string_view time = caps->time;
  if (!is_nginx_time(time)) return false;
  const std::string_view level = caps->level;
  const std::string_view msg = caps->msg;
  const std::size_t ids_at = time.size() + 2 + level.size() + 2;
  if (line.substr(time.size(), 2) != " [" || line.substr(ids_at - 2, 2) != "] ") return false;
  // pid "#" tid ": " [ "*" conn " " ], each a run of ASCII digits.
  std::size_t ids_size = caps->pid.size() + 1 + caps->tid.size() + 2;
  if (caps->conn) ids_size += caps->conn->size() + 2;
  if (line.size() != ids_at + ids_size + msg.size() || msg.data() != line.data() + ids_at + ids_size ||
      line[ids_at + caps->pid.size() + 1 + caps->tid.size() + 1] != ' ' ||
      (caps->conn && line[ids_at + ids_size - 1] != ' ') || !all_ascii_digits(caps->pid) ||
      !all_ascii_digits(caps->tid) || (caps->conn && !all_ascii_digits(*caps->conn))) {
    return false;
  }
  out.append(kErrorPrefix);
  out.append(time).push_back('|');
  out.append(level);
  if (line.substr(ids_at, kRestoredIds.size()) != kRestoredIds || !caps->conn) {
    out.push_back(' ');
    out.append(caps->pid);
    if (caps->tid != caps->pid) out.append("#").append(caps->tid);
    if (caps->conn) out.append("*").append(*caps->conn);
  }
  out.push_back('|');
  out.append(msg);
  return true;
}

// Every line in order: combined access lines and nginx error lines in their
// compact forms, every other line as it came; each keeps its own line
// ending, so a slice without a final line break gains none.
std::string per_line_text(std::string_view text, DictionaryManager* dict) {
  std::string out;
  out.reserve(text.size());
  SliceIds ids(dict);
  // Nearly every slice is ASCII: tested once here, its lines go straight to
  // the direct scanners, which need no byte test or literal filter of their
  // own (each fails on a line without the quotes and brackets it reads).
  const bool ascii = unicode::is_ascii(text);
  line_walk::for_each_line(text, [&](const line_walk::Line& line) {
    bool written = false;
    if (may_start_address(line.body)) {
      std::optional<AccessLineMatch> a;
      if (ascii) {
        a = scan_access_line_ascii(line.body, AccessLayout::Combined);
      } else if (line.body.find('"') != std::string_view::npos) {
        a = match_access_line(line.body, AccessLayout::Combined);
      }
      if (a) {
        const std::size_t mark = out.size();
        written = append_access_line(out, line.body, *a, ids, ascii);
        if (!written) out.resize(mark);
      }
    }
    if (!written) {
      const std::size_t mark = out.size();
      written = append_error_line(out, line.body, ascii);
      if (!written) out.resize(mark);
    }
    if (!written) out.append(line.body);
    out.append(line.ending);
  });
  return out;
}

// ------------------------------------------------------------ decompress

using TokenValues = std::map<std::string, std::string, std::less<>>;

bool is_dict_line(std::string_view body) {
  return body.starts_with(kDictIpPrefix) || body.starts_with(kDictUaPrefix);
}

std::size_t ident_run(std::string_view s, std::size_t pos) {
  std::size_t end = pos;
  while (end < s.size()) {
    const char c = s[end];
    if (!(is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) break;
    ++end;
  }
  return end;
}

// Entries "token=value(class)" joined by ",". An agent may hold a comma, so
// an entry ends only at a "," that starts the next "$token=".
void read_dict_line(std::string_view body, TokenValues& values) {
  const std::string_view rest = unicode::trim_end(body.substr(kDictIpPrefix.size()));
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t cut = start;
    std::size_t next = std::string_view::npos;
    while ((cut = rest.find(',', cut)) != std::string_view::npos) {
      const std::size_t tok_end = cut + 1 < rest.size() && rest[cut + 1] == '$' ? ident_run(rest, cut + 2) : 0;
      if (tok_end > cut + 2 && tok_end < rest.size() && rest[tok_end] == '=') {
        next = cut;
        break;
      }
      ++cut;
    }
    const std::string_view piece = rest.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = trim_line(piece.substr(0, eq));
      std::string_view value = trim_line(piece.substr(eq + 1));
      if (value.ends_with(')')) {
        const std::size_t open = value.rfind('(');
        if (open != std::string_view::npos) value = value.substr(0, open);
      }
      if (!key.empty()) values.insert_or_assign(std::string(key), std::string(value));
    }
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
}

// Each "$" with the longest run of ASCII letters, digits and "_" after it
// that names a key is replaced by its value; "$IP1" never matches in "$IP12".
void append_with_tokens(std::string& out, std::string_view body, const TokenValues& values) {
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t dollar = body.find('$', pos);
    if (dollar == std::string_view::npos) break;
    const std::size_t end = ident_run(body, dollar + 1);
    const auto it = values.find(body.substr(dollar, end - dollar));
    out.append(body.substr(pos, dollar - pos));
    if (end > dollar + 1 && it != values.end()) {
      out.append(it->second);
    } else {
      out.append(body.substr(dollar, end - dollar));
    }
    pos = end;
  }
  out.append(body.substr(pos));
}

// A line after "$W|SUMMARY|" that belongs to the same summary.
bool continues_block(std::string_view body) {
  if (!body.starts_with(kMarker) && !body.starts_with("!$W|")) return false;
  return !body.starts_with(kSummaryPrefix) && !body.starts_with(kAccessPrefix) && !body.starts_with(kErrorPrefix);
}

// A field of a restored line as it is written: its text, or the stored value
// of the identifier it opens with and the rest of it, or a resolution of its
// own (kept in `owned`).
struct ResolvedField {
  std::string_view head;
  std::string_view tail;
  std::string owned;
  std::size_t size() const { return head.size() + tail.size(); }
};

// `text` with its identifiers expanded, copying nothing when it holds none.
// A field that is one identifier whose value holds no other (the usual
// case) is written from the stored value, looked up once per call in
// `memo`, drawing on `budget` (the call's, or null outside any) exactly as a
// resolution of it would.
void resolve_field(ResolvedField& field, std::string_view text, const Dictionary& dict,
                   core::dictionary_engine::ValueMemo& memo, core::dictionary_engine::ExpansionBudget* budget) {
  field.head = text;
  field.tail = {};
  if (core::utils::byte_scan::find(text, '$', 0) == std::string_view::npos) return;
  // A field that is one identifier, or opens with one and holds no other
  // ("$P6/3214"), is its value and the rest, as a resolution would write it.
  const std::string_view* value = nullptr;
  std::size_t end = text.size();
  bool single = memo.find_whole(text, value);
  if (!single && text[0] == '$') {
    end = core::dictionary_engine::identifier_token_end(text, 0);
    single = end > 1 && text.find('$', end) == std::string_view::npos;
    if (single) value = memo.find(text.substr(0, end));
  }
  if (single) {
    if (value == nullptr) return;
    if (value->find('$') == std::string::npos) {
      const bool fits = budget != nullptr ? budget->take(value->size())
                                          : value->size() <= core::dictionary_engine::expansion_cap(text.size());
      if (fits) {
        field.head = *value;
        field.tail = text.substr(end);
      }
      return;
    }
  }
  field.owned = dict.resolve_recursive(text);
  field.head = field.owned;
}

// Copies `s` to `w` and returns the end: a short text (most fields are)
// without a library call.
inline char* put(char* w, std::string_view s) {
  const std::size_t n = s.size();
  const char* const p = s.data();
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(w, p, n);
    } else {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      std::memcpy(w, &a, 8);
      std::memcpy(w + n - 8, &b, 8);
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(w, &a, 4);
    std::memcpy(w + n - 4, &b, 4);
  } else if (n > 0) {
    w[0] = p[0];
    w[n / 2] = p[n / 2];
    w[n - 1] = p[n - 1];
  }
  return w + n;
}

inline char* put(char* w, const ResolvedField& field) { return put(put(w, field.head), field.tail); }


// The quoted agent of an access line, then what followed its closing quote
// (`tail`, from that quote on; empty when the line ended there) and the
// line's `ending`: a line break is stored as one byte.
inline void put_agent_and_ending(char* w, const ResolvedField& agent, std::string_view tail,
                                 std::string_view ending) {
  w = put(w, kOpenAgent);
  w = put(w, agent);
  if (tail.empty()) {
    *w++ = '"';
  } else {
    w = put(w, tail);
  }
  if (ending.size() == 1) {
    *w = '\n';
  } else {
    put(w, ending);
  }
}

// The three fields of an access line a restoring step resolves, kept from
// line to line so that their texts are not made afresh for each.
struct AccessFields {
  ResolvedField address, path, agent;
};

// Appends the readable line of an access record's fields `f`, the address,
// path and agent already resolved into `fields`, what followed the agent
// (`tail`, see put_agent_and_ending) and the line's `ending`.
inline void write_access_line(std::string& out, const std::array<std::string_view, 10>& f, const AccessFields& fields,
                              std::string_view tail, std::string_view ending) {
  const std::size_t size = fields.address.size() + kOpenTime.size() + f[3].size() + kOpenRequest.size() +
                           f[4].size() + 1 + fields.path.size() + kProtocol.size() + f[6].size() + 1 +
                           f[7].size() + 2 + f[8].size() + kOpenAgent.size() + fields.agent.size() +
                           std::max<std::size_t>(tail.size(), 1) + ending.size();
  // Written once, in place: a line of the usual length goes through a buffer
  // on the stack (growing the text would first fill its new bytes).
  char line[512];
  std::string grown;
  if (size > sizeof line) grown.resize(size);
  char* const start = size > sizeof line ? grown.data() : line;
  char* w = start;
  w = put(w, fields.address);
  w = put(w, kOpenTime);
  w = put(w, f[3]);
  w = put(w, kOpenRequest);
  w = put(w, f[4]);
  *w++ = ' ';
  w = put(w, fields.path);
  w = put(w, kProtocol);
  w = put(w, f[6]);
  *w++ = ' ';
  w = put(w, f[7]);
  *w++ = ' ';
  *w++ = '"';
  w = put(w, f[8]);
  put_agent_and_ending(w, fields.agent, tail, ending);
  out.append(start, size);
}

bool restore_access_line(std::string& out, std::string_view body, std::string_view ending, const Dictionary& dict,
                         core::dictionary_engine::ValueMemo& memo, core::dictionary_engine::ExpansionBudget* budget,
                         AccessFields& fields) {
  // The agent is the rest of the line after the ninth "|", bars and all,
  // up to a quote that opens the text after it.
  std::array<std::string_view, 10> f;
  if (split_pipes(body, f) < 10 || !is_access_status(f[6]) || !is_access_bytes(f[7])) return false;
  const std::size_t quote = std::min(f[9].find(kTailOpen), f[9].size());
  const std::string_view tail = f[9].substr(quote);
  f[9] = f[9].substr(0, quote);
  resolve_field(fields.address, f[2], dict, memo, budget);
  resolve_field(fields.path, f[5], dict, memo, budget);
  resolve_field(fields.agent, f[9], dict, memo, budget);
  write_access_line(out, f, fields, tail, ending);
  return true;
}

// ------------------------------------------------------------ marked lines

// An access record's line read in one pass: where its line break, its "|"
// and its "$" are, 64 bytes at a time (bit i of word i / 64 for the byte i
// places after the line's start). Records of up to kMarkedBytes bytes (all
// but a rare long path or agent written out) are read so; a longer one goes
// the plain way.
constexpr std::size_t kMarkedWords = 4;
constexpr std::size_t kMarkedBytes = 64 * kMarkedWords;

struct LineMarks {
  std::array<std::uint64_t, kMarkedWords> bars;
  // One word more, zero past the line, so that 64 bits from any place in
  // the line can be read.
  std::array<std::uint64_t, kMarkedWords + 1> dollars;
};

// Keeps word `w` of the marks (`bits.a` the line breaks, `left` the bytes
// of the text from the word's start on); returns the line's length once
// this word holds its end, else npos.
[[gnu::always_inline]] inline std::size_t keep_word(const core::utils::byte_scan::Bits64x3& bits, std::size_t w,
                                                    std::size_t left, LineMarks& marks) {
  if (bits.a == 0 && left > 64) {
    marks.bars[w] = bits.b;
    marks.dollars[w] = bits.c;
    return std::string_view::npos;
  }
  const std::size_t end = bits.a != 0 ? static_cast<std::size_t>(std::countr_zero(bits.a)) : left;
  const std::uint64_t before = end >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
  marks.bars[w] = bits.b & before;
  marks.dollars[w] = bits.c & before;
  marks.dollars[w + 1] = 0;
  return 64 * w + end;
}

// The text's last bytes from `p` (fewer than 64), with zeros (none of the
// bytes looked for) after them.
core::utils::byte_scan::Bits64x3 match_tail(const char* p, std::size_t left) {
  char padded[64] = {};
  std::memcpy(padded, p, left);
  return core::utils::byte_scan::match_bits64(padded, '\n', '|', '$');
}

// Marks the line that starts at `start`: returns its length up to its "\n"
// (or the end of the text), or npos when that is past kMarkedBytes.
std::size_t mark_line(std::string_view text, std::size_t start, LineMarks& marks) {
  const char* p = text.data() + start;
  std::size_t left = text.size() - start;
  for (std::size_t w = 0; w < kMarkedWords; ++w, p += 64, left -= 64) {
    const auto bits = left >= 64 ? core::utils::byte_scan::match_bits64(p, '\n', '|', '$') : match_tail(p, left);
    if (const std::size_t length = keep_word(bits, w, left, marks); length != std::string_view::npos) return length;
  }
  return std::string_view::npos;
}

#if defined(__x86_64__) || defined(__i386__)
// `mark_line` on a processor with AVX2.
__attribute__((target("avx2"))) std::size_t mark_line_wide(std::string_view text, std::size_t start,
                                                           LineMarks& marks) {
  const char* p = text.data() + start;
  std::size_t left = text.size() - start;
  for (std::size_t w = 0; w < kMarkedWords; ++w, p += 64, left -= 64) {
    const auto bits =
        left >= 64 ? core::utils::byte_scan::match_bits64_avx2(p, '\n', '|', '$') : match_tail(p, left);
    if (const std::size_t length = keep_word(bits, w, left, marks); length != std::string_view::npos) return length;
  }
  return std::string_view::npos;
}
#endif

// Whether the marks hold a "$" in [from, to), both within the line.
[[gnu::always_inline]] inline bool dollar_within(const LineMarks& marks, std::size_t from, std::size_t to) {
  for (; from < to; from += 63) {
    // The 63 bits from `from` on (the word after the line's last is zero).
    const std::size_t w = from / 64;
    const std::size_t shift = from % 64;
    std::uint64_t bits = marks.dollars[w] >> shift;
    if (shift != 0) bits |= marks.dollars[w + 1] << (64 - shift);
    if (to - from < 63) return (bits & ((std::uint64_t{1} << (to - from)) - 1)) != 0;
    if ((bits & ((std::uint64_t{1} << 63) - 1)) != 0) return true;
  }
  return false;
}

// `resolve_field` of the field [from, to) of a marked line: the same answer
// without searching the field or the value for a "$".
[[gnu::always_inline]] inline void resolve_marked_field(ResolvedField& field, std::string_view body,
                                                        const LineMarks& marks, std::size_t from, std::size_t to,
                                                        const Dictionary& dict,
                                                        core::dictionary_engine::ValueMemo& memo,
                                                        core::dictionary_engine::ExpansionBudget* budget) {
  namespace engine = core::dictionary_engine;
  const std::string_view text(body.data() + from, to - from);
  field.head = text;
  field.tail = {};
  if (text.empty()) return;
  if (text[0] == '$') {
    // A field that is one identifier, or opens with one and holds no other,
    // is its value and the rest.
    std::size_t end = text.size();
    std::uint64_t numbered = engine::numbered_identifier(text);
    bool single = numbered != engine::kNotNumbered;
    if (!single && !dollar_within(marks, from + 1, to)) {
      end = 1;
      while (end < text.size() && is_ascii_word_byte(text[end])) ++end;
      if (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
        end = engine::identifier_token_end(text, 0);
      }
      if (end < text.size()) numbered = engine::numbered_identifier(text.substr(0, end));
      // Not where a "$" with no identifier after it opens a longer field.
      single = end > 1 || end == text.size();
    }
    if (single) {
      const engine::ValueMemo::Found found = memo.find_marked(text.substr(0, end), numbered);
      if (found.value == nullptr) return;
      if (!found.holds_dollar) {
        const std::string_view value = *found.value;
        const bool fits =
            budget != nullptr ? budget->take(value.size()) : value.size() <= engine::expansion_cap(text.size());
        if (fits) {
          field.head = value;
          field.tail = std::string_view(text.data() + end, text.size() - end);
        }
        return;
      }
    }
  } else if (!dollar_within(marks, from, to)) {
    return;
  }
  field.owned = dict.resolve_recursive(text);
  field.head = field.owned;
}

// Copies the `n` bytes at `p` to `w` and returns the end, where up to 32
// bytes may be read from `p` (the text goes on past it) and written at `w`:
// a field of up to 32 bytes takes one or two fixed copies.
[[gnu::always_inline]] inline char* put_over(char* w, const char* p, std::size_t n) {
  if (n <= 16) {
    std::memcpy(w, p, 16);
  } else if (n <= 32) {
    std::memcpy(w, p, 16);
    std::memcpy(w + n - 16, p + n - 16, 16);
  } else {
    std::memcpy(w, p, n);
  }
  return w + n;
}

// Whether the `n` bytes at `p` are digits only (and not none).
[[gnu::always_inline]] inline bool digits_only(const char* p, std::size_t n) {
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i] - '0') > 9) return false;
  }
  return true;
}

// `digits_only` of the `n` bytes at `p`, `n` at most 8, where 8 bytes can be
// read: a byte is a digit when its high half is 3 and its low half plus 6
// stays below 16.
[[gnu::always_inline]] inline bool short_digits_only(const char* p, std::size_t n) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0FULL;
  if constexpr (std::endian::native != std::endian::little) return digits_only(p, n);
  if (n == 0) return false;
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  const std::uint64_t mask = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
  const std::uint64_t high_not_3 = (x & kHigh) ^ 0x3030303030303030ULL;
  const std::uint64_t low_past_9 = ((x & kLow) + 0x0606060606060606ULL) & kHigh;
  return ((high_not_3 | low_past_9) & mask) == 0;
}

// `restore_access_line` of the marked line `body` (the line from its start,
// its "\r" left out), `text_end` the end of the text it lies in.
bool restore_marked_access_line(std::string& out, std::string_view body, std::string_view ending,
                                const char* text_end, const LineMarks& marks, const Dictionary& dict,
                                core::dictionary_engine::ValueMemo& memo,
                                core::dictionary_engine::ExpansionBudget* budget, AccessFields& fields) {
  // The first nine "|" cut the fields; the agent is the rest, bars and all.
  // The line opens with "$W|A|": the first two are known.
  std::size_t bar[9] = {2, 4};
  std::size_t w = 0;
  std::uint64_t bits = marks.bars[0] & ~std::uint64_t{0x1F};
#pragma GCC unroll 7
  for (std::size_t i = 2; i < 9; ++i) {
    while (bits == 0) {
      if (++w * 64 >= body.size()) return false;
      bits = marks.bars[w];
    }
    bar[i] = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
    bits &= bits - 1;
  }
  const char* const b = body.data();
  // The text goes on 32 bytes past the agent's bar: the fields before it
  // can be read 8, 16 or 32 bytes at a time.
  const bool roomy = text_end - (b + bar[8]) >= 32;
  // The status, three digits; the bytes, digits or "-".
  const std::size_t bytes = bar[7] - bar[6] - 1;
  if (roomy && bytes <= 8) {
    if (bar[6] - bar[5] != 4 || !short_digits_only(b + bar[5] + 1, 3)) return false;
    if (!(bytes == 1 && b[bar[6] + 1] == '-') && !short_digits_only(b + bar[6] + 1, bytes)) return false;
  } else {
    if (bar[6] - bar[5] != 4 || !digits_only(b + bar[5] + 1, 3)) return false;
    if (!(bytes == 1 && b[bar[6] + 1] == '-') && !digits_only(b + bar[6] + 1, bytes)) return false;
  }
  resolve_marked_field(fields.address, body, marks, bar[1] + 1, bar[2], dict, memo, budget);
  resolve_marked_field(fields.path, body, marks, bar[4] + 1, bar[5], dict, memo, budget);
  // The agent ends at a quote that opens the text after it, if any.
  const std::size_t quote = core::utils::byte_scan::find(body, kTailOpen, bar[8] + 1);
  const std::size_t agent_end = quote == std::string_view::npos ? body.size() : quote;
  const std::string_view tail = body.substr(agent_end);
  resolve_marked_field(fields.agent, body, marks, bar[8] + 1, agent_end, dict, memo, budget);

  const std::size_t time = bar[3] - bar[2] - 1;
  const std::size_t method = bar[4] - bar[3] - 1;
  const std::size_t status_bytes = bar[7] - bar[5] - 1;
  const std::size_t referer = bar[8] - bar[7] - 1;
  const std::size_t size = fields.address.size() + kOpenTime.size() + time + kOpenRequest.size() + method + 1 +
                           fields.path.size() + kProtocol.size() + status_bytes + 2 + referer + kOpenAgent.size() +
                           fields.agent.size() + std::max<std::size_t>(tail.size(), 1) + ending.size();
  // The fields read from the line are copied 16 or 32 bytes at a time where
  // the text goes on that far past them (the agent is always last, so every
  // other field does unless the line is the text's last), into a buffer with
  // room for that.
  char line[512];
  if (size + 32 > sizeof line || !roomy) {
    std::array<std::string_view, 10> f;
    std::size_t from = 0;
    for (std::size_t i = 0; i < 9; ++i) {
      f[i] = std::string_view(b + from, bar[i] - from);
      from = bar[i] + 1;
    }
    f[9] = std::string_view(b + from, agent_end - from);
    write_access_line(out, f, fields, tail, ending);
    return true;
  }
  char* o = line;
  o = put(o, fields.address);
  o = put(o, kOpenTime);
  o = put_over(o, b + bar[2] + 1, time);
  o = put(o, kOpenRequest);
  o = put_over(o, b + bar[3] + 1, method);
  *o++ = ' ';
  o = put(o, fields.path);
  o = put(o, kProtocol);
  // "200|5120" is written "200 5120".
  char* const status = o;
  o = put_over(o, b + bar[5] + 1, status_bytes);
  status[3] = ' ';
  *o++ = ' ';
  *o++ = '"';
  o = put_over(o, b + bar[7] + 1, referer);
  put_agent_and_ending(o, fields.agent, tail, ending);
  out.append(line, size);
  return true;
}

// The level field of a "$W|E|" line: the level alone, or the level, a
// blank and "pid[#tid][*conn]".
bool restore_error_line(std::string& out, std::string_view body) {
  std::array<std::string_view, 5> f;
  if (split_pipes(body, f) != 5 || !is_nginx_time(f[2])) return false;
  const std::size_t blank = f[3].find(' ');
  const std::string_view level = f[3].substr(0, blank);
  if (!is_lower_word(level)) return false;
  if (blank == std::string_view::npos) {
    out.append(f[2]).append(" [").append(level).append("] ").append(kRestoredIds).append(f[4]);
    return true;
  }
  std::string_view ids = f[3].substr(blank + 1);
  const std::size_t star = ids.find('*');
  const std::string_view conn = star == std::string_view::npos ? std::string_view{} : ids.substr(star + 1);
  ids = ids.substr(0, star);
  const std::size_t hash = ids.find('#');
  const std::string_view pid = ids.substr(0, hash);
  const std::string_view tid = hash == std::string_view::npos ? pid : ids.substr(hash + 1);
  if (!all_ascii_digits(pid) || !all_ascii_digits(tid) || (star != std::string_view::npos && !all_ascii_digits(conn))) {
    return false;
  }
  out.append(f[2]).append(" [").append(level).append("] ").append(pid).append("#").append(tid).append(": ");
  if (star != std::string_view::npos) out.append("*").append(conn).append(" ");
  out.append(f[4]);
  return true;
}

// A trimmed line that every reading ends in a record for: whatever form is
// tried first, the last one is the combined pattern on the line itself. Only
// table noise is refused before that. Detection asks this first, so most
// access lines are judged without building a record.
bool is_plain_combined_line(std::string_view t) {
  return may_start_address(t) && t.find('"') != std::string_view::npos &&
         match_access_line(t, AccessLayout::Combined).has_value() && !is_cloudwatch_table_noise(t);
}

// Before any header, a line of neither a double quote (text and JSON
// records), nor "#" (a W3C field list or a comment), nor a digit first (an
// nginx error line) can only be a CSV header.
bool only_csv_header_possible(std::string_view body) {
  return !may_start_nginx_time(body) && body.find('"') == std::string_view::npos &&
         body.find('#') == std::string_view::npos;
}

}  // namespace

std::unique_ptr<core::plugin_dispatcher::Plugin> make_web_log_plugin() { return std::make_unique<WebLogPlugin>(); }

// Every line detect counts holds one of these: the text and JSON forms
// quote, a W3C field list and an nginx error line hold "#", and a CSV header
// names "message" or "status" (a quote where its name is broken by quotes).
// The W3C and CSV records need their header first.
std::span<const std::string_view> WebLogPlugin::trigger_literals() const {
  static constexpr std::string_view kLiterals[] = {"\"", "#", "message", "status"};
  return kLiterals;
}

// A quarter of the first 12 lines read as access records, headers or nginx
// error lines.
DetectResult WebLogPlugin::detect(const Slice& slice) const {
  std::size_t lines = 0;
  std::size_t hits = 0;
  std::optional<Header> csv;
  std::optional<Header> w3c;
  line_walk::for_each_line(slice.content, [&](const line_walk::Line& line) {
    ++lines;
    const std::string_view t = trim_line(line.body);
    if (!csv && !w3c && only_csv_header_possible(line.body)) {
      if (auto header = csv_header(t)) {
        csv = std::move(header);
        ++hits;
      }
    } else if (auto fields = w3c_header(t)) {
      w3c = std::move(fields);
      ++hits;
    } else if (!t.empty() && t.front() == '#') {
      // a comment: no hit
    } else if (auto header = csv_header(t)) {
      csv = std::move(header);
      ++hits;
    } else if (is_plain_combined_line(t) ||
               parse_access_record(line.body, csv ? &*csv : nullptr, w3c ? &*w3c : nullptr)) {
      ++hits;
    } else if (is_nginx_error_line(line.body)) {
      ++hits;
    }
    return lines < kDetectLines;
  });
  if (lines == 0) return {};
  const float ratio = static_cast<float>(hits) / static_cast<float>(lines);
  if (ratio < 0.25f) return {};
  return {true, std::min(ratio + 0.2f, 1.0f)};
}

PluginResult WebLogPlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  DictionaryManager* dict = ctx.dict.manager().get();
  std::optional<std::string> summary = compress_access_records(text);
  std::string per_line = per_line_text(text, dict);
  // A summary leaves out access records only: every other line of the
  // slice comes back as written, in its place, and so does its last break.
  if (summary) *summary = core::plugin_dispatcher::keep_foreign_lines(*this, text, std::move(*summary));
  std::string chosen;
  bool lossy = false;
  if (!summary) {
    chosen = std::move(per_line);
  } else if (summary->size() < per_line.size()) {
    chosen = std::move(*summary), lossy = true;
  } else if (summary->size() >= text.size()) {
    chosen = std::move(per_line);
  } else if (aggregate_record_count(*summary) > 1) {
    chosen = std::move(*summary), lossy = true;
  } else {
    chosen = std::move(per_line);
  }
  if (!lossy && !text.ends_with('\n') && chosen.ends_with('\n')) chosen.pop_back();
  auto result = core::plugin_dispatcher::single_text_result(name(), text, std::move(chosen));
  result.lossy = lossy && result.tokens.front().str() != text;
  return result;
}

namespace {

// A row of a field layout read through its header (W3C, CSV), seen alone:
// among its fields an HTTP method, a path and a status.
bool is_header_layout_row(std::string_view t) {
  const char sep = t.find(',') != std::string_view::npos ? ',' : ' ';
  bool method = false, path = false, status = false;
  for (std::size_t at = 0; at <= t.size();) {
    std::size_t end = t.find(sep, at);
    if (end == std::string_view::npos) end = t.size();
    std::string_view field = unicode::trim(t.substr(at, end - at));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
    for (std::string_view m : {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"}) method = method || field == m;
    path = path || field.starts_with('/') || field.starts_with("http://") || field.starts_with("https://");
    status = status || (field.size() == 3 && field[0] >= '1' && field[0] <= '5' && field[1] >= '0' &&
                        field[1] <= '9' && field[2] >= '0' && field[2] <= '9');
    at = end + 1;
  }
  return method && path && status;
}

}  // namespace

bool WebLogPlugin::owns_line(std::string_view line) const {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  // W3C's directives, a CSV export's header and a CloudWatch table's frame.
  if (t.starts_with("#Fields:") || t.starts_with("#Software:") || t.starts_with("#Version:") ||
      t.starts_with("#Date:")) {
    return true;
  }
  if ((t.starts_with('|') || t.find("timestamp") != std::string_view::npos) && is_cloudwatch_table_noise(t) &&
      t.find('|') != std::string_view::npos) {
    return true;
  }
  if (csv_header(t)) return true;
  return parse_access_record(line, nullptr, nullptr).has_value() || is_header_layout_row(t);
}

bool WebLogPlugin::writes_line(std::string_view line) const {
  return line.starts_with(kMarker) || line.starts_with("!$W|");
}

// Rewrites only this plugin's lines: "$W|A|" and "$W|E|" lines in the shape
// compress writes them, and summary blocks, whose address and agent
// dictionary lines are dropped and expanded within that block alone. Every
// other byte, line endings included, stays.
// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> WebLogPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{kMarker}, {"!$W|"}};
  return kShapes;
}

std::optional<std::string> WebLogPlugin::decompress(std::string_view text, const Dictionary& dict) const {
  return restore_lines(text, dict, true);
}

std::optional<std::string> restore_lines(std::string_view text, const Dictionary& dict, bool marked) {
  if (text.find(kMarker) == std::string_view::npos) return std::nullopt;
  std::string out;
  // Restored access lines are about half as long again as their records.
  out.reserve(std::min(text.size() + text.size() / 2, core::dictionary_engine::step_output_cap(text.size())));
  std::optional<core::dictionary_engine::ValueMemo> own_memo;
  core::dictionary_engine::ValueMemo* memo = core::dictionary_engine::ValueMemo::shared_for(dict);
  if (memo == nullptr) memo = &own_memo.emplace(dict);
  core::dictionary_engine::ExpansionBudget* const budget = core::dictionary_engine::ExpansionBudget::current();
  AccessFields fields;
#if defined(__x86_64__) || defined(__i386__)
  const bool wide = core::utils::nibble_groups::has_avx2();
#endif
  // The line that starts at `pos`; `pos` moves past it.
  const auto next_line = [&](std::size_t& pos) {
    return line_walk::take_line(text, pos, core::utils::byte_scan::find(text, '\n', pos));
  };
  const auto append_ending = [&](const line_walk::Line& line) {
    if (line.ending.size() == 1) {
      out.push_back('\n');
    } else {
      out.append(line.ending);
    }
  };
  for (std::size_t pos = 0; pos < text.size();) {
    if (marked && text.compare(pos, kMarker.size(), kMarker) != 0) {
      // Lines that do not open with "$W|" are written as they came, up to
      // the next one that does: one copy, not one per line.
      const std::size_t next = text.find("\n$W|", pos);
      const std::size_t end = next == std::string_view::npos ? text.size() : next + 1;
      out.append(text.data() + pos, end - pos);
      pos = end;
      continue;
    }
    if (marked && text.size() - pos >= kAccessPrefix.size() &&
        std::memcmp(text.data() + pos, kAccessPrefix.data(), kAccessPrefix.size()) == 0) {
      // An access record: its end, fields and identifiers found in one pass.
      LineMarks marks;
#if defined(__x86_64__) || defined(__i386__)
      const std::size_t length = wide ? mark_line_wide(text, pos, marks) : mark_line(text, pos, marks);
#else
      const std::size_t length = mark_line(text, pos, marks);
#endif
      if (length != std::string_view::npos) {
        const std::size_t nl = pos + length < text.size() ? pos + length : std::string_view::npos;
        const line_walk::Line line = line_walk::take_line(text, pos, nl);
        if (!restore_marked_access_line(out, line.body, line.ending, text.data() + text.size(), marks, dict, *memo,
                                        budget, fields)) {
          out.append(line.body);
          append_ending(line);
        }
        continue;
      }
    }
    const line_walk::Line line = next_line(pos);
    if (line.body.starts_with(kSummaryPrefix)) {
      // The block's lines: this one and those that continue it.
      std::vector<line_walk::Line> block{line};
      for (std::size_t after = pos; after < text.size();) {
        const line_walk::Line next = next_line(after);
        if (!continues_block(next.body)) break;
        block.push_back(next);
        pos = after;
      }
      TokenValues values;
      for (const line_walk::Line& member : block) {
        if (is_dict_line(member.body)) read_dict_line(member.body, values);
      }
      for (const line_walk::Line& member : block) {
        if (is_dict_line(member.body)) continue;
        if (values.empty()) {
          out.append(member.body);
        } else {
          append_with_tokens(out, member.body, values);
        }
        out.append(member.ending);
      }
      continue;
    }
    if (line.body.starts_with(kAccessPrefix)) {
      if (restore_access_line(out, line.body, line.ending, dict, *memo, budget, fields)) continue;
      out.append(line.body);
    } else if (line.body.starts_with(kErrorPrefix)) {
      if (!restore_error_line(out, line.body)) out.append(line.body);
      append_ending(line);
      continue;
    } else {
      out.append(line.body);
    }
    append_ending(line);
  }
  return out;
}

}  // namespace plovarine::plugins::web_log_plugin
