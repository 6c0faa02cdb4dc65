// A twin of this service, in process, for handler tests: the real
// configuration and route table, an empty world the test fills itself, and
// the virtual clock at 2026-03-01T00:00:00Z.
#ifndef TESTS_TESTING_SLACK_FIXTURE_H_
#define TESTS_TESTING_SLACK_FIXTURE_H_

#include <string>

#include "tests/testing/fixture.h"
#include "twin/store.h"

namespace twin::testing {

class SlackTwin : public Twin {
 public:
  SlackTwin();
  // Fails the test when a handler read an index the configuration does not
  // declare (that read would build it over a whole register under the lock).
  ~SlackTwin();
  // The world's records; tests fill and read them between calls.
  // REQUIRES: started().
  Store& store();
  Registers& regs();

  // A parsed JSON object for a record.
  static MapRef Record(std::string_view json_text);
  void Put(const std::string& reg, const std::string& key, std::string_view json_text);

  // POST of a raw body with the headers given and, unless token is empty, a
  // bearer token.
  Answer Post(const std::string& path, const std::string& body, const Fields& headers,
              const std::string& token = "xoxb-1");
};

// The Content-Type headers of the two body encodings.
inline const Fields kJSONType = {{"Content-Type", "application/json"}};
inline const Fields kFormType = {{"Content-Type", "application/x-www-form-urlencoded"}};

// A refusal case's request headers: the Content-Type when not empty, then
// the bearer token when not empty, or, for kTwoBearerTokens, two
// Authorization headers (a presented credential that cannot be used).
inline constexpr char kTwoBearerTokens[] = "two bearers";
Fields CaseHeaders(std::string_view content_type, std::string_view token);

// The compact JSON text of the answer's member at a dotted path ("user.id"),
// or "" when the path names nothing.
std::string At(const Answer& a, std::string_view path);

}  // namespace twin::testing

#endif  // TESTS_TESTING_SLACK_FIXTURE_H_
