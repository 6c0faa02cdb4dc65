// The control plane through the real request road: method guard, unknown
// endpoints, route listing, version report, reset, network and ws-drop, and
// the WebSocket connection registry behind ws-drop.
#include "server/control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/server_impl.h"
#include "state/route_counts.h"
#include "tests/testing/fixture.h"
#include "tests/testing/scoped_env.h"
#include "twin/json.h"
#include "twin/page.h"

namespace twin {
namespace {

using testing::Answer;
using testing::ScopedEnv;
using testing::Twin;

// The scenario the twin boots and resets to: one channel with a two-item tags list and one user.
// Its clock differs from the twin's initial clock, which lets the reset test tell the reset
// event's stamp from the scenario event's.
constexpr char kWorld[] = R"({
  "name": "design_studio",
  "summary": "A tiny studio",
  "clock": "2026-03-01T00:00:00Z",
  "seed": {
    "state_channel": {"C1": {"id": "C1", "name": "general", "tags": ["a", "b"]}},
    "state_user": {"U1": {"id": "U1", "name": "ann"}}
  }
})";

// Two keyed registers, each keyed by id. Every field's last member is false here;
// FailedResetAnswers500AndTheNextOneWorks pushes a field with true to make it required.
std::shared_ptr<SeedManifest> TestManifest() {
  auto m = std::make_shared<SeedManifest>();
  m->Registers.push_back(
      {"state_channel",
       "keyed",
       {"id"},
       {{"id", "string", "", false}, {"name", "string", "", false}, {"tags", "array", "", false}}});
  m->Registers.push_back({"state_user",
                          "keyed",
                          {"id"},
                          {{"id", "string", "", false}, {"name", "string", "", false}}});
  return m;
}

// Most of these fields come back unchanged in the version report. The aliases appear in the route
// listing, and the single pack supplies the world that bootWorld and reset load.
TwinSpec ControlSpec() {
  TwinSpec spec;
  spec.APIBasePaths = {"/api"};
  spec.ServiceHosts = {"files.slack.com", "slack.com"};
  spec.Auth.Scheme = "bearer";
  spec.BodyAccepted = {"form", "json"};
  spec.BodyCTSelects = true;
  spec.ModelHash = "sha256:abc";
  spec.CredentialRequired = {"POST /mutate"};
  // The GET /mutate alias names a target method, so its listing entry carries target_method. The
  // POST /api/mutate alias leaves it empty, so its entry has none.
  spec.Aliases = {{"GET", "/mutate", "/mutate", "POST"}, {"POST", "/api/mutate", "/mutate", ""}};
  spec.Manifest = TestManifest();
  ScenarioPack pack;
  pack.Dir = "scenarios";
  pack.Files["scenarios/design_studio.json"] = kWorld;
  spec.ScenarioPacks.push_back(pack);
  return spec;
}

// Changes a seeded record the way handlers do: a copy with a new nested
// list, put back in its place.
void Mutate(Ctx& c) {
  // Edits a copy and builds a new tags list instead of appending to the existing one. The record
  // the world was seeded with therefore stays as it was, which ResetRestoresTheSeededWorld relies
  // on across three rounds.
  MapRef rec = CopyRecord(c.Store->Get("state_channel", "C1"));
  (*rec)["name"] = "changed";
  auto tags = std::make_shared<List>(*rec->at("tags").list());
  tags->push_back("z");
  (*rec)["tags"] = Value(tags);
  c.Store->Put("state_channel", "C1", rec);
  // A record the seed never had; after a reset it must be gone, not just reverted.
  c.Store->Put("state_channel", "C9", Object({{"id", "C9"}}));
  // The counter value is echoed so the reset test can see named counters begin again at 1 after
  // each reset.
  c.JSON(200, Value(Object({{"ok", true}, {"n", static_cast<long long>(c.NextSeq("x"))}})));
}

