// The registers: virtual clock, named counters, the seed and two seeded
// pseudo-random generators (one of them for network shaping).
//
// Virtual time is the clock plus one millisecond per step taken.
//
// Thread safety: none. Every use happens under the server's state lock.
#ifndef TWIN_REGISTERS_H_
#define TWIN_REGISTERS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "twin/time.h"

namespace twin {

// A small deterministic generator: xoshiro256** seeded through splitmix64, so
// the same seed gives the same sequence on every platform. Intentionally
// copyable.
class Rng {
 public:
  explicit Rng(std::int64_t seed = 1) { Seed(seed); }
  // Restarts the sequence of seed.
  void Seed(std::int64_t seed);
  std::uint64_t Next();  // 64 uniformly distributed bits
  double Float64();      // uniform in [0, 1), 53 random bits
  // Uniform in [0, n), without modulo bias. REQUIRES: n > 0 (0 otherwise).
  std::int64_t Int63n(std::int64_t n);

 private:
  std::uint64_t s_[4] = {0, 0, 0, 0};
};

class Registers {
 public:
  // No counters, seed 1, the given initial clock; then Reset.
  explicit Registers(Time initial_clock);
  Registers(const Registers&) = delete;
  Registers& operator=(const Registers&) = delete;

  // clock + steps ms, without advancing.
  Time Now() const;
  // steps + 1; returns the step's instant.
  Time SampleStep();
  // clock = t, steps = 0.
  void SetClock(Time t);
  void SetInitialClock(Time t) { initial_clock_ = t; }
  Time initial_clock() const { return initial_clock_; }
  // Adds one to the named counter and returns it; the first draw of a name is
  // 1. Counters are independent per name and only grow until Reset.
  std::int64_t NextSeq(std::string_view name);
  // seed = n; both generators re-seeded (network: n XOR 0x4E455457).
  void Seed(std::int64_t n);
  std::int64_t seed() const { return seed_; }
  // Clears the counters, clock = initial clock, steps = 0, re-seeds both
  // generators from the current seed.
  void Reset();

  Rng& rng() { return rng_; }
  Rng& NetRng() { return net_rng_; }

 private:
  std::map<std::string, std::int64_t, std::less<>> seqs_;
  Time clock_;
  Time initial_clock_;
  std::int64_t steps_ = 0;
  std::int64_t seed_ = 1;
  Rng rng_;
  Rng net_rng_;
};

}  // namespace twin

#endif  // TWIN_REGISTERS_H_
