// Optional timestamps on standard error (KAVELIN_TIMING=1): how long each step
// of an open takes, for the benchmark.
#pragma once

namespace kavelin::timing {

// Marks the end of a step, measured from the previous mark (or process start).
void Mark(const char* step);

}  // namespace kavelin::timing