// Fixture that builds a twin from ControlSpec, registers Mutate, captures log lines and boots the
// world before each test, so every test starts from the seeded scenario.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    twin_.emplace(ControlSpec());
    // Registered before bootWorld, so the route exists for the whole test and shows up in the
    // route listing.
    twin_->server().Handle("POST", "/mutate", Mutate);
    // Keeps every log line so a test can look for the warning a lenient seed gate writes.
    impl().log = [this](const std::string& line) { logged_.push_back(line); };
    // An empty string means the world booted. Anything else is the error, and the test stops here.
    ASSERT_EQ(impl().bootWorld(BootArgs{}), "");
  }
  ServerImpl& impl() { return ImplOf(twin_->server()); }
  Answer Call(const std::string& m, const std::string& target, const std::string& body = "") {
    return twin_->Call(m, target, body);
  }
  std::vector<Event> Events() { return impl().activity.Events(); }
  // Falls back to a marker string when the answer has no string message, so a comparison fails
  // visibly instead of dereferencing null.
  std::string Message(const Answer& a) {
    const Value* m = a.json.Find("message");
    return m && m->is_string() ? m->string_value() : "<no message>";
  }
  std::string Channel() {
    MapRef r = impl().store.Get("state_channel", "C1");
    // Empty when C1 is absent. Otherwise the record's JSON, which tests compare before and after a
    // call.
    return r ? json::ToString(Value(r)) : "";
  }
  // Reads a route count keyed as "METHOD control:path", or 0 if it was never counted. Tests
  // compare against a count taken just before, so counts from other calls don't matter.
  std::uint64_t Count(const std::string& key) {
    auto counts = routeCountTable().routeCounts();
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }

  std::optional<Twin> twin_;
  std::vector<std::string> logged_;
};

TEST_F(ControlTest, RefusedMethodsAnswer405AndChangeNothing) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/_quelvo/reset", "POST"},           {"post", "/_quelvo/reset", "POST"},
      {"DELETE", "/_quelvo/network", "GET, POST"}, {"HEAD", "/_quelvo/network", "GET, POST"},
      {"PUT", "/_quelvo/ws-drop", "POST"},         {"GET", "/_quelvo/ws-drop", "POST"},
  };
  // Changes the world first, so a refused reset that still ran would be caught by the Channel
  // comparison below.
  Call("POST", "/mutate");
  const std::string before = Channel();
  const std::size_t events = Events().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const std::string key = std::string(c.method) + " control:" + c.path;
    const std::uint64_t counted = Count(key);
    // This body is a valid ws-drop selection, so a wrongly accepted call would act on it.
    Answer a = Call(c.method, c.path, "{\"all\":true}");
    EXPECT_EQ(a.status, 405);
    EXPECT_EQ(a.headers.Get("Allow"), c.allow);
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(Message(a), std::string(c.method) + " " + c.path +
                              " is not allowed — this endpoint takes " + c.allow);
    // A refused call is still counted, under its own method and path.
    EXPECT_EQ(Count(key), counted + 1);
  }
  EXPECT_EQ(Channel(), before);
  EXPECT_EQ(Events().size(), events);
}

TEST_F(ControlTest, UnknownEndpointsAnswer404AndCountAsUnknown) {
  // A trailing slash, the bare prefix with its slash, and a case change in a name all miss every
  // endpoint. All of them are counted under "(unknown)", not under their paths.
  for (const char* path :
       {"/_quelvo/nope", "/_quelvo/routes/", "/_quelvo/ws-drop/", "/_quelvo/", "/_quelvo/Reset"}) {
    SCOPED_TRACE(path);
    const std::uint64_t counted = Count("PATCH control:(unknown)");
    Answer a = Call("PATCH", path);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "{\"message\":\"unknown control endpoint " + std::string(path) + "\"}\n");
    EXPECT_EQ(Count("PATCH control:(unknown)"), counted + 1);
  }
  // Without the slash after the prefix it is an ordinary API path.
  Answer a = Call("GET", "/_quelvo");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(Message(a), "No route in twin for GET /_quelvo");
}

TEST_F(ControlTest, RouteListingTakesEveryMethodAndIgnoresTheQuery) {
  const std::string want =
      "{\"routes\":["
      "{\"method\":\"POST\",\"template\":\"/api/mutate\",\"target\":\"/mutate\"},"
      "{\"method\":\"GET\",\"template\":\"/mutate\",\"target\":\"/mutate\","
      "\"target_method\":\"POST\"},"
      "{\"method\":\"POST\",\"template\":\"/mutate\"}]}\n";
  // Three different methods get the same listing, so the listing endpoint does not guard its
  // method.
  for (const char* m : {"GET", "POST", "DELETE"}) {
    // The query string plays no part in choosing the endpoint.
    Answer a = Call(m, "/_quelvo/routes?x=1");
    EXPECT_EQ(a.status, 200) << m;
    EXPECT_EQ(a.body, want) << m;
    EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
  }
}

