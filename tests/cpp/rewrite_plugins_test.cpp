// Kubernetes/Docker and Spring Boot: rewritten in place, identifiers back on decompress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra_plugin_harness.hpp"
#include "plugins/kubernetes_docker_plugin/types.hpp"
#include "plugins/spring_boot_plugin/types.hpp"

namespace {

using infra_test::Harness;
namespace k8s = plovarine::plugins::kubernetes_docker;
using plovarine::plugins::spring_boot::SpringBootPlugin;

using infra_test::Case;

TEST(KubernetesDockerDetect, ScoreIsAFloatSumAboveThreshold) {
  k8s::KubernetesDockerPlugin plugin;
  Harness h;
  const std::string id = "3f4e5d6c7b8a";
  // An id alone stays under the threshold, which comes back as a negative score and not as a small
  // positive one. The next line adds only a pod name to the evidence and reaches 0.8.
  EXPECT_LT(h.detect(plugin, "container " + id + " stopped"), 0.0f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "container " + id + " in default/web-7d4b9c6f5-x2x9z"), 0.8f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "{\"log\": \"a\", \"stream\": \"stdout\"}\n{\"log\": \"b\", \"stream\": \"stdout\"}\n"), 0.6f);
  // An application's JSON records are no container runtime's.
  EXPECT_LT(h.detect(plugin, "{\"message\": \"a\"}\n{\"message\": \"b\"}\n"), 0.0f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "#5 naming to docker.io/library/app:latest done"), 0.5f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "CONTAINER ID   IMAGE   COMMAND\nStep 1/3 : FROM x\n"), 1.0f);
  EXPECT_LT(h.detect(plugin, "nothing to see here"), 0.0f);
  // A phrase inside another counts for both tests; "Step" only in its case.
  EXPECT_FLOAT_EQ(h.detect(plugin, "CONTAINER ID  NAMES\n#9 writing image sha256:ab done\n"), 1.0f);
  // Same text as the 1.0 case above except for the lower-case "step", so the 0.5 left over is what
  // the table header earns alone.
  EXPECT_FLOAT_EQ(h.detect(plugin, "CONTAINER ID   IMAGE   COMMAND\nstep 1/3 : FROM x\n"), 0.5f);
}

// A pod name counts wherever its tail stands in a name run after "ns/", and
// nowhere else: a dashed flag or a path part before another "/" is none.
TEST(KubernetesDockerDetect, PodNameNeedsItsNamespaceRun) {
  k8s::KubernetesDockerPlugin plugin;
  Harness h;
  // This prefix scores below the threshold without a pod name, so each case's outcome depends only
  // on whether its text is taken for one.
  const std::string id = "container 3f4e5d6c7b8a in ";
  // Each flag says whether the text holds a pod name. The rejected cases lack a part: no slash at
  // all, no name before the tail, no namespace before the slash, or a dot that breaks the name
  // run. In the "x/-7d4b9c6f5-x2x9z/web-..." case the first candidate has no name, and the search
  // must still go on to the second.
  const std::pair<std::string, bool> cases[] = {
      {"kube-system/coredns-5d78c9869d-abcde", true},
      {"ns/a-bcdef-ghijk-lmnop", true},
      {"d\u00e9faut/web-7d4b9c6f5-x2x9z", true},
      {"ns/\u00e9-7d4b9c6f5-x2x9z", true},
      {"x/-7d4b9c6f5-x2x9z/web-7d4b9c6f5-x2x9z", true},
      {"-Wimplicit-function-declaration", false},
      {"ns/-7d4b9c6f5-x2x9z", false},
      {"/web-7d4b9c6f5-x2x9z", false},
      {"ns/web.app-7d4b9c6f5-x2x9z", false},
  };
  for (const auto& [text, pod] : cases) {
    if (pod) {
      EXPECT_FLOAT_EQ(h.detect(plugin, id + text), 0.8f) << text;
    } else {
      EXPECT_LT(h.detect(plugin, id + text), 0.0f) << text;
    }
  }
}

