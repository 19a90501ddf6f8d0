// Helm, protoc, Terraform, Pulumi and CloudFormation summaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "infra_plugin_harness.hpp"
#include "plugins/cloudformation_plugin/types.hpp"
#include "plugins/helm_plugin/types.hpp"
#include "plugins/protobuf_plugin/types.hpp"
#include "plugins/pulumi_plugin/types.hpp"
#include "plugins/terraform_plugin/types.hpp"

namespace {

using infra_test::Harness;
namespace helm = plovarine::plugins::helm;
using plovarine::plugins::cloudformation::CloudFormationPlugin;
using plovarine::plugins::protobuf::ProtobufPlugin;
using plovarine::plugins::pulumi::PulumiPlugin;
using plovarine::plugins::terraform::TerraformPlugin;

using infra_test::Case;

// The first input line always heads the summary, even when it is a recognised record itself, which
// is why NAME: web appears twice in the status row. Recognised lines follow as one compact body
// without a final line break. When nothing is recognised, the text comes back untouched, trailing
// line break included.
TEST(HelmCompact, SummaryLines) {
  // Resource lines are reduced to their kind/name and put into a sorted set: service/web is seen
  // as created and again as unchanged, yet it is listed once, after deployment/web. Status fields
  // work the other way and keep input order, so an Error line found between STATUS and REVISION
  // stays between them in the joined line. Runs of spaces shrink to one, and the text under NOTES
  // is dropped.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"install status fields on one line",
       "NAME: web\nLAST DEPLOYED: Mon Jan  1 10:00:00 2024\nNAMESPACE: default\nSTATUS: deployed\nREVISION: 1\n"
       "TEST SUITE: None\nNOTES:\n1. Get the application URL\n",
       "NAME: web\nNAME: web | LAST DEPLOYED: Mon Jan 1 10:00:00 2024 | NAMESPACE: default | STATUS: deployed | "
       "REVISION: 1 | TEST SUITE: None"},
      {"resources sorted and unique",
       "$ helm install web ./chart\nservice/web created\ndeployment/web created\nservice/web unchanged\n",
       "$ helm install web ./chart\nRES: deployment/web,service/web"},
      {"error line among the status fields in input order",
       "$ helm upgrade web\nSTATUS: failed\nError: UPGRADE FAILED: timed out\nREVISION: 3\n",
       "$ helm upgrade web\nSTATUS: failed | Error: UPGRADE FAILED: timed out | REVISION: 3"},
      {"repo update counted",
       "Hang tight while we grab the latest from your chart repositories...\n"
       "...Successfully got an update from the \"a\" chart repository\n"
       "...Successfully got an update from the \"b\" chart repository\nUpdate Complete. Happy Helming!\n",
       "Hang tight while we grab the latest from your chart repositories...\nREPO_UPDATE: repos=2"},
      {"dependency downloads counted",
       "$ helm dep update\nSaving 2 charts\nDownloading redis from repo https://x\nDownloading pg from repo https://y\n",
       "$ helm dep update\nDEPS: downloads=2"},
      {"uninstall message", "$ helm uninstall web\nrelease \"web\"   uninstalled\n",
       "$ helm uninstall web\nrelease \"web\" uninstalled"},
      {"rollback kept as an error-word line", "Rollback was a success! Happy Helming!\n",
       "Rollback was a success! Happy Helming!\nRollback was a success! Happy Helming!"},
      {"version line", "version.BuildInfo{Version:\"v3.14.0\"}", "version.BuildInfo{Version:\"v3.14.0\"}\n"
                                                                  "version.BuildInfo{Version:\"v3.14.0\"}"},
      {"nothing recognised", "release \"x\" is pending\nmore\n", "release \"x\" is pending\nmore\n"},
  };
  // The whole string is compared, so a stray line break at the end fails a row. The row's name is
  // streamed to show which one broke.
  for (const auto& c : cases) EXPECT_EQ(helm::compact_helm(c.input), c.expected) << c.name;

  helm::HelmPlugin plugin;
  Harness h;
  // compact_helm doubles this line, as the rollback row above shows, so its summary would be
  // longer than the input. Going through compress, the caller must get the input back unchanged,
  // with its line break.
  EXPECT_EQ(h.compress(plugin, "Rollback was a success! Happy Helming!\n"), "Rollback was a success! Happy Helming!\n");
  EXPECT_FLOAT_EQ(h.detect(plugin, "LAST DEPLOYED: now"), 0.9f);
  // A text that merely mentions a chart scores below zero rather than zero. Callers can therefore
  // take any positive score as a match, as the detection table further down does.
  EXPECT_LT(h.detect(plugin, "helm chart"), 0.0f);
}