// The expected key list is alphabetical, the order the map yields its entries, so this checks both
// the set of keys and that there are exactly nineteen.
TEST_F(ControlTest, VersionReportHoldsNineteenKeys) {
  const std::size_t events = Events().size();
  Answer a = Call("POST", "/_quelvo/version");
  ASSERT_EQ(a.status, 200);
  ASSERT_TRUE(a.json.is_map());
  const Map& m = *a.json.map();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "api_base_paths", "auth_scheme", "body_accepted", "body_ct_selects", "commit",
                      "compat_auth", "compat_body_encoding", "contract", "credential_required",
                      "egress_retain", "env", "initial_clock", "model_hash", "network",
                      "preserve_service_urls", "product", "service_hosts", "version", "world"}));
  EXPECT_EQ(json::ToString(m.at("api_base_paths")), "[\"/api\"]");
  EXPECT_EQ(m.at("auth_scheme"), Value("bearer"));
  EXPECT_EQ(json::ToString(m.at("body_accepted")), "[\"form\",\"json\"]");
  EXPECT_EQ(m.at("body_ct_selects"), Value(true));
  // Only the length of the commit string is checked, not its content.
  EXPECT_EQ(m.at("commit").string_value().size(), 40u);
  EXPECT_EQ(m.at("compat_auth"), Value(false));
  EXPECT_EQ(m.at("contract"), Value(9.0));
  // Reported as a count: ControlSpec lists one credential-required route.
  EXPECT_EQ(m.at("credential_required"), Value(1.0));
  // The default retention. EnvListsTheFiveVariablesInOrderAndNeverTheToken shows the environment
  // variable changes it.
  EXPECT_EQ(m.at("egress_retain"), Value(100000.0));
  // The twin's own initial clock, not the scenario's.
  EXPECT_EQ(m.at("initial_clock"), Value("2026-01-01T00:00:00Z"));
  EXPECT_EQ(m.at("model_hash"), Value("sha256:abc"));
  EXPECT_EQ(json::ToString(m.at("network")),
            "{\"enabled\":false,\"endpoints\":0,\"profile_digest\":\"\"}");
  EXPECT_EQ(m.at("preserve_service_urls"), Value(false));
  EXPECT_EQ(m.at("product"), Value("ostrel"));
  EXPECT_EQ(json::ToString(m.at("service_hosts")), "[\"files.slack.com\",\"slack.com\"]");
  EXPECT_EQ(m.at("version"), Value("0.0.9"));
  EXPECT_EQ(m.at("world"), Value("design_studio"));
  // The test environment sets none of the reported variables.
  EXPECT_TRUE(m.at("env").is_null());
  // Reading the report appends nothing.
  EXPECT_EQ(Events().size(), events);
}

