// Directory-tree walk (to come).
#include "platform.h"

int treeWalk(const std::string&, TreeWalkCallback) { return -1; }
