/*
 * Counts requests per "METHOD key" string under one mutex and hands out sorted copies; the
 * process-wide table is created on first use and never freed.
 */
#include "state/route_counts.h"

namespace twin {

void RouteCountTable::countRoute(std::string_view method, std::string_view key) {
  std::string k;
  // 10 is the length of "(no route)", so the key is built in one allocation before the lock is
  // taken.
  k.reserve(method.size() + 1 + (key.empty() ? 10 : key.size()));
  k.append(method).append(" ").append(key.empty() ? std::string_view("(no route)") : key);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(k);
  if (it == counts_.end()) {
    counts_.emplace(std::move(k), 1);
  } else {
    ++it->second;
  }
}

std::map<std::string, std::uint64_t> RouteCountTable::routeCounts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {counts_.begin(), counts_.end()};
}

RouteCountTable& routeCountTable() {
  // Never destroyed, so counts made during static destruction still find a live table.
  static RouteCountTable* table = new RouteCountTable();
  return *table;
}

}  // namespace twin
