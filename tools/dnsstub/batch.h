// Looks a stream of names up on several threads and hands the results over in input
// order, holding a bounded window of them.
#pragma once

#include "lookup.h"
#include "names_file.h"

#include <functional>

// Results held at most per thread: enough to keep every thread busy while a slow name
// holds the head of the line, few enough that memory does not grow with the input.
constexpr std::size_t WINDOW_PER_JOB = 64;

struct batch_calls {
    std::function<bool(name_item &)> next;                        // false at the end
    std::function<lookup_result(const name_item &)> look;         // on a worker thread
    std::function<bool(const name_item &, lookup_result &)> take; // false: stop
    std::function<bool()> idle; // before a wait (for a name or the head); false: stop
};

// Calls `take` for each name in order, `look` having run on one of `jobs` threads (on
// the calling thread when `jobs` is 1); at most WINDOW_PER_JOB * jobs names are read
// ahead of the one taken. Stops reading names once `take` returns false.
void look_up_in_order(int jobs, const batch_calls &calls);
