#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/compression_pipeline/types.hpp"
#include "core/plugin_dispatcher/dispatcher.hpp"
#include "core/utils/log.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "redaction_pieces.hpp"

namespace {

using namespace plovarine;
using core::compression::Token;
using plugins::privacy::BUILTIN_REDACTOR;
using plugins::privacy::literal_hits;
using plugins::privacy::literal_hits_by_automaton;
using plugins::privacy::PrivacyPlugin;
using plugins::privacy::redact_builtin;
using plugins::privacy::redact_builtin_in_pieces;
using plugins::privacy::redact_builtin_indexed_in_pieces;
using plugins::privacy::redact_builtin_whole_text;
using plugins::privacy::redaction_cuts;

const std::string kKeyBody =
    "MIIEowIBAAKCAQEA7bq0f8h3Xb2Q\nq9Zk3vY0uS2a1lq+d8eXcF1o2p9w\nAbCdEfGhIjKlMnOpQrStUvWxYz==\n";
const std::string kRsaKey = "-----BEGIN RSA PRIVATE KEY-----\n" + kKeyBody + "-----END RSA PRIVATE KEY-----";
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV";

std::string redact(std::string_view text) { return BUILTIN_REDACTOR.redact_text(text); }

TEST(PrivacyRules, EachBuiltInRule) {
  const std::string secret40(40, 'A');
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      // private keys, any qualifier, END qualifier free
      {"key:\n" + kRsaKey + "\ndone", "key:\n[PK]\ndone"},
      {"-----BEGIN PRIVATE KEY-----\n" + kKeyBody + "-----END ENCRYPTED PRIVATE KEY-----", "[PK]"},
      {"-----BEGIN rsa PRIVATE KEY-----\nabc", "-----BEGIN rsa PRIVATE KEY-----\nabc"},
      // AWS secret assignment keeps the assignment
      {"aws_secret_access_key = " + secret40, "aws_secret_access_key = [AWSKEY]"},
      {"SECRET_KEY: b7Kq2Wm9Zx4Lp8Rt3Vn6Yc1", "SECRET_KEY: [SEC]"},  // too short for AWS: the generic rule
      // AWS key ids
      {"my id AKIAIOSFODNN7EXAMPLE ok", "my id [AWSID] ok"},
      {"ASIAIOSFODNN7EXAMPLE", "[AWSID]"},
      {"AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
      // GitHub tokens, the fine-grained ones too
      {"t ghp_" + std::string(36, 'a') + " x", "t [GHTOK] x"},
      {"ghs_" + std::string(19, 'a'), "ghs_" + std::string(19, 'a')},
      {"github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz", "[GHTOK]"},
      {"github_pat_" + std::string(21, 'a'), "github_pat_" + std::string(21, 'a')},
      // authorization headers: Bearer and Basic
      {"Authorization: Bearer abcdefgh.ijk", "Authorization: Bearer [BEARER]"},
      {"authorization:bearer  abc", "authorization:bearer  abc"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [BEARER]"},
      // JSON web tokens; a trailing "-" keeps the end on a word boundary
      {"jwt " + kJwt + " end", "jwt [JWT] end"},
      {"jwt eyJabcde.fghijkl.mnopqXk- end", "jwt [JWT]- end"},
      {"eyJabcde.fghijkl.mnop-", "eyJabcde.fghijkl.mnop-"},
      {"eyI=abcde.fghijkl.mnopq", "eyI=abcde.fghijkl.mnopq"},
      // passwords in addresses: database schemes as written, others with a ":"
      {"postgresql://bob:pw123@db.example:5432/app", "postgresql://[DBCRED]@db.example:5432/app"},
      {"redis://pw@cache:6379", "redis://pw@cache:6379"},  // a user alone holds no credential
      {"redis://:pw@cache:6379 postgresql://app@host/db", "redis://[DBCRED]@cache:6379 postgresql://app@host/db"},
      {"https://oauth2:glpat-abc123@gitlab.example/x.git", "https://[DBCRED]@gitlab.example/x.git"},
      {"ssh://deploy:hunter2@host/repo", "ssh://[DBCRED]@host/repo"},
      {"ssh://git@host/repo and http://host:8080/a@b", "ssh://git@host/repo and http://host:8080/a@b"},
      // provider keys, generic assignments, flags
      {"OPENAI_API_KEY=sk-abc123", "OPENAI_API_KEY=[LLMKEY]"},
      {"\"anthropic_token\": \"xyz-1\"", "\"anthropic_token\": \"[LLMKEY]\""},
      {"password=hunter2 user=bob", "password=[SEC] user=bob"},
      // a value stands on its name's line: an empty value at the line's end takes nothing below
      {"password =\n    hunter2", "password =\n    hunter2"},
      {"password:\n  type: string\n", "password:\n  type: string\n"},
      {"[database]\npassword =\nuser = app", "[database]\npassword =\nuser = app"},
      {"BECOME_PASSWORD_FILE:\n  name: Become password file", "BECOME_PASSWORD_FILE:\n  name: Become password file"},
      {"openai_api_key:\r\n  x1\naws_secret_access_key =\n" + secret40, "openai_api_key:\r\n  x1\naws_secret_access_key =\n" + secret40},
      {"password\n  = Hx7qP2mZ9w \tpassword:\t 'Pw7kQ2zX 1'", "password\n  = [SEC] \tpassword:\t '[SEC] 1'"},
      {"--token=abcdef", "--token=[SEC]"},
      {"--token Ab3dEf9hK2", "--token [SEC]"},
      {"--token x", "--token x"},
      {"--password \t Xk7pQ2mZ next", "--password \t [SEC] next"},
      // after a blank a flag's word may be prose or a help text's: only a secret's is taken
      {"Use --api-key when calling; pass --password via the CLI; login [--token TOKEN]",
       "Use --api-key when calling; pass --password via the CLI; login [--token TOKEN]"},
      {"login [--token Tk7qW2mZ9xLp]", "login [--token [SEC]]"},
      // a flag's value stands on its line; help text names what a flag takes
      {"--token\n  abcdef", "--token\n  abcdef"},
      {"  --token string   the token\n  --password file\n  --api-key API_KEY\n  --token TOKEN=x\n  --token Tk7qW2mZ9xLp",
       "  --token string   the token\n  --password file\n  --api-key API_KEY\n  --token TOKEN=x\n  --token [SEC]"},
      {"--token=abc --token=string --password Str1ngP4ss", "--token=[SEC] --token=string --password [SEC]"},
      // quoted and mark-up forms: documents quote names and values
      {"\"Authorization\": \"Bearer abcdefgh1\"", "\"Authorization\": \"Bearer [BEARER]\""},
      {"Authorization = 'Basic dXNlcjpwYXNz'", "Authorization = 'Basic [BEARER]'"},
      {"<Authorization>Bearer abcdefgh1</Authorization>", "<Authorization>Bearer [BEARER]</Authorization>"},
      {"\"aws_secret_access_key\": \"+" + secret40 + "\"", "\"aws_secret_access_key\": \"[AWSKEY]\""},
      {"<SecretAccessKey>/" + secret40 + "</SecretAccessKey>", "<SecretAccessKey>[AWSKEY]</SecretAccessKey>"},
      {"SECRET_ACCESS_KEY '" + secret40 + "'", "SECRET_ACCESS_KEY '[AWSKEY]'"},
      {"bot xoxb-1234-5678-AbCd ok", "bot [SEC] ok"},
      {"xoxp-abc xoxq-1-2", "xoxp-abc xoxq-1-2"},
      {"<password>pw 1</password><token a=\"b\">\n t1\n</token>", "<password>[SEC]</password><token a=\"b\">\n [SEC]\n</token>"},
      {"<secretName>x</secretName><token></token>", "<secretName>x</secretName><token></token>"},
      {"WITH PASSWORD 'it''s' LOGIN", "WITH PASSWORD '[SEC]' LOGIN"},
      {"IDENTIFIED BY \"pw\";", "IDENTIFIED BY \"[SEC]\";"},
      {"IDENTIFIED BY PASSWORD '*6BB4'", "IDENTIFIED BY PASSWORD '[SEC]'"},
      // a MySQL message says only whether a password was given
      {"denied for user 'u'@'h' (using password: YES)", "denied for user 'u'@'h' (using password: YES)"},
      {"(using password: NO) and password: Xk7pQ2mZ", "(using password: NO) and password: [SEC]"},
      // a scheme's credential without its header, when it reads like one
      {"auth_header: 'Bearer abc123def'", "auth_header: 'Bearer [BEARER]'"},
      {"AUTH_TOKEN=\"basic dXNlcjpwYXNz\"", "AUTH_TOKEN=\"basic [BEARER]\""},
      {"`Bearer ${token}` Basic authentication, bearer tokenized: Basic HttpClientTests",
       "`Bearer ${token}` Basic authentication, bearer tokenized: Basic HttpClientTests"},
      {"log: sent Bearer dXNlcjpwYXNz", "log: sent Bearer [BEARER]"},
      // names ending like a secret's: elements, attributes, key/value pairs, SQL tuples
      {"<db_password>Pw7kQ2zX9m</db_password> <ns:clientSecret>\n  S3cr7Qz9Lk\n</ns:clientSecret>",
       "<db_password>[SEC]</db_password> <ns:clientSecret>\n  [SEC]\n</ns:clientSecret>"},
      {"<key>CFBundleName</key><monkey>x</monkey><primaryKey>id</primaryKey><signingKey>Kx7pQ2mZ9wLk3</signingKey>",
       "<key>CFBundleName</key><monkey>x</monkey><primaryKey>id</primaryKey><signingKey>[SEC]</signingKey>"},
      {"<db_password>\n\n  Pw7kQ2zX9m\n</db_password>", "<db_password>\n\n  [SEC]\n</db_password>"},
      // forms without an assignment: only the value goes, the command, name, quotes and separators stay
      {"curl -u deploy:Hx7qP2 x; curl/8.5 -u a:b; mysql -u root -pMy5ql -P 3306; mysql -p",
       "curl -u deploy:[SEC] x; curl/8.5 -u a:b; mysql -u root -p[SEC] -P 3306; mysql -p"},
      {"redis-cli -a Rd7sPw2Qz9Lk ping; sshpass -p 'Ss7h' ssh h; docker login -u ci -p Dk8r r; curl -u $U:$P x",
       "redis-cli -a [SEC] ping; sshpass -p '[SEC]' ssh h; docker login -u ci -p [SEC] r; curl -u $U:$P x"},
      {"- name: DB_PASSWORD\n  value: \"k1\"\n- name: TOKEN_COUNT\n  value: x1\n- name: DB_HOST\n  value: h1",
       "- name: DB_PASSWORD\n  value: \"[SEC]\"\n- name: TOKEN_COUNT\n  value: x1\n- name: DB_HOST\n  value: h1"},
      {"machine h login u password p1\nh:5432:db:u:pw1\nh:8080:db:u:pw1", "machine h login u password [SEC]\nh:5432:db:u:[SEC]\nh:8080:db:u:pw1"},
      {"AccountName=a;AccountKey=k1==;x=y {\"passwd\": \"p1\"} /etc/passwd: no", "AccountName=a;AccountKey=[SEC];x=y {\"passwd\": \"[SEC]\"} /etc/passwd: no"},
      {"Set-Cookie: sid=Sc7sQ2zX9kLm; Path=/\nAuthorization: token t1234567\nDigest: sha256:ab response=\"ab\"",
       "Set-Cookie: sid=[SEC]; Path=/\nAuthorization: token [BEARER]\nDigest: sha256:ab response=\"ab\""},
      {"Authorization: Digest username=\"u\", response=\"6629fae4\"", "Authorization: Digest username=\"u\", response=\"[SEC]\""},
      {"see sk_live_4eC39HqLyjWDarjtT1zd and https://hooks.slack.com/services/T0/B0/Xy7k",
       "see [SEC] and https://hooks.slack.com/services/[SEC]"},
      {"<password><![CDATA[Cd7aQ2zX9k]]></password><privateKey>/path/to/key</privateKey>",
       "<password><![CDATA[[SEC]]]></password><privateKey>/path/to/key</privateKey>"},
      {"<add value=\"v1\" key=\"DbPassword\"/><add value=\"5\" key=\"Timeout\"/>",
       "<add value=\"[SEC]\" key=\"DbPassword\"/><add value=\"5\" key=\"Timeout\"/>"},
      {"SET PASSWORD FOR 'a'@'%' = 'sp1'; ('v1', 'password'), ('password', E'Vk7pQ2mZ9w') value='u1' WHERE key='password'",
       "SET PASSWORD FOR 'a'@'%' = '[SEC]'; ('[SEC]', 'password'), ('password', E'[SEC]') value='[SEC]' WHERE key='password'"},
      {" api_key | Zx81kQp2Wm7r\n timeout | 30\n| token | string |", " api_key | [SEC]\n timeout | 30\n| token | string |"},
      // environment variables named like secrets by their words, at a line's start
      {"MY_AUTH=s1\nexport STRIPE_KEY=k1\nAWS_CREDENTIALS='c 1'\nDB_PASS=\"p1\"\nAUTH_HEADER=h1\nX=1 DB_PASS=p2\n",
       "MY_AUTH=[SEC]\nexport STRIPE_KEY=[SEC]\nAWS_CREDENTIALS='[SEC]'\nDB_PASS=\"[SEC]\"\nAUTH_HEADER=[SEC]\nX=1 DB_PASS=p2\n"},
      {"MONKEY=banana\nAUTHOR=Jane Doe\nKEY_COUNT=3\nPASS_THRESHOLD=80\nCOMPASS_HEADING=north\nDB_PASS=12\n"
       "X_AUTH=$TOKEN\nMY_CREDENTIALS=/home/u/.aws/credentials\nAUTH_TOKEN=\"basic dXNlcjpwYXNz\"\n",
       "MONKEY=banana\nAUTHOR=Jane Doe\nKEY_COUNT=3\nPASS_THRESHOLD=80\nCOMPASS_HEADING=north\nDB_PASS=12\n"
       "X_AUTH=$TOKEN\nMY_CREDENTIALS=/home/u/.aws/credentials\nAUTH_TOKEN=\"basic [BEARER]\"\n"},
      // program expressions and placeholders are no secrets
      {"self.token = nextchar token=EOF password = auth[2] t = tokenize.NEWLINE: break password: REDACTED",
       "self.token = nextchar token=EOF password = auth[2] t = tokenize.NEWLINE: break password: REDACTED"},
      {"self.password = 'Pw7kQ2zX9m' password = pw1.x1", "self.password = '[SEC]' password = [SEC]"},
      {"  SEC_ERROR_BAD_PASSWORD = SEC_ERROR_BASE + 15,\n  enum _TokenT : unsigned\nToken = Ignore + PlainToken\n _S_token_unknown = -1u\n"
       "  HTTPBasicAuthHandler(password_mgr=auth)\n__all__ = [\"tokenize\", \"generate_tokens\", \"detect_encoding\"]\n"
       "TokenInfo = namedtuple('TokenInfo', 'type string start end line')\n",
       "  SEC_ERROR_BAD_PASSWORD = SEC_ERROR_BASE + 15,\n  enum _TokenT : unsigned\nToken = Ignore + PlainToken\n _S_token_unknown = -1u\n"
       "  HTTPBasicAuthHandler(password_mgr=auth)\n__all__ = [\"tokenize\", \"generate_tokens\", \"detect_encoding\"]\n"
       "TokenInfo = namedtuple('TokenInfo', 'type string start end line')\n"},
      // an operand, a keyword argument or a tuple that still reads as a secret's
      {"token = Tk7qW2mZ9xLp | base64\nf(password=Pw7kQ2zX9m)\nVALUES('api_key', 'k_1Qz7W') ('db_token', 'a_b9Xk2M')",
       "token = [SEC] | base64\nf(password=[SEC])\nVALUES('api_key', '[SEC]') ('db_token', '[SEC]')"},
      {"<add key=\"DbPassword\" value=\"P@ss w0rd!9\"/><add key=\"Timeout\" value=\"5\"/>",
       "<add key=\"DbPassword\" value=\"[SEC]\"/><add key=\"Timeout\" value=\"5\"/>"},
      {"<c id=\"1\" publicKey='pk' accessKey='Ak7qW2mZ9xLp' api_key = \"Xk7pQ2mZ9w\"> <a accesskey=\"n\">", "<c id=\"1\" publicKey='pk' accessKey='[SEC]' api_key = \"[SEC]\"> <a accesskey=\"n\">"},
      {"VALUES (1, 'smtp_password', 'It''s7Qz9Lk'), ('password_length', '8')", "VALUES (1, 'smtp_password', '[SEC]'), ('password_length', '8')"},
      {"('aws_secret_access_key', '" + secret40 + "')", "('aws_secret_access_key', '[AWSKEY]')"},
      // values and names that count, bound or answer yes or no
      {"password: YES password: off token: null secret=none max_tokens=4096 token_count=42",
       "password: YES password: off token: null secret=none max_tokens=4096 token_count=42"},
      {"prompt tokens: 1234, completion_tokens: 5k maxTokens: auto password_min_length: x",
       "prompt tokens: 1234, completion_tokens: 5k maxTokens: auto password_min_length: x"},
      {"password: 12abQ7zX9k token_type: Bearer password: Xk7pQ2mZ", "password: [SEC] token_type: Bearer password: [SEC]"},
      // a file named like a secret before its ":" is a location; by hand and (U+00A0) by the pattern
      {"loader_token_0_1.c:7:13: warning: x\nsecret_store.cpp: In function\npassword.o: in function",
       "loader_token_0_1.c:7:13: warning: x\nsecret_store.cpp: In function\npassword.o: in function"},
      {"token.rs:7:13:\u00A0error secret.key: Ab3dEf9hK2 token.cfgx: Ab3dEf9hK2 token.c= Ab3dEf9hK2",
       "token.rs:7:13:\u00A0error secret.key: [SEC] token.cfgx: [SEC] token.c= [SEC]"},
      // case folding: U+017F is "s", U+212A is "k"
      {"aws_\u017Fecret_access_key=" + secret40, "aws_\u017Fecret_access_key=[AWSKEY]"},
      {"api_\u212Aey: Vk7pQ2mZ9w", "api_\u212Aey: [SEC]"},
      // credentials that name themselves: their exact shape, wherever they stand
      {"+dckr_pat_abcdefghijklmnopqrstuvwxyz0 x", "+[SEC] x"},
      {"dckr_pat_abcdefghijklmnopqrstuvwxyz01 xdckr_pat_abcdefghijklmnopqrstuvwxyz0",
       "dckr_pat_abcdefghijklmnopqrstuvwxyz01 xdckr_pat_abcdefghijklmnopqrstuvwxyz0"},
      {"{\"msg\":\"t=\\\"SG.abcdefghijklmnopqrstuv.abcdefghijklmnopqrstuvwxyz0123456789abcdefg\\\"\"}",
       "{\"msg\":\"t=\\\"[SEC]\\\"\"}"},
      {"GET /bot123456789:AAabcdefghijklmnopqrstuvwxyz0123456/getMe", "GET /bot[SEC]/getMe"},
      {"?sv=1&sig=abcdefghijklmnopqrstuvwxyz0123456789ABCD%3D&se=2", "?sv=1&sig=[SEC]&se=2"},
      {"admin:$apr1$abcd1234$abcdefghijklmnopqrstuv", "admin:[SEC]"},
      // shadow and .htpasswd hashes by their id, salt and hash lengths; program text that writes an id stays
      {"root:$6$rounds=5000$Ab3./xyz$" + std::string(86, 'q') + ":19700:0:99999:7:::\nweb-1  | u:$1$ab$" +
           std::string(22, '/') + "\n+ $y$j9T$" + std::string(22, 'S') + "$" + std::string(43, '.'),
       "root:[SEC]:19700:0:99999:7:::\nweb-1  | u:[SEC]\n+ [SEC]"},
      {"root:$6$Ab3xyz$" + std::string(85, 'q') + ": s/(a)(b)/$1$2/; echo \"$1$5$6\"; '^\\$2b\\$\\d\\d\\$'",
       "root:$6$Ab3xyz$" + std::string(85, 'q') + ": s/(a)(b)/$1$2/; echo \"$1$5$6\"; '^\\$2b\\$\\d\\d\\$'"},
      {"{\"msg\":\"use \\\"pul-" + std::string(40, 'a') + "\\\" or gldt-" + std::string(20, 'Z') +
           "\"} ?t=dp.ct." + std::string(44, '9') + "&x=glft-" + std::string(21, '_'),
       "{\"msg\":\"use \\\"[SEC]\\\" or [SEC]\"} ?t=[SEC]&x=glft-" + std::string(21, '_')},
      {"  \"auth\": \"dXNlcjpwYXNzd29yZA==\",", "  \"auth\": \"[SEC]\","},
      // not a user:password pair, yet "auth" names it and base64 looks like a secret
      {"  \"auth\": \"bm90LWEtcGFpcg==\",", "  \"auth\": \"[SEC]\","},
      // command lines: a flag's or a call's value, not a placeholder, not the line's punctuation
      {"Command arguments: ['login', '-p', 'pw2value']", "Command arguments: ['login', '-p', '[SEC]']"},
      {"ldapsearch -x -w pwBvalue]; zip -P \"pw 4\" a.zip", "ldapsearch -x -w [SEC]]; zip -P \"[SEC]\" a.zip"},
      {"docker run --name login -p 80:80 x; az login -p $PW; az login -p <password>",
       "docker run --name login -p 80:80 x; az login -p $PW; az login -p <password>"},
      {"define( 'DB_PASSWORD', 'pw9value' ); define('WP_DEBUG', 'x');",
       "define( 'DB_PASSWORD', '[SEC]' ); define('WP_DEBUG', 'x');"},
      // nothing to find
      {"", ""},
      {"plain build output, 3 warnings", "plain build output, 3 warnings"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST(PrivacyPlugin, DetectCompressAndLegend) {
  const PrivacyPlugin plugin = PrivacyPlugin::base();
  core::text_slicer::Slice slice;
  slice.content = "nothing here";
  EXPECT_FALSE(plugin.detect(slice).matched);

  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Authorization: Bearer aaaaaaaaaa\nAuthorization: Bearer bbbbbbbbbb\n" + kRsaKey + "\n",
       "Authorization: Bearer [BEARER]\nAuthorization: Bearer [BEARER]\n[PK]\n"
       "[legend] [BEARER]=bearer-token-redaction [PK]=private-key-redaction (irreversible)\n"},
      // the legend stands above the text's closing line ends, which stay its last bytes
      {"[SEC] [UR] password=Xk7pQ2mZ\r\n", "[SEC] [UR] password=[SEC]\r\n[legend] [UR]=user-rule-redaction "
                                        "[SEC]=secret-redaction (irreversible)\r\n"},
      {"[SEC] [UR] password=Xk7pQ2mZ\n\r", "[SEC] [UR] password=[SEC]\n[legend] [UR]=user-rule-redaction "
                                      "[SEC]=secret-redaction (irreversible)\n\r"},
      {"Authorization: Bearer aaaaaaaaaa\n" + kRsaKey, "Authorization: Bearer [BEARER]\n[PK]"},
      // markers already in the text count too
      {"[SEC] [UR] password=Xk7pQ2mZ", "[SEC] [UR] password=[SEC]\n[legend] [UR]=user-rule-redaction "
                                "[SEC]=secret-redaction (irreversible)"},
  };
  core::dictionary_engine::DictionaryEngine dict;
  core::dedup_engine::DedupEngine dedup{{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;
  for (const auto& c : cases) {
    slice.content = c.in;
    const auto d = plugin.detect(slice);
    EXPECT_TRUE(d.matched);
    EXPECT_EQ(d.confidence, 1.0f);
    const auto r = plugin.compress({slice, dict, dedup, arena, timestamps});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->tokens.size(), 1u);
    EXPECT_EQ(r->tokens[0].str(), c.out);
    EXPECT_EQ(r->plugin_name, "privacy");
    EXPECT_EQ(r->metadata->at("privacy.redacted"), "true");
    EXPECT_EQ(r->metadata->at("privacy.mode"), "irreversible");
    EXPECT_EQ(r->metadata->at("privacy.user_rule_count"), "0");
  }
  EXPECT_EQ(plugin.decompressed("[PK] x", core::dictionary_engine::Dictionary::new_()), "[PK] x");
  EXPECT_TRUE(plugin.next_plugins().empty());
}

TEST(PrivacyUserRules, AllowlistBadLinesAndEmptyMatches) {
  // Comments, blank lines, a look-around and a back-reference the engine
  // refuses are skipped, and no pattern reaches the log.
  std::string logged;
  auto previous = plovarine::core::utils::log::set_sink(
      [&](auto, std::string_view target, std::string_view message) { (logged += target) += message; });
  const auto plugin =
      PrivacyPlugin::with_user_config("# internal ids\n\n  id-[0-9]+  \r\n(?<=x)y\n(hid)\\1den\nx?\n", "id-7\n");
  plovarine::core::utils::log::set_sink(previous);
  EXPECT_EQ(logged.find("hid"), std::string::npos);
  EXPECT_EQ(plugin.user_rule_count(), 2u);
  EXPECT_EQ(plugin.redact_text("id-7 id-8 id-77 axb"), "id-7 [UR] [UR] a[UR]b");
  // An allowlist entry never shields a built-in rule's match.
  const auto listed = PrivacyPlugin::with_user_config("", "AKIAIOSFODNN7EXAMPLE\n");
  EXPECT_EQ(listed.redact_text("AKIAIOSFODNN7EXAMPLE"), "[AWSID]");
  const auto open = PrivacyPlugin::with_user_config("id-[0-9]+", "");
  EXPECT_EQ(open.redact_text("id-7 id-8"), "[UR] [UR]");
  // The process-wide redactor knows only the built-in rules.
  EXPECT_EQ(redact("id-7"), "id-7");
}

class PrivacyFiles : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("plovarine_privacy_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(std::string_view name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
};

TEST_F(PrivacyFiles, OnlySmallRegularUtf8FilesAreRead) {
  write(".plovarine-redact.toml", "code-[0-9]+\n");
  EXPECT_EQ(PrivacyPlugin::from_dir(dir).redact_text("code-1"), "[UR]");
  write(".plovarine-redact.toml", "code-[0-9]+\n\xff\n");  // not UTF-8
  EXPECT_EQ(PrivacyPlugin::from_dir(dir).user_rule_count(), 0u);
  write(".plovarine-redact.toml", "code-[0-9]+\n" + std::string((1 << 20), '#'));  // over 1 MiB
  EXPECT_EQ(PrivacyPlugin::from_dir(dir).user_rule_count(), 0u);
  std::filesystem::remove(dir / ".plovarine-redact.toml");
  std::filesystem::create_directory(dir / ".plovarine-redact.toml");
  EXPECT_EQ(PrivacyPlugin::from_dir(dir).user_rule_count(), 0u);
  std::filesystem::remove(dir / ".plovarine-redact.toml");
  // A FIFO with no writer would block a plain open; it is refused at once.
  ASSERT_EQ(::mkfifo((dir / ".plovarine-redact.toml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / ".plovarine-redact-allowlist").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(PrivacyPlugin::from_dir(dir).user_rule_count(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// A dispatcher with the real redactor and a sticky plugin that takes anything.
struct TakeAll : core::plugin_dispatcher::Plugin {
  std::string_view name() const override { return "take_all"; }
  std::uint8_t priority() const override { return 1; }
  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice&) const override { return {true, 0.9f}; }
  core::plugin_dispatcher::PluginResult compress(const core::plugin_dispatcher::CompressContext& ctx) const override {
    core::plugin_dispatcher::CompressResult r;
    r.tokens.push_back(Token::text("<take_all>" + std::string(ctx.slice.content)));
    r.plugin_name = name();
    r.lossy = true;
    return r;
  }
  bool owns_line(std::string_view) const override { return true; }
};

core::plugin_dispatcher::PluginList redactor_and_take_all() {
  core::plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<TakeAll>());
  plugins.push_back(std::make_unique<PrivacyPlugin>(PrivacyPlugin::base()));
  return plugins;
}

TEST(PrivacyDispatch, RedactorGoesFirst) {
  core::plugin_dispatcher::PluginDispatcher dispatcher(redactor_and_take_all(), 1000, {});
  core::dictionary_engine::DictionaryEngine dict;
  core::dedup_engine::DedupEngine dedup{{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;
  auto dispatch = [&](std::string_view text, core::plugin_dispatcher::StickySlot& sticky) {
    core::text_slicer::Slice slice;
    slice.content = text;
    std::string out;
    const auto r = dispatcher.dispatch_slice_sticky(slice, {}, dict, dedup, arena, timestamps, sticky);
    for (const auto& t : r.tokens) out += t.str();
    return out;
  };
  // Ahead of the sticky plugin and of the quick skip (no keyword here); the
  // sticky slot stays as it was.
  core::plugin_dispatcher::StickySlot sticky = "take_all";
  EXPECT_EQ(dispatch("my id AKIAIOSFODNN7EXAMPLE ok", sticky), "my id [AWSID] ok");
  EXPECT_EQ(sticky, "take_all");
  EXPECT_EQ(dispatch("plain", sticky), "<take_all>plain");
  // Once the input was redacted as a whole, a slice holding a marker is the redactor's.
  EXPECT_EQ(dispatch("x [SEC]", sticky), "<take_all>x [SEC]");
  core::utils::big_buffer::Text storage;
  EXPECT_EQ(dispatcher.redact_input("password=abc", storage), "password=[SEC]");
  EXPECT_EQ(storage.view(), "password=[SEC]");
  core::utils::big_buffer::Text untouched;
  EXPECT_EQ(dispatcher.redact_input("nothing", untouched), "nothing");
  EXPECT_EQ(untouched.view(), "");
  EXPECT_EQ(dispatch("x [SEC]", sticky), "x [SEC]");
}

std::string everything(const core::compression::CompressionOutput& out) {
  std::string s;
  for (const auto& t : out.tokens) (s += t.str()) += "\x1f";
  for (const auto* map : {&out.dictionary.paths, &out.dictionary.macros, &out.dictionary.flags,
                          &out.dictionary.files, &out.dictionary.directories, &out.dictionary.packages}) {
    for (const auto& [k, v] : *map) s += std::string(k) + "=" + std::string(v) + "\x1f";
  }
  return s;
}

TEST(PrivacyPipeline, NothingStoresASecret) {
  const std::string filler = [] {
    std::string f;
    for (int i = 0; i < 60; ++i) f += "worker " + std::to_string(i) + " finished its batch of records\n";
    return f;
  }();
  struct Case {
    std::string text;
    std::string secret;
  } cases[] = {
      // a repeated line would become a dictionary value
      {filler + "password=hunter2hunter2\n" + filler + "password=hunter2hunter2\n", "hunter2"},
      // a repeated key block: its body lines repeat
      {filler + kRsaKey + "\n" + filler + kRsaKey + "\n", "q9Zk3vY0uS2a1lq"},
      // compiler flags and commands are registered as macros and commands
      {"/usr/bin/gcc -O2 -DAPI_TOKEN=abcdef123456 -c main.c -o main.o\n", "abcdef123456"},
      // a name and its "=" and value on the lines below
      {filler + "password\n    = hunter2hunter2\n", "hunter2"},
  };
  for (const auto& c : cases) {
    core::compression_pipeline::CompressionPipeline pipeline({}, redactor_and_take_all(),
                                                             core::metrics::MetricsCollector({}));
    const auto out = *pipeline.compress_str(c.text);
    EXPECT_EQ(everything(out).find(c.secret), std::string::npos) << c.text.substr(c.text.size() - 60);
    EXPECT_EQ(out.metadata.original_size, c.text.size());
  }
}

// The skin road writes the input's first line itself when the envelope is empty.
struct Skin : TakeAll {
  std::string_view name() const override { return "syslog"; }
  std::optional<std::pair<std::string, std::string>> peel_document(std::string_view) const override {
    return std::make_pair(std::string(), std::string("b="));
  }
};

TEST(PrivacyPipeline, SkinEnvelopeIsRedacted) {
  const std::string text =
      "Jan 12 10:00:01 host sshd[123]: login token=s3cr3tvalue99 for root from 10.0.0.1 port 22 ssh2\n"
      "Jan 12 10:00:02 host kernel: eth0 link up\n"
      "Jan 12 10:00:03 host systemd[1]: Started session\n";
  core::plugin_dispatcher::PluginList plugins;
  plugins.push_back(std::make_unique<Skin>());
  plugins.push_back(std::make_unique<PrivacyPlugin>(PrivacyPlugin::base()));
  core::compression_pipeline::CompressionPipeline pipeline({}, std::move(plugins), core::metrics::MetricsCollector({}));
  const std::string all = everything(*pipeline.compress_str(text));
  EXPECT_EQ(all.find("s3cr3tvalue99"), std::string::npos) << all;
  EXPECT_NE(all.find("token=[SEC]"), std::string::npos) << all;
}

// Texts made of the rules' pieces: secrets split over lines and blank or
// Unicode-blank lines, windows that meet, matches at the text's edges, and
// many random texts.
std::vector<std::string> rule_texts() {
  std::vector<std::string> texts = {
      "password =\n\n   hunter2value\n",
      "Authorization:\n\n Bearer\n\n  abcdefghijklmnop tail\n",
      "aws_secret_access_key\r\n=\r\n AKIAabcdefghijklmnopqrstuvwxyz0123\r\n",
      "--token\n\u00a0\n\u2028\nvalue123 next\n",
      "token: a\ntoken: b\ntoken:\n\n\nc\n",
      "eyJabcdefgh.eyJabcdefgh.abcdefghij",
      "x\neyJabcdefgh.eyJabcdefgh.abcd-x\nmore",
      "postgres://user:pw@host/db and https://a:b@c and ssh://git@host",
      "-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----\napi_key=1",
      "\u017fecret_key = abcdefghijklmnopqrstuvwxyz\n\u212aey: zz\n",
      "ghp_abcdefghijklmnopqrstuvwx AKIAABCDEFGHIJKLMNOP",
      // A value may begin with a separator byte that "\\s" does not read as a blank.
      "Token= \x1d:Tokens", "token =\x1f\x1c" "abcdefgh1234\n", "password \x1d" "nY6L\n",
      "tokentokentoken_key = v\npassword ('pw') xoxb-12-ab [SEC] [sec]\n",
      "postgres://u:\x1d" "p@h/db --token\n v\nsession_token.c: In function\n",
      // several blocks and elements, the last one's text closed lines below
      "a\n<password>\n x\n</password> b <c\n-----BEGIN PRIVATE KEY-----\nk\n-----END PRIVATE KEY-----\n"
      "<token a='1'>y\n\nz\n</token> tail\n<api_key>\nv\n\n</api_key>\n",
      "-----BEGIN EC PRIVATE KEY-----\nx\n-----BEGIN PRIVATE KEY-----\ny\n-----END PRIVATE KEY-----\n"
      "-----END RSA PRIVATE KEY-----\n-----BEGIN PRIVATE KEY-----\nno end\n",
      // a psql row's name in the middle of a line: a piece may begin at it
      "Cookie: s00617api_key | Zx81\n api_key | v1\n",
      // variables named like secrets, at a line's start and in its middle
      "MY_AUTH=s1\nexport STRIPE_KEY=\"k 1\"\nx DB_PASS=p1\nAUTH_TOKEN=\"basic dXNlcjpwYXNz\"\nKEY_COUNT=3\n",
      "unsignAUTH=s3cret\nxAUTH_=1 monkey_AUTHx_Y=v\n",
      // credential formats: exact lengths, leads read backwards, boundaries, escaped JSON
      "+dckr_pat_abcdefghijklmnopqrstuvwxyz0 xdckr_pat_abcdefghijklmnopqrstuvwxyz0 dckr_pat_abcdefghijklmnopqrstuvwxyz01\n"
      "web-1  | key-0123456789abcdef0123456789abcdef key-0123456789abcdef0123456789abcde\n"
      "{\"msg\":\"t=\\\"SG.abcdefghijklmnopqrstuv.abcdefghijklmnopqrstuvwxyz0123456789abcdefg\\\"\\nSK0123456789abcdef0123456789abcdef\"}\n",
      "/bot123456789:AAabcdefghijklmnopqrstuvwxyz0123456/x 12345678901:AAabcdefghijklmnopqrstuvwxyz0123456\n"
      "?a=1&sig=abcdefghijklmnopqrstuvwxyz0123456789ABCD%3D&b=2 Signature=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
      "  \"auth\": \"dXNlcjpwYXNzd29yZA==\",\n_auth = dXNlcjpwYXNzd29yZA==\n"
      "k: LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQpNSUlF\nc: LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUQ=\n"
      "admin:$apr1$abcd1234$abcdefghijklmnopqrstuv\nabc8Q~abcdefghijklmnopqrstuvwxyz01234 sk-abcdefghijklmnopqrstT3BlbkFJabcdefghijklmnopqrst\n",
      // command lines: flags, printed lists, placeholders, punctuation
      "$ podman login -u bob -p 'pw1 x' quay.io; az login -p $PW\nCommand arguments: ['login', '-p', 'pw2value']\n"
      "openssl rsa -passin pass:pw3value -out k; zip -P pw4value a.zip\nkeytool -storepass pw5value -keypass \"pw6value\"\n"
      "vault login pw7value\nnpm config set //r/:_authToken pw8value\ndefine( 'DB_PASSWORD', 'pw9value' );\n"
      "docker run --name login -p 80:80 x\ngh secret set K --body pwAvalue) ldapsearch -w pwBvalue]\n",
  };
  const std::string_view pieces[] = {
      "password", "token", "secret", "api_key", "key", "authorization", ":", "=", " ", "\n", "\n\n", "\r\n",
      "\t", "Bearer ", "basic ", "abcdefghijklmnopqrstuvwxyz", "AKIAABCDEFGHIJKLMNOP", "ghp_", "eyJabcde", ".",
      "-", "--", "\"", "'", "postgres://", "u:p@", "@", "/", "openai_api_key", "x", "\u00a0", "\u017f", "0123456789",
      "deepseek-", "api-", "\u212a", "\u2019", "(", "xoxb-1-", "github_pat_", "<password>",
      "(using password: ", "YES)", "NO)", ",", "}", "]", "private_", "client_secret", "\v", "TOKEN", "Api",
      "<db_", "</", ">", "<a ", "Key", "key=\"", "value=", "name='", "', '", "max_", "_count", "12", "none", "[SEC]",
      "curl ", "-u ", "mysql ", "-p", "docker login ", "sshpass -p ", "redis-cli ", "-a ", "name: ", "value: ",
      "machine ", "login ", "AccountKey=", "\"passwd\"", "Cookie: ", "Digest ", "response=\"", "' where key='",
      ":5432:", ":*:", "|", "E'", "')", "<![CDATA[", "]]>", "sk_live_", "hf_", "hooks.slack.com/services/T1/B2/",
      "discord.com/api/webhooks/", "npm_", "AIza", "glpat-", "for ", "self.", "(x", "a.b", "/path", "$X",
      "export ", "MY_AUTH=", "AUTH_", "_PASS=", "_CREDENTIALS=", "STRIPE_KEY=", " + ", "unsigned",
      "dckr_pat_", "abcdefghijklmnopqrstuvwxyz0", "key-", "0123456789abcdef0123456789abcdef", "SK", "SG.", "\\\"",
      "\\n", ":AA", "123456789", "&sig=", "%3D", "Signature=", "LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQ",
      "\"auth\": \"", "dXNlcjpwYXNz", "_auth=", "$apr1$", "abcd$", "$2y$10$", "8Q~", "hvs.", "glsa_", "_0123abcd",
      "login ", "-p ", "'-p', '", "pass:", "-passin ", "zip -P ", "-storepass ", "vault login ", "--auth ",
      "gh secret set ", "--body ", ":_authToken ", "set ", "define('DB_PASSWORD', '", "');", "ldapsearch -w ",
  };
  std::uint64_t state = 27;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const std::size_t n = 1 + next() % 24;
    for (std::size_t k = 0; k < n; ++k) text += pieces[next() % std::size(pieces)];
    texts.push_back(std::move(text));
  }
  return texts;
}

// The rules searched around their literals give what they give over the
// whole text.
TEST(PrivacyRules, WindowsAgreeWithTheWholeText) {
  const std::vector<std::string> texts = rule_texts();
  for (const auto& text : texts) {
    EXPECT_EQ(redact_builtin(text), redact_builtin_whole_text(text)) << text;
  }
  EXPECT_TRUE(redact_builtin(texts[1]).has_value());
}

// The marker test and the legend take markers as written; the legend
// counts them, three at least, wherever they stand.
TEST(PrivacyPlugin, LegendCountsMarkersAsWritten) {
  const struct {
    std::string_view text;
    bool holds;
    std::optional<std::string> legend;
  } cases[] = {
      {"[sec] [Pk] [SEC [[AWSKEY", false, std::nullopt},
      {"[SEC] and [PK]", true, std::nullopt},
      {"[sec] [SEC] [PK] [Pk] [SEC", true, std::nullopt},
      {"[[SEC][PK][JWT]]", true,
       "[legend] [SEC]=secret-redaction [JWT]=jwt-redaction [PK]=private-key-redaction (irreversible)"},
      {"x[UR][UR]\n[AWSID] [AWSKEY", true,
       "[legend] [UR]=user-rule-redaction [AWSID]=aws-access-key-id-redaction (irreversible)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BUILTIN_REDACTOR.get().holds_redaction_markers(c.text), c.holds) << c.text;
    EXPECT_EQ(plugins::privacy::legend_line(c.text), c.legend) << c.text;
  }
}

// The literal search finds what the automaton finds: every literal in any
// case at every offset of a 32-byte block and of the text's end, cut short
// at the end, overlapping its neighbours; and every fixture's text.
TEST(PrivacyRules, LiteralScanAgreesWithTheAutomaton) {
  const std::string_view literals[] = {
      "-----BEGIN RSA PRIVATE KEY-----", "Secret", "AKIA", "asia", "ghp_", "gho_", "GHU_", "ghs_", "ghr_",
      "GitHub_Pat_", "Authorization", "eyJ", "://", "KEY", "token", "PassWord", "xox", "<password", "<Secret",
      "<api", "<TOKEN", "identified", "Bearer", "BASIC", "\u017f", "\u212a", "[UR]", "[sec]", "[LLMKEY]", "[AWSKEY]", "[AWSID]",
      "[GHTOK]", "[BEARER]", "[JWT]", "[DBCRED]", "[PK]", "<passwordsecretoken[PK]://xoxox",
      // a command's word ends at a quote, a comma or a backslash as at a blank
      "7z\\\" a -pq1", "7z' a -pq1", "7z, a -pq1", "7z a -pq1",
      // a literal of one or two bytes and the bytes its run begins with (or not)
      "*4ACFE3202A5FF5CF467898FC", "*4a", "SK0123abcdef", "SKy",
  };
  const std::string filler = "compiling shared/ses_keeper.c [-Wunused] git://x pas <a> fie\n";
  std::size_t found = 0;
  for (const std::string_view lit : literals) {
    for (const std::size_t size : {std::size_t{40}, std::size_t{67}, std::size_t{100}}) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string text;
        while (text.size() < size) text += filler;
        text.resize(size);
        text.replace(at, std::min(lit.size(), size - at), lit.substr(0, size - at));
        const auto hits = literal_hits(text);
        ASSERT_EQ(hits, literal_hits_by_automaton(text)) << text;
        found += hits.size();
      }
    }
  }
  EXPECT_GT(found, 10000u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PLOVARINE_FIXTURES_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(literal_hits(text), literal_hits_by_automaton(text)) << entry.path();
  }
}

// Redacted piece by piece, the text is the one the whole-text pass gives:
// cuts never fall inside a key block, a secret element, or between a key
// name and a value some lines below it. Random texts of whole lines with
// pieces small enough that most texts are cut.
TEST(PrivacyRules, PiecesAgreeWithTheWholeText) {
  const core::plugin_dispatcher::ParallelFor in_order = [](std::size_t n, const std::function<void(std::size_t)>& f) {
    for (std::size_t i = 0; i < n; ++i) f(i);
  };
  const std::string_view secrets[] = {
      "-----BEGIN RSA PRIVATE KEY-----\n", "-----END RSA PRIVATE KEY-----\n", "x -----END PRIVATE KEY----- y\n",
      "<password>\n", "<Token a=\"1\">\n", "</password>\n", "<pa\u017f\u017fword>\n", "a < b\n", "password =\n",
      "password\n", "=\n", ":\n", "value1234567890abcdefghijklmnop\n", "'pw1'\n", "identified\n", "with\n",
      "plugin\n", "by\n", "Authorization:\n", "Bearer\n", "--token\n", "aws_secret_access_key\n",
      "openai_api_key:\n", "\u212aey: v\n", "postgres://u:p@h/db\n", "AKIAABCDEFGHIJKLMNOP\n",
      "eyJabcdefgh.eyJabcdefgh.abcdefghij\n", "\n", " \t\n", "\u00a0\n", "<db_password>\n", "</db_password>\n",
      "<add key=\"DbPassword\"\n", "value=\"pw1\"/>\n", "('api_token',\n", "'v1')\n", "auth: Bearer abc123def\n",
      "-----BEGIN rsa PRIVATE KEY-----\n", "<password\n", "</token> x <y\n", "   \n", "\u2713\n",
      "- name: DB_PASSWORD\n", "  value: k8s1\n", "curl -u a:b x\n", "machine h login u password p1\n",
      "h:5432:db:u:pw1\n", "<password><![CDATA[c1]]></password>\n", "<db_password>\n", "  cd1\n",
      "SET PASSWORD FOR 'a'@'%' = 'sp1';\n", "api_key | v1\n", "('v1', 'password')\n", "('password', E'v2')\n",
      "value='u1' WHERE key='password'\n", "<add value=\"v3\" key=\"DbPassword\"/>\n", "password:\n",
  };
  const std::string_view filler[] = {"compiling main.c\n", "ok 12 tests\n", "GET /index.html 200\n", "step done\n"};
  std::uint64_t state = 41;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(state >> 33);
  };
  std::size_t cut_texts = 0;
  std::size_t indexed_texts = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const std::size_t lines = 20 + next() % 200;
    for (std::size_t k = 0; k < lines; ++k) {
      text += next() % 4 == 0 ? secrets[next() % std::size(secrets)] : filler[next() % std::size(filler)];
    }
    if (next() % 2 == 0) text += "tail without a break";
    const std::size_t piece = 16 + next() % 400;
    if (!redaction_cuts(text, piece, in_order).empty()) ++cut_texts;
    ASSERT_EQ(redact_builtin_in_pieces(text, piece, in_order), redact_builtin_whole_text(text)) << piece << "\n" << text;
    // The index read from the pieces is the whole text's.
    const auto pieces = redact_builtin_indexed_in_pieces(text, piece, in_order);
    const auto whole = BUILTIN_REDACTOR.get().redact_secrets_indexed(text);
    ASSERT_EQ(pieces.text, whole.text);
    if (!pieces.index) continue;
    ++indexed_texts;
    ASSERT_EQ(pieces.index->sites, whole.index->sites) << piece << "\n" << text;
    ASSERT_EQ(pieces.index->markers, whole.index->markers) << piece << "\n" << text;
  }
  EXPECT_GT(cut_texts, 1000u);
  EXPECT_GT(indexed_texts, 2900u);
  // Inside a key block no cut is made, between two blocks one is.
  std::string block = "-----BEGIN PRIVATE KEY-----\n";
  for (int i = 0; i < 40; ++i) block += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n";
  block += "-----END PRIVATE KEY-----\n";
  std::string between;
  for (int i = 0; i < 30; ++i) between += "step done\n";
  const auto cuts = redaction_cuts(block + between + block, 64, in_order);
  ASSERT_FALSE(cuts.empty());
  for (const std::size_t cut : cuts) {
    EXPECT_GT(cut, block.size());
    EXPECT_LE(cut, block.size() + between.size());
  }
  // A byte the key pattern's "." does not take stops a block: the first
  // BEGIN reaches no END, the second reaches only the last one.
  const std::string stopped = "-----BEGIN PRIVATE KEY-----\nx\xff\n" + between +
                              "x-----BEGIN PRIVATE KEY--------END PRIVATE KEY-----\n" + between +
                              "k\xe0\x80\x80\xf4\xbf\xbf\xbf\xc2\x80\n" + between + "-----END RSA PRIVATE KEY-----\n" +
                              between;
  EXPECT_EQ(redact_builtin_in_pieces(stopped, 17, in_order), redact_builtin_whole_text(stopped));
}

// Cuts keep coming where the text gives no reason to refuse them: on lines
// of white space or of signs beyond ASCII, after a BEGIN literal the key
// pattern does not take, after a key block that never ends, and after a
// secret element's tag once a "<" follows it on a line no rule edits. A tag
// with no "<" after it, or only one on a line a rule may edit, refuses
// every later cut.
TEST(PrivacyRules, CutsPassWhatOpensNothing) {
  const core::plugin_dispatcher::ParallelFor in_order = [](std::size_t n, const std::function<void(std::size_t)>& f) {
    for (std::size_t i = 0; i < n; ++i) f(i);
  };
  std::string steps;
  for (int i = 0; i < 400; ++i) steps += "step " + std::to_string(i) + " done\n";
  const struct {
    std::string text;
    bool cut_after_head;  // cuts keep coming past the first 1000 bytes
  } cases[] = {
      {std::string(400, ' ') + "\n" + std::string(1000, '\n') + [] {
         std::string lines;
         for (int i = 0; i < 2000; ++i) lines += std::string(static_cast<std::size_t>(i % 7), ' ') + "\n";
         return lines;
       }(), true},
      {[] {
         std::string lines;
         for (int i = 0; i < 3000; ++i) lines += "\u2713\n";
         return lines;
       }(), true},
      {"-----BEGIN rsa PRIVATE KEY-----\nabc\n" + steps, true},
      {"-----BEGIN PRIVATE KEY-----\nabc\n" + steps, true},
      {"<password\n" + steps.substr(0, 400) + "a < b\n" + steps, true},
      {"<password>v\n" + steps + "</password>\n", false},
      {"<password>v\n" + steps.substr(0, 400) + "token: a < b\n" + steps, false},
  };
  for (const auto& c : cases) {
    const std::size_t head = 1000;
    const auto cuts = redaction_cuts(c.text, 64, in_order);
    std::size_t last = 0;
    for (const std::size_t cut : cuts) {
      if (c.cut_after_head && last > head) {
        EXPECT_LT(cut - last, 64u + 200u) << c.text.substr(0, 60);
      }
      last = cut;
    }
    if (c.cut_after_head) {
      EXPECT_GT(last + 200, c.text.size()) << c.text.substr(0, 60);
    } else {
      EXPECT_LT(last, head) << c.text.substr(0, 60);
    }
    EXPECT_EQ(redact_builtin_in_pieces(c.text, 64, in_order), redact_builtin_whole_text(c.text));
  }
}

// What the index of a redacted text says of a piece of it (lines, runs of
// lines, from the middle of a line on) is what redacting the piece again
// finds: a piece without sites is declined by detect, the plugin for
// unchanged slices compresses it exactly as the redactor does, and it holds
// a marker exactly where the index says so.
TEST(PrivacyRules, IndexAnswersForEveryPiece) {
  const PrivacyPlugin& redactor = BUILTIN_REDACTOR.get();
  const core::plugin_dispatcher::Plugin& unchanged = redactor.for_unchanged_slices();
  EXPECT_EQ(unchanged.name(), redactor.name());
  EXPECT_EQ(unchanged.priority(), redactor.priority());
  core::dictionary_engine::DictionaryEngine dict;
  core::dedup_engine::DedupEngine dedup{{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;
  std::size_t without_sites = 0;
  for (const auto& text : rule_texts()) {
    const auto indexed = redactor.redact_secrets_indexed(text);
    ASSERT_EQ(indexed.text, redact_builtin(text)) << text;
    ASSERT_TRUE(indexed.index.has_value());
    const std::string_view redacted = indexed.text ? std::string_view(*indexed.text) : std::string_view(text);
    plovarine::testing::for_each_piece(redacted, [&](std::size_t from, std::size_t to) {
      const std::string_view piece = redacted.substr(from, to - from);
      core::text_slicer::Slice slice;
      slice.content = piece;
      const bool detected = redactor.detect(slice).matched;
      EXPECT_TRUE(indexed.index->may_hold_secret(from, to) || !detected) << text << "\n@" << from << "-" << to;
      EXPECT_EQ(indexed.index->holds_marker(from, to), redactor.holds_redaction_markers(piece)) << text;
      if (indexed.index->may_hold_secret(from, to)) return;
      ++without_sites;
      const auto expected = redactor.compress({slice, dict, dedup, arena, timestamps});
      const auto got = unchanged.compress({slice, dict, dedup, arena, timestamps});
      ASSERT_TRUE(expected.has_value() && got.has_value());
      ASSERT_EQ(got->tokens.size(), 1u);
      EXPECT_EQ(got->tokens[0].str(), expected->tokens[0].str()) << text;
      EXPECT_EQ(got->metadata, expected->metadata);
      EXPECT_EQ(got->plugin_name, expected->plugin_name);
    });
  }
  EXPECT_GT(without_sites, 0u);
}

}  // namespace