// Env entries from the spec come first, then the set variables in alphabetical order. A variable
// set to an empty string and one that is unset are both left out. The gateway token appears
// nowhere in the body, not even its name.
TEST(ControlVersion, EnvListsTheFiveVariablesInOrderAndNeverTheToken) {
  ScopedEnv a("QUELVO_SEED_GATE", "warn");
  ScopedEnv b("QUELVO_EVENTS", "all");
  ScopedEnv c("QUELVO_NETWORK", "");
  ScopedEnv d("QUELVO_EGRESS_RETAIN", "5");
  ScopedEnv e("QUELVO_SEED", nullptr);
  ScopedEnv token("QUELVO_GATEWAY_TOKEN", "s3cret");
  TwinSpec spec = ControlSpec();
  spec.Env = {{"OWN", "1"}};
  Twin t{std::move(spec)};
  Answer r = t.Call("GET", "/_quelvo/version", "", {{"X-Quelvo-Gateway-Token", "s3cret"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(json::ToString(*r.json.Find("env")),
            "[{\"name\":\"OWN\",\"value\":\"1\"},"
            "{\"name\":\"QUELVO_EGRESS_RETAIN\",\"value\":\"5\"},"
            "{\"name\":\"QUELVO_EVENTS\",\"value\":\"all\"},"
            "{\"name\":\"QUELVO_SEED_GATE\",\"value\":\"warn\"}]");
  EXPECT_EQ(*r.json.Find("egress_retain"), Value(5.0));
  EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.body.find("GATEWAY"), std::string::npos);
}

TEST_F(ControlTest, ResetRestoresTheSeededWorld) {
  const std::string seeded = Channel();
  // Baselines taken after boot, so sequence numbers and generations are checked as increments.
  const std::int64_t last_seq = impl().activity.LastSeq();
  const std::uint64_t gen = impl().seed.reseed_gen.load();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Answer m = Call("POST", "/mutate");
    ASSERT_EQ(m.status, 200);
    // Named counters start again after every reset.
    EXPECT_EQ(*m.json.Find("n"), Value(1.0));
    ASSERT_NE(Channel(), seeded);
    Answer r = Call("POST", "/_quelvo/reset");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    // The handler's change reached the store only: the world's own records
    // are intact for every later reset.
    EXPECT_EQ(Channel(), seeded);
    EXPECT_EQ(impl().store.Get("state_channel", "C9"), nullptr);
  }
  std::vector<Event> ev = Events();
  // After three rounds only the last reset's two events remain, so a reset also clears the
  // activity log before recording itself.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].Kind, "control");
  EXPECT_EQ(json::ToString(Value(ev[0].Data)), "{\"detail\":null,\"op\":\"reset\"}");
  EXPECT_EQ(ev[0].At, "2026-01-01T00:00:00Z");
  EXPECT_EQ(json::ToString(Value(ev[1].Data)),
            "{\"detail\":{\"frames\":0,\"name\":\"design_studio\"},\"op\":\"scenario\"}");
  EXPECT_EQ(ev[1].At, "2026-03-01T00:00:00Z");
  // Sequence numbers continue: three rounds of mutate, its events, reset, scenario.
  EXPECT_EQ(ev[0].Seq, last_seq + 3 * 3 - 1);
  EXPECT_EQ(ev[1].Seq, ev[0].Seq + 1);
  // Without a seed hook each baseline reset raises the generation twice.
  EXPECT_EQ(impl().seed.reseed_gen.load(), gen + 6);
  // After the reset the clock is the scenario's, not the twin's initial clock.
  EXPECT_EQ(FormatRFC3339(impl().regs.Now()), "2026-03-01T00:00:00Z");
  ASSERT_NE(impl().Active(), nullptr);
  EXPECT_EQ(impl().Active()->Name, "design_studio");
  EXPECT_GE(Count("POST control:/_quelvo/reset"), 3u);
}

TEST_F(ControlTest, FailedResetAnswers500AndTheNextOneWorks) {
  // A gate that refuses the world's records (a field the seed lacks is made
  // required) makes the baseline fail; restoring the gate makes it work again.
  auto strict = std::make_shared<SeedManifest>(*TestManifest());
  // Registers[1] is state_user, and the seeded U1 has no email, so the required field makes that
  // record incomplete.
  strict->Registers[1].Fields.push_back({"email", "string", "", true});
  impl().seedManifest = strict;
  impl().seed.gate = SeedGateMode::kReject;
  Answer bad = Call("POST", "/_quelvo/reset");
  EXPECT_EQ(bad.status, 500);
  // Only the prefix is fixed; the text after "state_user/U1: " is left unchecked.
  EXPECT_EQ(Message(bad).rfind("reset: design_studio rejected: 1 incomplete record(s) (first: "
                               "state_user/U1: ",
                               0),
            0u)
      << Message(bad);
  // The world is left as far as the application got: emptied, no scenario event.
  EXPECT_EQ(impl().store.Count("state_channel"), 0u);
  // Only the reset event was appended; the scenario event comes after a successful load.
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].Data->at("op"), Value("reset"));

  // Same strict manifest, but the warn gate lets the incomplete record through and logs it
  // instead.
  impl().seed.gate = SeedGateMode::kWarn;
  Answer good = Call("POST", "/_quelvo/reset");
  EXPECT_EQ(good.status, 204);
  // One channel again, C1 from the seed.
  EXPECT_EQ(impl().store.Count("state_channel"), 1u);
  ASSERT_FALSE(logged_.empty());
  EXPECT_NE(logged_.back().find("incomplete seed: state_user"), std::string::npos);
}

