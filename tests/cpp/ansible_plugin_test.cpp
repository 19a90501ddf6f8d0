/*
 * Checks how Ansible run output is recognised and shortened. Tables of named cases feed whole
 * outputs to compact_ansible and compare the exact text, so spacing, order and the missing final
 * newline all count. Separate tests call the helpers for host lists, loop items and result details
 * directly, and the last test goes through the plugin with a harness to cover detection and the
 * choice between summary and input. The cases share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra_plugin_harness.hpp"
#include "plugins/ansible_plugin/types.hpp"

namespace {

namespace an = plovarine::plugins::ansible;

using infra_test::Case;

// Covers the one-line form "TASK [name] status:hosts". Statuses are sorted by name, so "changed"
// comes before "ok" even where an ok host was seen first, while hosts keep input order within a
// status. A host with loop items is written after the plain ones, with its items in input order:
// web1 with nginx and git, then db, gives "ok:db,web1[nginx,git]". Results of one task name met in
// two plays are merged, and a task without results, such as "Next" in the fatal case, gets no
// line.
TEST(AnsibleCompact, SummaryLines) {
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"statuses ascending, hosts in input order",
       "$ ansible-playbook site.yml\nTASK [Install] ***\nchanged: [web1]\nok: [web2]\nchanged: [web3]\n",
       "$ ansible-playbook site.yml\nTASK [Install] changed:web1,web3 ok:web2"},
      {"loop items grouped after plain hosts",
       "run\nTASK [Pkgs] **\nok: [web1] => (item=nginx)\nok: [web1] => (item=git)\nok: [db]\n",
       "run\nTASK [Pkgs] ok:db,web1[nginx,git]"},
      {"failed result with a msg detail",
       "run\nTASK [Install] *\nfailed: [web1] => {\"changed\": false, \"msg\": \"No package matching 'foo'\"}\n",
       "run\nTASK [Install] failed:web1 detail:msg=No package matching 'foo'"},
      {"ok with msg gets a detail, ok without none",
       "run\nTASK [T] *\nok: [a] => {\"msg\": \"hello  there\"}\nok: [b] => {\"rc\": 0}\n",
       "run\nTASK [T] ok:a,b detail:msg=hello there"},
      {"item before the arrow of a failed item is its item",
       "run\nTASK [T] *\nfailed: [web1] (item=x) => {\"msg\": \"boom\"}\n",
       "run\nTASK [T] failed:web1[x] detail:item=x msg=boom"},
      {"same task in two plays is one line",
       "run\nPLAY [a]\nTASK [Ping] *\nok: [h1]\nPLAY [b]\nTASK [Ping] *\nok: [h2]\n", "run\nTASK [Ping] ok:h1,h2"},
      {"fatal line and what follows it, under its task line",
       "run\nTASK [Up] *\nok: [a]\nfatal: [b]: FAILED! =>   {\"x\": 1}\n  more   text\nchanged: [c]\nTASK [Next] *\nignored\n",
       "run\nTASK [Up] changed:c ok:a\nfatal: [b]: FAILED! =>   {\"x\": 1}\nmore text"},
      {"recap rows; results and errors after it not collected",
       "run\nTASK [T] *\nok: [web1]\nPLAY RECAP ***\nweb1 : ok=3   changed=1 unreachable=0 failed=0\n"
       "web2 : ok=1 changed=0 unreachable=0 failed=1\nok: [late]\nerror: late\nTASK [After] *\nok: [x]\n",
       "run\nTASK [T] ok:web1\nRECAP: web1 ok=3 changed=1 unreachable=0 failed=0 | web2 ok=1 changed=0 unreachable=0 failed=1"},
      {"handler header switches the task",
       "run\nRUNNING HANDLER [restart nginx] *\nchanged: [web1]\n", "run\nTASK [HANDLER restart nginx] changed:web1"},
      {"results before any task are never written", "run\nok: [a]\nchanged: [b]\n", "run\nok: [a]\nchanged: [b]\n"},
      {"yaml syntax error",
       "$ ansible-playbook site.yml\nERROR! Syntax Error while loading YAML.\n  did not find expected key\n\n"
       "The error appears to be in '/p/site.yml': line 12, column 5, but may\nbe elsewhere\n",
       "$ ansible-playbook site.yml\nERROR! YAML syntax: did not find expected key @/p/site.yml:12:5"},
      {"yaml syntax error without detail", "run\nERROR! Syntax Error while loading YAML.\n",
       "run\nERROR! YAML syntax: unknown syntax problem"},
  };
  // The expectation does not stop the loop, so one run reports each failing row, and the case name
  // tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(an::compact_ansible(c.input), c.expected) << c.name;
}

// A failure, "...ignoring" or unreachable host reads under the task it came
// in, in input order, with the task's name; only what came before any task
// stands right after the anchor.
TEST(AnsibleCompact, FailuresStayUnderTheirTask) {
  // A task whose only event is a failure still needs its heading, so "TASK [Check disk]" stands
  // alone above the fatal line; without it the failure would read as part of "Prepare". When the
  // task also has results, they share the heading line and the failure follows. PLAY lines are
  // left out, and a handler failure goes under "TASK [HANDLER restart]", not under the task that
  // ran before it.
  const std::vector<Case> cases = {
      {"ignored failure in a task with no other result",
       "run\nTASK [Prepare] *\nok: [web1]\nTASK [Check disk] *\nfatal: [web1]: FAILED! => {\"msg\": \"rc 1\"}\n"
       "...ignoring\nTASK [Install] *\nchanged: [web1]\n",
       "run\nTASK [Prepare] ok:web1\nTASK [Check disk]\nfatal: [web1]: FAILED! => {\"msg\": \"rc 1\"}\n...ignoring\n"
       "TASK [Install] changed:web1"},
      {"unreachable host under Gathering Facts",
       "run\nPLAY [all] *\nTASK [Gathering Facts] *\nok: [web1]\n"
       "fatal: [db1]: UNREACHABLE! => {\"changed\": false, \"unreachable\": true}\nTASK [Ping] *\nok: [web1]\n",
       "run\nTASK [Gathering Facts] ok:web1\nfatal: [db1]: UNREACHABLE! => {\"changed\": false, \"unreachable\": true}\n"
       "TASK [Ping] ok:web1"},
      {"an error before any task stays after the anchor",
       "run\n[WARNING]: error reading inventory\nTASK [Ping] *\nok: [a]\nfatal: [b]: FAILED! => {}\n",
       "run\n[WARNING]: error reading inventory\nTASK [Ping] ok:a\nfatal: [b]: FAILED! => {}"},
      {"handler failure under its handler",
       "run\nTASK [Conf] *\nchanged: [a]\nRUNNING HANDLER [restart] *\nfatal: [a]: FAILED! => {}\n",
       "run\nTASK [Conf] changed:a\nTASK [HANDLER restart]\nfatal: [a]: FAILED! => {}"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::compact_ansible(c.input), c.expected) << c.name;
}

// Every failed or unreachable record, with or without an item, with its
// reason in msg, stderr or stdout, its JSON on one line or several, keeps its
// item, reason and return code under its task; "...ignoring" stays there.
TEST(AnsibleCompact, FailureRecordsKeepItemReasonAndCode) {
  // Details come in a fixed order: item, msg, stderr or stdout, then rc. In the nginx-extras case
  // "changed" and "stderr_lines" are left out, and two failed items are parted by "; ". The "{x}"
  // inside a message guards the search for the end of a multi-line record, since braces within a
  // JSON string must not count. Escaped quotes stay escaped in the output. For a YAML dump,
  // "changed=false" becomes the detail and the indented msg line is kept below it, without its
  // indent.
  const std::vector<Case> cases = {
      {"failed item with rc and stderr, ignored",
       "run\nTASK [Pkgs] *\nchanged: [localhost] => (item=curl)\n"
       "failed: [localhost] (item=nginx-extras) => {\"changed\": true, \"item\": \"nginx-extras\", "
       "\"msg\": \"non-zero return code\", \"rc\": 100, \"stderr\": \"E: Unable to locate package nginx-extras\", "
       "\"stderr_lines\": [\"E: Unable to locate package nginx-extras\"]}\n...ignoring\nTASK [Next] *\nok: [localhost]\n",
       "run\nTASK [Pkgs] changed:localhost[curl] failed:localhost[nginx-extras] detail:item=nginx-extras "
       "msg=non-zero return code stderr=E: Unable to locate package nginx-extras rc=100\n...ignoring\n"
       "TASK [Next] ok:localhost"},
      {"two failed items, each with its own reason",
       "run\nTASK [Mig] *\nfailed: [db] (item=a) => {\"rc\": 1, \"stdout\": \"no table x\"}\n"
       "failed: [db] (item=b) => {\"msg\": \"quote \\\"y\\\" bad\", \"rc\": 2}\n",
       "run\nTASK [Mig] failed:db[a,b] detail:item=a stdout=no table x rc=1; item=b msg=quote \\\"y\\\" bad rc=2"},
      {"failed item whose JSON runs over several lines",
       "run\nTASK [Dirs] *\nfailed: [db1] (item=/srv/wal) => {\n    \"item\": \"/srv/wal\",\n"
       "    \"msg\": \"No space left on device {x}\",\n    \"rc\": 28\n}\n...ignoring\nTASK [Next] *\nok: [db1]\n",
       "run\nTASK [Dirs] failed:db1[/srv/wal] detail:item=/srv/wal msg=No space left on device {x} rc=28\n"
       "...ignoring\nTASK [Next] ok:db1"},
      {"failed record without reason fields keeps its text",
       "run\nTASK [T] *\nfailed: [h] => {\"changed\": false}\n", "run\nTASK [T] failed:h detail:{\"changed\": false}"},
      {"unreachable record under its task",
       "run\nTASK [T] *\nunreachable: [h] => {\"msg\": \"ssh: connect to host h port 22: No route to host\"}\n",
       "run\nTASK [T] unreachable:h detail:msg=ssh: connect to host h port 22: No route to host"},
      {"a record cut off before its braces close keeps what it has",
       "run\nTASK [T] *\nfailed: [h] (item=z) => {\"msg\": \"half\",\n",
       "run\nTASK [T] failed:h[z] detail:item=z msg=half"},
      {"a failed item's YAML dump is read as a fatal line's following lines",
       "run\nTASK [T] *\nfailed: [h] (item=z) => changed=false\n  msg: No package matching 'z'\nTASK [U] *\nok: [h]\n",
       "run\nTASK [T] failed:h[z] detail:item=z changed=false\nmsg: No package matching 'z'\nTASK [U] ok:h"},
  };
  // Exact comparison also proves that nothing is doubled: an item named both before the arrow and
  // in the JSON appears once in the detail.
  for (const auto& c : cases) EXPECT_EQ(an::compact_ansible(c.input), c.expected) << c.name;
}

TEST(AnsibleCompact, HelperFunctions) {
  // Deliberately unsorted, with web2 split around other entries and "solo" given twice.
  const std::vector<std::string> entries = {"web2[b]", "solo", "web1[a]", "web2[c]", "solo"};
  // Plain hosts come first and repeats are kept, so "solo" appears twice. The bracketed entries
  // are merged per host, and web1 precedes web2 although web2 came first in the input.
  EXPECT_EQ(an::compact_ansible_hosts(entries), "solo,solo,web1[a],web2[b,c]");
  // Leading blanks are skipped, runs of blanks inside the item shrink to one, and the text after
  // the closing parenthesis is ignored.
  EXPECT_EQ(an::compact_ansible_loop_item("  (item=a   b) => {}"), "a b");
  // Only the "(item=...)" form counts here; an "item" field in JSON is not read by this helper.
  EXPECT_EQ(an::compact_ansible_loop_item("{\"item\": 1}"), std::nullopt);
  EXPECT_EQ(an::compact_ansible_detail("ok", "  "), std::nullopt);
  // An ok result without msg but with stderr keeps its JSON as written, unlike the bare rc case
  // below, which gives nothing.
  EXPECT_EQ(an::compact_ansible_detail("ok", "{\"stderr\": \"x\"}"), "{\"stderr\": \"x\"}");
  EXPECT_EQ(an::compact_ansible_detail("unreachable", "{\"changed\": false}"), "{\"changed\": false}");
  // The empty stdout is left out, the double blank in stderr shrinks to one, and a negative return
  // code keeps its sign.
  EXPECT_EQ(an::compact_ansible_detail("failed", "{\"msg\": \"m\", \"stdout\": \"\", \"stderr\": \"e  f\", \"rc\": -1}"),
            "msg=m stderr=e f rc=-1");
  // A return code alone is no reason to add a detail to a successful status.
  EXPECT_EQ(an::compact_ansible_detail("changed", "{\"rc\": 0}"), std::nullopt);
}

// A score of 0.9 means recognised and a negative one means refused. The refused texts mention
// tasks or the command without having the shape of real output.
TEST(AnsiblePlugin, DetectAndGuard) {
  an::AnsiblePlugin plugin;
  infra_test::Harness h;
  EXPECT_FLOAT_EQ(h.detect(plugin, "x\nPLAY RECAP ***\n"), 0.9f);
  // A task heading is enough by itself, even with no line break after it.
  EXPECT_FLOAT_EQ(h.detect(plugin, "TASK [x] ***"), 0.9f);
  // Here the command line and its "ERROR!" line must suffice, since the run stopped before any
  // play, task or recap.
  EXPECT_FLOAT_EQ(h.detect(plugin, "$ ansible-playbook site.yml\nERROR! the playbook: site.yml could not be found\n"), 0.9f);
  EXPECT_LT(h.detect(plugin, "tasks: nothing here"), 0.0f);
  // The phrase alone, in prose, is not ansible output.
  EXPECT_LT(h.detect(plugin, "deploy notes\nTask [build] finished in 3s\nall tasks ok\n"), 0.0f);
  EXPECT_LT(h.detect(plugin, "run ansible-playbook after the merge\n"), 0.0f);
  // A summary longer than the slice loses to the slice itself.
  const std::string short_run = "TASK [a]\nok: [h]\n";
  // The 17 input bytes come back unchanged, final newline included.
  EXPECT_EQ(h.compress(plugin, short_run), short_run);
  // ANSI colour is gone from the summary; an error line the summary lost comes back.
  const std::string coloured =
      "\x1b[0;32m$ ansible-playbook site.yml\x1b[0m\nPLAY RECAP *****************\n"
      "web1 : ok=3    changed=1    unreachable=0    failed=0\n"
      "ERROR! the role 'x' was not found in a very long search path list here\n";
  // The compact form ignores errors after the recap, as the "error: late" case shows, so the
  // plugin has to add this line back itself. Column padding in the recap row shrinks to single
  // blanks, and the result ends with a newline.
  EXPECT_EQ(h.compress(plugin, coloured),
            "$ ansible-playbook site.yml\nRECAP: web1 ok=3 changed=1 unreachable=0 failed=0\n"
            "ERROR! the role 'x' was not found in a very long search path list here\n");
}

}  // namespace
