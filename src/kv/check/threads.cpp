// Defer and thread statements: the call each one runs.
#include "kv/check/checker.h"

namespace kiv::kv {

void checker::deferStmt(DeferStmt* s) {
  if (Call* c = as<Call>(s->Call))
    call(c, false);
  else if (MethCall* m = as<MethCall>(s->Call))
    meth(m, false);
  else
    error(s->Pos, "defer attend un appel");
}

void checker::threadStmt(ThreadStmt* s) {
  bool was = inThread;
  inThread = true;
  if (Call* c = as<Call>(s->Call))
    call(c, false);
  else if (MethCall* m = as<MethCall>(s->Call))
    meth(m, false);
  else
    error(s->Pos, "thread attend un appel");
  inThread = was;
}

}  // namespace kiv::kv
