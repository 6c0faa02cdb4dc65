// Network shaping: profile decoding and validation, the JSON form and its
// digest, delays and rejections drawn from the seeded generator, the buffered
// and rejection answers, and the shaped request road against a fake server side.
#include "road/netshape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/server_impl.h"
#include "tests/testing/fixture.h"
#include "twin/text.h"

namespace twin {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::string Form(const NetworkProfile& p, bool html) {
  std::string out;
  json::WriteResult r = WriteProfileJSON(p, &out, html);
  EXPECT_TRUE(r.ok) << r.error;
  return out;
}

// Installs body's profile through setNetworkJSON. REQUIRES: it is accepted.
std::shared_ptr<const NetworkProfile> Install(netShaper& s, std::string_view body) {
  // setNetworkJSON reports failure as non-empty text rather than a status. The profile is read
  // back afterwards, so a refused body returns whatever was installed before, or null.
  std::string err = s.setNetworkJSON(body, "control");
  EXPECT_EQ(err, "") << body;
  return s.profile();
}

// ---------------------------------------------------------------------------
// Decoding and the JSON form

struct FormCase {
  std::string_view name;
  std::string_view body;
  std::string_view want;  // the answer-mode JSON form
};

// Each body is decoded and written back in answer mode. endpoints always appears, as null when
// absent. Zero fields are dropped, keys match case-insensitively with the last duplicate winning,
// and unknown keys and nulls leave fields unset. Output follows a fixed field order with sorted
// map keys. A raw reject body is compacted but keeps its member order and duplicates. Numbers
// print in shortest form.
const FormCase kFormCases[] = {
    {"Empty", R"({"profile":{}})", R"({"id":"","endpoints":null})"},
    {"EmptyMapsKeptApart", R"({"profile":{"endpoints":{},"effects":{}}})",
     R"({"id":"","endpoints":{}})"},
    {"ZeroFieldsLeftOut",
     R"({"profile":{"id":"z","enabled_by_default":false,"default":{"in":{"base_ms":0,"jitter_ms":0,"correlation":0,"quantiles_ms":{}}}}})",
     R"({"id":"z","default":{"in":{}},"endpoints":null})"},
    {"KeysIgnoreCaseLastWins",
     R"({"PROFILE":{"Id":"a","iD":"b","Enabled_By_Default":true,"DEFAULT":{"In":{"Base_MS":5}}},"Enabled":false})",
     R"({"id":"b","enabled_by_default":true,"default":{"in":{"base_ms":5}},"endpoints":null})"},
    {"UnknownKeysIgnored", R"({"profile":{"id":"u","colour":"red","default":{"sideways":{}}}})",
     R"({"id":"u","default":{},"endpoints":null})"},
    {"NullLeavesZero",
     R"({"profile":{"id":null,"default":null,"endpoints":null,"effects":{"e":{"base_ms":null}}}})",
     R"({"id":"","endpoints":null,"effects":{"e":{}}})"},
    {"FieldOrderAndSortedMaps",
     R"({"profile":{"effects":{"z":{"base_ms":1},"a":{"jitter_ms":2}},"endpoints":{"POST /b":{"reject":{"content_type":"x/y","status":503,"rate":1},"out":{"quantiles_ms":{"p99":3,"p50":1,"p90":2}},"in":{"correlation":0.5,"jitter_ms":1,"base_ms":2}},"GET /a":{}},"default":{},"id":"o"}})",
     R"({"id":"o","default":{},"endpoints":{"GET /a":{},"POST /b":{"in":{"base_ms":2,"jitter_ms":1,"correlation":0.5},"out":{"quantiles_ms":{"p50":1,"p90":2,"p99":3}},"reject":{"rate":1,"status":503,"content_type":"x/y"}}},"effects":{"a":{"jitter_ms":2},"z":{"base_ms":1}}})"},
    {"RawBodyCompactedInOrder",
     R"({"profile":{"default":{"reject":{"rate":0,"status":500,"body":{ "z" : [1.50, 2e3 ,"a b"], "a":{ } , "z":null }}}}})",
     R"({"id":"","default":{"reject":{"rate":0,"status":500,"body":{"z":[1.50,2e3,"a b"],"a":{},"z":null}}},"endpoints":null})"},
    {"NullBodyIsKept", R"({"profile":{"default":{"reject":{"status":200,"body":null}}}})",
     R"({"id":"","default":{"reject":{"rate":0,"status":200,"body":null}},"endpoints":null})"},
    {"NumbersShortest",
     R"({"profile":{"default":{"in":{"base_ms":0.0000001,"jitter_ms":1e21,"correlation":0.1}}}})",
     R"({"id":"","default":{"in":{"base_ms":1e-7,"jitter_ms":1e+21,"correlation":0.1}},"endpoints":null})"},
    {"AnswerModeKeepsHtml",
     R"({"profile":{"id":"<a&b>","default":{"reject":{"status":418,"body_text":"<x>"}}}})",
     R"({"id":"<a&b>","default":{"reject":{"rate":0,"status":418,"body_text":"<x>"}},"endpoints":null})"},
};

class ProfileForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(ProfileForm, DecodesAndWritesInDeclaredOrder) {
  netShaper s;
  std::shared_ptr<const NetworkProfile> p = Install(s, GetParam().body);
  ASSERT_TRUE(p);
  EXPECT_EQ(Form(*p, /*html=*/false), GetParam().want);
  // A body without "enabled" leaves the switch off, whatever enabled_by_default says.
  EXPECT_FALSE(s.enabled());
}

// Each instance takes its case's name, so a failure names the row that broke.
INSTANTIATE_TEST_SUITE_P(All, ProfileForm, ::testing::ValuesIn(kFormCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ProfileForm, DigestFormEscapesHtmlEverywhere) {
  NetworkProfile p;
  p.ID = "<&>";
  p.Default.emplace().Reject = RejectSpec{1, 500, "{\"t\":\"<\xE2\x80\xA8>\"}", "", "a&b"};
  EXPECT_EQ(Form(p, true),
            R"({"id":"\u003c\u0026\u003e","default":{"reject":{"rate":1,"status":500,)"
            R"("body":{"t":"\u003c\u2028\u003e"},"content_type":"a\u0026b"}},"endpoints":null})");
}

struct ErrorCase {
  std::string_view name;
  std::string_view body;
  std::string_view want;
};

// Errors are compared as exact strings. Later rows pin the order of checks: an empty endpoint key
// first, then default (in before out before reject), then endpoints, then effects. Only the first
// failure is reported. Statuses 99 and 600 are both refused, and an unknown quantile name is
// quoted with its own escaping.
const ErrorCase kErrorCases[] = {
    {"NothingSet", "{}", "network body must set enabled and/or profile"},
    {"TopLevelNull", "null", "network body must set enabled and/or profile"},
    {"NullsCountAsAbsent", R"({"enabled":null,"profile":null})",
     "network body must set enabled and/or profile"},
    {"EnableWithoutProfile", R"({"enabled":true})",
     "cannot enable shaping: no network profile installed"},
    {"EmptyEndpointKey", R"({"profile":{"endpoints":{"":{}}}})", "endpoints: empty key"},
    {"EmptyKeyBeforeDefault",
     R"({"profile":{"default":{"in":{"base_ms":-1}},"endpoints":{"":{}}}})",
     "endpoints: empty key"},
    {"NegativeBase", R"({"profile":{"default":{"in":{"base_ms":-1}}}})",
     "default.in: base_ms/jitter_ms must be >= 0"},
    {"NegativeJitter", R"({"profile":{"endpoints":{"POST /a.b":{"out":{"jitter_ms":-0.5}}}}})",
     "POST /a.b.out: base_ms/jitter_ms must be >= 0"},
    {"CorrelationOne", R"({"profile":{"default":{"out":{"correlation":1}}}})",
     "default.out: correlation must be in [0,1)"},
    {"CorrelationNegative", R"({"profile":{"default":{"in":{"correlation":-0.1}}}})",
     "default.in: correlation must be in [0,1)"},
    {"QuantilesWithoutP50", R"({"profile":{"default":{"in":{"quantiles_ms":{"p90":3}}}}})",
     "default.in: quantiles_ms requires p50"},
    {"UnknownQuantile", R"({"profile":{"default":{"in":{"quantiles_ms":{"p50":1,"p\"75":2}}}}})",
     R"(default.in: unknown quantile "p\"75" (want p50/p90/p99))"},
    {"NegativeQuantile", R"({"profile":{"default":{"in":{"quantiles_ms":{"p50":1,"p90":-2}}}}})",
     "default.in: quantile p90 must be >= 0"},
    {"RateAboveOne",
     R"({"profile":{"endpoints":{"POST /a":{"reject":{"rate":1.5,"status":500}}}}})",
     "POST /a.reject: rate must be in [0,1]"},
    {"RateNegative", R"({"profile":{"default":{"reject":{"rate":-0.1,"status":500}}}})",
     "default.reject: rate must be in [0,1]"},
    {"StatusMissing", R"({"profile":{"default":{"reject":{"rate":1}}}})",
     "default.reject: status must be a valid HTTP status"},
    {"StatusTooHigh", R"({"profile":{"default":{"reject":{"status":600}}}})",
     "default.reject: status must be a valid HTTP status"},
    {"StatusTooLow", R"({"profile":{"default":{"reject":{"status":99}}}})",
     "default.reject: status must be a valid HTTP status"},
    {"BodyAndText", R"({"profile":{"default":{"reject":{"status":500,"body":1,"body_text":"x"}}}})",
     "default.reject: body and body_text are exclusive"},
    {"NullBodyAndText",
     R"({"profile":{"default":{"reject":{"status":500,"body":null,"body_text":"x"}}}})",
     "default.reject: body and body_text are exclusive"},
    {"InBeforeOut",
     R"({"profile":{"default":{"out":{"base_ms":-1},"in":{"correlation":2},"reject":{"status":1}}}})",
     "default.in: correlation must be in [0,1)"},
    {"DefaultBeforeEndpoints",
     R"({"profile":{"default":{"reject":{"status":1}},"endpoints":{"GET /a":{"in":{"base_ms":-1}}}}})",
     "default.reject: status must be a valid HTTP status"},
    {"EndpointsBeforeEffects",
     R"({"profile":{"effects":{"e":{"base_ms":-1}},"endpoints":{"GET /a":{"in":{"base_ms":-1}}}}})",
     "GET /a.in: base_ms/jitter_ms must be >= 0"},
    {"Effect", R"({"profile":{"effects":{"slow":{"jitter_ms":-1}}}})",
     "effects.slow: base_ms/jitter_ms must be >= 0"},
};

class ProfileErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each bad body goes to two shapers. The one holding an enabled profile must keep it unchanged.
// The fresh one must still have no profile, stay off and keep source "none".
TEST_P(ProfileErrors, RefusedWithExactTextAndNothingChanges) {
  netShaper s;
  Install(s, R"({"profile":{"id":"before"},"enabled":true})");
  const std::string digest = s.digest();
  // With a profile installed, switching on is the one body here that passes.
  if (GetParam().want != kCannotEnableShaping) {
    EXPECT_EQ(s.setNetworkJSON(GetParam().body, "control"), GetParam().want);
  }
  netShaper fresh;
  EXPECT_EQ(fresh.setNetworkJSON(GetParam().body, "control"), GetParam().want);
  EXPECT_EQ(s.profile()->ID, "before");
  // The digest is compared as well, since a matching ID alone would not show that the rest of the
  // profile survived.
  EXPECT_EQ(s.digest(), digest);
  EXPECT_TRUE(s.enabled());
  EXPECT_EQ(fresh.profile(), nullptr);
  EXPECT_FALSE(fresh.enabled());
  EXPECT_EQ(fresh.source(), "none");
}

INSTANTIATE_TEST_SUITE_P(All, ProfileErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Malformed JSON, wrong types, a fractional status, an integer too large for status, and trailing
// text all fail in the decoder rather than in validation. Only the kNetworkBodyShape prefix is
// pinned, plus the rule that some detail follows it.
TEST(ProfileErrors, DecoderFailuresCarryTheFixedPrefix) {
  const std::string_view kBodies[] = {
      "",
      " ",
      "[]",
      R"({"enabled":"yes"})",
      R"({"profile":[]})",
      R"({"profile":{"default":{"reject":{"status":500.5}}}})",
      R"({"profile":{"default":{"reject":{"status":9223372036854775808}}}})",
      R"({"profile":{"id":1}})",
      R"({"profile":{"default":{"in":{"quantiles_ms":{"p50":1,"p75":"x"}}}}})",
      R"({"enabled":true} x)",
  };
  for (std::string_view body : kBodies) {
    netShaper s;
    std::string err = s.setNetworkJSON(body, "control");
    EXPECT_TRUE(err.starts_with(kNetworkBodyShape)) << body << " -> " << err;
    EXPECT_GT(err.size(), kNetworkBodyShape.size()) << body;
    EXPECT_EQ(s.profile(), nullptr);
  }
}

// validate takes a NetworkProfile directly, so a raw body the decoder could not produce can be
// checked: an unterminated object is refused and a complete one accepted.
TEST(ProfileErrors, BodyMustBeValidJson) {
  NetworkProfile p;
  p.Default.emplace().Reject = RejectSpec{0.5, 500, "{\"a\":", "", ""};
  EXPECT_EQ(validate(p), "default.reject: body must be valid JSON");
  p.Default->Reject->Body = "{\"a\":1}";
  EXPECT_EQ(validate(p), "");
}

// ---------------------------------------------------------------------------
// Install, switch, digest

TEST(Install, DigestIsOfTheHtmlForm) {
  // The digest hashes the html-escaped JSON form, not the posted bytes. The expected values are
  // fixed, so any change in field order, number format or escaping shows up here.
  netShaper s;
  EXPECT_EQ(s.digest(), "");
  Install(s, R"({"profile":{"id":"x"}})");
  EXPECT_EQ(s.digest(), "sha256:72fd046addebb64cfab20d1fec1b339e8326c1e35b817fc96abb5ddd0869282a");
  // Spacing, key case and member order of the body do not change the digest.
  Install(s, R"({ "profile" : { "effects" : { "slow" : { "quantiles_ms" : { "p99" : 1e21,
      "p50" : 0.0000001 } } }, "ENDPOINTS" : { "POST /chat.postMessage" : { "reject" : {
      "content_type" : "application/json", "body" : { "error" : "ratelimited", "ok" : false },
      "status" : 429, "rate" : 0.25 } } }, "default" : { "in" : { "jitter_ms" : 50,
      "base_ms" : 100 } }, "id" : "flaky <&>" } })");
  EXPECT_EQ(s.digest(), "sha256:479b8d4ef30b7243d5c9584828c2b673df2ca2fc51165d2e0082574cab235cc5");
  const std::string first = s.digest();
  Install(s, R"({"profile":{"id":"y"}})");
  EXPECT_NE(s.digest(), first);
  // Installing null removes the profile, and the digest returns to empty.
  s.install(nullptr, "control");
  EXPECT_EQ(s.digest(), "");
}

