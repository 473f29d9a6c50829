// Memory made ready ahead of the work of a one-shot command.
#pragma once

#include <cstddef>

namespace kiv::driver {

// Once warmMemory (api.h) was called, the heap pages that the work ahead will need are
// mapped in one call, as far as it can be told from the source text read so far (each
// text's size, as it is read) or from the syntax nodes made (their number, once all is parsed).
void warmForText(size_t bytes);
void warmForNodes(size_t nodes);

}  // namespace kiv::driver
