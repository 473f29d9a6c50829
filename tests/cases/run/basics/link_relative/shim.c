// Reads its constant from a header found through the link file's relative -I line.
#include <stdint.h>
#include "answer.h"

intptr_t answer(void) { return ANSWER; }
