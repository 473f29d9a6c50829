/* unit_empty.c: a unit that includes the runtime header and uses nothing of it. */
#include "kiv_rt.h"

int Area(int w, int h);
int Area(int w, int h) { return w * h; }
