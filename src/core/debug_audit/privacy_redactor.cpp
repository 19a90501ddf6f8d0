// Where the audit gets the privacy plugin's redaction. Until the privacy
// plugin is wired in here, no redactor exists and every audit fails with
// "redaction unavailable" instead of writing secrets in the clear.
#include "core/debug_audit/types.hpp"

namespace plovarine::core::debug_audit {

RedactorFactory privacy_redactor_factory() { return nullptr; }

}  // namespace plovarine::core::debug_audit
