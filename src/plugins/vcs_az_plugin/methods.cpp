/*
 * Turns the output of "az repos" commands into short coded lines such as "REPO:x" or "BR:main".
 * The dispatch entry points strip ANSI codes, return short text unchanged, and use the command
 * words to choose a compactor for list, show, create or delete, with a generic line-by-line pass
 * for the rest. The compactors can also be called directly, and then neither the stripping nor the
 * length check happens. No state is kept between calls: each call builds its own output.
 */
#include "plugins/vcs_az_plugin/types.hpp"

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_az_plugin {

namespace kit = vcs_hosting_kit;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;

namespace {

constexpr kit::HostPrefix kUrlOrder[] = {kit::kAzureHost, kit::kGithubHost, kit::kGitlabHost, kit::kBitbucketHost};

// The space after "az" keeps longer words that merely begin with those letters from matching.
bool is_az_command(std::string_view line) { return line.starts_with("az "); }

std::string generic_pass(std::string_view t) {
  const auto lines = kit::read_lines(t);
  kit::LineWriter out(t.size());
  bool command_written = false;
  for (const auto line : lines) {
    // Only a bracket alone on its line is dropped; "}," does not match here.
    if (line == "[" || line == "]" || line == "{" || line == "}") continue;
    // Just the first command line is copied whole; a later one goes through the field rules below
    // like any other line.
    if (!command_written && line.size() >= 3 && is_az_command(line)) {
      out.emplace_back(line);
      command_written = true;
      continue;
    }
    const auto body = kit::strip_check_marks(line);
    // Both phrases are 18 characters long. A success line is dropped, but one that also holds a
    // failure word stays.
    if (body.size() >= 18 && !kit::has_failure_word(body) &&
        (kit::starts_with_ci(body, "repository created") || kit::starts_with_ci(body, "repository deleted"))) {
      continue;
    }
    // Must run before the colon split, or an alert with a colon in its text would be cut into key
    // and value.
    if (auto alert = map_az_alert(body)) {
      out.push_back(std::move(*alert));
      continue;
    }
    // The first colon splits the line, so a value keeps its own colons, as in a URL.
    const auto colon = body.find(':');
    if (colon == std::string_view::npos) {
      out.emplace_back(body);
      continue;
    }
    const std::string key = text::to_ascii_lower(uni::trim(body.substr(0, colon)));
    const auto value = uni::trim(body.substr(colon + 1));
    if (value.empty()) {
      out.emplace_back(body);
    } else if (key == "weburl" || key == "remoteurl") {
      out.push_back("URL:" + abbreviate_az_url(value));
    } else {
      // An unlisted key is its own code, in lower case: "Size: 5" becomes "size:5". The view
      // points into `key`, which lives until the end of this pass of the loop.
      std::string_view code = key;
      if (key == "id") code = "ID";
      else if (key == "name") code = "REPO";
      else if (key == "project") code = "PRJ";
      else if (key == "syncstatus") code = "SS";
      else if (key == "defaultbranch") code = "BR";
      out.push_back(fmt::format("{}:{}", code, value));
    }
  }
  return out.take();
}

using Route = kit::Compactor;

// Null means no compactor of its own: words other than "repos" first, or a subcommand such as "pr"
// second.
Route route_for(const std::vector<std::string>& w) {
  if (w.size() < 2 || w[0] != "repos") return nullptr;
  if (w[1] == "list") return compact_az_list;
  if (w[1] == "show") return compact_az_show;
  if (w[1] == "create") return compact_az_create;
  if (w[1] == "delete") return compact_az_delete;
  return nullptr;
}

std::string dispatch(std::string_view raw, const Capabilities* caps) {
  // `t` may point into this buffer, so it has to outlive every use of `t`.
  std::string storage;
  const std::string_view t = kit::without_ansi(raw, storage);
  // The length is counted after the ANSI codes are gone.
  if (t.size() <= 49) return std::string(t);
  const auto cmd = kit::command_words(t, caps);
  if (cmd && cmd->first == "az") {
    return kit::route_or_generic(t, route_for(cmd->second), is_az_command, generic_pass);
  }
  return generic_pass(t);
}

// Creation and deletion: the command line, the result line, every other
// line as it reads without its check marks.
template <class Result>
std::string result_lines(std::string_view t, std::string_view command, Result&& result) {
  // `result` returns nothing for a line it does not handle, which is then kept. Command lines are
  // tested before check marks are stripped, and each one is copied.
  std::vector<std::string> out;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() >= 15 && line.starts_with(command)) {
      out.emplace_back(line);
      continue;
    }
    const auto body = kit::strip_check_marks(line);
    if (auto r = result(body)) out.push_back(std::move(*r));
    else out.emplace_back(body);
  }
  return kit::join_lines(out);
}

}  // namespace

