// The data of a request's "request" activity event, built by the request
// road: method, path, template, status and the milliseconds since the request
// was received.
//
// All functions are thread-compatible.
#ifndef TWIN_SRC_ROAD_REQUEST_EVENT_H_
#define TWIN_SRC_ROAD_REQUEST_EVENT_H_

#include <string>

#include "twin/http_types.h"
#include "twin/value.h"

namespace twin {

// {method, path, template, status, duration_ms} for req, resolved to tmpl
// ("" when unrouted), answered with status.
MapRef requestEventData(const HttpRequest& req, const std::string& tmpl, int status);
// Sets the status and duration of such data, as when it was built with status.
void setRequestOutcome(Map& data, const HttpRequest& req, int status);

}  // namespace twin

#endif  // TWIN_SRC_ROAD_REQUEST_EVENT_H_