// Each setNetworkJSON call carries a source label that is stored with the profile; source() starts
// as "none".
TEST(Install, SwitchAndSource) {
  netShaper s;
  EXPECT_EQ(s.source(), "none");
  EXPECT_EQ(s.setNetworkJSON(R"({"enabled":false})", "control"), "");
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(s.setNetworkJSON(R"({"profile":{"id":"p","enabled_by_default":true}})", "scenario"),
            "");
  EXPECT_FALSE(s.enabled()) << "a posted profile's enabled_by_default is not used";
  EXPECT_EQ(s.source(), "scenario");
  EXPECT_EQ(s.setNetworkJSON(R"({"enabled":true})", "control"), "");
  EXPECT_TRUE(s.enabled());
  s.install(nullptr, "control");
  EXPECT_TRUE(s.enabled()) << "installing never changes the switch";

  netShaper both;
  // A body that sets both enabled and profile installs the profile and switches shaping on in one
  // call.
  EXPECT_EQ(both.setNetworkJSON(R"({"enabled":true,"profile":{"id":"q"}})", "control"), "");
  EXPECT_TRUE(both.enabled());
  EXPECT_EQ(both.profile()->ID, "q");
}

// StateJSON writes enabled, profile (in the unescaped answer form, or null) and source, ending
// with a newline.
TEST(Install, StateJson) {
  netShaper s;
  std::string out;
  ASSERT_TRUE(s.StateJSON(&out));
  EXPECT_EQ(out, "{\"enabled\":false,\"profile\":null,\"source\":\"none\"}\n");
  Install(s, R"({"profile":{"id":"<p>"},"enabled":true})");
  out.clear();
  ASSERT_TRUE(s.StateJSON(&out));
  EXPECT_EQ(out,
            "{\"enabled\":true,\"profile\":{\"id\":\"<p>\",\"endpoints\":null},"
            "\"source\":\"control\"}\n");
}

// SavePreScenario keeps the setting from before the first scenario. RestorePreScenario puts it
// back once and clears the saved copy. A change from any source other than "scenario" drops the
// saved copy, so a later restore changes nothing.
TEST(Install, PreScenarioSettingRestoredOnceAndForgottenByOtherSources) {
  netShaper s;
  Install(s, R"({"profile":{"id":"operator"},"enabled":true})");
  const std::string digest = s.digest();

  s.SavePreScenario();
  ASSERT_EQ(s.setNetworkJSON(R"({"profile":{"id":"scene"},"enabled":false})", "scenario"), "");
  s.SavePreScenario();  // a second scenario keeps the first saved setting
  ASSERT_EQ(s.setNetworkJSON(R"({"profile":{"id":"scene2"}})", "scenario"), "");
  EXPECT_TRUE(s.HasPreScenario());
  s.RestorePreScenario();
  EXPECT_EQ(s.profile()->ID, "operator");
  EXPECT_EQ(s.source(), "control");
  EXPECT_EQ(s.digest(), digest);
  EXPECT_TRUE(s.enabled());
  EXPECT_FALSE(s.HasPreScenario());

  s.SavePreScenario();
  ASSERT_EQ(s.setNetworkJSON(R"({"profile":{"id":"scene"}})", "scenario"), "");
  ASSERT_EQ(s.setNetworkJSON(R"({"enabled":false})", "control"), "");
  EXPECT_FALSE(s.HasPreScenario());
  // With nothing saved, the restore does nothing: the scenario profile and the control switch
  // stay.
  s.RestorePreScenario();
  EXPECT_EQ(s.profile()->ID, "scene");
  EXPECT_FALSE(s.enabled());
}

// ---------------------------------------------------------------------------
// Delays

TEST(Delays, QuantileCurve) {
  struct Case {
    std::map<std::string, double> m;
    double x;
    double want;
  };
  // A lone p50 gives a flat curve. With p50 and p90, x=0.7 lies halfway from 0.5 to 0.9, giving
  // 100+0.5*200=200, and above the top quantile the value holds there. With p99 added, x=0.945
  // lies halfway from 0.9 to 0.99, giving 150+0.5*250=275. Below 0.5 the curve rises linearly to
  // p50, from 0 in the two-point rows and from 50 in the three-point rows. A map without p50
  // yields 0.
  const Case kCases[] = {
      {{{"p50", 100}}, 0, 100},
      {{{"p50", 100}}, 0.97, 100},
      {{{"p50", 100}, {"p90", 300}}, 0, 0},
      {{{"p50", 100}, {"p90", 300}}, 0.25, 50},
      {{{"p50", 100}, {"p90", 300}}, 0.5, 100},
      {{{"p50", 100}, {"p90", 300}}, 0.7, 200},
      {{{"p50", 100}, {"p90", 300}}, 0.9, 300},
      {{{"p50", 100}, {"p90", 300}}, 0.95, 300},
      {{{"p50", 100}, {"p90", 150}, {"p99", 400}}, 0, 50},
      {{{"p50", 100}, {"p90", 150}, {"p99", 400}}, 0.25, 75},
      {{{"p50", 100}, {"p90", 150}, {"p99", 400}}, 0.945, 275},
      {{{"p50", 100}, {"p90", 150}, {"p99", 400}}, 0.99, 400},
      {{{"p50", 100}, {"p90", 150}, {"p99", 400}}, 0.999, 400},
      {{{"p90", 10}}, 0.5, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_NEAR(icdfMs(c.m, c.x), c.want, 1e-9) << "x=" << c.x;
  }
}

// Negative and NaN milliseconds become 0, and fractions of a nanosecond are dropped (1.5 ns gives
// 1, 0.9 ns gives 0). Anything past the nanosecond range, such as 9.3e12 ms (9.3e18 ns), saturates
// at max.
TEST(Delays, MillisecondsToNanosecondsSaturate) {
  constexpr auto kMax = nanoseconds::max();
  const struct {
    double ms;
    nanoseconds want;
  } kCases[] = {
      {0, nanoseconds(0)},
      {-5, nanoseconds(0)},
      {std::numeric_limits<double>::quiet_NaN(), nanoseconds(0)},
      {1.5, nanoseconds(1500000)},
      {0.0000015, nanoseconds(1)},
      {0.0000009, nanoseconds(0)},
      {9.3e12, kMax},
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : kCases) EXPECT_EQ(DelayFromMs(c.ms), c.want) << c.ms;
  // DeadlineAfter saturates too: the largest duration gives the largest time point, and a negative
  // duration gives the present rather than a past instant.
  EXPECT_EQ(DeadlineAfter(kMax), std::chrono::steady_clock::time_point::max());
  const auto before = std::chrono::steady_clock::now();
  const auto negative = DeadlineAfter(-kMax);
  EXPECT_GE(negative, before);
  EXPECT_LE(negative, std::chrono::steady_clock::now());
}

TEST(Delays, HugeDelaysSaturateInsteadOfWrapping) {
  netShaper s;
  // A base of 1e300 ms and a p50 of 1e15 ms (1e21 ns) both exceed the nanosecond range.
  Install(s, R"({"profile":{"endpoints":{
      "GET /a":{"in":{"base_ms":1e300},"out":{"quantiles_ms":{"p50":1e15}}}}}})");
  Rng g(1);
  ShapedDelays d = s.draw("GET /a", g);
  EXPECT_EQ(d.in, nanoseconds::max());
  EXPECT_EQ(d.out, nanoseconds::max());
}

