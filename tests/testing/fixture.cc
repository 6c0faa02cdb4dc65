/*
 * Builds in-process HTTP requests and runs them through a Server made by New, without sockets.
 * Call turns its arguments into a request with MakeRequest, passes it to ServeSync and copies the
 * response into an Answer. PostForm and Get add form encoding and a bearer token, then delegate to
 * Call.
 */
#include "tests/testing/fixture.h"

#include <gtest/gtest.h>

#include "twin/url.h"

namespace twin::testing {

HttpRequest MakeRequest(std::string method, std::string target, std::string body,
                        const Fields& headers) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  std::string raw_path = q == std::string::npos ? target : target.substr(0, q);
  if (q != std::string::npos) r.raw_query = target.substr(q + 1);
  // If percent-decoding fails, the undecoded path is used instead.
  r.path = PathUnescape(raw_path).value_or(raw_path);
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    r.headers.Add(k, v);
    // The match is exact, so a lowercase "host" header leaves the default Host added below.
    if (k == "Host") {
      r.host = v;
      has_host = true;
    }
  }
  if (!has_host) {
    r.host = "127.0.0.1:8080";
    r.headers.Add("Host", r.host);
  }
  r.body = std::move(body);
  return r;
}

std::string FormBody(const Fields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    // Pairs keep their order and are joined with '&', so two fields give "k1=v1&k2=v2" after
    // escaping.
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

Twin::Twin(TwinSpec spec) {
  std::string error;
  server_ = New(std::move(spec), &error);
  // ADD_FAILURE records a non-fatal failure, so the test keeps running and started() reports
  // false.
  if (!server_) ADD_FAILURE() << "New failed: " << error;
}

Answer Twin::Call(const std::string& method, const std::string& target, const std::string& body,
                  const Fields& headers) {
  HttpResponse r = server_->ServeSync(MakeRequest(method, target, body, headers));
  Answer a;
  a.status = r.status;
  a.headers = r.headers;
  a.body = r.body;
  // Only JSON content types are parsed, and a parse failure leaves json at its default.
  if (r.headers.Get("Content-Type").starts_with("application/json")) {
    json::ReadResult j = json::Read(r.body);
    if (j.ok) a.json = j.value;
  }
  return a;
}

Answer Twin::PostForm(const std::string& target, const Fields& fields, const std::string& token,
                      const Fields& headers) {
  Fields h = headers;
  h.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
  return Call("POST", target, FormBody(fields), h);
}

Answer Twin::Get(const std::string& path, const Fields& query, const std::string& token,
                 const Fields& headers) {
  Fields h = headers;
  if (!token.empty()) h.push_back({"Authorization", "Bearer " + token});
  std::string target = path;
  if (!query.empty()) target += "?" + FormBody(query);
  return Call("GET", target, "", h);
}

}  // namespace twin::testing
