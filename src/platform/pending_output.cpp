// What every host does alike with an output under construction (see
// PendingOutput in platform.h); each host's own calls are in its
// file_access file.
#include <cstdio>

#include "platform.h"
#include "platform/host.h"

void discardOutput(PendingOutput& out) {
    if (out.fp) std::fclose(out.fp);
    out.fp = nullptr;
    if (out.kind == PendingOutput::Named) host::removePendingTemporary();
}