TEST(ProtobufCompact, Diagnostics) {
  Harness h;
  // A diagnostic is rewritten as level, file, line and message, so proto/a.proto:7:21 becomes
  // proto/a.proto:7 and the column is lost. A message with no level word counts as an error. In
  // the row without positions, x.proto, y.proto and the relative path message make 3 errors,
  // though the last is kept in its own wording with no error prefix. A descriptor set without an
  // Included files line reports files=? instead of a made-up number.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"short directory stays literal, column dropped",
       "proto/api/user.proto:12:5: error: Field number 3 has already been used\n",
       "proto/api/user.proto:12:5: error: Field number 3 has already been used\nPROTOC: 1 errors, 0 warnings\n"
       "error proto/api/user.proto:12: Field number 3 has already been used"},
      {"error without a level word is an error",
       "$ protoc x\nproto/a.proto:7:21: Field number 2 has already been used in \"A\" by field \"b\".\n"
       "proto/a.proto:8: \"Unknown\" is not defined.\n",
       "$ protoc x\nPROTOC: 2 errors, 0 warnings\nerror proto/a.proto:7: Field number 2 has already been used in \"A\" by "
       "field \"b\".\nerror proto/a.proto:8: \"Unknown\" is not defined."},
      {"generated files", "$ protoc\nGenerated a.pb.go\nGenerated b.pb.go\nGenerated c.pb.go\n",
       "$ protoc\nGENERATED: 3 files"},
      {"descriptor set without included files", "$ protoc\nWriting descriptor set out.pb\n",
       "$ protoc\nDESCRIPTOR: files=?"},
      {"descriptor set with included files", "$ protoc\nWriting descriptor set\nIncluded files: 4\n",
       "$ protoc\nDESCRIPTOR: files=4"},
      {"version line", "libprotoc 25.1", "libprotoc 25.1\nlibprotoc 25.1"},
      {"errors without a position are kept and counted",
       "$ protoc x.proto y.proto\nx.proto: File not found.\ny.proto: Field \"old\" uses reserved number 6.\n"
       "Could not make proto path relative: z.proto: No such file or directory\n"
       "y.proto: warning: Import w.proto is unused.\n",
       "$ protoc x.proto y.proto\nPROTOC: 3 errors, 1 warnings\nerror x.proto: File not found.\n"
       "error y.proto: Field \"old\" uses reserved number 6.\n"
       "Could not make proto path relative: z.proto: No such file or directory\nwarning y.proto: Import w.proto is unused."},
      {"a crash is kept", "$ protoc a.proto\nSegmentation fault (core dumped)\n",
       "$ protoc a.proto\nSegmentation fault (core dumped)"},
  };
  // Each row gets a new Harness(false), so no path alias from one row can reach the next and
  // directories stay literal in the expected text. The temporary lives until the full expression
  // ends, which is long enough for the call that uses its dict.
  for (const auto& c : cases) EXPECT_EQ(ProtobufPlugin::compact_protobuf(c.input, Harness(false).dict), c.expected) << c.name;

  // Ten warnings go past the listing limit. The PROTOC line must still say 10, because it counts
  // what was read and not what is listed, while the list stops after the sixth.
  std::string warnings = "$ protoc\n";
  for (int i = 1; i <= 10; ++i) warnings += fmt::format("a.proto:{}:1: warning: unused {}\n", i, i);
  std::string out = ProtobufPlugin::compact_protobuf(warnings, h.dict);
  EXPECT_NE(out.find("PROTOC: 0 errors, 10 warnings\nwarning a.proto:1: unused 1\n"), std::string::npos);
  EXPECT_NE(out.find("warning a.proto:6: unused 6"), std::string::npos);
  EXPECT_EQ(out.find("unused 7"), std::string::npos);

  // Seven warnings come before two errors. The seventh warning falls to the limit of six, but
  // errors that arrive later are still listed, directly after w6. A limit shared by both levels
  // would hide e1 and e2, the lines a reader needs most.
  std::string mixed = "$ protoc\n";
  for (int i = 1; i <= 7; ++i) mixed += fmt::format("a.proto:{}:1: warning: w{}\n", i, i);
  mixed += "a.proto:20:1: error: e1\na.proto:21: error: e2\n";
  out = ProtobufPlugin::compact_protobuf(mixed, h.dict);
  EXPECT_NE(out.find("PROTOC: 2 errors, 7 warnings"), std::string::npos);
  EXPECT_NE(out.find("warning a.proto:6: w6\nerror a.proto:20: e1\nerror a.proto:21: e2"), std::string::npos);
  EXPECT_EQ(out.find("w7"), std::string::npos);
}