TEST_F(ControlTest, NetworkReadAndRefusals) {
  Answer g = Call("GET", "/_quelvo/network");
  EXPECT_EQ(g.status, 200);
  // With no profile installed, shaping is off and the source is "none".
  EXPECT_EQ(g.body, "{\"enabled\":false,\"profile\":null,\"source\":\"none\"}\n");

  const std::size_t events = Events().size();
  struct Bad {
    const char* body;
    const char* message;  // exact, or a prefix when it ends in "—"
  };
  const Bad bad[] = {
      {R"({"enabled":true})", "cannot enable shaping: no network profile installed"},
      {"{}", "network body must set enabled and/or profile"},
      {"", "body must be {enabled?: bool, profile?: {...}} —"},
      {"{\"enabled\":1}", "body must be {enabled?: bool, profile?: {...}} —"},
      {R"({"profile":{"endpoints":{"":{}}}})", "endpoints: empty key"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.body);
    Answer a = Call("POST", "/_quelvo/network", b.body);
    EXPECT_EQ(a.status, 400);
    std::string want = b.message;
    // Messages that end in the dash are matched as prefixes, because the decoder's own error text
    // follows them.
    if (want.ends_with("—")) {
      EXPECT_EQ(Message(a).rfind(want, 0), 0u) << Message(a);
    } else {
      EXPECT_EQ(Message(a), want);
    }
  }
  // None of the refusals recorded an event or turned shaping on.
  EXPECT_EQ(Events().size(), events);
  EXPECT_FALSE(impl().net.enabled());

  // Turning shaping off needs no profile. It is accepted and recorded with an empty digest.
  Answer off = Call("POST", "/_quelvo/network", R"({"enabled":false})");
  EXPECT_EQ(off.status, 204);
  EXPECT_EQ(off.body, "");
  ASSERT_EQ(Events().size(), events + 1);
  EXPECT_EQ(json::ToString(Value(Events().back().Data)),
            "{\"detail\":{\"digest\":\"\",\"enabled\":false},\"op\":\"network\"}");
}

TEST_F(ControlTest, NetworkSetThroughTheControlPlaneSurvivesReset) {
  Answer on = Call("POST", "/_quelvo/network",
                   R"({"enabled":true,"profile":{"id":"p","endpoints":{"POST /x":{}}}})");
  ASSERT_EQ(on.status, 204) << on.body;
  // The installed profile gets a digest with a sha256: prefix. It must come through the reset
  // unchanged, along with the enabled flag.
  const std::string digest = impl().net.digest();
  EXPECT_EQ(digest.rfind("sha256:", 0), 0u);
  EXPECT_EQ(Call("POST", "/_quelvo/reset").status, 204);
  EXPECT_TRUE(impl().net.enabled());
  EXPECT_EQ(impl().net.digest(), digest);
  Answer v = Call("GET", "/_quelvo/version");
  // endpoints is 1 because the profile installed above names one endpoint.
  EXPECT_EQ(json::ToString(*v.json.Find("network")),
            "{\"enabled\":true,\"endpoints\":1,\"profile_digest\":\"" + digest + "\"}");
}

TEST_F(ControlTest, WsDropRefusesBodiesThatSelectNothing) {
  const std::string shape = "body must be " + std::string(kWsDropShape);
  struct Case {
    const char* name;
    const char* body;
    bool tail;  // the decoder's error follows " — "
  };
  // Cases with tail fail in decoding. The others decode but select nothing: no all, empty or null
  // lists, or graceful alone. Keys match without regard to case and the later duplicate wins, so
  // {"all":true,"ALL":false} ends with all false. Ids must be integers within range and written
  // without a fraction, so 1.0 and 9223372036854775808 are refused.
  const Case cases[] = {
      {"empty", "", true},
      {"blank", "  ", true},
      {"empty_object", "{}", false},
      {"null", "null", false},
      {"graceful_alone", R"({"graceful":true})", false},
      {"all_false", R"({"all":false})", false},
      {"empty_lists", R"({"connections":[],"tickers":[]})", false},
      {"null_lists", R"({"connections":null,"tickers":null})", false},
      {"array", "[]", true},
      {"string", "\"all\"", true},
      {"all_as_text", R"({"all":"true"})", true},
      {"fraction_id", R"({"connections":[1.5]})", true},
      {"float_id", R"({"connections":[1.0]})", true},
      {"huge_id", R"({"connections":[9223372036854775808]})", true},
      {"ticker_number", R"({"tickers":[1]})", true},
      {"connections_text", R"({"connections":"1","all":true})", true},
      {"trailing_data", R"({"all":true} x)", true},
      {"form_body", "all=true", true},
      {"duplicate_last_wins", R"({"all":true,"ALL":false})", false},
  };
  const std::size_t events = Events().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Call("POST", "/_quelvo/ws-drop", c.body);
    EXPECT_EQ(a.status, 400);
    const std::string msg = Message(a);
    if (c.tail) {
      EXPECT_EQ(msg.rfind(shape + " — ", 0), 0u) << msg;
      // The separator " — " is five bytes, since the dash takes three, so this requires at least
      // one byte of decoder error after it.
      EXPECT_GT(msg.size(), shape.size() + 5) << msg;
    } else {
      EXPECT_EQ(msg, shape);
    }
  }
  // The exact decoder error for an empty body.
  EXPECT_EQ(Message(Call("POST", "/_quelvo/ws-drop", "")), shape + " — request body is empty");
  EXPECT_EQ(Events().size(), events);
}