// With base 100 and jitter 50, the in delay is uniform over [50,150) ms, and 2000 draws must come
// within 5 ms of each end. There is no out rule, so out stays zero.
TEST(Delays, UniformOverBasePlusMinusJitter) {
  netShaper s;
  Install(s, R"({"profile":{"default":{"in":{"base_ms":100,"jitter_ms":50}}}})");
  Rng g(42);
  nanoseconds lo = nanoseconds::max(), hi = nanoseconds::zero();
  for (int i = 0; i < 2000; ++i) {
    ShapedDelays d = s.draw("GET /x", g);
    EXPECT_EQ(d.out, nanoseconds::zero());
    lo = std::min(lo, d.in);
    hi = std::max(hi, d.in);
  }
  EXPECT_GE(lo, milliseconds(50));
  EXPECT_LT(hi, milliseconds(150));
  EXPECT_LT(lo, milliseconds(55));
  EXPECT_GT(hi, milliseconds(145));
}

// Registers seeded alike must give the same sequence of delays and rejections through NetRng; a
// different seed must give a different one.
TEST(Delays, ReproduciblePerSeed) {
  const std::string body =
      R"({"profile":{"default":{"in":{"base_ms":100,"jitter_ms":50},
          "out":{"quantiles_ms":{"p50":10,"p90":30,"p99":90}},"reject":{"rate":0.3,"status":503}}}})";
  auto run = [&](std::int64_t seed) {
    netShaper s;
    Install(s, body);
    Registers regs(Time{0, 0});
    regs.Seed(seed);
    std::vector<std::int64_t> out;
    for (int i = 0; i < 50; ++i) {
      // No endpoints are listed, so both keys take the default shape.
      ShapedDelays d = s.draw(i % 2 ? "GET /a" : "POST /b", regs.NetRng());
      out.push_back(d.in.count());
      out.push_back(d.out.count());
      out.push_back(s.drawReject("GET /a", regs.NetRng()).has_value());
    }
    return out;
  };
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
}

// Draws are taken only for rules that can act. Zero base and jitter, a lone correlation, a
// reject-only endpoint and a missing profile all leave the generator untouched. This is checked
// against a twin generator with the same seed.
TEST(Delays, NoRuleTakesNoDraw) {
  netShaper s;
  Install(s, R"({"profile":{"endpoints":{"GET /zero":{"in":{"base_ms":0,"jitter_ms":0},
      "out":{"correlation":0.5}},"GET /reject-only":{"reject":{"rate":0,"status":500}}},
      "default":{"in":{"base_ms":100}}}})");
  Rng g(3), untouched(3);
  ShapedDelays d = s.draw("GET /zero", g);
  EXPECT_EQ(d.in, nanoseconds::zero());
  EXPECT_EQ(d.out, nanoseconds::zero());
  d = s.draw("GET /reject-only", g);
  EXPECT_EQ(d.in, nanoseconds::zero()) << "a listed endpoint takes nothing from the default";
  EXPECT_FALSE(s.drawReject("GET /zero", g));
  EXPECT_EQ(g.Next(), untouched.Next());

  netShaper none;
  EXPECT_EQ(none.draw("GET /zero", g).in, nanoseconds::zero());
  EXPECT_FALSE(none.drawReject("GET /zero", g));
  EXPECT_EQ(g.Next(), untouched.Next());
}

// Correlation c mixes each fresh unit u with the previous smoothed value for the same key and
// direction: (2u-1)(1-c)+prev*c for in, and u(1-c)+prev*c for out. With c=0.9, a key's first in
// value is 0.1*(2u-1).
TEST(Delays, CorrelationSmoothsPerSampleKey) {
  netShaper s;
  Install(s, R"({"profile":{"default":{"in":{"base_ms":1000,"jitter_ms":1000,"correlation":0.9},
      "out":{"quantiles_ms":{"p50":500,"p90":900,"p99":990},"correlation":0.9}}}})");
  Rng g(11), fresh(11);
  // Smoothed histories kept per key: in as 2u-1, out as u, both from 0.
  std::map<std::string, double> prev;
  auto expect_ms = [&](const std::string& key, nanoseconds in, nanoseconds out) {
    // fresh mirrors g. Each draw takes two units, in then out, in the order the shaper uses them.
    double v = (2 * DrawUnit(fresh) - 1) * 0.1 + prev[key + "|in"] * 0.9;
    prev[key + "|in"] = v;
    double u = DrawUnit(fresh) * 0.1 + prev[key + "|out"] * 0.9;
    prev[key + "|out"] = u;
    // The smoothed in value scales the jitter: 1000+v*1000 ms, so a v in (-1,1) spans 0 to 2000
    // ms.
    EXPECT_EQ(in, DelayFromMs(1000 + v * 1000)) << key;
    EXPECT_EQ(out, DelayFromMs(icdfMs({{"p50", 500}, {"p90", 900}, {"p99", 990}}, u))) << key;
  };
  std::vector<nanoseconds> a_in;
  for (const char* key : {"GET /a", "GET /a", "GET /b", "GET /a", "GET /b", "GET /a"}) {
    ShapedDelays d = s.draw(key, g);
    expect_ms(key, d.in, d.out);
    if (std::string(key) == "GET /a") a_in.push_back(d.in);
  }
  // Successive smoothed values move slowly: from 0 (1000 ms) by at most 10%
  // of the jitter range per draw.
  nanoseconds last = milliseconds(1000);
  // One step changes v by 0.1*(2u-1-prev), and both terms lie in (-1,1), so the change is below
  // 0.2, or 200 ms at 1000 ms jitter.
  for (nanoseconds in : a_in) {
    EXPECT_LE((in > last ? in - last : last - in), milliseconds(200));
    last = in;
  }

  // A new install starts a new correlation state.
  Install(s,
          R"({"profile":{"default":{"in":{"base_ms":1000,"jitter_ms":1000,"correlation":0.9}}}})");
  Rng g2(5), fresh2(5);
  // The first draw after reinstalling starts from a zero history, so the delay is just
  // 1000+0.1*(2u-1)*1000 ms.
  EXPECT_EQ(s.draw("GET /a", g2).in, DelayFromMs(1000 + (2 * DrawUnit(fresh2) - 1) * 0.1 * 1000));
}

TEST(Rejections, RateZeroAndOne) {
  netShaper s;
  Install(s, R"({"profile":{"endpoints":{
      "POST /always":{"reject":{"rate":1,"status":503,"body_text":"busy"}},
      "POST /never":{"reject":{"rate":0,"status":503}}}}})");
  // Each round, mirror takes two units, one for /always and one for /never. /unlisted has no entry
  // and there is no default, so it takes none.
  Rng g(9), mirror(9);
  for (int i = 0; i < 200; ++i) {
    std::optional<RejectSpec> r = s.drawReject("POST /always", g);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status, 503);
    EXPECT_EQ(r->BodyText, "busy");
    EXPECT_FALSE(s.drawReject("POST /never", g));
    EXPECT_FALSE(s.drawReject("POST /unlisted", g)) << "no default shape";
    DrawUnit(mirror);
    DrawUnit(mirror);
  }
  EXPECT_EQ(g.Next(), mirror.Next()) << "rate 0 still draws; an unlisted endpoint does not";
}

// ---------------------------------------------------------------------------
// Answers

struct RejectCase {
  std::string_view name;
  RejectSpec spec;
  int want_status;
  std::string_view want_ct;  // "" for none
  std::string_view want_body;
};

