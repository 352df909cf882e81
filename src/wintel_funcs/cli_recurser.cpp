// Tree-walk callback (to come).
#include "sndlift.h"

int cliRecurser(const char*, int) { return 0; }
