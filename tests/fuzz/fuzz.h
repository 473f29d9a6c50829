// What the fuzz targets share: the input as text, the stdout watch, and how a fault is told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv/syntax/ast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kiv::fuzz {

// Every input is one file of this name.
inline constexpr std::string_view inputPath = "fuzz.kv";

// Tells the fault on stderr and aborts, so that libFuzzer (or the replay) keeps the input.
[[noreturn]] void fault(std::string_view what, std::string_view detail = {});

// From the first call on, standard output goes into a scratch file; a stage that writes to it
// is a fault (kiv check prints nothing there). Call after each stage.
void watchStdout();
void expectQuietStdout(std::string_view stage);

// Parses the input as one file and checks it as a package of one file, as kiv does (both on
// the large-stack runner). Null when it does not parse or does not check.
kv::File* parseAndCheck(const uint8_t* data, size_t size, kv::Pool& pool);

}  // namespace kiv::fuzz
