// Infrastructure tool plugins: each plugin's own compress on about 1 MiB of
// its output, and the serial road of compress on 4 MiB of each family.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/types.hpp"
#include "plugins/ansible_plugin/types.hpp"
#include "plugins/cloudformation_plugin/types.hpp"
#include "plugins/helm_plugin/types.hpp"
#include "plugins/kubernetes_docker_plugin/types.hpp"
#include "plugins/protobuf_plugin/types.hpp"
#include "plugins/pulumi_plugin/types.hpp"
#include "plugins/spring_boot_plugin/types.hpp"
#include "plugins/terraform_plugin/types.hpp"

namespace {

using namespace plovarine;

// The values double as benchmark arguments: DenseRange walks them from 0, and kFamilies, being
// last, is the count (8) and not a family. A new family goes before kFamilies and needs its own
// case in both paragraph and plugin_of; without one it falls to their defaults and is measured as
// kSpring.
enum Family { kAnsible, kHelm, kProtoc, kKubernetes, kTerraform, kPulumi, kCloudFormation, kSpring, kFamilies };

// One paragraph (a few lines and a blank line) of each family's output,
// numbered so that lines differ.
std::string paragraph(Family family, std::size_t i) {
  // kSpring has no case of its own and is served by the default, as in plugin_of. The two switches
  // must agree, or a plugin would be timed on another tool's text.
  switch (family) {
    case kAnsible:
      // Doubled braces are fmt's escape for literal ones, so the JSON in the fatal line comes out
      // intact. With i = 8 the paragraph names packages 8, web1 (8 % 7), web3 (8 % 5) and db1: the
      // package number keeps growing while the host names recur.
      return fmt::format(
          "TASK [Install packages {0}] ***************************************\n"
          "ok: [web{1}] => (item=nginx)\nchanged: [web{2}] => (item=git)\n"
          "fatal: [db{1}]: FAILED! => {{\"changed\": false, \"msg\": \"No package matching 'pkg{0}'\"}}\n\n",
          i, i % 7, i % 5);
    case kHelm:
      // i % 60 with the 02 width keeps the seconds a valid two-digit field: i = 65 gives web65
      // deployed at 10:12:05.
      return fmt::format(
          "$ helm upgrade --install web{0} ./charts/web\nNAME: web{0}\nLAST DEPLOYED: Mon Jan  8 10:12:{1:02} 2024\n"
          "NAMESPACE: shop\nSTATUS: deployed\nREVISION: {0}\nservice/web{0} created\ndeployment/web{0} created\n\n",
          i, i % 60);
    case kProtoc:
      return fmt::format(
          "$ protoc --go_out=. proto/billing/v{0}/invoice.proto\n"
          "proto/billing/v{0}/invoice.proto:{1}:17: Field number 2 has already been used in \"billing.Invoice\".\n"
          "proto/billing/v{0}/ledger.proto:3:1: warning: Import proto/billing/v{0}/common.proto is unused.\n\n",
          i, i % 300);
    case kKubernetes:
      // The two pod suffixes wrap at different periods, so their pairing shifts: i = 9999 gives
      // x9999 with k0000, and i = 10000 gives x0000 with k0001. Adding i to a 12-digit hex base
      // varies the low digits of the container id and keeps its width, as in abc0000000ff for i =
      // 255.
      return fmt::format(
          "$ kubectl logs payments/checkout-api-7d4b9c6f5d-x{0:04}\n"
          "{{\"level\":\"info\",\"ts\":\"2024-01-08T10:00:01Z\",\"message\":\"request {0} served\"}}\n"
          "container {1:012x} restarted in payments/ledger-5f6d7c8b9a-k{2:04}\n\n",
          i % 10000, 0xabc000000000ULL + i, i % 9999);
    case kTerraform:
      // The plan totals are constant because each paragraph holds one create, one update and one
      // replacement, and a replacement counts as both an add and a destroy: 2, 1 and 1. Change the
      // resource lines and the totals must follow.
      return fmt::format(
          "$ terraform plan\n  # aws_s3_bucket.assets_{0} will be created\n      + id = (known after apply)\n"
          "  # aws_iam_role.exec_{0} will be updated in-place\n  # terraform_data.logs_{0} must be replaced\n"
          "Plan: 2 to add, 1 to change, 1 to destroy.\n\n",
          i);
    case kPulumi:
      // The escapes are the box-drawing branches of the resource tree, so this family also
      // exercises text outside ASCII.
      return fmt::format(
          "Previewing update (dev{0})\n +   pulumi:pulumi:Stack  shop-{0}  create\n"
          " +   \u251c\u2500 aws:s3:BucketV2  assets{0}  create\n ~   \u2514\u2500 aws:iam:Role  exec{0}  update\n"
          "Resources:\n    + 2 to create\n\n",
          i);
    case kCloudFormation:
      // Both events concern the same table, first in progress with an empty reason column, then
      // failed with a reason, so a paragraph holds a resource's progress and its outcome.
      return fmt::format(
          "$ aws cloudformation describe-stack-events --stack-name s{0}\n"
          "|  2024-01-08T10:21:07.512Z   |  Table{0}   |  CREATE_IN_PROGRESS  |          |\n"
          "|  2024-01-08T10:21:09.512Z   |  Table{0}   |  CREATE_FAILED  |  Resource handler returned message  |\n\n",
          i);
    default:
      // The artifact number is unique to each paragraph, while the logger and executor names
      // repeat every 50: i = 53 downloads lib53 but logs from ShopApplication3.
      return fmt::format(
          "Downloaded from central: https://repo.maven.apache.org/maven2/org/x/lib{0}/1.{0}/lib{0}-1.{0}.jar "
          "(12 kB at 40 kB/s)\n"
          "2024-01-08T10:30:00.101+01:00  INFO 4242 --- [           main] com.example.shop.ShopApplication{1} : "
          "Starting ShopApplication {0}\n"
          "2024-01-08T10:30:01.640+01:00  INFO 4242 --- [           main] o.s.s.concurrent.ThreadPoolTaskExecutor  : "
          "Initializing ExecutorService 'applicationTaskExecutor{1}'\n\n",
          i, i % 50);
  }
}

// Appends whole paragraphs until the size is reached, so the result can exceed the request by part
// of a paragraph and never ends in the middle of one. Asking for 0 bytes gives an empty string.
// Callers take throughput from text.size(), not from the size they asked for.
std::string family_text(Family family, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += paragraph(family, i);
  return text;
}

// Returns a new plugin owned by the caller. The cases mirror those of paragraph, including the
// default for kSpring.
std::unique_ptr<core::plugin_dispatcher::Plugin> plugin_of(Family family) {
  switch (family) {
    case kAnsible: return std::make_unique<plugins::ansible::AnsiblePlugin>();
    case kHelm: return std::make_unique<plugins::helm::HelmPlugin>();
    case kProtoc: return std::make_unique<plugins::protobuf::ProtobufPlugin>();
    case kKubernetes: return std::make_unique<plugins::kubernetes_docker::KubernetesDockerPlugin>();
    case kTerraform: return std::make_unique<plugins::terraform::TerraformPlugin>();
    case kPulumi: return std::make_unique<plugins::pulumi::PulumiPlugin>();
    case kCloudFormation: return std::make_unique<plugins::cloudformation::CloudFormationPlugin>();
    default: return std::make_unique<plugins::spring_boot::SpringBootPlugin>();
  }
}

// The plugin's detect and compress over the whole text as one slice.
void BM_InfraPlugin(benchmark::State& state) {
  const auto family = static_cast<Family>(state.range(0));
  // The text and the plugin are made before the timed loop, so neither generation nor plugin
  // construction counts. One plugin object then serves all iterations.
  const std::string text = family_text(family, 1 << 20);
  const auto plugin = plugin_of(family);
  core::text_slicer::Slice slice;
  slice.content = text;
  for (auto _ : state) {
    // The dictionary, dedup engine, arena and timestamp converter are rebuilt in each iteration.
    // Kept across iterations, entries left by the first pass could change what later passes do
    // with the same text. The price is that their construction and destruction are part of the
    // measured time.
    auto manager = std::make_shared<core::dictionary_manager::DictionaryManager>();
    const auto dict = core::dictionary_engine::DictionaryEngine::with_manager(manager);
    core::dedup_engine::DedupEngine dedup{core::dedup_engine::DedupConfig{}};
    core::utils::arena::Arena arena;
    core::timestamp_converter::TimestampConverter timestamps;
    core::plugin_dispatcher::CompressContext ctx{slice, dict, dedup, arena, timestamps};
    // The result of detect is consumed but not tested: compress runs whatever it says, so the
    // figure is the sum of both calls even for a slice the plugin would decline.
    benchmark::DoNotOptimize(plugin->detect(slice));
    benchmark::DoNotOptimize(plugin->compress_with_context(ctx));
  }
  // The label puts the plugin's name beside the bare family number in the report.
  state.SetLabel(std::string(plugin->name()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// DenseRange includes both ends, hence the minus one: the arguments run from 0 to 7.
BENCHMARK(BM_InfraPlugin)->DenseRange(0, kFamilies - 1)->Unit(benchmark::kMillisecond);

// compress on 4 MiB of one family, serial road.
void BM_InfraCompressSerial(benchmark::State& state) {
  const auto family = static_cast<Family>(state.range(0));
  const std::string text = family_text(family, 4 << 20);
  for (auto _ : state) {
    // The config is built inside the loop because it is moved into the pipeline below; one made
    // outside would be in a moved-from state by the second iteration.
    core::compression_pipeline::PipelineConfig config;
    // The largest 64-bit value puts the threshold far above the 4 MiB input, which keeps the run
    // serial.
    config.parallel_threshold = UINT64_MAX;
    core::compression_pipeline::CompressionPipeline pipeline(std::move(config), cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    // Pipeline setup, the plugin list and JSON serialisation all lie inside the loop, so this is
    // the cost of a whole call, unlike BM_InfraPlugin.
    benchmark::DoNotOptimize(core::compression::to_json(*pipeline.compress_str(text)));
  }
  // A plugin is built here just for its name, after the timed loop has ended.
  state.SetLabel(std::string(plugin_of(family)->name()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_InfraCompressSerial)->DenseRange(0, kFamilies - 1)->Unit(benchmark::kMillisecond);

}  // namespace
