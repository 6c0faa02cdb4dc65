// The request road end to end, in process: gate, routing and aliases,
// credentials, the handler's context, answers and the request event.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/server_impl.h"
#include "tests/testing/fixture.h"
#include "tests/testing/scoped_env.h"
#include "twin/json.h"

namespace twin {
namespace {

using testing::Answer;
using testing::Fields;
using testing::HasError;
using testing::IsOk;
using testing::ScopedEnv;
using testing::Twin;

TwinSpec TestSpec() {
  TwinSpec spec;
  for (std::string m : {"/chat.postMessage", "/auth.test"}) {
    spec.Aliases.push_back({"GET", m, m, "POST"});
    spec.Aliases.push_back({"POST", "/api" + m, m, ""});
    spec.Aliases.push_back({"GET", "/api" + m, m, "POST"});
  }
  spec.APIBasePaths = {"/api"};
  auto missing = std::make_shared<MissingCredential>();
  missing->Status = 200;
  missing->Body = Value(Object({{"ok", false}, {"error", "not_authed"}}));
  spec.MissingCredentialAnswer = missing;
  spec.CredentialRequired = {"POST /chat.postMessage"};
  // URLs on these hosts, or on hosts under them, are rewritten to the request's own origin in
  // answers.
  spec.ServiceHosts = {"files.slack.com", "slack.com"};
  spec.IdentityFamily = "state_user";
  spec.IdentityField = "id";
  spec.Auth.Scheme = "bearer";
  spec.Auth.Kinds = {{"bot", "xoxb-"}, {"user", "xoxp-"}};
  spec.Auth.Alternatives = {{"form", "token"}};
  spec.BodyAccepted = {"form", "json"};
  spec.BodyCTSelects = true;
  spec.NoRoute = [](const std::string&, const std::string&) {
    return NoRouteAnswer{200, Value(Object({{"ok", false}, {"error", "unknown_method"}}))};
  };
  return spec;
}

// Answers what the handler saw.
void Echo(Ctx& c) {
  MapRef out = Object({{"ok", true}, {"method", c.Method}});
  MapRef q = Object();
  // Only the first value of each query key is reported.
  for (const auto& [k, v] : c.Query.all()) (*q)[k] = v.front();
  (*out)["query"] = q;
  // decode is the numeric decode status; a missing body is reported as null.
  BodyResultValue b = c.BodyResult();
  (*out)["body"] = b.body ? Value(b.body) : Value();
  (*out)["decode"] = static_cast<int>(b.decode);
  // A key that could not be read shows up as empty text.
  KeyResult key = c.APIKey();
  (*out)["key"] = key.ok ? key.key : "";
  (*out)["actor"] = c.Actor();
  (*out)["gateway_header"] = c.Headers.Has("X-Quelvo-Gateway-Token");
  c.JSON(200, Value(out));
}

// Each test gets a fresh twin with Echo on both methods. Routing, credentials and events are then
// checked through what Echo returns and what the activity log holds.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    twin_.emplace(TestSpec());
    twin_->server().Handle("POST", "/chat.postMessage", Echo);
    twin_->server().Handle("POST", "/auth.test", Echo);
  }
  Answer Call(const std::string& m, const std::string& target, const std::string& body = "",
              const Fields& h = {}) {
    return twin_->Call(m, target, body, h);
  }
  // Reads the request events from the server's activity log; the last one belongs to the latest
  // call.
  std::vector<Event> Events() { return ImplOf(twin_->server()).activity.Events(); }
  std::optional<Twin> twin_;
};

// A missing member returns a shared null Value, so comparing an absent field shows as a mismatch
// instead of dereferencing null.
const Value& Member(const Answer& a, std::string_view key) {
  static const Value kNull;
  const Value* v = a.json.Find(key);
  return v ? *v : kNull;
}

