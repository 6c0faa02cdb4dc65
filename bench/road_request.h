// A form POST as the listener hands it to the server, for the benchmarks that
// drive the request road in process.
#ifndef TWIN_BENCH_ROAD_REQUEST_H_
#define TWIN_BENCH_ROAD_REQUEST_H_

#include <string>
#include <utility>

#include "twin/server.h"

namespace twin::bench {

inline HttpRequest FormRequest(const std::string& path, std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.target = path;
  r.path = path;
  r.host = "127.0.0.1:8080";
  r.headers.Add("Host", r.host);
  r.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  r.headers.Add("Authorization", "Bearer xoxb-bench");
  r.body = std::move(body);
  return r;
}

}  // namespace twin::bench

#endif  // TWIN_BENCH_ROAD_REQUEST_H_
