#include "twin/registers.h"

#include <limits>

namespace twin {

namespace {

// The four bytes "NETW": keeps the network generator's sequence apart from
// the general one for every seed.
constexpr std::int64_t kNetSeedMask = 0x4E455457;

std::uint64_t SplitMix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

void Rng::Seed(std::int64_t seed) {
  // splitmix64 never yields four zero words in a row, so the state is valid.
  std::uint64_t x = static_cast<std::uint64_t>(seed);
  for (auto& word : s_) word = SplitMix64(x);
}

std::uint64_t Rng::Next() {
  const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = Rotl(s_[3], 45);
  return result;
}

double Rng::Float64() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

std::int64_t Rng::Int63n(std::int64_t n) {
  if (n <= 0) return 0;
  // Lemire's multiply-and-reject: the high word of x * n is uniform in [0, n)
  // once products whose low word falls in the short first interval are redrawn.
  const auto bound = static_cast<std::uint64_t>(n);
  unsigned __int128 m = static_cast<unsigned __int128>(Next()) * bound;
  auto low = static_cast<std::uint64_t>(m);
  if (low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(Next()) * bound;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::int64_t>(m >> 64);
}

Registers::Registers(Time initial_clock) : clock_(initial_clock), initial_clock_(initial_clock) {
  Reset();
}

Time Registers::Now() const { return clock_.AddMillis(steps_); }

Time Registers::SampleStep() {
  ++steps_;
  return clock_.AddMillis(steps_);
}

void Registers::SetClock(Time t) {
  clock_ = t;
  steps_ = 0;
}

std::int64_t Registers::NextSeq(std::string_view name) {
  auto it = seqs_.find(name);
  if (it == seqs_.end()) it = seqs_.emplace(std::string(name), 0).first;
  // Saturates rather than overflowing; no counter comes anywhere near it.
  if (it->second < std::numeric_limits<std::int64_t>::max()) ++it->second;
  return it->second;
}

void Registers::Seed(std::int64_t n) {
  seed_ = n;
  rng_.Seed(n);
  net_rng_.Seed(n ^ kNetSeedMask);
}

void Registers::Reset() {
  seqs_.clear();
  SetClock(initial_clock_);
  rng_.Seed(seed_);
  net_rng_.Seed(seed_ ^ kNetSeedMask);
}

}  // namespace twin
