// Fuzz target: the lexer over any bytes. Besides not crashing, a result is tokens ending in
// one end of file, or a positioned error with a text.
#include "kv/syntax/lex.h"

#include "fuzz.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  kv::LexResult r = kv::Lex(fuzz::inputPath, src);
  if (!r.ok()) {
    if (!r.Tokens.empty()) fuzz::fault("lex error with tokens", r.Err->text());
    if (r.Err->Line < 1 || r.Err->Col < 1 || r.Err->Msg.empty())
      fuzz::fault("lex error without position or text", r.Err->text());
    return 0;
  }
  if (r.Tokens.empty() || r.Tokens.back().Kind != kv::Kind::Eof)
    fuzz::fault("tokens do not end in end of file");
  for (size_t i = 0; i + 1 < r.Tokens.size(); i++) {
    const kv::Token& t = r.Tokens[i];
    if (t.Kind == kv::Kind::Eof) fuzz::fault("end of file before the last token");
    if (t.Line < 1 || t.Col < 1) fuzz::fault("token without position", t.String());
    // How a token shows in a message must cope with whatever it holds.
    (void)t.String();
  }
  return 0;
}
