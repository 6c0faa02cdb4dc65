// Deterministic randomness and calendar arithmetic for the world generator.
// Nothing here reads the clock, the locale or the environment.
#ifndef TOOLS_WORLDGEN_UTIL_H_
#define TOOLS_WORLDGEN_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace worldgen {

// splitmix64. Its own range and shuffle routines, because the standard
// library's distributions differ between implementations.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // A stream named by a label, independent of every other label's stream.
  static Rng Named(std::string_view label);

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n). REQUIRES: n > 0.
  std::uint64_t Below(std::uint64_t n) {
    if (n == 0) std::abort();
    // Rejection keeps the draw exactly uniform.
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % n);
    std::uint64_t x;
    do {
      x = Next();
    } while (x >= limit);
    return x % n;
  }
  // Uniform in [lo, hi]. REQUIRES: lo <= hi.
  std::int64_t Range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo) + 1));
  }
  // True with probability per_mille / 1000.
  bool Chance(int per_mille) { return static_cast<int>(Below(1000)) < per_mille; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }
  template <typename T>
  void Shuffle(std::vector<T>& v) {
    for (std::size_t i = v.size(); i > 1; --i) {
      std::size_t j = static_cast<std::size_t>(Below(i));
      std::swap(v[i - 1], v[j]);
    }
  }

 private:
  std::uint64_t state_;
};

// 64-bit FNV-1a.
std::uint64_t Fnv64(std::string_view s);

// Days since 1970-01-01 for a proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d);
// The date of a day number.
void CivilFromDays(std::int64_t z, int* y, int* m, int* d);
// Day number of "YYYY-MM-DD". Aborts on a malformed text (authored data only).
std::int64_t Day(std::string_view ymd);
// 0 = Sunday ... 6 = Saturday.
int Weekday(std::int64_t day);
inline constexpr std::int64_t kDay = 86400;

// Time zones of the cast.
enum class Zone { kNewYork, kDenver, kLosAngeles, kManila, kBerlin, kParis };
struct ZoneInfo {
  const char* tz;
  const char* label;
  int standard_offset;  // seconds east of UTC, outside daylight saving time
};
const ZoneInfo& Info(Zone z);
// Offset in seconds east of UTC in force on a day (daylight-saving rules of the
// zone's region, at day resolution).
int OffsetOn(Zone z, std::int64_t day);

// "Monday".
const char* WeekdayName(std::int64_t day);
// "March 3".
std::string MonthDay(std::int64_t day);
// "Mar".
const char* MonthAbbrev(int month);

// Zero-padded decimal.
std::string Pad(std::int64_t v, int width);
// "$12,400".
std::string Dollars(std::int64_t v);

}  // namespace worldgen

#endif  // TOOLS_WORLDGEN_UTIL_H_