// Bare and /api paths, by GET or POST, plus a lower-case method and a trailing slash, all reach
// the POST handler. The handler and the event see the method as sent, not the alias target. The
// event's template is the canonical path.
TEST_F(PipelineTest, FourFormsOfAMethodReachTheHandler) {
  struct Case {
    const char* method;
    const char* target;
  };
  for (Case c : {Case{"POST", "/chat.postMessage?x=1"}, Case{"GET", "/chat.postMessage?x=1"},
                 Case{"POST", "/api/chat.postMessage?x=1"},
                 Case{"GET", "/api/chat.postMessage?x=1"}, Case{"get", "/chat.postMessage/?x=1"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Answer a = Call(c.method, c.target, "", {{"Authorization", "Bearer xoxb-1"}});
    EXPECT_THAT(a, IsOk());
    EXPECT_EQ(Member(a, "method"), Value(c.method));
    EXPECT_EQ(Member(a, "key"), Value("xoxb-1"));
    Event e = Events().back();
    EXPECT_EQ(e.Data->at("template"), Value("/chat.postMessage"));
    EXPECT_EQ(e.Data->at("method"), Value(c.method));
  }
}

// The GET alias turns the query into a form body, decoding + as a space.
TEST_F(PipelineTest, GetFormMovesQueryIntoAFormBody) {
  Answer a = Call("GET", "/chat.postMessage?channel=C1&text=hi+there", "",
                  {{"Authorization", "Bearer xoxb-1"}});
  ASSERT_THAT(a, IsOk());
  const Value& body = Member(a, "body");
  ASSERT_TRUE(body.is_map());
  EXPECT_EQ(*body.Find("channel"), Value("C1"));
  EXPECT_EQ(*body.Find("text"), Value("hi there"));
}

// With no credential, the required route returns the configured body and status without running
// its handler.
TEST_F(PipelineTest, MissingCredentialAnswerOnlyForRequiredRoutes) {
  Answer a = Call("POST", "/chat.postMessage", "channel=C1",
                  {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_THAT(a, HasError("not_authed"));
  EXPECT_EQ(a.status, 200);
  // auth.test is not credential-required: its handler runs and decides.
  Answer b = Call("POST", "/auth.test", "");
  EXPECT_THAT(b, IsOk());
  EXPECT_EQ(Member(b, "key"), Value(""));
}

TEST_F(PipelineTest, FormTokenCountsOnlyAsReceived) {
  // A form token in a POST body presents the credential.
  Answer a = Call("POST", "/chat.postMessage", "token=xoxp-9&channel=C1",
                  {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_THAT(a, IsOk());
  EXPECT_EQ(Member(a, "key"), Value("xoxp-9"));
  // The same token in the query of the GET form is moved into the body only
  // after the credential was read: not presented.
  Answer b = Call("GET", "/chat.postMessage?token=xoxp-9&channel=C1");
  EXPECT_THAT(b, HasError("not_authed"));
}

// An unmatched path still records a request event, with an empty template and the configured
// answer's status.
TEST_F(PipelineTest, NoRouteAnswerAndEvent) {
  for (const char* m : {"POST", "HEAD", "PUT", "DELETE"}) {
    Answer a = Call(m, "/nothing.here");
    EXPECT_THAT(a, HasError("unknown_method")) << m;
    Event e = Events().back();
    EXPECT_EQ(e.Kind, "request");
    EXPECT_EQ(e.Data->at("template"), Value(""));
    EXPECT_EQ(e.Data->at("status"), Value(200));
  }
  // Without a configured answer the runtime's own 404 is given.
  Twin bare{TwinSpec{}};
  Answer b = bare.Call("GET", "/x.y");
  EXPECT_EQ(b.status, 404);
  EXPECT_EQ(b.body, "{\"message\":\"No route in twin for GET /x.y\"}\n");
}

// The event data holds exactly five fields, and At is the virtual clock's starting time.
// duration_ms is checked only for being an integer, since its value varies.
TEST_F(PipelineTest, RequestEventFields) {
  Call("POST", "/auth.test?a=1", "", {{"Authorization", "Bearer xoxb-1"}});
  std::vector<Event> ev = Events();
  ASSERT_FALSE(ev.empty());
  const Event& e = ev.back();
  EXPECT_EQ(e.Kind, "request");
  EXPECT_EQ(e.At, "2026-01-01T00:00:00Z");
  Map keys = *e.Data;
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys.at("method"), Value("POST"));
  EXPECT_EQ(keys.at("path"), Value("/auth.test"));
  EXPECT_EQ(keys.at("template"), Value("/auth.test"));
  EXPECT_EQ(keys.at("status"), Value(200));
  EXPECT_TRUE(keys.at("duration_ms").is_int());
  EXPECT_GT(ev.back().Seq, 0);
}

// An empty actor header falls back to member, and neither header changes the store's own actor.
TEST_F(PipelineTest, ActorHeader) {
  EXPECT_EQ(Member(Call("POST", "/auth.test", "", {{"X-Quelvo-Actor", "U42"}}), "actor"),
            Value("U42"));
  EXPECT_EQ(Member(Call("POST", "/auth.test", "", {{"X-Quelvo-Actor", ""}}), "actor"),
            Value("member"));
  EXPECT_EQ(ImplOf(twin_->server()).store.actor(), "member");
}

// When a handler answers twice, the client gets the first status but the event records the last:
// 404 is sent and 200 is logged.
TEST(Pipeline, StatusRecorderKeepsLastForEventFirstForWire) {
  Twin t{TestSpec()};
  t.server().Handle("POST", "/auth.test", [](Ctx& c) {
    c.JSONWithHeaders(404, Value(), {});
    c.JSONWithHeaders(200, Value(), {});
  });
  Answer a = t.Call("POST", "/auth.test");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(ImplOf(t.server()).activity.Events().back().Data->at("status"), Value(200));
}

// A handler that writes nothing yields status 200 with an empty body and no Content-Type.
TEST(Pipeline, SilentHandlerGivesEmpty200) {
  Twin t{TestSpec()};
  t.server().Handle("POST", "/auth.test", [](Ctx&) {});
  Answer a = t.Call("POST", "/auth.test");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_FALSE(a.headers.Has("Content-Type"));
}

// Now is fixed within one request, so both reads match. The clock steps one millisecond only for
// requests that read it. The chat call in between leaves it alone, and the next reading request
// sees .002.
TEST(Pipeline, VirtualClockAdvancesOncePerReadingRequest) {
  Twin t{TestSpec()};
  t.server().Handle("POST", "/auth.test", [](Ctx& c) {
    Time a = c.Now();
    Time b = c.Now();
    c.JSON(200, Value(Object({{"a", FormatRFC3339(a)}, {"same", a == b}})));
  });
  t.server().Handle("POST", "/chat.postMessage", [](Ctx& c) { c.JSON(200, Value(Object())); });
  Answer first = t.Call("POST", "/auth.test");
  EXPECT_EQ(*first.json.Find("a"), Value("2026-01-01T00:00:00.001Z"));
  EXPECT_EQ(*first.json.Find("same"), Value(true));
  t.Call("POST", "/chat.postMessage", "", {{"Authorization", "Bearer x"}});  // reads no time
  EXPECT_EQ(*t.Call("POST", "/auth.test").json.Find("a"), Value("2026-01-01T00:00:00.002Z"));
}

// An https URL on a service host, with the host in any case, has its scheme, host and port
// replaced by the request's origin, keeping path and query. Upper-case HTTPS, other hosts, a host
// that only ends in the same letters without a dot before them, and URLs with a blank stay as they
// are. Output keys are sorted, HTML characters stay unescaped, NumberText keeps its digits, and
// the stored map is not changed.
TEST(Pipeline, ServiceURLsRewrittenToTheRequestOrigin) {
  Twin t{TestSpec()};
  MapRef stored = Object({{"url", "https://files.slack.com/files-pri/T1-F1/a.png?x=1"},
                          {"link", "https://acme.slack.com/archives/C1/p1"},
                          {"other", "https://notslack.com/x"},
                          {"upper", "HTTPS://slack.com/x"},
                          {"host_case", "https://Files.SLACK.com/x"},
                          {"icon", "https://a.slack-edge.com/img/bot_36.png"},
                          {"blank", "https://slack.com/a b"},
                          {"port", "https://slack.com:8443/p"},
                          {"html", "<a&b>"},
                          {"num", Value::NumberText("1.50")}});
  t.server().Handle("POST", "/auth.test", [stored](Ctx& c) { c.JSON(200, Value(stored)); });
  Answer a = t.Call("POST", "/auth.test", "", {{"Host", "127.0.0.1:8080"}});
  EXPECT_EQ(a.body,
            "{\"blank\":\"https://slack.com/a b\",\"host_case\":\"http://127.0.0.1:8080/x\","
            "\"html\":\"<a&b>\",\"icon\":\"https://a.slack-edge.com/img/bot_36.png\","
            "\"link\":\"http://127.0.0.1:8080/archives/C1/p1\","
            "\"num\":1.50,\"other\":\"https://notslack.com/x\","
            "\"port\":\"http://127.0.0.1:8080/p\",\"upper\":\"HTTPS://slack.com/x\","
            "\"url\":\"http://127.0.0.1:8080/files-pri/T1-F1/a.png?x=1\"}\n");
  EXPECT_EQ(stored->at("url"), Value("https://files.slack.com/files-pri/T1-F1/a.png?x=1"));
  // X-Forwarded-Proto chooses the origin's scheme and is matched without regard to case.
  Answer b =
      t.Call("POST", "/auth.test", "", {{"Host", "twin.local"}, {"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_EQ(*b.json.Find("link"), Value("https://twin.local/archives/C1/p1"));
  {
    // Setting this variable before the twin is built turns the rewrite off.
    ScopedEnv keep("QUELVO_PRESERVE_SERVICE_URLS", "1");
    Twin p{TestSpec()};
    p.server().Handle("POST", "/auth.test", [stored](Ctx& c) { c.JSON(200, Value(stored)); });
    EXPECT_EQ(*p.Call("POST", "/auth.test").json.Find("link"),
              Value("https://acme.slack.com/archives/C1/p1"));
  }
}

// Only Link and Location are rewritten. In Link, URLs inside angle brackets change but quoted
// parameter text does not. Other headers keep service URLs, and header names come back in
// canonical case.
TEST(Pipeline, LinkAndLocationHeadersRewritten) {
  Twin t{TestSpec()};
  t.server().Handle("POST", "/auth.test", [](Ctx& c) {
    c.JSONWithHeaders(200, Value(Object({{"ok", true}})),
                      {{"link",
                        "<https://slack.com/a>; rel=\"next\", <https://x.slack.com/b>; "
                        "title=\"https://slack.com/c, d\""},
                       {"location", "https://slack.com/go"},
                       {"x-other", "https://slack.com/keep"}});
  });
  Answer a = t.Call("POST", "/auth.test", "", {{"Host", "h:1"}});
  EXPECT_EQ(a.headers.Get("Link"),
            "<http://h:1/a>; rel=\"next\", <http://h:1/b>; title=\"https://slack.com/c, d\"");
  EXPECT_EQ(a.headers.Get("Location"), "http://h:1/go");
  EXPECT_EQ(a.headers.Get("X-Other"), "https://slack.com/keep");
}

TEST(Pipeline, UnencodableAnswerGives500) {
  // However deep the value lies, the answer and its event say 500.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value answers[] = {
      Value(Object({{"x", nan}})),
      Value(Object({{"a", Array({1, Value(Object({{"b", Array({Value(nan)})}}))})}})),
  };
  for (const Value& answer : answers) {
    Twin t{TestSpec()};
    t.server().Handle("POST", "/auth.test", [answer](Ctx& c) { c.JSON(200, answer); });
    Answer a = t.Call("POST", "/auth.test");
    EXPECT_EQ(a.status, 500);
    // The encoder's error text is passed through in the message.
    EXPECT_EQ(a.body,
              "{\"message\":\"twin could not encode its response: json: unsupported value: "
              "NaN\"}\n");
    std::vector<Event> events = ImplOf(t.server()).activity.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().Data->at("status"), Value(500));
  }
}

// With the gate variable set, a request passes only when the gate header appears exactly once with
// the right value. Otherwise a plain-text 403 comes back and no event is recorded. A passing
// request reaches the handler without the gate header.
TEST(Pipeline, IngressGate) {
  ScopedEnv token("QUELVO_GATEWAY_TOKEN", "s3cret");
  Twin t{TestSpec()};
  t.server().Handle("POST", "/auth.test", Echo);
  struct Case {
    const char* name;
    Fields headers;
    int status;
  };
  const Case cases[] = {
      {"none", {}, 403},
      {"wrong", {{"X-Quelvo-Gateway-Token", "nope"}}, 403},
      {"twice", {{"X-Quelvo-Gateway-Token", "s3cret"}, {"X-Quelvo-Gateway-Token", "s3cret"}}, 403},
      {"right", {{"X-Quelvo-Gateway-Token", "s3cret"}}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = ImplOf(t.server()).activity.Events().size();
    Answer a = t.Call("POST", "/auth.test", "", c.headers);
    EXPECT_EQ(a.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(a.body, "Forbidden\n");
      EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(ImplOf(t.server()).activity.Events().size(), before);
    } else {
      EXPECT_EQ(*a.json.Find("gateway_header"), Value(false));
    }
  }
  // The control plane is behind the gate too.
  EXPECT_EQ(t.Call("GET", "/_quelvo/routes").status, 403);
}

// The gate refuses only keys of a known kind outside the allowed list. A bot key is refused, while
// a user key, an unrecognised prefix or no key at all reach the wrapped handler.
TEST(Pipeline, CredentialGateRefusesOnlyKnownOtherKinds) {
  Twin t{TestSpec()};
  t.server().Handle("POST", "/auth.test",
                    CredentialGate({"user"}, "{\"ok\":false,\"error\":\"not_allowed_token_type\"}",
                                   200, [](Ctx& c) {
                                     c.JSON(200, Value(Object({{"ok", true}})));
                                   }));
  struct Case {
    const char* auth;
    bool refused;
  };
  for (Case c : {Case{"Bearer xoxb-1", true}, Case{"Bearer xoxp-1", false},
                 Case{"Bearer other-1", false}, Case{"", false}}) {
    SCOPED_TRACE(c.auth);
    Fields h;
    // An empty case sends no Authorization header at all.
    if (*c.auth) h.push_back({"Authorization", c.auth});
    Answer a = t.Call("POST", "/auth.test", "", h);
    if (c.refused) {
      EXPECT_THAT(a, HasError("not_allowed_token_type"));
    } else {
      EXPECT_THAT(a, IsOk());
    }
  }
}

// New returns null and fills in the error when the clock epoch name is not recognised.
TEST(Pipeline, ClockEpochAndEnvironment) {
  std::string error;
  TwinSpec bad = TestSpec();
  bad.ClockEpoch = "Startup";
  EXPECT_EQ(New(bad, &error), nullptr);
  EXPECT_EQ(error, "invalid clock epoch: Startup");

  struct Case {
    const char* retain;
    std::int64_t want;
  };
  // The retain variable takes an optional sign and digits only. Negative or malformed values fall
  // back to 100000.
  for (Case c :
       {Case{"0", 0}, Case{"+5", 5}, Case{"-5", 100000}, Case{"abc", 100000}, Case{" 5", 100000}}) {
    ScopedEnv env("QUELVO_EGRESS_RETAIN", c.retain);
    auto s = New(TestSpec(), &error);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ImplOf(*s).egress.Retain(), c.want) << c.retain;
  }
  // Setting the network variable to on leaves networking disabled, and the variable is recorded as
  // the server's one environment entry.
  ScopedEnv net("QUELVO_NETWORK", "on");
  auto s = New(TestSpec(), &error);
  EXPECT_FALSE(ImplOf(*s).net.enabled());
  ASSERT_EQ(ImplOf(*s).env.size(), 1u);
  EXPECT_EQ(ImplOf(*s).env[0].Name, "QUELVO_NETWORK");
}

// Method names are upper-cased into the index key, so both rows land on POST /a.b and the later
// row replaces the earlier one.
TEST(Pipeline, LaterRequestEncodingRowWins) {
  auto index =
      indexRequestEncodings({{"post", "/a.b", {"json"}, ""}, {"POST", "/a.b", {"form"}, ""}});
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("POST /a.b").Accepted, std::vector<std::string>{"form"});
}

}  // namespace
}  // namespace twin
