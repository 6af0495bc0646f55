// An event of the ledger's name "recorded" (book.cpp) with other fields.
#include "ledger.hpp"

namespace old {
CORVANE_EVENT(recorded, uint64_t);
}

void old_record() { old::recorded.emit(1); }
