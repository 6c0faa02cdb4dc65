/*
 * Tests the deterministic registers. Rng gives a fixed sequence for each seed, doubles in [0, 1)
 * and unbiased bounded integers. Registers holds a virtual clock that advances one millisecond per
 * SampleStep, sequence counters keyed by name, and a main and a net generator both derived from
 * the seed. Reset restores the initial clock and zeroes the counters. It also re-seeds both
 * generators from the seed in force.
 */
#include "twin/registers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "twin/time.h"

namespace twin {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
// 2026-03-01T00:00:00Z, the built-in world's clock, and 2026-01-01T00:00:00Z.
const Time kWorldClock{1772323200 * kNanosPerSecond, 0};
const Time kDefaultClock{1767225600 * kNanosPerSecond, 0};

// Takes the next n outputs, so two Draw results can be compared as whole sequences.
std::vector<std::uint64_t> Draw(Rng& r, int n) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(r.Next());
  return out;
}

TEST(Rng, FixedSequencePerSeed) {
  // Reference outputs of xoshiro256** seeded through splitmix64, computed
  // independently of this implementation.
  struct Case {
    std::int64_t seed;
    std::array<std::uint64_t, 3> want;
  };
  // A negative seed is accepted. The middle seed applies the same xor that the net generator is
  // later shown to use.
  const Case kCases[] = {
      {1, {0xb3f2af6d0fc710c5ULL, 0x853b559647364ceaULL, 0x92f89756082a4514ULL}},
      {1 ^ 0x4E455457, {0x9d8afe82ed890782ULL, 0x65659dde9834e930ULL, 0x11980f92a14c89a9ULL}},
      {-1, {0x8f5520d52a7ead08ULL, 0xc476a018caa1802dULL, 0x81de31c0d260469eULL}},
  };
  for (const auto& c : kCases) {
    Rng r(c.seed);
    for (std::uint64_t want : c.want) EXPECT_EQ(r.Next(), want) << c.seed;
  }
  // Seed restarts the stream: after ten draws, re-seeding with 42 lines up with a fresh Rng(42).
  Rng a(42);
  Draw(a, 10);
  a.Seed(42);
  Rng b(42);
  EXPECT_EQ(Draw(a, 5), Draw(b, 5));
}

// All 20000 draws must lie in [0, 1), and their mean must be within 0.02 of 0.5.
TEST(Rng, Float64StaysInUnitInterval) {
  Rng r(7);
  double sum = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    double f = r.Float64();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    sum += f;
  }
  EXPECT_NEAR(sum / kDraws, 0.5, 0.02);
}

TEST(Rng, Int63nIsUniformWithinBound) {
  Rng r(3);
  // 3 does not divide 2^64, so a plain modulo would be biased; the counts
  // must still be close to a third each.
  std::array<int, 3> counts{};
  constexpr int kDraws = 30000;
  for (int i = 0; i < kDraws; ++i) {
    std::int64_t v = r.Int63n(3);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 3);
    ++counts[static_cast<std::size_t>(v)];
  }
  // Each of the three buckets expects about 10000 hits, with a tolerance of 600.
  for (int c : counts) EXPECT_NEAR(c, kDraws / 3, 600);

  // The bounds include the largest int64, and bound 1 must always return 0.
  const std::int64_t kBounds[] = {1, 2, 1000, std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t n : kBounds) {
    for (int i = 0; i < 1000; ++i) {
      std::int64_t v = r.Int63n(n);
      ASSERT_GE(v, 0) << n;
      ASSERT_LT(v, n) << n;
    }
  }
  // Zero and negative bounds return 0 rather than failing.
  EXPECT_EQ(r.Int63n(0), 0);
  EXPECT_EQ(r.Int63n(-5), 0);
}

