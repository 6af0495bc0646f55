// The sort workload as a contract: run(reps, n) returns what work::run
// computes (see sort.hpp); bench/aot_speed.py calls it.
#include <corvane/actions.hpp>

#include "sort.hpp"

CORVANE_ACTIONS(work::run)
