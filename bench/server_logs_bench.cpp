// Database, syslog and cloud log plugins: detect + compress over a whole
// text, the serial road on such texts, unwrap on text with the cloud signal
// and no record, and decompress of text none of them wrote.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"
#include "plugins/cloud_log_plugin/types.hpp"
#include "plugins/db_log_plugin/types.hpp"
#include "plugins/syslog_plugin/types.hpp"

namespace {

using namespace plovarine;

// Times the database, syslog and cloud log plugins on generated text of exactly this size. Three
// generators write records in the shape of each family, and a fourth writes prose that no record
// shape fits. The plugin runs hand a whole text to detect and compress as a single slice, while
// the serial road runs send it through the full pipeline and on to JSON. The prose serves the two
// cases where a search should come back with nothing: unwrap and the decoders. Texts are generated
// before the timed loops.
constexpr std::size_t kFourMiB = 4u << 20;

// PostgreSQL statement lines in the shapes of a pgbench run, over a table
// with timestamp and message columns (so the cloud signal holds too).
std::string postgres_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // The offsets keep each field at a fixed width without padding: seconds run 10 to 59,
    // milliseconds 100 to 999 and process numbers 26000 to 26399. For i = 120 this gives second
    // 30, millisecond 220 and process 26120.
    const std::string head = "2024-05-01 10:00:" + std::to_string(10 + i % 50) + "." + std::to_string(100 + i % 900) +
                             " UTC [" + std::to_string(26000 + i % 400) + "] ";
    switch (i % 6) {
      case 0: text += head + "LOG:  duration: 0." + std::to_string(i % 997) + " ms  statement: BEGIN;\n"; break;
      case 1:
        text += head + "LOG:  duration: " + std::to_string(i % 300) + ".118 ms  statement: SELECT id, timestamp, message FROM messages WHERE id = " +
                std::to_string(i) + ";\n";
        break;
      case 2:
        text += head + "LOG:  duration: 0.885 ms  statement: UPDATE pgbench_accounts SET abalance = abalance + " +
                std::to_string(i % 5000) + " WHERE aid = " + std::to_string(i * 7) + ";\n";
        break;
      case 3:
        text += head + "LOG:  duration: 14.915 ms  statement: INSERT INTO messages (timestamp, message) VALUES (now(), 'm" +
                std::to_string(i) + "');\n";
        break;
      case 4: text += head + "ERROR:  relation \"no_such_table_" + std::to_string(i % 9) + "\" does not exist at character 15\n"; break;
      // A continuation line without a timestamp head. It comes after the ERROR line of case 4, so
      // a reader of records meets a line that does not start one.
      default: text += "\t  FROM messages\n"; break;
    }
  }
  // The loop has reached at least bytes, so this only shortens the text. Cutting one byte early
  // leaves room for the newline, which gives the exact size and a closed last line even when the
  // last record is cut. bytes must be at least 1, since 0 would wrap around in the subtraction.
  text.resize(bytes - 1);
  text += '\n';
  return text;
}

std::string syslog_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    // Days below 10 stay one digit wide. Minutes cycle through 50 values and seconds through 49,
    // so a pair comes back only after 2450 lines: i = 50 is minute 10 again, but second 11.
    text += "Dec " + std::to_string(1 + i % 28) + " 06:" + std::to_string(10 + i % 50) + ":" +
            std::to_string(10 + i % 49) + " buildserver-0" + std::to_string(i % 3) + " " +
            (i % 2 ? "sshd[" + std::to_string(51000 + i % 90) + "]" : std::string("kernel")) +
            ": session " + std::to_string(i) + " opened for user deploy(uid=1001) by (uid=0)\n";
  }
  text.resize(bytes - 1);
  text += '\n';
  return text;
}

std::string cloud_text(std::size_t bytes) {
  // The command line opens the text once and counts towards the size, as the loop tests the length
  // of the whole string.
  std::string text = "$ aws logs tail /aws/lambda/orders-handler --since 1h\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string t = "2024-05-01T10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) + ".120000+00:00";
    switch (i % 4) {
      case 0: text += t + " 2024/05/01/[$LATEST]8f2c1d START RequestId: " + std::to_string(i) + "\n"; break;
      case 1: text += t + " 2024/05/01/[$LATEST]8f2c1d ERROR: order " + std::to_string(i % 77) + " rejected\n"; break;
      // One line in four is a JSON record with the time inside it; the other three start with the
      // time and the stream name.
      case 2:
        text += "{\"logStream\":\"app/web/stream-" + std::to_string(i % 5) + "\",\"timestamp\":\"" + t +
                "\",\"message\":\"request " + std::to_string(i) + " done\"}\n";
        break;
      default: text += t + " 2024/05/01/[$LATEST]8f2c1d END RequestId: " + std::to_string(i) + "\n"; break;
    }
  }
  text.resize(bytes - 1);
  text += '\n';
  return text;
}