TEST(KubernetesDockerCompress, JsonLogsBecomeTheirMessages) {
  k8s::KubernetesDockerPlugin plugin;
  // With false the harness hands out no identifiers, so the expected texts can be written
  // literally and differ from the input only by the unwrapping.
  Harness h(false);
  // Only a container runtime's own record becomes its message; an
  // application's record (pino, bunyan, a structured logger) keeps its
  // level, time and error: it stays whole, whatever it reports.
  const std::vector<Case> cases = {
      // Docker's json-file record keeps its line's break in "log": that
      // break is the record's own
      {"runtime records in a mixed stream, each with its own ending",
       "{\"log\":\"a\",\"stream\":\"stdout\"}\r\n{\"message\":\"b\"}\nplain line\n  {\"log\":\"c\\n\",\"stream\":\"stdout\",\"time\":\"t\"}",
       "a\r\n{\"message\":\"b\"}\nplain line\nc"},
      {"one line with a date before the object", "2024-05-01T10:00:00Z {\"log\":\"started\"}\n", "started"},
      {"an empty log is no message", "{\"log\":\"\",\"stream\":\"stdout\"}", "{\"log\":\"\",\"stream\":\"stdout\"}"},
      {"pretty-printed runtime record", "{\n  \"log\": \"ready\",\n  \"stream\": \"stdout\"\n}\n", "ready"},
      {"pretty-printed application record stays", "{\n  \"level\": \"info\",\n  \"message\": \"ready\"\n}\n",
       "{\n  \"level\": \"info\",\n  \"message\": \"ready\"\n}\n"},
      {"malformed json stays", "{\"log\": \"x\"\nnext\n", "{\"log\": \"x\"\nnext\n"},
      {"application records stay whole, runtime records do not",
       "{\"level\":30,\"time\":1,\"msg\":\"up\"}\n"
       "{\"level\":50,\"time\":2,\"msg\":\"db lost\",\"err\":{\"message\":\"read ECONNRESET\"}}\n"
       "{\"log\":\"ERROR: failed\\n\",\"stream\":\"stderr\"}\n",
       "{\"level\":30,\"time\":1,\"msg\":\"up\"}\n"
       "{\"level\":50,\"time\":2,\"msg\":\"db lost\",\"err\":{\"message\":\"read ECONNRESET\"}}\n"
       "ERROR: failed\n"},
      {"one record with an error object stays", "{\"severity\":\"ERROR\",\"message\":\"boom\"}",
       "{\"severity\":\"ERROR\",\"message\":\"boom\"}"},
  };
  // Line endings depend on the shape of the input. In a mixed stream each record keeps the ending
  // of its own line, as "a\r\n" shows, while a slice that is one single record loses its closing
  // break: "started\n" is not expected, "started" is. A break inside "log" is not added to the
  // line's own, so "ERROR: failed" ends with one.
  for (const auto& c : cases) EXPECT_EQ(h.compress(plugin, c.input), c.expected) << c.name;

  k8s::KubernetesDockerPlugin raw;
  // With unwrapping off, even a plain runtime record passes unchanged, its closing break included.
  raw.unwrap_json_logs = false;
  EXPECT_EQ(h.compress(raw, "{\"log\":\"b\"}\n"), "{\"log\":\"b\"}\n");
}

TEST(KubernetesDockerCompress, DeepNestingIsNoMessage) {
  // A million brackets, closed again below, form valid JSON that would exhaust the stack of a
  // parser recursing once per level. The call has to return, and with no message. The 100 levels
  // further down are still accepted, and there "log" is found beside the nested field.
  std::string deep(1'000'000, '[');
  deep = "{\"log\":" + deep;
  EXPECT_EQ(k8s::message_field_of_json(deep + std::string(1'000'000, ']') + "}"), std::nullopt);
  std::string ok = "{\"log\":\"x\",\"attrs\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(k8s::message_field_of_json(ok), "x");
}

