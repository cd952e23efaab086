#pragma once

#include "conversion/BatchJobs.h"

namespace tessaro::conversion {

// Runs the files one by one on the calling thread: each is converted, made durable and put in
// place, in list order. Finished targets may wait, unnamed, for a few more to finish where one
// sync of their file system makes them all durable at once (up to the look-ahead, and no longer
// than a person would notice); every other target is named as soon as it is done. The first
// failure ends the run with its exception, after the files before it are in place; a failure
// that may come from a shortage is given one more try alone first. This is the reference a run
// side by side gives byte for byte.
void RunOneByOne(const TBatchJobs& jobs);

}  // namespace tessaro::conversion
