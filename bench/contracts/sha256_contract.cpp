// The sha256 workload as a contract: run(reps, n) returns what work::run
// computes (see sha256.hpp); bench/aot_speed.py calls it.
#include <corvane/actions.hpp>

#include "sha256.hpp"

CORVANE_ACTIONS(work::run)
