// A twin of this service, in process, for handler tests: the real
// configuration and route table, an empty world the test fills itself, and
// the virtual clock at 2026-03-01T00:00:00Z.
#ifndef TESTS_TESTING_SLACK_FIXTURE_H_
#define TESTS_TESTING_SLACK_FIXTURE_H_

#include <string>

#include "tests/testing/fixture.h"
#include "twin/store.h"

namespace twin::testing {

class SlackTwin {
 public:
  SlackTwin();
  Server& server() { return *server_; }
  // The world's records; tests fill and read them between calls.
  Store& store();
  Registers& regs();

  // A parsed JSON object for a record.
  static MapRef Record(std::string_view json_text);
  void Put(const std::string& reg, const std::string& key, std::string_view json_text);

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

}  // namespace twin::testing

#endif  // TESTS_TESTING_SLACK_FIXTURE_H_
