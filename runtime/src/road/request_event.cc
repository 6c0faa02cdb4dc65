/*
 * Fills a request event's map: requestEventData starts status and duration at 0 and lets
 * setRequestOutcome set both, so built and updated events agree.
 */
#include "road/request_event.h"

#include <chrono>

namespace twin {

MapRef requestEventData(const HttpRequest& req, const std::string& tmpl, int status) {
  MapRef data = Object({{"method", req.method},
                        {"path", req.path},
                        {"template", tmpl},
                        {"status", 0},
                        {"duration_ms", 0}});
  setRequestOutcome(*data, req, status);
  return data;
}

void setRequestOutcome(Map& data, const HttpRequest& req, int status) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - req.received)
                           .count();
  data["status"] = status;
  // Clamps a negative elapsed count to 0 rather than recording it.
  data["duration_ms"] = elapsed < 0 ? 0 : elapsed;
}

}  // namespace twin