// writeTo picks the Content-Type. A JSON body gets application/json, body text gets text/plain in
// utf-8, neither leaves it unset, and an explicit content_type wins. CR and LF are removed from
// it, and one made only of CR/LF leaves no header at all.
const RejectCase kRejectCases[] = {
    {"JsonBody", {1, 429, "{\"ok\": false}", "", ""}, 429, "application/json", "{\"ok\": false}"},
    {"TextBody", {1, 503, "", "busy", ""}, 503, "text/plain; charset=utf-8", "busy"},
    {"Nothing", {1, 500, "", "", ""}, 500, "", ""},
    {"OwnContentType", {1, 502, "", "<b>", "text/html"}, 502, "text/html", "<b>"},
    {"ContentTypeLosesCrLf",
     {1, 500, "1", "", "text/plain\r\nSet-Cookie: a=b\n"},
     500,
     "text/plainSet-Cookie: a=b",
     "1"},
    {"ContentTypeOnlyCrLf", {1, 500, "", "x", "\r\n"}, 500, "", "x"},
};

class RejectAnswer : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectAnswer, WritesHeaderStatusBody) {
  const RejectCase& c = GetParam();
  shapedResponse sr;
  // The spec writes into a shapedResponse buffer, and flush copies that buffer onto the wire
  // response.
  c.spec.writeTo(sr);
  BufferedResponse wire;
  sr.flush(wire);
  HttpResponse r = wire.Take();
  EXPECT_EQ(r.status, c.want_status);
  EXPECT_EQ(r.headers.Count("Content-Type"), c.want_ct.empty() ? 0u : 1u);
  EXPECT_EQ(r.headers.Get("Content-Type"), c.want_ct);
  EXPECT_EQ(r.body, c.want_body);
  for (const auto& [name, value] : r.headers.lines()) {
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(All, RejectAnswer, ::testing::ValuesIn(kRejectCases),
                         [](const auto& i) { return std::string(i.param.name); });

// 1xx statuses other than 101 are interim in HTTP and cannot end an exchange. The buffer keeps
// them, so the event does too, but the wire gets 200; 101 and 2xx pass unchanged.
TEST(RejectAnswer, InterimStatusesReachTheClientAs200) {
  const struct {
    int status;
    int want_wire;
  } kCases[] = {{100, 200}, {103, 200}, {199, 200}, {101, 101}, {200, 200}, {204, 204}};
  for (const auto& c : kCases) {
    shapedResponse sr;
    RejectSpec{1, c.status, "{\"e\":1}", "", ""}.writeTo(sr);
    EXPECT_EQ(sr.status(), c.status) << "the event records the rejection's status";
    BufferedResponse wire;
    sr.flush(wire);
    HttpResponse r = wire.Take();
    EXPECT_EQ(r.status, c.want_wire) << c.status;
    EXPECT_EQ(r.body, "{\"e\":1}");
  }
}

// The first WriteHeader sticks, and headers added after it still reach the wire because nothing is
// sent before flush. flush appends the buffered headers after any already on the wire, rewriting
// names to canonical case, so the values arrive as 0, 1, 2 under X-Trace.
TEST(ShapedResponse, FirstStatusWinsAndFlushAppendsCanonicalHeaders) {
  shapedResponse sr;
  sr.Header().Add("x-trace", "1");
  sr.WriteHeader(404);
  sr.WriteHeader(200);
  sr.Header().Add("X-TRACE", "2");  // after the status: still buffered
  sr.Write("ab");
  sr.Write("c");
  EXPECT_EQ(sr.status(), 404);

  BufferedResponse wire;
  wire.Header().Add("X-Trace", "0");
  sr.flush(wire);
  HttpResponse r = wire.Take();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(r.headers.Values("x-trace"), (std::vector<std::string>{"0", "1", "2"}));
  for (const auto& [name, value] : r.headers.lines()) EXPECT_EQ(name, "X-Trace");

  // An untouched buffer reports status 0, but it flushes as 200.
  shapedResponse empty;
  EXPECT_EQ(empty.status(), 0);
  BufferedResponse wire2;
  empty.flush(wire2);
  EXPECT_EQ(wire2.Take().status, 200);

  // Writing body bytes first fixes the status at 200, so a later WriteHeader is ignored.
  shapedResponse body_first;
  body_first.Write("x");
  body_first.WriteHeader(500);
  EXPECT_EQ(body_first.status(), 200);
}

// DeferBody records a status and a producer instead of bytes, so the body can be built later.
// produced counts producer calls across the buffers: one for waits, one when then_write's Write
// forces the body, one in flushed's flush.
TEST(ShapedResponse, DeferredBodyWaitsUntilProducedAndKeepsItsPlace) {
  int produced = 0;
  auto produce = [&produced](std::string* out) {
    ++produced;
    out->append("{}");
  };
  // Produced once, by the first of ProduceBody, a later Write or flush.
  shapedResponse waits;
  ASSERT_TRUE(waits.DeferBody(201, produce));
  EXPECT_EQ(waits.status(), 201);
  EXPECT_EQ(waits.body(), "");
  EXPECT_EQ(produced, 0);
  waits.ProduceBody();
  waits.ProduceBody();
  EXPECT_EQ(waits.body(), "{}");
  EXPECT_EQ(produced, 1);

  shapedResponse then_write;
  ASSERT_TRUE(then_write.DeferBody(200, produce));
  EXPECT_FALSE(then_write.DeferBody(500, produce)) << "a second body cannot wait";
  then_write.Write("tail");
  // The deferred body is produced ahead of the bytes written after it, so it keeps its place.
  EXPECT_EQ(then_write.body(), "{}tail");

  shapedResponse flushed;
  ASSERT_TRUE(flushed.DeferBody(202, produce));
  BufferedResponse wire;
  flushed.flush(wire);
  HttpResponse r = wire.Take();
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(produced, 3);

  // Once a status is set, the body is written at once.
  shapedResponse written;
  written.WriteHeader(404);
  EXPECT_FALSE(written.DeferBody(200, produce));
  shapedResponse bytes_first;
  bytes_first.Write("x");
  EXPECT_FALSE(bytes_first.DeferBody(200, produce));
  // Neither refused DeferBody ran the producer, so the count stays at three.
  EXPECT_EQ(produced, 3);
}

// ---------------------------------------------------------------------------
// The shaped request road against a fake server side

// A server side whose timers wait until the test fires them.
class FakeServer final : public RoadServer {
 public:
  FakeServer() {
    // Network draws come from this Rng seeded with 1, which DrawOrderFollowsTheLock mirrors.
    rng.Seed(1);
    schedule = [this](nanoseconds d, std::function<void()> fn) {
      Trace("sleep " + std::to_string(std::chrono::duration_cast<milliseconds>(d).count()));
      // The probe runs when each delay is scheduled, so every sleep records whether the state lock
      // was held at that point.
      lock_free_when_sleeping.push_back(LockIsFree());
      timers.push_back(std::move(fn));
    };
  }

  StateLock& stateLock() override { return mu; }
  void Resolve(RoadRequest& r) override {
    Trace("resolve");
    // Any path but /nowhere resolves to a route whose template is the path and whose method is the
    // upper-cased request method; /nowhere stays unfound.
    if (r.req.path != "/nowhere") {
      r.res.found = true;
      r.res.method = text::AsciiUpper(r.req.method);
      r.res.tmpl = r.req.path;
    }
    // Without the header the actor is empty text, which the trace later shows as "actor ".
    r.actor = r.req.headers.Get("X-Quelvo-Actor");
  }
  void Prepare(RoadRequest& r) override { Trace("prepare " + r.req.path); }
  Rng& NetRng() override { return rng; }
  void SetActor(std::string_view a) override {
    actor = a;
    Trace("actor " + actor);
  }
  // Four answers: an unfound route gets 200 "no route"; /deferred defers a JSON body with 201 and
  // traces whether encoding ran with the lock free; /silent writes nothing; every other path
  // echoes the current actor.
  void Run(RoadRequest& r, ResponseWriter& w) override {
    Trace("pipeline " + r.req.path);
    if (!r.res.found) {
      w.WriteHeader(200);
      w.Write("no route");
    } else if (r.req.path == "/deferred") {
      w.Header().Set("Content-Type", "application/json");
      ASSERT_TRUE(w.DeferBody(201, [this](std::string* out) {
        Trace(LockIsFree() ? "encode unlocked" : "encode locked");
        out->append("{\"ok\":true}");
      }));
    } else if (r.req.path != "/silent") {
      w.Header().Set("Content-Type", "application/json");
      w.Write("{\"ok\":true,\"actor\":\"" + actor + "\"}");
    }
  }
  std::string EventTime() override {
    Trace("event_time");
    return std::string("2026-03-01T00:00:00Z");
  }
  void AppendRequest(const std::string& at, MapRef data, std::vector<Event>*) override {
    Trace("event");
    // The timestamp handed out by EventTime must come back unchanged.
    EXPECT_EQ(at, "2026-03-01T00:00:00Z");
    // events is guarded because the async tests append to it from other threads.
    std::lock_guard<std::mutex> lock(events_mu);
    events.push_back(Value(std::move(data)));
  }
  void CountRoute(const std::string& method, const std::string& tmpl) override {
    Trace("count " + method + " " + tmpl);
  }
  void Schedule(nanoseconds d, std::function<void()> fn) override { schedule(d, std::move(fn)); }
  // Any log line from the road counts as a test failure.
  void Log(const std::string& line) const override { ADD_FAILURE() << line; }

  // Whether another thread could take the state lock now.
  bool LockIsFree() {
    // The probe runs on a separate thread, since the question is whether a thread other than the
    // caller could take the lock.
    return std::async(std::launch::async,
                      [this] {
                        if (!mu.try_lock()) return false;
                        mu.unlock();
                        return true;
                      })
        .get();
  }

  void Trace(std::string line) {
    std::lock_guard<std::mutex> lock(log_mu);
    log.push_back(std::move(line));
  }

  // Serves req shaped, handing its answer to done.
  void Serve(HttpRequest req, std::function<void(HttpResponse)> done) {
    // The RoadRequest goes to ServeRoad by shared pointer, and completion is reported only through
    // done, which may run later from a timer.
    auto r = std::make_shared<RoadRequest>();
    r->req = std::move(req);
    r->done = std::move(done);
    r->shaping.emplace(shaper);
    ServeRoad(*this, std::move(r));
  }

  // Serves req shaped and returns where its answer lands.
  std::shared_ptr<std::optional<HttpResponse>> Serve(HttpRequest req) {
    // The answer slot is shared with the callback, so it stays valid while a timer still holds the
    // callback. It stays empty until done runs.
    auto out = std::make_shared<std::optional<HttpResponse>>();
    Serve(std::move(req), [this, out](HttpResponse r) {
      Trace("done");
      *out = std::move(r);
    });
    return out;
  }

  void FireNext() {
    ASSERT_FALSE(timers.empty());
    // Timers fire in the order they were scheduled.
    std::function<void()> fn = std::move(timers.front());
    timers.erase(timers.begin());
    fn();
  }

  StateLock mu;
  netShaper shaper;
  Rng rng;
  std::string actor = "member";
  std::function<void(nanoseconds, std::function<void()>)> schedule;
  std::mutex log_mu;
  std::vector<std::string> log;
  std::mutex events_mu;
  std::vector<Value> events;
  std::vector<std::function<void()>> timers;
  std::vector<bool> lock_free_when_sleeping;
};

HttpRequest Req(std::string method, std::string path, std::string actor = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  // The actor header is added only when an actor is given, so Resolve otherwise sees empty text.
  if (!actor.empty()) r.headers.Add("X-Quelvo-Actor", actor);
  return r;
}

TEST(ServeShaped, StepsInOrderWithTheLockReleasedForEachDelay) {
  FakeServer f;
  Install(f.shaper, R"({"profile":{"endpoints":{"POST /chat.postMessage":{
      "in":{"base_ms":5},"out":{"base_ms":7}}}}})");
  auto answer = f.Serve(Req("post", "/chat.postMessage", "U1"));
  EXPECT_EQ(f.log, (std::vector<std::string>{"resolve", "prepare /chat.postMessage", "sleep 5"}));
  EXPECT_FALSE(answer->has_value());
  f.FireNext();
  EXPECT_FALSE(answer->has_value());
  f.FireNext();
  ASSERT_TRUE(answer->has_value());
  // The trace fixes the road's order. Resolve and prepare come first, then the in delay. After it,
  // under the lock, the request's actor is set, the pipeline runs, the event time is taken and the
  // actor returns to member. Then comes the out delay, and after it the event is appended, the
  // route counted and done called.
  EXPECT_EQ(f.log,
            (std::vector<std::string>{"resolve", "prepare /chat.postMessage", "sleep 5", "actor U1",
                                      "pipeline /chat.postMessage", "event_time", "actor member",
                                      "sleep 7", "event", "count post /chat.postMessage", "done"}));
  // Both sleeps found the lock free, so other requests can run during either delay.
  EXPECT_EQ(f.lock_free_when_sleeping, (std::vector<bool>{true, true}));
  EXPECT_EQ((*answer)->status, 200);
  EXPECT_EQ((*answer)->body, "{\"ok\":true,\"actor\":\"U1\"}");
  EXPECT_EQ((*answer)->headers.Get("Content-Type"), "application/json");

  ASSERT_EQ(f.events.size(), 1u);
  const Value& e = f.events[0];
  EXPECT_EQ(e.Find("method")->string_value(), "post");
  EXPECT_EQ(e.Find("path")->string_value(), "/chat.postMessage");
  EXPECT_EQ(e.Find("template")->string_value(), "/chat.postMessage");
  EXPECT_EQ(e.Find("status")->int_value(), 200);
  EXPECT_GE(e.Find("duration_ms")->int_value(), 0);
}