// Prose that names timestamps and messages and holds no record.
std::string signal_prose(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "Row " + std::to_string(i) + " keeps the timestamp and the message of each event, sorted by arrival.\n";
  }
  // Unlike the log generators, this cuts at the exact size without restoring a newline, so the
  // text may end in the middle of a line.
  text.resize(bytes);
  return text;
}

void detect_and_compress(benchmark::State& state, const core::plugin_dispatcher::Plugin& plugin, const std::string& text) {
  // The manager, dictionary engine, dedup engine, arena and timestamp converter are made once, so
  // whatever a pass leaves in them is there for the next. Only the context that refers to them is
  // built per iteration.
  auto manager = std::make_shared<core::dictionary_manager::DictionaryManager>();
  const auto dict = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  core::dedup_engine::DedupEngine dedup{core::dedup_engine::DedupConfig{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;
  core::text_slicer::Slice slice;
  slice.content = text;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plugin.detect(slice));
    const core::plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
    benchmark::DoNotOptimize(plugin.compress(ctx));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_DbLogDetectCompress(benchmark::State& state) {
  // The text is a temporary that lives until the call returns, which covers every iteration that
  // reads it.
  detect_and_compress(state, plugins::db_log_plugin::DbLogPlugin{}, postgres_text(kFourMiB));
}
BENCHMARK(BM_DbLogDetectCompress)->Unit(benchmark::kMillisecond);

void BM_SyslogDetectCompress(benchmark::State& state) {
  detect_and_compress(state, plugins::syslog_plugin::SyslogPlugin{}, syslog_text(kFourMiB));
}
BENCHMARK(BM_SyslogDetectCompress)->Unit(benchmark::kMillisecond);

void BM_CloudLogDetectCompress(benchmark::State& state) {
  detect_and_compress(state, plugins::cloud_log_plugin::CloudLogPlugin{}, cloud_text(kFourMiB));
}
BENCHMARK(BM_CloudLogDetectCompress)->Unit(benchmark::kMillisecond);

void BM_CloudUnwrapSignalNoRecord(benchmark::State& state) {
  const std::string text = signal_prose(kFourMiB);
  const plugins::cloud_log_plugin::CloudLogPlugin plugin;
  for (auto _ : state) benchmark::DoNotOptimize(plugin.unwrap(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CloudUnwrapSignalNoRecord)->Unit(benchmark::kMillisecond);

// Each call builds its own pipeline and plugin list, so the timing in BM_ServerLogSerialRoad
// covers setup, compression and JSON writing together.
std::string compress_serial(const std::string& text) {
  core::compression_pipeline::PipelineConfig config;
  config.parallel_threshold = UINT64_MAX;
  core::compression_pipeline::CompressionPipeline pipeline(std::move(config), cli::app::get_plugins(),
                                                           core::metrics::MetricsCollector({}));
  return core::compression::to_json(*pipeline.compress_str(text));
}

// The serial road on 4 MiB: 0 PostgreSQL, 1 syslog, 2 cloud.
void BM_ServerLogSerialRoad(benchmark::State& state) {
  // Any argument other than 0 or 1 selects the cloud text, so a new family needs its own branch
  // here as well as an Arg below.
  const std::string text = state.range(0) == 0   ? postgres_text(kFourMiB)
                           : state.range(0) == 1 ? syslog_text(kFourMiB)
                                                 : cloud_text(kFourMiB);
  for (auto _ : state) benchmark::DoNotOptimize(compress_serial(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ServerLogSerialRoad)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Decompress of 4 MiB that no log plugin wrote: each decoder's one search.
void BM_ServerLogDecodersOnForeignText(benchmark::State& state) {
  const std::string text = signal_prose(kFourMiB);
  const core::dictionary_engine::Dictionary dict;
  const plugins::db_log_plugin::DbLogPlugin db;
  const plugins::syslog_plugin::SyslogPlugin sys;
  // The syslog decoder runs on what the database decoder returns, both with the same
  // default-constructed dictionary. The text is counted once in the throughput although two
  // decoders go over it.
  for (auto _ : state) benchmark::DoNotOptimize(sys.decompressed(db.decompressed(text, dict), dict));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ServerLogDecodersOnForeignText)->Unit(benchmark::kMillisecond);

}  // namespace