TEST_F(ControlTest, DispatchUsesTheDecodedPath) {
  // Each target names a control endpoint only after its percent escapes are decoded. With no
  // connections registered, the drop succeeds with an empty list.
  for (const char* target : {"/_quelvo/ws%2Ddrop?x=1", "/_quelvo%2Fws-drop"}) {
    SCOPED_TRACE(target);
    Answer a = Call("POST", target, R"({"all":true})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"dropped\":[]}\n");
  }
  EXPECT_EQ(Call("GET", "/_quelvo/%76ersion").status, 200);
}

TEST_F(ControlTest, WsDropAcceptsASelectionAndRecordsItAsGiven) {
  struct Case {
    const char* body;
    const char* detail;
  };
  // The detail records the selection as decoded, not normalised. Order and duplicates are kept, a
  // null ticker becomes an empty string, an absent list stays null, and a capitalised key is still
  // read. dropped is empty because no connection is open.
  const Case cases[] = {
      {R"({"all":true})",
       R"({"all":true,"connections":null,"dropped":[],"graceful":false,"tickers":null})"},
      {R"({"tickers":[""],"graceful":true})",
       R"({"all":false,"connections":null,"dropped":[],"graceful":true,"tickers":[""]})"},
      {R"({"Connections":[3,1,3],"tickers":[]})",
       R"({"all":false,"connections":[3,1,3],"dropped":[],"graceful":false,"tickers":[]})"},
      {R"({"tickers":[null]})",
       R"({"all":false,"connections":null,"dropped":[],"graceful":false,"tickers":[""]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("POST", "/_quelvo/ws-drop", c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"dropped\":[]}\n");
    const Event e = Events().back();
    EXPECT_EQ(e.Data->at("op"), Value("ws-drop"));
    EXPECT_EQ(json::ToString(e.Data->at("detail")), c.detail);
  }
}

// A connection over one end of a socket pair; the test keeps the other.
struct Peer {
  std::shared_ptr<wsConn> conn;
  int fd = -1;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
};

// Returns null if socketpair fails. Otherwise the registry holds a connection on one end, and the
// returned Peer holds the other end's descriptor.
std::unique_ptr<Peer> Connect(wsRegistry& reg) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return nullptr;
  auto p = std::make_unique<Peer>();
  p->conn = std::make_shared<wsConn>(sv[0], "", "member");
  p->fd = sv[1];
  reg.add(p->conn);
  return p;
}

