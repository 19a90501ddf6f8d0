// Where the audit gets its redaction: the privacy plugin, made afresh for
// each event so that it reads the working directory's rule files then.
#include <memory>
#include <string>
#include <string_view>

#include "core/debug_audit/types.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace plovarine::core::debug_audit {

namespace {

class PrivacyRedactor final : public Redactor {
 public:
  std::string redact_text(std::string_view text) const override { return plugin_.redact_text(text); }

 private:
  plugins::privacy::PrivacyPlugin plugin_ = plugins::privacy::PrivacyPlugin::new_();
};

}  // namespace

RedactorFactory privacy_redactor_factory() {
  return [] { return std::make_unique<PrivacyRedactor>(); };
}

}  // namespace plovarine::core::debug_audit