std::string compact_az_log_for_ai(std::string_view t) { return compact_az_dispatch(t); }
std::string compact_az_other_for_ai(std::string_view t) { return compact_az_dispatch(t); }
std::string compact_az_dispatch(std::string_view t) { return dispatch(t, nullptr); }
std::string compact_az_dispatch_with(std::string_view t, Capabilities caps) { return dispatch(t, &caps); }

// Gives the first line and at most one line of fields, in the order PRJ, REPO, ID, BR. Each field
// is looked up once, however many repositories are listed.
std::string compact_az_list(std::string_view t) {
  std::vector<std::string> out;
  out.emplace_back(kit::first_line_trimmed(t));
  // The extracted values are views, so this string must live until `add` has copied them.
  const std::string body = kit::json_body(t);
  std::string fields;
  auto add = [&](std::string_view code, std::optional<std::string_view> v) {
    // An absent field leaves out its code as well.
    if (!v) return;
    if (!fields.empty()) fields += ' ';
    fields += fmt::format("{}:{}", code, *v);
  };
  std::optional<std::string_view> project;
  // The project's name sits in a nested object under the same key "name" as the repository's, so
  // it is searched for inside that object alone. 9 is the length of the key with its quotes.
  if (const auto at = body.find("\"project\""); at != std::string::npos) {
    std::string_view rest = std::string_view(body).substr(at + 9);
    while (rest.starts_with(':')) rest.remove_prefix(1);
    rest = uni::trim(rest);
    if (rest.starts_with('{')) {
      std::size_t depth = 0;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        // `rest` opens with a brace, so the depth is at least 1 before the first closing one and
        // cannot wrap below zero. For {"a":{},"name":"x"} it runs 1, 2, 1, 0; an object that never
        // closes gives no project.
        if (rest[i] == '{') ++depth;
        else if (rest[i] == '}' && --depth == 0) {
          project = extract_az_json_string(rest.substr(0, i + 1), "name");
          break;
        }
      }
    }
  }
  add("PRJ", project);
  add("REPO", extract_az_json_string(body, "name"));
  add("ID", extract_az_json_string(body, "id"));
  add("BR", extract_az_json_string(body, "defaultBranch"));
  if (!fields.empty()) out.push_back(std::move(fields));
  return kit::join_lines(out);
}

// Command lines and alerts come first, then one line of joined fields, then the kept failures,
// whatever their order in the input.
std::string compact_az_show(std::string_view t) {
  std::vector<std::string> out;
  std::string fields;
  auto add = [&](std::string item) {
    if (!fields.empty()) fields += ' ';
    fields += item;
  };
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() > 12 && line.starts_with("az repos show")) {
      out.emplace_back(line);
    } else if (auto alert = map_az_alert(line)) {
      out.push_back(std::move(*alert));
    } else if (const auto colon = line.find(':'); colon == std::string_view::npos) {
      // A line with no colon is taken as the project.
      add(fmt::format("PRJ:{}", line));
    } else {
      const std::string key = text::to_ascii_lower(uni::trim(line.substr(0, colon)));
      const auto value = uni::trim(line.substr(colon + 1));
      if (key == "remoteurl") add("URL:" + abbreviate_az_url(value));
      else if (key == "syncstatus") add(fmt::format("SS:{}", value));
      else if (key == "defaultbranch") add(fmt::format("BR:{}", value));
      else failures.keep(line);
    }
  }
  if (!fields.empty()) out.push_back(std::move(fields));
  failures.append_to(out);
  return kit::join_lines(out);
}

std::string compact_az_create(std::string_view t) {
  return result_lines(t, "az repos create", [](std::string_view body) -> std::optional<std::string> {
    // 19 is the length of the prefix with its colon, so the text after it starts at that offset.
    if (body.size() < 19 || !body.starts_with("Repository created:")) return std::nullopt;
    const auto rest = uni::trim(body.substr(19));
    auto at = rest.find("http://");
    if (at == std::string_view::npos) at = rest.find("https://");
    if (at == std::string_view::npos) return fmt::format("A:{}", rest);
    const auto addr = rest.substr(at);
    const auto git = addr.rfind("/_git/");
    // 6 is the length of "/_git/": an address ending in "/_git/web" gives the name "web". Without
    // that part the whole address serves as the name.
    const auto name = git == std::string_view::npos ? addr : addr.substr(git + 6);
    return fmt::format("A:{} URL:{}", name, abbreviate_az_url(addr));
  });
}

std::string compact_az_delete(std::string_view t) {
  return result_lines(t, "az repos delete", [](std::string_view body) -> std::optional<std::string> {
    if (body.size() < 19 || !body.starts_with("Repository deleted:")) return std::nullopt;
    return fmt::format("D:{}", uni::trim(body.substr(19)));
  });
}

std::optional<std::string_view> extract_az_json_string(std::string_view t, std::string_view key) {
  return kit::extract_json_value(t, key);
}

std::string abbreviate_az_url(std::string_view t) { return kit::shorten_urls(t, kUrlOrder); }

}  // namespace plovarine::plugins::vcs_az_plugin