// Everything the peer can read until end-of-file (or 2 s).
std::string ReadToEnd(int fd) {
  std::string out;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(WsRegistry, DropsTheSelectionInIdOrder) {
  wsRegistry reg;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(Connect(reg));
  // Ids start at 1 and follow the order connections were added.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(peers[i]->conn->id(), i + 1);
  {
    // Subscriptions are changed under the connection's own mutex.
    std::lock_guard<std::mutex> lock(peers[3]->conn->mu);
    peers[3]->conn->subs[1].tickers = std::set<std::string>{"A", "B"};
  }
  {
    // A subscription without a filter carries no ticker.
    std::lock_guard<std::mutex> lock(peers[1]->conn->mu);
    // This subscription has a channel but no ticker set, so the ticker selection below does not
    // reach connection 2.
    peers[1]->conn->subs[1].channel = "ticker";
  }
  // Duplicate ids are counted once and the unknown 99 is skipped. The result is {1, 3}, in
  // ascending id order. A drop that is not graceful sends nothing, so the peer reads only
  // end-of-file.
  EXPECT_EQ(reg.drop(false, {3, 1, 3, 99}, {}, false), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(ReadToEnd(peers[0]->fd), "");
  EXPECT_TRUE(peers[0]->conn->done());
  EXPECT_FALSE(peers[1]->conn->done());
  // Only connection 4 lists ticker B.
  EXPECT_EQ(reg.drop(false, {}, {"B"}, false), (std::vector<std::int64_t>{4}));
  EXPECT_FALSE(peers[1]->conn->done());
  ASSERT_EQ(reg.open().size(), 1u);
  EXPECT_EQ(reg.open()[0]->id(), 2);

  // Ids are never handed out again.
  auto later = Connect(reg);
  EXPECT_EQ(later->conn->id(), 5);
  // Drop-all takes the remaining connections, 2 and 5, in id order. The next drop-all finds
  // nothing.
  EXPECT_EQ(reg.drop(true, {}, {}, false), (std::vector<std::int64_t>{2, 5}));
  EXPECT_TRUE(reg.open().empty());
  EXPECT_EQ(reg.drop(true, {}, {}, false), std::vector<std::int64_t>{});
}

TEST(WsRegistry, GracefulDropSendsTheCloseFrameThenEnds) {
  wsRegistry reg;
  auto p = Connect(reg);
  EXPECT_EQ(reg.drop(true, {}, {}, true), std::vector<std::int64_t>{1});
  // A graceful drop writes exactly these fifteen bytes before end-of-file.
  EXPECT_EQ(ReadToEnd(p->fd), std::string("\x88\x0d\x03\xe9quelvo drop", 15));
  // A second shutdown, and a write after it, do nothing.
  p->conn->shutdown();
  // After shutdown a write reports failure instead of sending.
  EXPECT_FALSE(p->conn->writeFrame(1, "late"));
}

TEST(WsRegistry, FrameHeadersUseTheShortestLengthForm) {
  struct Case {
    std::size_t n;
    std::string header;
  };
  // Payload sizes on each side of the points where the header grows from two to four to ten bytes,
  // as the string lengths show.
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, std::string("\x81\x7d", 2)},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, std::string("\x81\x7e\xff\xff", 4)},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    wsRegistry reg;
    auto p = Connect(reg);
    const std::string payload(c.n, 'x');
    std::string got;
    // Reads on another thread while the frame is written, so a payload larger than the socket's
    // buffer can drain instead of blocking writeFrame.
    std::thread reader([&] { got = ReadToEnd(p->fd); });
    EXPECT_TRUE(p->conn->writeFrame(1, payload));
    p->conn->shutdown();
    reader.join();
    EXPECT_EQ(got, c.header + payload);
  }
}

TEST(WsRegistry, DropOfAStalledReaderEndsWithinAboutASecond) {
  wsRegistry reg;
  auto p = Connect(reg);
  // Fill the socket's buffers: the peer never reads.
  const std::string chunk(1 << 16, 'x');
  std::atomic<bool> stuck{false};
  // Keeps writing until a write fails. The first success sets stuck, and writing goes on until the
  // peer's unread buffers fill and the write blocks.
  std::thread writer([&] {
    while (p->conn->writeFrame(2, chunk)) stuck = true;
  });
  while (!stuck) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Extra time so the writer is blocked inside a write when the drop starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  // The graceful drop cannot deliver its close frame through full buffers. It must still end the
  // connection, taking longer than half a second and less than 1.8 s, and the blocked write then
  // fails so the writer thread exits.
  EXPECT_EQ(reg.drop(false, {1}, {}, true), std::vector<std::int64_t>{1});
  const auto took = std::chrono::steady_clock::now() - start;
  writer.join();
  EXPECT_LT(took, std::chrono::milliseconds(1800));
  EXPECT_GT(took, std::chrono::milliseconds(500));
  EXPECT_TRUE(p->conn->done());
}

}  // namespace
}  // namespace twin