TEST(ProtobufPlugin, LongDirectoryBecomesAPathThatComesBack) {
  ProtobufPlugin plugin;
  Harness h;
  // The directory proto/billing/v1 is long enough to be worth an alias here. The message text
  // repeats the package as billing.v1 with dots, which is not a path and plays no part in the
  // alias.
  const std::string in =
      "$ protoc --go_out=. proto/billing/v1/invoice.proto\n"
      "proto/billing/v1/invoice.proto:7:21: error: Field number 2 has already been used in \"billing.v1.Invoice\".\n"
      "  Suggested field numbers for billing.v1.Invoice: 3\n  (run with --verbose for the whole descriptor listing)\n";
  const std::string out = h.compress(plugin, in);
  EXPECT_NE(out.find("error $P1/invoice.proto:7: Field"), std::string::npos) << out;
  // restore expands $P1 but does not rebuild the input: the level stays in front and column 21
  // stays gone. Only the aliasing is reversible, not the summary.
  EXPECT_NE(h.restore(plugin, out).find("error proto/billing/v1/invoice.proto:7:"), std::string::npos);
}

// A phrase that prose also uses is not enough: the slice must hold a line of
// the tool's own.
TEST(SummaryPluginsDetect, PhraseAndARecordOfTheFamily) {
  const helm::HelmPlugin helm_plugin;
  const ProtobufPlugin protobuf;
  const TerraformPlugin terraform;
  const CloudFormationPlugin cloudformation;
  // The plugin is held by reference to its base class, so four different plugin types share one
  // table without being sliced. The plugin objects above must outlive the rows.
  struct Row {
    const char* name;
    const plovarine::core::plugin_dispatcher::Plugin& plugin;
    std::string text;
    bool matched;
  };
  // The rows set near misses against real records. For Helm, release "v2.1" tagged and release
  // "web" uninstalled open alike, and the verb decides. For CloudFormation, a status word that
  // starts a sentence is refused, while the same kind of word next to a resource type such as
  // AWS::S3::Bucket, or inside a table row with a timestamp, is accepted. Loosening a pattern
  // tends to break one of the false rows first.
  const std::vector<Row> rows = {
      {"protocol word", protobuf, "worker started\nnegotiated protocol h2\nERROR job 4 failed: disk full\n", false},
      {"type phrase", protobuf, "the field has type \"string\"\nwarning: field names differ\n", false},
      {"diagnostic", protobuf, "a.proto:3:1: warning: Import b.proto is unused.\n", true},
      {"file message", protobuf, "$ make protos\nx.proto: File not found.\n", true},
      {"echoed command", protobuf, "$ protoc --version\nlibprotoc 3.21.12\n", true},
      {"release phrase", helm_plugin, "release \"v2.1\" tagged\nrelease \"v2.1\" pushed\n", false},
      {"status block", helm_plugin, "Release \"web\" has been upgraded.\nNAME: web\nLAST DEPLOYED: now\n", true},
      {"uninstall message", helm_plugin, "release \"web\" uninstalled\n", true},
      {"plan word", terraform, "sprint plan:\n- ship\n", false},
      {"plan line", terraform, "Plan: 1 to add, 0 to change, 0 to destroy.\n", true},
      {"resource line", terraform, "x\n  # aws_s3_bucket.a will be created\nplan: later\n", true},
      {"clean plan", terraform, "$ terraform plan\n\nNo changes. Your infrastructure matches the configuration.\n", true},
      {"tool named", cloudformation, "a1b2c3d Deploy the stack from a CloudFormation template\n", false},
      {"status word in notes", cloudformation, "watch create_in_progress stalls\nCREATE_IN_PROGRESS is slow\n", false},
      {"stack event", cloudformation,
       "x\n|  2024-01-08T10:20:30.611Z   |  shop-api  |  CREATE_IN_PROGRESS |  User Initiated |\n", true},
      {"deploy tool event", cloudformation, "CloudFormation events\nCREATE_COMPLETE  AWS::S3::Bucket  assets  -\n", true},
  };
  Harness h;
  // Only the sign of the score matters here, so confidence values can be tuned without touching
  // this table.
  for (const auto& r : rows) EXPECT_EQ(h.detect(r.plugin, r.text) > 0.0f, r.matched) << r.name;
}

