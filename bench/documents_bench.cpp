// The serial road over structured documents: arg 0 the kind (0 NDJSON log
// objects, 1 go test events, 2 one-line JSON records, 3 YAML, 4 TOML).
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

#include <string>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"

namespace {

using namespace plovarine;

// Repeats one record shape until the text reaches `bytes`, always ending on a whole record. Any
// kind other than 0 to 3 takes the default branch and gives TOML.
std::string document(int kind, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    switch (kind) {
      case 0:
        // Adding 10 keeps the seconds between 10 and 59, so they have two digits without padding.
        text += "{\"time\":\"2024-05-01T10:00:" + std::to_string(10 + i % 50) + "Z\",\"level\":\"info\",\"request_id\":\"" + n +
                "\",\"message\":\"served /api/items/" + n + "\"}\n";
        break;
      case 1:
        // Each test writes a run event and then its result with the same package and name, so the
        // two can be matched. Tests 0, 17, 34 and so on fail.
        text += "{\"Action\":\"run\",\"Package\":\"example.com/svc/pkg" + std::to_string(i % 40) + "\",\"Test\":\"TestCase" + n + "\"}\n";
        text += "{\"Action\":\"" + std::string(i % 17 == 0 ? "fail" : "pass") + "\",\"Package\":\"example.com/svc/pkg" +
                std::to_string(i % 40) + "\",\"Test\":\"TestCase" + n + "\",\"Elapsed\":" + std::to_string(i % 3) + ".25}\n";
        break;
      case 2:
        // The second newline makes each record a paragraph of its own, unlike the two kinds above,
        // which have no blank lines at all.
        text += "{\"request_identifier\": \"" + n + "\", \"response_status_code\": 200, \"duration_milliseconds\": " +
                std::to_string(i % 900) + ", \"tags\": [\"a\", \"b\"]}\n\n";
        break;
      case 3:
        // A blank line comes before every 40th service. As 0 counts too, the document starts with
        // one.
        if (i % 40 == 0) text += "\n";
        text += "service_" + n + ":\n  replica_count_total: " + std::to_string(i % 5) + "\n  image_reference: registry.example/app:" + n +
                "\n  ports:\n  - 80\n  - 443\n";
        break;
      default:
        if (i % 40 == 0) text += "\n";
        text += "[server_" + n + "]\nhost   = \"10.0.0." + std::to_string(i % 250) + "\"\nport   = " + std::to_string(8000 + i % 100) +
                "\n# comment for " + n + "\nenabled = true\n";
    }
  }
  return text;
}

// The document is built once, before timing starts, and the temporary lives until
// `run_serial_road` returns.
void BM_DocumentsSerialRoad(benchmark::State& state) {
  bench::run_serial_road(state, document(static_cast<int>(state.range(0)), 4 << 20));
}
BENCHMARK(BM_DocumentsSerialRoad)->DenseRange(0, 4)->ArgName("kind")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
