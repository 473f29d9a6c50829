// Fuzz target: the parser (lexer included) over any bytes, on the large-stack runner as kiv
// runs it; a parsed file is also printed back, which walks every node.
#include "kv/syntax/parse.h"

#include "fuzz.h"
#include "kv/bigstack.h"
#include "kv/syntax/ast_print.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::watchStdout();
  std::string_view src(reinterpret_cast<const char*>(data), size);
  kv::Pool pool;
  kv::ParseResult r = kv::Parse(fuzz::inputPath, src, pool);
  fuzz::expectQuietStdout("parse");
  if (!r.ok()) {
    if (r.Err->Msg.empty()) fuzz::fault("parse error without text", r.Err->text());
    return 0;
  }
  if (!r.File) fuzz::fault("parse succeeded without a file");
  kv::runBigStack([&] { (void)kv::printFile(r.File, true); });
  return 0;
}