TEST(TerraformCompact, PlanAndStatus) {
  // The body has a fixed order whatever the input order: the plan totals, one line per resource,
  // the computed count, then errors. The letters are A for create, M for update, D for destroy, R
  // for replace and * for read. In the second row the totals are +1 and -2 because Terraform
  // counts a replacement on both sides: logs is the one add, and logs plus aws_a.b are the two
  // destroys. Computed attributes are counted over all resources, so id and arn give 2.
  const std::vector<Case> cases = {
      {"create, update, computed",
       "$ terraform plan\n  # aws_s3_bucket.a will be created\n      + id = (known after apply)\n"
       "  # aws_s3_bucket.b will be created\n  # aws_s3_bucket.c will be created\n"
       "  # aws_iam_role.r will be updated in-place\n      ~ arn = (known after apply)\n"
       "Plan: 3 to add, 1 to change, 0 to destroy.\n",
       "$ terraform plan\nPLAN: +3 ~1 -0\nA aws_s3_bucket.a\nA aws_s3_bucket.b\nA aws_s3_bucket.c\nM aws_iam_role.r\n"
       "computed: 2 attrs"},
      {"read, destroy, forced replacement",
       "$ terraform plan\n# data.x.y will be read during apply\n# aws_a.b will be destroyed\n"
       "# terraform_data.logs must be replaced\nPlan: 1 to add, 0 to change, 2 to destroy.\n",
       "$ terraform plan\nPLAN: +1 ~0 -2\n* data.x.y\nD aws_a.b\nR terraform_data.logs"},
      {"only the last plan line, right after the anchor",
       "$ terraform apply\nPlan: 1 to add, 0 to change, 0 to destroy.\n# a.b will be created\n"
       "Error: creating thing\nPlan: 2 to add, 0 to change, 0 to destroy.\n",
       "$ terraform apply\nPLAN: +2 ~0 -0\nA a.b\nError: creating thing"},
      {"computed line with an error word is counted, not kept",
       "$ terraform plan\n+ error_doc = (known after apply)\nPlan: 1 to add, 0 to change, 0 to destroy.\n",
       "$ terraform plan\nPLAN: +1 ~0 -0\ncomputed: 1 attrs"},
      {"clean", "$ terraform plan\n\nNo changes. Your infrastructure matches the configuration.\n",
       "$ terraform plan\nST:[CLEAN]"},
      {"import", "$ terraform import a.b id\nImport successful!\n", "$ terraform import a.b id\nIMPORT: successful"},
      {"workspace", "$ terraform workspace select dev\nSwitched to workspace \"dev\".\n  default\n* dev\n",
       "$ terraform workspace select dev\nWS: * dev"},
      {"version", "$ terraform version\nTerraform v1.11.4\non linux_amd64\n", "$ terraform version\nTerraform v1.11.4"},
      {"anchor only", "$ terraform fmt\nmain.tf\n", "$ terraform fmt\nmain.tf\n"},
  };
  // Addresses stay literal because each row runs with its own Harness(false). The error in the
  // last plan line row names no resource, so a.b keeps a plain A there.
  for (const auto& c : cases) EXPECT_EQ(TerraformPlugin::compact_terraform(c.input, Harness(false).dict), c.expected) << c.name;

  TerraformPlugin plugin;
  Harness h;
  // One address is long and one short, to show that the alias is chosen for each address:
  // module.network.aws_vpc.main turns into $P1, while aws_a.b stays as it is.
  const std::string in =
      "$ terraform plan\n  # module.network.aws_vpc.main will be created\n  # aws_a.b will be created\n"
      "Plan: 2 to add, 0 to change, 0 to destroy.\n";
  const std::string out = h.compress(plugin, in);
  // The summary ends with a line break where its slice does.
  EXPECT_EQ(out, "$ terraform plan\nPLAN: +2 ~0 -0\nA $P1\nA aws_a.b\n");
  // The restored text equals the summary with full addresses, not the plan that went in.
  EXPECT_EQ(h.restore(plugin, out), "$ terraform plan\nPLAN: +2 ~0 -0\nA module.network.aws_vpc.main\nA aws_a.b\n");
}

