// Per-process request counts by route, for the usage reports.
//
// Thread safety: safe from any thread; the table's own mutex is always the
// last lock taken and is held only for one update or one copy.
#ifndef TWIN_SRC_ROUTE_COUNTS_H_
#define TWIN_SRC_ROUTE_COUNTS_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace twin {

class RouteCountTable {
 public:
  RouteCountTable() = default;
  RouteCountTable(const RouteCountTable&) = delete;
  RouteCountTable& operator=(const RouteCountTable&) = delete;

  // Adds one under "METHOD key", or "METHOD (no route)" for an empty key.
  void countRoute(std::string_view method, std::string_view key);
  // A copy of the whole table, keys ascending.
  std::map<std::string, std::uint64_t> routeCounts() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t, std::less<>> counts_;
};

// The process-wide table; never cleared.
RouteCountTable& routeCountTable();

}  // namespace twin

#endif  // TWIN_SRC_ROUTE_COUNTS_H_