// While /slow waits on its unfired in timer, /fast matches no rule and goes straight through, so
// its event is appended first.
TEST(ServeShaped, SecondRequestCompletesWhileTheFirstSleeps) {
  FakeServer f;
  Install(f.shaper, R"({"profile":{"endpoints":{"GET /slow":{"in":{"base_ms":500}}}}})");
  auto slow = f.Serve(Req("GET", "/slow"));
  ASSERT_EQ(f.timers.size(), 1u);
  // Served from another thread, so a lock left held would show as a time-out
  // here rather than a deadlock of the test.
  auto fast = std::async(std::launch::async, [&f] { return f.Serve(Req("GET", "/fast")); });
  ASSERT_EQ(fast.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto fast_answer = fast.get();
  ASSERT_TRUE(fast_answer->has_value());
  EXPECT_FALSE(slow->has_value());
  f.FireNext();
  ASSERT_TRUE(slow->has_value());
  EXPECT_EQ((*slow)->status, 200);
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[0].Find("path")->string_value(), "/fast");
  EXPECT_EQ(f.events[1].Find("path")->string_value(), "/slow");
}

// The rejection is drawn before preparation, so neither prepare nor the pipeline runs. The out
// delay still comes before the 429 is sent, and the event records 429.
TEST(ServeShaped, RejectionSkipsThePipeline) {
  FakeServer f;
  Install(f.shaper, R"({"profile":{"endpoints":{"POST /a.b":{"out":{"base_ms":3},
      "reject":{"rate":1,"status":429,"body":{"ok":false,"error":"ratelimited"}}}}}})");
  auto answer = f.Serve(Req("POST", "/a.b"));
  f.FireNext();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status, 429);
  EXPECT_EQ((*answer)->body, R"({"ok":false,"error":"ratelimited"})");
  EXPECT_EQ((*answer)->headers.Get("Content-Type"), "application/json");
  for (const std::string& line : f.log) {
    EXPECT_FALSE(line.starts_with("pipeline") || line.starts_with("prepare")) << line;
  }
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].Find("status")->int_value(), 429);
  EXPECT_EQ(f.log.back(), "done");
}

