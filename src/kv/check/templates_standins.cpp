// Stand-ins for the template checks: field bounds, satisfaction and the grounding of instances.
#include "kv/check/checker.h"

namespace kiv::kv {

// To be built with the template checks.
Errors checkTemplateFields(const std::string&, Struct*, const StructMap&, const IfaceMap&) { return {}; }

// To be built with the template checks.
void checker::satisfyTemplates() {}

// Grounding rewrites applications into instances; without instances there is nothing to do yet.
void checker::groundFn(Fn*) {}
Type* checker::groundType(Type* t) { return t; }
void checker::guardSig(Fn*, bool, std::set<const Type*>&) {}

}  // namespace kiv::kv
