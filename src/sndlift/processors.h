// Whether a second thread of the command can run beside the first: on one
// processor the two would only take turns, each hand-over costing a switch.
#pragma once

#include <thread>

inline bool severalProcessors() {
    static const bool yes = std::thread::hardware_concurrency() > 1;
    return yes;
}