// A failed apply keeps every line of each error diagnostic, and the change
// the diagnostic names reads failed, not done.
TEST(TerraformCompact, ErrorDiagnosticsStayAndTheirResourceReadsFailed) {
  // This is Terraform's framed form of a diagnostic: a top corner, lines led by a vertical bar,
  // and a bottom corner. The line starting with "with" carries the full resource address, which is
  // what ties the error to a change in the plan.
  const std::string box =
      "\u2577\n"
      "\u2502 Error: creating EC2 Instance: InvalidAMIID.NotFound: The image id '[ami-0abc]' does not exist\n"
      "\u2502 \tstatus code: 400, request id: 5b2f9c1e\n"
      "\u2502 \n"
      "\u2502   with aws_instance.web,\n"
      "\u2502   on main.tf line 12, in resource \"aws_instance\" \"web\":\n"
      "\u2502   12: resource \"aws_instance\" \"web\" {\n"
      "\u2502 \n"
      "\u2575\n";
  // The plan is kept apart from the box because it is used twice, once with literal addresses and
  // once with aliases. The progress lines at its end, Creating... and Creation complete, do not
  // reach the summary.
  const std::string plan =
      "$ terraform apply -auto-approve\n  # aws_instance.web will be created\n  # aws_s3_bucket.logs will be created\n"
      "Plan: 2 to add, 0 to change, 0 to destroy.\naws_instance.web: Creating...\n"
      "aws_s3_bucket.logs: Creation complete after 2s [id=logs]\n";
  // Cuts the opening corner line and the final line break, and nothing else. The first line break
  // sits at byte 3 in UTF-8, so the copy starts at byte 4, and its length of size - 3 - 2 ends
  // just before the last byte. The empty bar lines and the closing corner remain, since the
  // summary keeps them.
  const std::string kept_box = box.substr(box.find('\n') + 1, box.size() - box.find('\n') - 2);
  // These rows fix where a diagnostic ends. Without a frame it runs over blank lines through the
  // location lines and the detail paragraph, dropping the blanks, and stops before Releasing state
  // lock. With a frame left open, the first line without a bar ends it, and that Plan line must
  // still be read for its totals. A warning with the same "with a.b," line must not mark the
  // change as failed.
  const std::vector<Case> cases = {
      {"box, create failed", plan + box,
       "$ terraform apply -auto-approve\nPLAN: +2 ~0 -0\n!A aws_instance.web failed\nA aws_s3_bucket.logs\n" + kept_box},
      {"without colour: header, location lines and detail paragraph; a destroy that failed",
       "$ terraform destroy\n  # aws_db_instance.main will be destroyed\nPlan: 0 to add, 0 to change, 1 to destroy.\n\n"
       "Error: deleting RDS DB Instance (main): InvalidDBInstanceState: in use\n\n"
       "  with aws_db_instance.main,\n  on db.tf line 3, in resource \"aws_db_instance\" \"main\":\n"
       "   3: resource \"aws_db_instance\" \"main\" {\n\nThe instance is still referenced by\nreplica main-ro.\n\n"
       "Releasing state lock. This may take a few moments...\n",
       "$ terraform destroy\nPLAN: +0 ~0 -1\n!D aws_db_instance.main failed\n"
       "Error: deleting RDS DB Instance (main): InvalidDBInstanceState: in use\n"
       "  with aws_db_instance.main,\n  on db.tf line 3, in resource \"aws_db_instance\" \"main\":\n"
       "   3: resource \"aws_db_instance\" \"main\" {\nThe instance is still referenced by\nreplica main-ro."},
      {"a warning box names no failure",
       "$ terraform apply\n# a.b will be created\nPlan: 1 to add, 0 to change, 0 to destroy.\n"
       "\u2577\n\u2502 Warning: Argument is deprecated\n\u2502   with a.b,\n\u2575\n",
       "$ terraform apply\nPLAN: +1 ~0 -0\nA a.b"},
      {"a box left open ends at the first line outside it",
       "$ terraform apply\n# a.b will be created\n\u2502 Error: boom\n\u2502   with a.b,\n"
       "Plan: 1 to add, 0 to change, 0 to destroy.\n",
       "$ terraform apply\nPLAN: +1 ~0 -0\n!A a.b failed\n\u2502 Error: boom\n\u2502   with a.b,"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerraformPlugin::compact_terraform(c.input, Harness(false).dict), c.expected) << c.name;

  // With a dictionary the failed address is still matched by what Terraform wrote.
  TerraformPlugin plugin;
  Harness h;
  const std::string out = h.compress(plugin, plan + box);
  // The failure mark has to be decided on the full address before it is replaced: the box says
  // aws_instance.web, and a comparison with $P1 would never match. Aliases are numbered in plan
  // order, so the bucket gets $P2.
  EXPECT_NE(out.find("!A $P1 failed\nA $P2\n"), std::string::npos) << out;
  EXPECT_NE(h.restore(plugin, out).find("!A aws_instance.web failed\nA aws_s3_bucket.logs\n\u2502 Error: creating EC2"),
            std::string::npos);
}

// A failed update keeps the reasons under each error, marks the steps that
// failed, and counts what Pulumi says happened.
TEST(PulumiCompact, ReasonsFailedStepsAndPulumisOwnCounts) {
  // The text stops inside the Diagnostics section so that each case can add its own error lines
  // before the tail. Two of the three created rows failed, the stack row among them.
  const std::string table =
      "$ pulumi up --yes\nUpdating (dev)\n\n     Type                 Name      Status               Info\n"
      " +   pulumi:pulumi:Stack  shop-dev  **creating failed**  1 error\n"
      " +   \u251c\u2500 aws:s3:BucketV2   assets    created (2s)\n"
      " +   \u2514\u2500 aws:ec2:Instance  web       **creating failed**  1 error\n\nDiagnostics:\n"
      "  aws:ec2:Instance (web):\n";
  const std::string tail = "\n  pulumi:pulumi:Stack (shop-dev):\n    error: update failed\n\n"
                           "Resources:\n    + 1 created\n\nDuration: 6s\n";
  // The total is +1 although three rows begin with a plus, because the Resources block in the tail
  // says 1 created. Both failed rows still appear, led by an exclamation mark and followed by
  // their failed status, with tree-drawing characters and asterisks removed.
  const std::string steps =
      "OPS: +1 ~0 -0\n!A pulumi:pulumi:Stack shop-dev creating failed\nA aws:s3:BucketV2 assets\n"
      "!A aws:ec2:Instance web creating failed";
  // A reason line belongs to an error if it is indented deeper or is a bullet at the same depth,
  // and it keeps its own indentation while the error line loses it. Duration at the error's depth
  // is neither, so it goes. That row has no Resources block, so the totals come from the steps:
  // two tilde rows give ~2, the failed one included. In the last row the second block replaces the
  // first, since adding them would give +2 ~2, and +-1 replaced changes neither side. The steps of
  // both phases are still listed.
  const std::vector<Case> cases = {
      {"bullet at the error's depth",
       table + "    error: 1 error occurred:\n    * creating EC2 Instance: InvalidAMIID.NotFound: no such image\n" + tail,
       "$ pulumi up --yes\nerror: 1 error occurred:\n    * creating EC2 Instance: InvalidAMIID.NotFound: no such image\n"
       "error: update failed\nResources:\n" + steps},
      {"reason lines indented deeper",
       table + "    error: 1 error occurred:\n    \t* creating EC2 Instance: InvalidAMIID.NotFound: no such image\n"
               "    \tstatus code: 400, request id: 5b2f9c1e\n" + tail,
       "$ pulumi up --yes\nerror: 1 error occurred:\n    \t* creating EC2 Instance: InvalidAMIID.NotFound: no such image\n"
       "    \tstatus code: 400, request id: 5b2f9c1e\nerror: update failed\nResources:\n" + steps},
      {"a line at the error's depth is no reason; a property named failed is no failure",
       "Updating (dev)\n ~ aws:s3:Bucket b **updating failed**\n ~ aws:iam:Role r updated [diff: ~failedLogins]\n"
       "error: update failed\nDuration: 6s\n",
       "Updating (dev)\nerror: update failed\nOPS: +0 ~2 -0\n!M aws:s3:Bucket b updating failed\nM aws:iam:Role r"},
      {"the last counts Pulumi printed, replacements and unchanged aside",
       "$ pulumi up\nPreviewing update (dev)\n + aws:s3:Bucket a create\n ~ aws:iam:Role r update\n"
       "Resources:\n    + 1 to create\n    ~ 1 to update\n\nUpdating (dev)\n + aws:s3:Bucket a created\n"
       " ~ aws:iam:Role r updated\nResources:\n    + 1 created\n    ~ 1 updated\n    +-1 replaced\n    3 unchanged\n",
       "$ pulumi up\nResources:\nResources:\nOPS: +1 ~1 -0\nA aws:s3:Bucket a\nM aws:iam:Role r\nA aws:s3:Bucket a\n"
       "M aws:iam:Role r"},
  };
  for (const auto& c : cases) EXPECT_EQ(PulumiPlugin::compact_pulumi(c.input, Harness(false).dict), c.expected) << c.name;
}

TEST(PulumiCompact, StepsAndStatus) {
  // A preview with no failures, used both with and without aliases. Its totals agree with its
  // rows: two creates, one update and one delete. The closing 4 changes line is not carried over.
  const std::string preview =
      "Previewing update (dev)\n\n     Type                    Name          Plan\n"
      " +   pulumi:pulumi:Stack     app-dev       create\n"
      " +   \u251c\u2500 aws:s3:Bucket        assets        create\n"
      " ~   \u251c\u2500 aws:iam:Role         role          update\n"
      " -   \u2514\u2500 aws:s3:Bucket        old           delete\n\n"
      "Resources:\n    + 2 to create\n    ~ 1 to update\n    - 1 to delete\n    4 changes\n";
  EXPECT_EQ(PulumiPlugin::compact_pulumi(preview, Harness(false).dict),
            "Previewing update (dev)\nResources:\nOPS: +2 ~1 -1\nA pulumi:pulumi:Stack app-dev\nA aws:s3:Bucket assets\n"
            "M aws:iam:Role role\nD aws:s3:Bucket old");
  // Errors come before the OPS line even when Pulumi printed them after the steps. With no
  // Resources block, the single plus row supplies +1. The installing line is left out once the
  // success message is there to report.
  const std::vector<Case> cases = {
      {"error before ops", "Updating (dev)\n + aws:s3:Bucket b create\nerror: update failed\n",
       "Updating (dev)\nerror: update failed\nOPS: +1 ~0 -0\nA aws:s3:Bucket b"},
      {"outputs counted, anchor included", "Current stack outputs (3):\n    OUTPUT : VALUE\n    url : http://x\n  id : 7\n",
       "Current stack outputs (3):\nOUTPUTS: 3"},
      {"unchanged", "$ pulumi up\n    3   unchanged\n", "$ pulumi up\n3 unchanged"},
      {"plugin installed", "$ pulumi plugin install\n[resource plugin aws-6.0.0] installing\n  Successfully installed plugin aws\n",
       "$ pulumi plugin install\nSuccessfully installed plugin aws"},
      {"version", "v3.100.0", "v3.100.0\nv3.100.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(PulumiPlugin::compact_pulumi(c.input, Harness(false).dict), c.expected) << c.name;

  PulumiPlugin plugin;
  Harness h;
  const std::string out = h.compress(plugin, preview);
  EXPECT_NE(out.find("A $P"), std::string::npos);
  // The dictionary must be the only difference between the two routes, so the restored text is
  // checked against the summary made without one. The line break is added because preview ends
  // with one and compress keeps it, while compact_pulumi does not.
  EXPECT_EQ(h.restore(plugin, out), PulumiPlugin::compact_pulumi(preview, Harness(false).dict) + "\n");
  // The summary of a lone version line is that line twice, as the version row above shows, so
  // compress must return the input as it came.
  EXPECT_EQ(h.compress(plugin, "v3.100.0"), "v3.100.0");
}

// Pulumi's words claim a text only on Pulumi's own lines: its heading, its
// stack's row, its command at a prompt. The same words in a program's
// comment or a document's sentence claim nothing.
TEST(PulumiDetect, ClaimsOnlyPulumisOwnLines) {
  const PulumiPlugin plugin;
  // The false rows come close on purpose. Two hold the word updating followed by a bracket, but in
  // lower case and in mid-sentence. Another has pulumi up inside a sentence, not at the start of
  // the line. The last begins with the same letters as a real command, so up has to be compared as
  // a whole word or upgrade would be claimed. A bare pulumi up with no prompt does count.
  const struct {
    std::string_view text;
    bool claimed;
  } rows[] = {
      {"Updating (dev)\n\nView in Browser (Ctrl+O): https://app.pulumi.com/acme/shop/dev/updates/7\n", true},
      {"Previewing update (dev):\n", true},
      {" +   pulumi:pulumi:Stack     app-dev       create\n", true},
      {"$ pulumi up --yes\n", true},
      {"pulumi up\n", true},
      {"    '+'       open a disk file for updating (reading and writing)\n", false},
      {"   107\t    'w'       open for writing, updating (truncating the file first)\n", false},
      {"Run pulumi up to apply the changes, then check the stack.\n", false},
      {"# the pulumi update step\n$ pulumi upgrade\n", false},
  };
  for (const auto& r : rows) {
    plovarine::core::text_slicer::Slice slice;
    // Only the content of the slice is set, so the verdict has to come from the text alone.
    slice.content = r.text;
    EXPECT_EQ(plugin.detect(slice).matched, r.claimed) << r.text;
  }
}

TEST(CloudFormationCompact, EventsFailuresAndLimits) {
  // The lower-case create_in_progress is counted with the upper-case one, giving 2, but its row
  // keeps its own spelling. Totals are sorted by status name. The line made only of dashes is
  // dropped, while the ruler with plus signs and the closing error sentence stay.
  const std::string table =
      "$ aws cloudformation describe-stack-events --stack-name app\n"
      "-----------------------------------------\n"
      "|  Bucket  |  CREATE_IN_PROGRESS  |  x |\n"
      "|  Bucket  |  CREATE_COMPLETE  |  y |\n"
      "|  Role    |  create_in_progress  |  z |\n"
      "|  Queue   |  CREATE_FAILED  |  Resource handler returned message: denied |\n"
      "+---------+---------+\n"
      "An error occurred (ValidationError) when calling the operation\n";
  EXPECT_EQ(CloudFormationPlugin::compact_cloudformation(table),
            "$ aws cloudformation describe-stack-events --stack-name app\n"
            "EVENTS: CREATE_COMPLETE=1 CREATE_FAILED=1 CREATE_IN_PROGRESS=2\n"
            "| Bucket | CREATE_IN_PROGRESS | x |\n| Bucket | CREATE_COMPLETE | y |\n| Role | create_in_progress | z |\n"
            "| Queue | CREATE_FAILED | Resource handler returned message: denied |\n+---------+---------+\n"
            "An error occurred (ValidationError) when calling the operation");

  // One hundred rows pass the limit of 80 listed ones. Row 3 fails inside that range and row 90
  // beyond it, leaving 98 complete. The totals cover all 100.
  std::string many = "$ aws cloudformation describe-stack-events\n";
  for (int i = 1; i <= 100; ++i) {
    many += fmt::format("res{} {} note\n", i, i == 90 ? "UPDATE_FAILED" : (i == 3 ? "CREATE_FAILED" : "CREATE_COMPLETE"));
  }
  const std::string out = CloudFormationPlugin::compact_cloudformation(many);
  EXPECT_NE(out.find("EVENTS: CREATE_COMPLETE=98 CREATE_FAILED=1 UPDATE_FAILED=1\n"), std::string::npos);
  // Row 90 follows row 80 directly: after the first 80 rows, later ones are listed only if they
  // are failures.
  EXPECT_NE(out.find("res80 CREATE_COMPLETE note\nres90 UPDATE_FAILED note"), std::string::npos) << out;
  EXPECT_EQ(out.find("res81 "), std::string::npos);
  // Equal first and last positions mean the row is not repeated. A failure already shown in the
  // first 80 must not be added again with the later ones.
  EXPECT_EQ(out.find("res3 CREATE_FAILED"), out.rfind("res3 CREATE_FAILED"));

  // A failure shown among the other lines still takes one of the 8 slots.
  std::string slots = "$ cfn\n";
  // The first 80 rows are r1 to r8 and k1 to k72, so all eight failures are already on display and
  // use up the slots. The late failure is row 89 and finds none left. If shown failures were not
  // counted, it would take the first slot and appear.
  for (int i = 1; i <= 8; ++i) slots += fmt::format("r{} CREATE_FAILED x\n", i);
  for (int i = 1; i <= 80; ++i) slots += fmt::format("k{} CREATE_COMPLETE x\n", i);
  slots += "late DELETE_FAILED x\n";
  EXPECT_EQ(CloudFormationPlugin::compact_cloudformation(slots).find("late DELETE_FAILED"), std::string::npos);

  EXPECT_EQ(CloudFormationPlugin::compact_cloudformation("only one line"), "only one line\nonly one line");
  // A status is recognised by its shape, words joined by underscores, and not looked up in a list,
  // so my_table_name is counted under its upper-case form.
  EXPECT_EQ(CloudFormationPlugin::compact_cloudformation("$ cfn\nx my_table_name y"), "$ cfn\nEVENTS: MY_TABLE_NAME=1\nx my_table_name y");
  CloudFormationPlugin plugin;
  Harness h;
  // Called directly, the function repeats a single line as both heading and body. compress must
  // hand back the shorter original.
  EXPECT_EQ(h.compress(plugin, "only one line"), "only one line");
}

}  // namespace