// There are no delay rules, so the answer arrives without any timer. The event keeps 103 while the
// wire gets 200.
TEST(ServeShaped, InterimRejectionIsRecordedAsIsAndAnswered200) {
  FakeServer f;
  Install(f.shaper,
          R"({"profile":{"default":{"reject":{"rate":1,"status":103,"body_text":"hi"}}}})");
  auto answer = f.Serve(Req("GET", "/x"));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status, 200);
  EXPECT_EQ((*answer)->body, "hi");
  EXPECT_EQ(f.events[0].Find("status")->int_value(), 103);
}

// The shaping key joins the resolved method and template with a space, and an unresolved request
// has both empty, giving " ". That entry replaces the default, so there is no in delay, the answer
// is 502, and the event's template is empty.
TEST(ServeShaped, UnroutedRequestUsesTheBlankKey) {
  FakeServer f;
  Install(f.shaper, R"({"profile":{"endpoints":{" ":{"reject":{"rate":1,"status":502}}},
      "default":{"in":{"base_ms":1}}}})");
  auto unrouted = f.Serve(Req("GET", "/nowhere"));
  ASSERT_TRUE(unrouted->has_value()) << "the blank key's shape has no delay";
  EXPECT_EQ((*unrouted)->status, 502);
  EXPECT_EQ(f.events[0].Find("template")->string_value(), "");
  EXPECT_EQ(f.log.back(), "done");
  EXPECT_NE(std::find(f.log.begin(), f.log.end(), "count GET "), f.log.end());

  // Without a " " entry the default in delay applies, and the unfound pipeline answers after it.
  FakeServer g;
  Install(g.shaper, R"({"profile":{"default":{"in":{"base_ms":1}}}})");
  auto delayed = g.Serve(Req("GET", "/nowhere"));
  EXPECT_FALSE(delayed->has_value());
  g.FireNext();
  ASSERT_TRUE(delayed->has_value());
  EXPECT_EQ((*delayed)->body, "no route");
}

// An empty profile has no rules, so nothing is scheduled. The buffer's unset status 0 is recorded
// while the wire gets 200.
TEST(ServeShaped, SilentHandlerRecordsStatusZeroAndAnswers200) {
  FakeServer f;
  Install(f.shaper, R"({"profile":{}})");
  auto answer = f.Serve(Req("GET", "/silent"));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status, 200);
  EXPECT_EQ((*answer)->body, "");
  EXPECT_EQ(f.events[0].Find("status")->int_value(), 0);
  EXPECT_TRUE(f.timers.empty());
}

TEST(ServeShaped, JsonBodyEncodedAfterTheLockBeforeTheOutDelay) {
  FakeServer f;
  Install(f.shaper, R"({"profile":{"default":{"out":{"base_ms":4}}}})");
  auto answer = f.Serve(Req("GET", "/deferred"));
  // The deferred producer runs after the lock is released and before the out delay is scheduled,
  // so encoding never holds the state lock.
  EXPECT_EQ(f.log, (std::vector<std::string>{"resolve", "prepare /deferred", "actor ",
                                             "pipeline /deferred", "event_time", "actor member",
                                             "encode unlocked", "sleep 4"}));
  f.FireNext();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->status, 201);
  EXPECT_EQ((*answer)->body, "{\"ok\":true}");
  EXPECT_EQ((*answer)->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(f.events[0].Find("status")->int_value(), 201);
}

TEST(ServeShaped, DrawOrderFollowsTheLock) {
  // in, out, then the rejection, each from the one network generator.
  FakeServer f;
  Install(f.shaper, R"({"profile":{"default":{"in":{"base_ms":10,"jitter_ms":10},
      "out":{"base_ms":10,"jitter_ms":10},"reject":{"rate":0.5,"status":503}}}})");
  // This generator is seeded like FakeServer's rng, so its first three units are the ones the road
  // will draw.
  Rng mirror(1);
  const double u_in = DrawUnit(mirror), u_out = DrawUnit(mirror), u_rej = DrawUnit(mirror);
  auto answer = f.Serve(Req("GET", "/x"));
  // The first sleep follows the draws (and the preparation, when not rejected).
  auto first_sleep = std::find_if(f.log.begin(), f.log.end(), [](const std::string& line) {
    return line.starts_with("sleep");
  });
  ASSERT_NE(first_sleep, f.log.end());
  // The trace prints the drawn delay truncated to whole milliseconds, so the expected value is
  // converted the same way.
  ASSERT_EQ(*first_sleep, "sleep " + std::to_string(std::chrono::duration_cast<milliseconds>(
                                                        DelayFromMs(10 + (2 * u_in - 1) * 10))
                                                        .count()));
  f.FireNext();
  EXPECT_EQ(f.log.back(), "sleep " + std::to_string(std::chrono::duration_cast<milliseconds>(
                                                        DelayFromMs(10 + (2 * u_out - 1) * 10))
                                                        .count()));
  f.FireNext();
  ASSERT_TRUE(answer->has_value());
  // The request is rejected when the unit drawn for it is below the rate of 0.5.
  EXPECT_EQ((*answer)->status, u_rej < 0.5 ? 503 : 200);
}

TEST(ServeShaped, RealTimersRunDelaysWithoutBlocking) {
  FakeServer f;
  // A timer per delay on a thread of its own, as a timer service runs them.
  std::vector<std::thread> timers;
  // schedule is swapped for real threads that sleep and then call back, so the in delay passes in
  // real time while the test thread goes on.
  f.schedule = [&timers](nanoseconds d, std::function<void()> fn) {
    timers.emplace_back([d, fn = std::move(fn)] {
      std::this_thread::sleep_for(d);
      fn();
    });
  };
  Install(f.shaper, R"({"profile":{"endpoints":{"GET /slow":{"in":{"base_ms":150}}}}})");

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto serve = [&](const char* path) {
    f.Serve(Req("GET", path), [&, path](HttpResponse) {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(path);
      cv.notify_all();
    });
  };
  const auto start = std::chrono::steady_clock::now();
  serve("/slow");
  serve("/fast");
  {
    std::lock_guard<std::mutex> lock(m);
    // /fast matches no rule and completes inside its own Serve call, before /slow's 150 ms timer
    // fires.
    EXPECT_EQ(order, (std::vector<std::string>{"/fast"}));
  }
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"/fast", "/slow"}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
  lock.unlock();
  // The timer threads are joined only after /slow's callback has run, so none outlives the locals
  // it captured.
  for (std::thread& t : timers) t.join();
}

// ---------------------------------------------------------------------------
// Shaped serving inside a real server

