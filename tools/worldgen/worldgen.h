// The generator of the built-in world "design_studio": a small web design
// studio's workspace about a year after it opened.
//
// The same build of the generator always returns the same bytes: every random
// choice comes from the generator's own seeded streams, every container it
// walks is ordered, and nothing reads the clock, the locale or the
// environment.
#ifndef TOOLS_WORLDGEN_WORLDGEN_H_
#define TOOLS_WORLDGEN_WORLDGEN_H_

#include <string>
#include <vector>

namespace worldgen {

// Returns the scenario document: a JSON object with "clock", "name", "seed" and
// "summary", two-space indented with every object's keys in ascending byte
// order and one trailing newline. Aborts (a programmer error) when the world
// it built misses one of its own quotas; QuotaProblems says which.
std::string GenerateDesignStudio();

// The quota checks GenerateDesignStudio runs on the world before printing it:
// one line per count that differs from its target. Empty when the world is whole.
std::vector<std::string> QuotaProblems();

}  // namespace worldgen

#endif  // TOOLS_WORLDGEN_WORLDGEN_H_