TEST(KubernetesDockerCompress, NamesBecomeIdentifiersThatComeBack) {
  k8s::KubernetesDockerPlugin plugin;
  Harness h;
  const std::string in =
      "pod default/web-7d4b9c6f5-x2x9z restarted\nkube/api-6b7c8d9e0f-abcde ok\n"
      "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
      "upper 0123456789ABCDEF stays\nglued default/web-7d4b9c6f5-x2x9zq stays\n";
  const std::string out = h.compress(plugin, in);
  // The checks stop at "$P" because the numbers behind it are not the point here. "default" turns
  // into a package identifier, while the shorter "kube" stays literal in front of its pod's
  // identifier.
  EXPECT_NE(out.find("pod $PK1/$P"), std::string::npos) << out;
  EXPECT_NE(out.find("kube/$P"), std::string::npos) << out;
  EXPECT_NE(out.find("sha256:$P"), std::string::npos) << out;
  EXPECT_NE(out.find("upper 0123456789ABCDEF stays"), std::string::npos);
  // Nothing but names was replaced, so restoring gives back the input byte for byte, including the
  // upper-case hex and the pod name with a sixth letter glued to its tail.
  EXPECT_EQ(h.restore(plugin, out), in);

  Harness bare(false);
  EXPECT_EQ(bare.compress(plugin, in), in);
}

TEST(KubernetesDockerNormalize, IdsAndAddresses) {
  k8s::KubernetesDockerPlugin plugin;
  // Only the address itself is replaced, so the port stays readable after [IP]. The last group
  // looks like an address but has an octet above 255 and a glued letter, and is left alone.
  EXPECT_EQ(plugin.normalize("c 0123456789ab at 10.0.0.12:80 and 999.1.2.3x"), "c [ID] at [IP]:80 and 999.1.2.3x");
  EXPECT_TRUE(k8s::is_docker_ci_output("=> [internal] load build definition"));
  EXPECT_TRUE(k8s::is_kubernetes_ci_output("deployment.apps/web configured"));
  EXPECT_FALSE(k8s::is_kubernetes_ci_output("nothing"));
}

TEST(SpringBootDetect, Scores) {
  SpringBootPlugin plugin;
  Harness h;
  const std::string life =
      "2024-01-15 10:00:00.123  INFO 4242 --- [           main] com.example.demo.DemoApplication         : Started\n";
  EXPECT_FLOAT_EQ(h.detect(plugin, "Downloaded from central: https://repo/x.jar (1 kB)"), 0.6f);
  EXPECT_FLOAT_EQ(h.detect(plugin, life), 0.4f);
  // The log line alone gives 0.4, so the banner accounts for the other 0.5. The bare words "Spring
  // Boot" without the banner's colons count for nothing, as the last check shows.
  EXPECT_FLOAT_EQ(h.detect(plugin, "  :: Spring Boot ::  (v3.2.1)\n" + life), 0.9f);
  EXPECT_LT(h.detect(plugin, "Spring Boot rocks"), 0.0f);
}

