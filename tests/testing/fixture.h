// In-process test fixture: builds a Server and calls it through the real
// request road, without sockets.
#ifndef TESTS_TESTING_FIXTURE_H_
#define TESTS_TESTING_FIXTURE_H_

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "twin/json.h"
#include "twin/server.h"

namespace twin::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 0;
  Headers headers;
  std::string body;
  Value json;  // the decoded body when it is JSON, else null
};

// A request as the HTTP layer hands it over: target "/path?query", the path
// percent-decoded, Host "127.0.0.1:8080" unless headers name another.
HttpRequest MakeRequest(std::string method, std::string target, std::string body = "",
                        const Fields& headers = {});

// A URL-encoded form body.
std::string FormBody(const Fields& fields);

// A Server built from a spec, called in process. Not copyable.
class Twin {
 public:
  // REQUIRES: New accepts spec; a refusal fails the test and leaves no server.
  explicit Twin(TwinSpec spec);
  // REQUIRES: started().
  Server& server() { return *server_; }
  bool started() const { return server_ != nullptr; }

  // The answer as the HTTP layer would receive it, its body decoded when JSON.
  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              const Fields& headers = {});
  // POST with a form body and a bearer token (empty token: no Authorization).
  Answer PostForm(const std::string& target, const Fields& fields,
                  const std::string& token = "xoxb-test", const Fields& headers = {});
  // GET with the fields as the query and a bearer token.
  Answer Get(const std::string& path, const Fields& query, const std::string& token = "xoxb-test",
             const Fields& headers = {});

 private:
  std::unique_ptr<Server> server_;
};

// The answer's "error" member equals code.
MATCHER_P(HasError, code, "") {
  const Value* e = arg.json.Find("error");
  const Value* ok = arg.json.Find("ok");
  return e && e->is_string() && e->string_value() == code && ok && ok->is_bool() &&
         !ok->bool_value();
}

// The answer is 200 with "ok" true.
MATCHER(IsOk, "") {
  const Value* ok = arg.json.Find("ok");
  return arg.status == 200 && ok && ok->is_bool() && ok->bool_value();
}

}  // namespace twin::testing

#endif  // TESTS_TESTING_FIXTURE_H_
