// The ha header walk over arbitrary bytes.
#include "fuzz/detect/walk_fuzz.h"

VORPEX_WALK_FUZZER(atHA)
