// The map workload as a contract: run(reps, n) returns what work::run
// computes (see map.hpp); bench/aot_speed.py calls it.
#include <corvane/actions.hpp>

#include "map.hpp"

CORVANE_ACTIONS(work::run)