TEST(SpringBootCompress, LinesRewritten) {
  SpringBootPlugin plugin;
  Harness bare(false);
  const std::vector<Case> cases = {
      {"download with size and speed",
       "Downloaded from central: https://repo.maven.apache.org/maven2/a/b.jar (12 kB at 40 kB/s)",
       "Downloaded from central https://repo.maven.apache.org/maven2/a/b.jar (12 kB at 40 kB/s)"},
      // the slice's closing "\r\n" stays
      {"empty parentheses kept", "Downloading from central: https://r/x.pom ()\r\n",
       "Downloading from central https://r/x.pom ()\r\n"},
      {"no parentheses", "Downloading from my-repo: http://r/x.pom\n", "Downloading from my-repo http://r/x.pom\n"},
      {"other scheme or trailing text passes",
       "Downloading from central: ftp://r/x.pom\nDownloaded from central: https://r/y (1 kB) done\n",
       "Downloading from central: ftp://r/x.pom\nDownloaded from central: https://r/y (1 kB) done\n"},
      {"info and debug rewritten, warn and error pass",
       "2024-01-15 10:00:00.123  INFO 1 --- [main] c.e.App : Started App in 2 s\n"
       "2024-01-15 10:00:00.124 DEBUG 1 --- [main] c.e.Cfg : loaded\n"
       "2024-01-15 10:00:00.125  WARN 1 --- [main] c.e.App : careful\n"
       "2024-01-15 10:00:00.126 ERROR 1 --- [main] c.e.App : failed\n",
       "c.e.App Started App in 2 s\nc.e.Cfg loaded\n2024-01-15 10:00:00.125  WARN 1 --- [main] c.e.App : careful\n"
       "2024-01-15 10:00:00.126 ERROR 1 --- [main] c.e.App : failed\n"},
      // A result ends with a break only where the slice did.
      {"no dashes and thread passes", "2024-01-15 10:00:00 INFO c.e.App : hi", "2024-01-15 10:00:00 INFO c.e.App : hi"},
      {"bean lines", "t INFO 1 --- [main] o.s.s.c.ThreadPoolTaskExecutor : Initializing ExecutorService 'applicationTaskExecutor'\n"
                     "t INFO 1 --- [main] o.s.Beans : Initializing Bean 'ds'\n",
       "  Init bean applicationTaskExecutor\n  Init bean ds\n"},
  };
  // A download line loses only the colon after the repository name, and only if the whole line
  // fits the pattern. INFO and DEBUG lines shrink to logger and message, or to the bean's name for
  // the two "Initializing" forms; WARN and ERROR keep their timestamp and thread.
  for (const auto& c : cases) EXPECT_EQ(bare.compress(plugin, c.input), c.expected) << c.name;
}

TEST(SpringBootCompress, IdentifiersComeBack) {
  SpringBootPlugin plugin;
  Harness h;
  const std::string in =
      "Downloaded from central: https://repo.maven.apache.org/maven2/org/x/y.jar (3 kB)\n"
      "2024-01-15 10:00:00.123  INFO 1 --- [main] com.example.demo.DemoApplication : Started\n"
      "2024-01-15 10:00:00.124  INFO 1 --- [main] o.s.s.c.ThreadPoolTaskExecutor : Initializing ExecutorService 'applicationTaskExecutor'\n"
      "2024-01-15 10:00:00.125  INFO 1 --- [main] App : short bean\n";
  const std::string out = h.compress(plugin, in);
  // Each kind of identifier has its own numbering: $P1 stands for the URL up to the last slash,
  // $PK1 for the logger and $M1 for the bean. The file name and the undotted "App" remain literal.
  EXPECT_EQ(out, "Downloaded from central $P1/y.jar (3 kB)\n$PK1 Started\n  Init bean $M1\nApp short bean\n");
  const auto d = h.snapshot();
  EXPECT_EQ(d.packages.at("$PK2"), "o.s.s.c.ThreadPoolTaskExecutor");  // registered on a bean line too
  // Restoring brings back names, not dropped text: timestamps, levels, threads and the download
  // line's colon are gone for good, so the expected result is the rewritten form with its names
  // filled in, not the input.
  EXPECT_EQ(h.restore(plugin, out),
            "Downloaded from central https://repo.maven.apache.org/maven2/org/x/y.jar (3 kB)\n"
            "com.example.demo.DemoApplication Started\n  Init bean applicationTaskExecutor\nApp short bean\n");

  SpringBootPlugin literal;
  literal.tokenize_logger_names = false;
  // A fresh harness that does allow identifiers: the logger name stays literal because of the
  // plugin's flag alone, and no entry from the first harness can interfere.
  Harness h2;
  EXPECT_EQ(h2.compress(literal, "t  INFO 1 --- [main] com.example.demo.DemoApplication : Started"),
            "com.example.demo.DemoApplication Started");
  // Normalizing replaces the bracketed thread name and the hex path segment, but a bracket such as
  // [a] is not taken for a thread.
  EXPECT_EQ(plugin.normalize("[http-nio-8080-exec-1] GET /0a1b2c3d4e/x [a]"), "[THREAD] GET /[CTX]/x [a]");
}

}  // namespace