TwinSpec ShapedSpec() {
  // Two GET aliases map to POST /chat.postMessage, which needs a bearer credential of the bot kind
  // or a token form field. A missing credential answers 200 with not_authed, and an unknown route
  // answers 200 with unknown_method.
  TwinSpec spec;
  spec.Aliases.push_back({"GET", "/chat.postMessage", "/chat.postMessage", "POST"});
  spec.Aliases.push_back({"GET", "/api/chat.postMessage", "/chat.postMessage", "POST"});
  auto missing = std::make_shared<MissingCredential>();
  missing->Status = 200;
  missing->Body = Value(Object({{"ok", false}, {"error", "not_authed"}}));
  spec.MissingCredentialAnswer = missing;
  spec.CredentialRequired = {"POST /chat.postMessage"};
  spec.Auth.Scheme = "bearer";
  spec.Auth.Kinds = {{"bot", "xoxb-"}};
  spec.Auth.Alternatives = {{"form", "token"}};
  spec.BodyAccepted = {"form", "json"};
  spec.BodyCTSelects = true;
  spec.NoRoute = [](const std::string&, const std::string&) {
    return NoRouteAnswer{200, Value(Object({{"ok", false}, {"error", "unknown_method"}}))};
  };
  return spec;
}

// Answers what the handler saw.
void EchoHandler(Ctx& c) {
  // Echoes the method, the actor, the first value of each query parameter, the parsed body (null
  // when absent) and the API key (empty unless ok). Any difference in how the shaped road prepared
  // the request then shows in the answer body.
  MapRef out = Object({{"ok", true}, {"method", c.Method}, {"actor", c.Actor()}});
  MapRef q = Object();
  for (const auto& [k, v] : c.Query.all()) (*q)[k] = v.front();
  (*out)["query"] = q;
  BodyResultValue b = c.BodyResult();
  (*out)["body"] = b.body ? Value(b.body) : Value();
  KeyResult key = c.APIKey();
  (*out)["key"] = key.ok ? key.key : "";
  c.JSON(200, Value(out));
}

class ShapedServer : public ::testing::Test {
 protected:
  // The fixture wraps a Twin built from ShapedSpec, with the echo handler and a /quiet handler
  // that writes nothing.
  ShapedServer() : twin_(ShapedSpec()) {
    twin_.server().Handle("POST", "/chat.postMessage", EchoHandler);
    twin_.server().Handle("POST", "/quiet", [](Ctx&) {});
  }
  ServerImpl& impl() { return ImplOf(twin_.server()); }
  void SetNetwork(std::string_view body) {
    // setNetworkJSON is called while holding the server's state lock, which the road also takes
    // around the shaper.
    std::lock_guard<StateLock> lock(impl().mu);
    ASSERT_EQ(impl().net.setNetworkJSON(body, "control"), "");
  }
  // The newest activity event, used to compare the direct road with the shaped one.
  Event LastEvent() { return impl().activity.Events().back(); }

  testing::Twin twin_;
};

TEST_F(ShapedServer, ShapedAnswersAndEventsMatchDirectOnes) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    testing::Fields headers;
  };
  // The cases cover a header credential with an actor, an aliased GET with the token in the query,
  // a missing credential, a form-typed body token, a handler that writes nothing and an unknown
  // route.
  const Case kCases[] = {
      {"POST",
       "/chat.postMessage?x=1",
       "channel=C1&text=hi",
       {{"Authorization", "Bearer xoxb-1"}, {"X-Quelvo-Actor", "U7"}}},
      {"GET", "/api/chat.postMessage?channel=C1&token=xoxb-2", "", {}},
      {"POST", "/chat.postMessage", "channel=C1", {}},
      {"POST",
       "/chat.postMessage",
       "token=xoxb-3&channel=C1",
       {{"Content-Type", "application/x-www-form-urlencoded"}}},
      {"POST", "/quiet", "", {}},
      {"DELETE", "/nowhere", "", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    SetNetwork(R"({"enabled":false})");
    testing::Answer direct = twin_.Call(c.method, c.target, c.body, c.headers);
    Event direct_event = LastEvent();
    // A reject rate of 0 with no delays sends the request through the shaped road without changing
    // it, so answers and event fields must match the direct ones.
    SetNetwork(R"({"profile":{"default":{"reject":{"rate":0,"status":500}}},"enabled":true})");
    testing::Answer shaped = twin_.Call(c.method, c.target, c.body, c.headers);
    Event shaped_event = LastEvent();
    EXPECT_EQ(shaped.status, direct.status);
    EXPECT_EQ(shaped.body, direct.body);
    EXPECT_EQ(shaped.headers.Get("Content-Type"), direct.headers.Get("Content-Type"));
    EXPECT_EQ(shaped_event.Kind, kEventRequest);
    for (const char* key : {"method", "path", "template"}) {
      EXPECT_EQ(shaped_event.Data->at(key), direct_event.Data->at(key)) << key;
    }
    // A handler that writes nothing: the direct road records 200, the
    // shaped one the buffer's unset status.
    const std::int64_t want_status =
        std::string(c.target) == "/quiet" ? 0 : direct_event.Data->at("status").int_value();
    EXPECT_EQ(shaped_event.Data->at("status").int_value(), want_status);
    // After each request the store's actor is back at member, so the actor set for the handler
    // does not leak.
    EXPECT_EQ(impl().store.actor(), "member");
  }
}

TEST_F(ShapedServer, RejectionComesBeforeCredentialAndHandler) {
  // The rejection comes before the credential check, so the aliased GET gets 429 with no token. CR
  // and LF are removed from content_type, so X-Evil stays inside Content-Type and never becomes a
  // header of its own.
  SetNetwork(R"({"enabled":true,"profile":{"endpoints":{"POST /chat.postMessage":{
      "reject":{"rate":1,"status":429,"body":{"ok":false,"error":"ratelimited"},
                "content_type":"application/json; charset=utf-8\r\nX-Evil: 1"}}}}})");
  testing::Answer a = twin_.Call("GET", "/api/chat.postMessage?channel=C1");
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.body, R"({"ok":false,"error":"ratelimited"})");
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8X-Evil: 1");
  EXPECT_FALSE(a.headers.Has("X-Evil"));
  Event e = LastEvent();
  EXPECT_EQ(e.Data->at("method"), Value("GET"));
  EXPECT_EQ(e.Data->at("template"), Value("/chat.postMessage"));
  EXPECT_EQ(e.Data->at("status"), Value(429));
}

TEST_F(ShapedServer, DelayedRequestLetsOthersThrough) {
  // The delayed request runs 300 ms in plus 100 ms out on timers, so /quiet, served by the same
  // server meanwhile, finishes first. The event's duration_ms includes both delays.
  SetNetwork(R"({"enabled":true,"profile":{"endpoints":{"POST /chat.postMessage":{
      "in":{"base_ms":300},"out":{"base_ms":100}}}}})");
  std::mutex m;
  std::condition_variable cv;
  std::optional<HttpResponse> slow;
  const auto start = std::chrono::steady_clock::now();
  twin_.server().Serve(testing::MakeRequest("POST", "/chat.postMessage", "token=xoxb-1"),
                       [&](HttpResponse r) {
                         std::lock_guard<std::mutex> lock(m);
                         slow = std::move(r);
                         cv.notify_all();
                       });
  testing::Answer fast = twin_.Call("POST", "/quiet");
  EXPECT_EQ(fast.status, 200);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_FALSE(slow.has_value()) << "the quiet request waited for the delayed one";
  }
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return slow.has_value(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(400));
  EXPECT_EQ(slow->status, 200);
  Event e = LastEvent();
  EXPECT_EQ(e.Data->at("template"), Value("/chat.postMessage"));
  EXPECT_GE(e.Data->at("duration_ms").int_value(), 400);
}

}  // namespace
}  // namespace twin