TEST(Registers, StepsAdvanceOneMillisecondEach) {
  Registers regs(kDefaultClock);
  EXPECT_EQ(regs.Now(), kDefaultClock);
  regs.SetClock(kWorldClock);
  EXPECT_EQ(regs.Now(), kWorldClock);
  EXPECT_EQ(regs.Now(), kWorldClock);  // reading does not advance

  // SampleStep moves the clock forward 1 ms and returns the new time, which Now then reports.
  EXPECT_EQ(FormatRFC3339(regs.SampleStep()), "2026-03-01T00:00:00.001Z");
  EXPECT_EQ(FormatRFC3339(regs.Now()), "2026-03-01T00:00:00.001Z");
  EXPECT_EQ(FormatRFC3339(regs.SampleStep()), "2026-03-01T00:00:00.002Z");

  // Setting the clock drops the steps taken.
  Time offset{kWorldClock.unix_nanos, 3600};
  regs.SetClock(offset);
  EXPECT_EQ(regs.Now(), offset);
  // The two earlier steps are gone, so the next step lands 1 ms after the new clock, not 3 ms.
  EXPECT_EQ(regs.SampleStep(), offset.AddMillis(1));
}

TEST(Registers, CountersAreIndependentPerName) {
  Registers regs(kDefaultClock);
  // Each name has its own counter starting at 1, and the empty name is a valid key.
  EXPECT_EQ(regs.NextSeq("message:ts"), 1);
  EXPECT_EQ(regs.NextSeq("channel:id"), 1);
  EXPECT_EQ(regs.NextSeq("message:ts"), 2);
  EXPECT_EQ(regs.NextSeq("channel:id"), 2);
  EXPECT_EQ(regs.NextSeq("message:ts"), 3);
  EXPECT_EQ(regs.NextSeq(""), 1);
}

TEST(Registers, ResetRestartsCountersAndClock) {
  Registers regs(kDefaultClock);
  regs.SetClock(kWorldClock);
  regs.SampleStep();
  regs.NextSeq("message:ts");
  regs.NextSeq("message:ts");
  regs.Reset();
  // Reset returns to the clock given at construction, not the one set later by SetClock.
  EXPECT_EQ(regs.Now(), kDefaultClock);
  EXPECT_EQ(regs.NextSeq("message:ts"), 1);

  // The initial clock is what a reset returns to.
  Time startup{1800000000 * kNanosPerSecond + 123456789, 0};
  // Changes only what a later Reset returns to, as the steps and Reset that follow show.
  regs.SetInitialClock(startup);
  regs.SampleStep();
  regs.Reset();
  EXPECT_EQ(regs.Now(), startup);
  EXPECT_EQ(regs.initial_clock(), startup);
}

TEST(Registers, GeneratorsFollowTheSeed) {
  Registers regs(kDefaultClock);
  // The default seed is 1.
  EXPECT_EQ(regs.seed(), 1);
  const std::vector<std::uint64_t> start = Draw(regs.rng(), 4);
  const std::vector<std::uint64_t> net_start = Draw(regs.NetRng(), 4);
  // The main and net generators give different streams, and the net one equals a plain Rng seeded
  // with the xor of the seed.
  EXPECT_NE(start, net_start);
  Rng net_ref(1 ^ 0x4E455457);
  EXPECT_EQ(net_start, Draw(net_ref, 4));

  // Seed(1) restarts both streams from their beginnings, and Reset does the same with the seed in
  // force.
  regs.Seed(1);
  EXPECT_EQ(Draw(regs.rng(), 4), start);
  EXPECT_EQ(Draw(regs.NetRng(), 4), net_start);
  regs.Reset();
  EXPECT_EQ(Draw(regs.rng(), 4), start);
  EXPECT_EQ(Draw(regs.NetRng(), 4), net_start);

  // A reset re-seeds from the seed in force, not from the default.
  regs.Seed(99);
  EXPECT_EQ(regs.seed(), 99);
  const std::vector<std::uint64_t> seeded = Draw(regs.rng(), 4);
  EXPECT_NE(seeded, start);
  regs.Reset();
  EXPECT_EQ(Draw(regs.rng(), 4), seeded);
  Rng net99(99 ^ 0x4E455457);
  // The net generator follows the new seed through the same xor.
  EXPECT_EQ(Draw(regs.NetRng(), 4), Draw(net99, 4));
}

}  // namespace
}  // namespace twin
