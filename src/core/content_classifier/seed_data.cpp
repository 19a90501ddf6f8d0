// The hand-set seed vocabulary of the content classifier: a few dozen strong
// tokens per category, whole-number weights. One table per category except
// "generic_text", rows in their original order (a repeated token is kept: the
// later row replaces the earlier one when the table is turned into a map).
#include "core/content_classifier/types.hpp"

namespace plovarine::core::content_classifier::features {

namespace {

// "cargo"
constexpr SeedRow kSeedCargo[] = {
    {"cargo", 10.0},
    {"compiling", 8.0},
    {"checking", 7.0},
    {"finished", 6.0},
    {"fresh", 4.0},
    {"generated", 3.0},
    {"expected", 6.0},
    {"found", 5.0},
    {"crate", 4.0},
    {"unused", 4.0},
    {"mut", 2.0},
    {"finished", 4.0},
    {"errno", 2.0},
    {"dependencies", 3.0},
    {"upgrade", 2.0},
};

// "gcc"
constexpr SeedRow kSeedGcc[] = {
    {"gcc", 7.0},
    {"make", 6.0},
    {"undefined", 5.0},
    {"reference", 5.0},
    {"collect2", 4.0},
    {"included", 4.0},
    {"recipe", 3.0},
    {"makefile", 3.0},
    {"multiple", 3.0},
    {"definition", 3.0},
    {"ld", 3.0},
    {"relocation", 2.0},
    {"linker", 2.0},
    {"required", 3.0},
    {"restrict", 2.0},
    {"noexcept", 2.0},
    {"func", 2.0},
};

// "test"
constexpr SeedRow kSeedTest[] = {
    {"test", 10.0},
    {"tests", 9.0},
    {"passed", 7.0},
    {"assertion", 5.0},
    {"assert", 4.0},
    {"failures", 4.0},
    {"skipped", 4.0},
    {"collected", 3.0},
    {"session", 3.0},
    {"expected", 4.0},
    {"actual", 3.0},
    {"xfail", 2.0},
    {"deselected", 2.0},
};

// "git_diff"
constexpr SeedRow kSeedGitDiff[] = {
    {"diff", 6.0},
    {"git", 5.0},
    {"index", 4.0},
    {"deleted", 4.0},
    {"similarity", 3.0},
    {"rename", 3.0},
    {"new", 4.0},
    {"mode", 3.0},
    {"binary", 2.0},
    {"modified", 2.0},
    {"changes", 2.0},
    {"commit", 2.0},
};

// "docker_k8s"
constexpr SeedRow kSeedDockerK8s[] = {
    {"kubectl", 9.0},
    {"pod", 8.0},
    {"pods", 8.0},
    {"namespace", 7.0},
    {"deployment", 6.0},
    {"container", 6.0},
    {"image", 5.0},
    {"replicas", 4.0},
    {"docker", 15.0},
    {"compose", 12.0},
    {"building", 10.0},
    {"step", 9.0},
    {"service", 8.0},
    {"command", 3.0},
    {"buildkit", 4.0},
    {"buildx", 3.0},
    {"dockerfile", 8.0},
    {"solve", 7.0},
    {"transferring", 5.0},
    {"exporting", 5.0},
    {"metadata", 4.0},
    {"definition", 3.0},
    {"load", 3.0},
    {"ready", 6.0},
    {"restarts", 5.0},
    {"restart", 4.0},
    {"age", 4.0},
    {"rollout", 4.0},
    {"describe", 3.0},
    {"create", 4.0},
    {"stopped", 3.0},
    {"created", 3.0},
    {"namespaces", 3.0},
    {"successfully", 3.0},
};

// "node"
constexpr SeedRow kSeedNode[] = {
    {"npm", 9.0},
    {"yarn", 8.0},
    {"pnpm", 8.0},
    {"lockfile", 9.0},
    {"webpack", 7.0},
    {"eslint", 7.0},
    {"tsc", 6.0},
    {"typescript", 6.0},
    {"bundle", 4.0},
    {"chunk", 4.0},
    {"node", 6.0},
    {"package", 5.0},
    {"require", 4.0},
    {"module", 2.0},
    {"anonymous", 3.0},
    {"throw", 4.0},
    {"internal", 2.0},
};

// "web"
constexpr SeedRow kSeedWeb[] = {
    {"webpack", 11.0},
    {"vite", 11.0},
    {"rollup", 10.0},
    {"asset", 8.0},
    {"dist", 6.0},
    {"emitted", 8.0},
    {"compiled", 7.0},
    {"transformed", 7.0},
    {"cacheable", 6.0},
    {"minimized", 6.0},
    {"chunk", 5.0},
    {"chunks", 5.0},
    {"loader", 6.0},
    {"jsx", 6.0},
    {"tsx", 4.0},
    {"modules", 4.0},
    {"built", 4.0},
    {"hmr", 6.0},
    {"runtime", 3.0},
    {"bundle", 3.0},
    {"css", 3.0},
};

// "java"
constexpr SeedRow kSeedJava[] = {
    {"java", 10.0},
    {"exception", 10.0},
    {"thread", 7.0},
    {"nullpointerexception", 8.0},
    {"illegalargumentexception", 8.0},
    {"stackoverflowerror", 8.0},
    {"runtimeexception", 7.0},
    {"unsupportedoperationexception", 7.0},
    {"com", 7.0},
    {"org", 4.0},
    {"app", 4.0},
    {"validator", 3.0},
    {"threadpool", 3.0},
    {"worker", 3.0},
    {"compiletimeexception", 4.0},
};

// "spring_boot"
constexpr SeedRow kSeedSpringBoot[] = {
    {"spring", 12.0},
    {"boot", 11.0},
    {"tomcat", 11.0},
    {"embedded", 6.0},
    {"catalina", 9.0},
    {"servlet", 8.0},
    {"port", 4.0},
    {"started", 7.0},
    {"starting", 7.0},
    {"application", 6.0},
    {"startup", 5.0},
    {"profile", 5.0},
    {"active", 4.0},
    {"bean", 4.0},
    {"autoconfiguration", 5.0},
    {"com", 3.0},
    {"exception", 3.0},
};

// "maven"
constexpr SeedRow kSeedMaven[] = {
    {"scanning", 5.0},
    {"plugin", 8.0},
    {"plugins", 6.0},
    {"goal", 6.0},
    {"resources", 5.0},
    {"recompile", 4.0},
    {"dependency", 7.0},
    {"artifact", 6.0},
    {"repository", 5.0},
    {"central", 4.0},
    {"jar", 4.0},
    {"downloading", 5.0},
    {"downloaded", 5.0},
    {"tests", 5.0},
    {"failures", 4.0},
    {"maven", 6.0},
};

// "php_ruby"
constexpr SeedRow kSeedPhpRuby[] = {
    {"php", 11.0},
    {"fatal", 10.0},
    {"uncaught", 9.0},
    {"traceback", 8.0},
    {"ruby", 10.0},
    {"rails", 10.0},
    {"laravel", 11.0},
    {"activerecord", 8.0},
    {"controller", 5.0},
    {"vendor", 6.0},
    {"illuminate", 8.0},
    {"gem", 6.0},
    {"bundle", 5.0},
    {"exception", 4.0},
    {"runtimeerror", 7.0},
};

// "dotnet"
constexpr SeedRow kSeedDotNet[] = {
    {"csproj", 12.0},
    {"dll", 10.0},
    {"dotnet", 14.0},
    {"restore", 6.0},
    {"dotnet test", 10.0},
    {"test run for", 6.0},
    {"starting test execution", 6.0},
    {"duration", 5.0},
    {"aspnetcore", 7.0},
    {"msbuild", 11.0},
    {"framework", 4.0},
    {"corecompile", 8.0},
    {"cs", 5.0},
    {"csc", 5.0},
    {"succeeded", 3.0},
};

// "helm"
constexpr SeedRow kSeedHelm[] = {
    {"helm", 13.0},
    {"chart", 12.0},
    {"yaml", 8.0},
    {"templates", 6.0},
    {"lint", 6.0},
    {"configmap", 6.0},
    {"release", 5.0},
    {"installed", 5.0},
    {"uninstalled", 5.0},
    {"upgrade", 4.0},
    {"revision", 4.0},
    {"deployed", 3.0},
    {"namespace", 3.0},
};

// "terraform"
constexpr SeedRow kSeedTerraform[] = {
    {"terraform", 14.0},
    {"resource", 8.0},
    {"resources", 6.0},
    {"apply", 7.0},
    {"plan", 7.0},
    {"destroy", 6.0},
    {"import", 5.0},
    {"state", 5.0},
    {"workspace", 5.0},
    {"refresh", 4.0},
    {"created", 4.0},
    {"changed", 4.0},
    {"provider", 4.0},
    {"module", 3.0},
    {"known", 3.0},
};

// "golang"
constexpr SeedRow kSeedGolang[] = {
    {"goroutine", 14.0},
    {"panic", 11.0},
    {"pkg", 7.0},
    {"runtime", 6.0},
    {"github", 5.0},
    {"go", 4.0},
    {"created", 3.0},
};

// "web_log"
constexpr SeedRow kSeedWebLog[] = {
    {"get", 10.0},
    {"post", 10.0},
    {"put", 8.0},
    {"head", 8.0},
    {"delete", 8.0},
    {"patch", 7.0},
    {"http", 9.0},
    {"api", 2.0},
    {"static", 5.0},
    {"mozilla", 7.0},
    {"curl", 7.0},
    {"chrome", 6.0},
    {"requests", 6.0},
    {"referer", 5.0},
    {"nginx", 6.0},
    {"hit", 3.0},
};

// "python_traceback"
constexpr SeedRow kSeedPythonTraceback[] = {
    {"traceback", 13.0},
    {"raise", 11.0},
    {"runtimeerror", 8.0},
    {"valueerror", 8.0},
    {"typeerror", 8.0},
    {"nameerror", 8.0},
    {"indexerror", 8.0},
    {"keyerror", 8.0},
    {"attributeerror", 8.0},
    {"module", 3.0},
    {"py", 3.0},
};

// "bazel"
constexpr SeedRow kSeedBazel[] = {
    {"bazel", 13.0},
    {"analyzed", 9.0},
    {"targets", 8.0},
    {"actions", 7.0},
    {"action", 7.0},
    {"sandbox", 8.0},
    {"remote", 5.0},
    {"cache", 4.0},
    {"elapsed", 4.0},
    {"invocation", 4.0},
    {"critical", 3.0},
    {"query", 15.0},
    {"deps", 10.0},
    {"label", 4.0},
    {"successfully", 3.0},
};

// "gradle"
constexpr SeedRow kSeedGradle[] = {
    {"task", 9.0},
    {"compile", 9.0},
    {"kotlin", 8.0},
    {"javac", 7.0},
    {"tasks", 6.0},
    {"successful", 5.0},
    {"actionable", 4.0},
    {"executed", 4.0},
    {"manifest", 3.0},
    {"app", 4.0},
    {"resources", 3.0},
};

// "xcode"
constexpr SeedRow kSeedXcode[] = {
    {"compile", 10.0},
    {"derived", 7.0},
    {"object", 3.0},
    {"normal", 6.0},
    {"arm64", 5.0},
    {"x86", 4.0},
    {"swift", 5.0},
    {"clang", 4.0},
    {"project", 6.0},
    {"succeeded", 4.0},
    {"app", 4.0},
};

// "ansible"
constexpr SeedRow kSeedAnsible[] = {
    {"ansible", 11.0},
    {"play", 9.0},
    {"task", 8.0},
    {"recap", 8.0},
    {"unreachable", 7.0},
    {"ok", 6.0},
    {"changed", 7.0},
    {"gathering", 6.0},
    {"facts", 6.0},
    {"playbook", 5.0},
    {"hosts", 4.0},
    {"ignoring", 3.0},
};

// "pulumi"
constexpr SeedRow kSeedPulumi[] = {
    {"pulumi", 12.0},
    {"previewing", 8.0},
    {"preview", 7.0},
    {"updating (", 8.0},
    {"previewing update", 6.0},
    {"pulumi:", 6.0},
    {"stack", 5.0},
    {"update", 5.0},
    {"resources", 5.0},
    {"unchanged", 4.0},
    {"created", 3.0},
    {"plan", 3.0},
};

// "cloudformation"
constexpr SeedRow kSeedCloudFormation[] = {
    {"cloudformation", 13.0},
    {"stack", 9.0},
    {"rollback", 8.0},
    {"progress", 8.0},
    {"complete", 7.0},
    {"initiated", 6.0},
    {"deploy", 4.0},
    {"aws", 5.0},
    {"resource", 3.0},
    {"resources", 3.0},
    {"create", 3.0},
};

// "sql"
constexpr SeedRow kSeedSql[] = {
    {"select", 12.0},
    {"insert", 11.0},
    {"update", 11.0},
    {"delete", 8.0},
    {"truncate", 8.0},
    {"alter", 8.0},
    {"join", 9.0},
    {"group", 7.0},
    {"order", 7.0},
    {"inner", 5.0},
    {"left", 5.0},
    {"having", 5.0},
    {"table", 5.0},
    {"database", 5.0},
    {"query", 5.0},
    {"syntax", 6.0},
    {"row", 4.0},
    {"rows", 4.0},
    {"executed", 4.0},
    {"statement", 3.0},
};

// "db_log"
constexpr SeedRow kSeedDbLog[] = {
    {"mysqld", 13.0},
    {"innodb", 12.0},
    {"mongodb", 11.0},
    {"mongod", 10.0},
    {"redis", 10.0},
    {"postgres", 11.0},
    {"checkpoint", 8.0},
    {"autovacuum", 9.0},
    {"deadlock", 9.0},
    {"replication", 8.0},
    {"connection", 7.0},
    {"connections", 6.0},
    {"shutdown", 5.0},
    {"started", 5.0},
    {"ready", 4.0},
    {"buffer", 6.0},
    {"tablespace", 5.0},
    {"cluster", 4.0},
    {"oom", 8.0},
    {"maxmemory", 9.0},
    {"backlog", 6.0},
    {"statement", 5.0},
    {"query", 4.0},
    {"slow", 4.0},
    {"access", 4.0},
    {"denied", 4.0},
    {"aborted", 3.0},
};

// "unity_unreal"
constexpr SeedRow kSeedUnityUnreal[] = {
    {"logtemp", 13.0},
    {"loggame", 12.0},
    {"loginit", 10.0},
    {"loguobject", 10.0},
    {"loghal", 9.0},
    {"loglinker", 9.0},
    {"umap", 8.0},
    {"blueprint", 7.0},
    {"asset", 6.0},
    {"material", 5.0},
    {"unreal", 7.0},
    {"unity", 8.0},
    {"assetbundle", 8.0},
    {"shader", 7.0},
    {"missingreference", 7.0},
    {"gameobject", 6.0},
    {"missingreferenceexception", 9.0},
    {"unityengine", 9.0},
    {"playerinput", 7.0},
    {"display", 5.0},
    {"assets", 5.0},
    {"compilation", 4.0},
};

// "syslog"
constexpr SeedRow kSeedSyslog[] = {
    {"sshd", 12.0},
    {"kernel", 11.0},
    {"cron", 11.0},
    {"systemd", 10.0},
    {"journald", 10.0},
    {"rsyslogd", 9.0},
    {"pam", 8.0},
    {"cups", 9.0},
    {"dhcpd", 9.0},
    {"ntpd", 8.0},
    {"chronyd", 8.0},
    {"agetty", 7.0},
    {"authenticated", 5.0},
    {"publickey", 5.0},
    {"password", 4.0},
    {"accept", 4.0},
    {"link", 5.0},
    {"eth0", 6.0},
    {"interface", 4.0},
    {"port", 4.0},
    {"started", 4.0},
    {"stopping", 4.0},
};

// "ci_log"
constexpr SeedRow kSeedCiLog[] = {
    {"jenkins", 12.0},
    {"gitlab", 12.0},
    {"buildkite", 12.0},
    {"teamcity", 12.0},
    {"travis", 11.0},
    {"circleci", 11.0},
    {"github", 9.0},
    {"actions", 6.0},
    {"glab", 8.0},
    {"azure", 6.0},
    {"gh", 8.0},
    {"pipelines", 8.0},
    {"act", 6.0},
    {"view", 4.0},
    {"group", 5.0},
    {"endgroup", 10.0},
    {"section", 5.0},
    {"checkout", 5.0},
    {"cache", 4.0},
    {"runner", 8.0},
    {"pipeline", 8.0},
    {"worker", 6.0},
    {"executor", 6.0},
    {"artifact", 6.0},
    {"artifacts", 6.0},
    {"matrix", 6.0},
    {"workflow", 6.0},
    {"stage", 5.0},
    {"completed", 4.0},
    {"upload", 4.0},
    {"notice", 5.0},
    {"job", 4.0},
    {"succeeded", 4.0},
    {"finished", 4.0},
    {"exit", 4.0},
};

// "cloud_log"
constexpr SeedRow kSeedCloudLog[] = {
    {"aws", 8.0},
    {"cloudwatch", 10.0},
    {"cloudtrail", 10.0},
    {"flowlogs", 9.0},
    {"lambda", 7.0},
    {"gcloud", 10.0},
    {"gcp", 8.0},
    {"azure", 7.0},
    {"az", 5.0},
    {"aliyun", 10.0},
    {"sls", 7.0},
    {"oci", 9.0},
    {"ocid", 8.0},
    {"tencent", 9.0},
    {"huawei", 8.0},
    {"hcloud", 9.0},
    {"cloudflare", 10.0},
    {"wrangler", 9.0},
    {"logpush", 7.0},
    {"loggroup", 8.0},
    {"logstream", 8.0},
    {"logname", 7.0},
    {"requestid", 12.0},
    {"insertid", 6.0},
    {"jsonpayload", 7.0},
    {"severity", 5.0},
    {"timegenerated", 7.0},
    {"resourceid", 6.0},
    {"subscriptions", 6.0},
    {"workspace", 5.0},
    {"logsetname", 8.0},
    {"rayid", 7.0},
    {"scriptname", 5.0},
    {"cloud", 4.0},
    {"stream", 3.0},
};

// The position is the category's numeric value: seed_table casts the enum straight to an index
// here, and kCategoryNames and kCandidates are indexed by the same value, so a new category must
// take the same place in each. kSeedGolang therefore sits at index 14, far from kSeedCargo at
// index 0, although both categories lead to the same candidate plugin. A table in the wrong place
// still compiles, and its tokens then count for another category. Too few initialisers compile as
// well, because std::array fills the rest with empty spans; too many do not.
constexpr std::array<std::span<const SeedRow>, kCategoryCount> kSeedTables = {
    kSeedCargo,
    kSeedGcc,
    kSeedTest,
    kSeedGitDiff,
    kSeedDockerK8s,
    kSeedNode,
    kSeedWeb,
    kSeedJava,
    kSeedSpringBoot,
    kSeedMaven,
    kSeedPhpRuby,
    kSeedDotNet,
    kSeedHelm,
    kSeedTerraform,
    kSeedGolang,
    kSeedWebLog,
    kSeedPythonTraceback,
    kSeedBazel,
    kSeedGradle,
    kSeedXcode,
    kSeedAnsible,
    kSeedPulumi,
    kSeedCloudFormation,
    kSeedSql,
    kSeedDbLog,
    kSeedUnityUnreal,
    kSeedSyslog,
    kSeedCiLog,
    kSeedCloudLog,
    std::span<const SeedRow>{},  // generic_text: no seed vocabulary
};

// Adds up rows, not distinct tokens, so a token listed twice in one table counts twice: kSeedCargo
// has 15 rows but 14 tokens, as "finished" appears with 6 and again with 4, and the map made from
// it keeps the 4. A token found in several tables, such as "exception" in kSeedJava,
// kSeedSpringBoot and kSeedPhpRuby, counts once for each and keeps a separate weight in each
// category. Being constexpr, the sum can be taken at compile time for the check below.
constexpr std::size_t seed_row_count() {
  std::size_t n = 0;
  // Each span took its length from its array when kSeedTables was initialised, so a row added to
  // an array is counted here with no length to update by hand. The running sum is 15 after
  // kSeedCargo, 32 after the 17 rows of kSeedGcc and 45 after the 13 of kSeedTest; the empty span
  // at the end adds 0.
  for (const auto& table : kSeedTables) n += table.size();
  return n;
}
// Stops the build when a row is added or lost without this number changing along with it, and also
// when a whole table drops out of kSeedTables. Only the total is compared: two tables swapped, a
// row moved to another table, or an edited token or weight still gives 502. Such edits need care,
// since a weight w enters the likelihood table as log((1 + w) / d), where d is the sum of all
// weights plus the vocabulary size; one changed weight thus shifts the entries of the other
// categories too.
static_assert(seed_row_count() == 502);

}  // namespace

// Returns a view of static rows: nothing is copied, and the span stays valid for the whole run, so
// a caller may keep it. Rows come in table order, which matters because make lets the later of two
// equal tokens win. seed_features adds the corpus weights on top, so these are starting weights,
// not final ones. For example, "webpack" has 7 in kSeedNode and 11 in kSeedWeb; with a smoothing
// constant of 1 and these weights alone, one occurrence favours the second by 12 / 8 = 1.5, as the
// divisor d is shared and cancels out.
std::span<const SeedRow> seed_table(Category category) {
  // The index is not checked, so the category must be below kCategoryCount; a larger value cast to
  // the enum would read past the array. category_from_name keeps to this, as it turns an unknown
  // name into GenericText. GenericText selects the last entry, the empty span, from which make
  // produces an empty map, so that category starts without seed weights. A text whose tokens no
  // category holds then scores the same in all of them, and classify settles that tie on
  // GenericText.
  return kSeedTables[static_cast<std::size_t>(category)];
}

}  // namespace plovarine::core::content_classifier::features
