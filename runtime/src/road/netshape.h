// Network shaping: per-endpoint delays before and after the handler and
// injected rejections, drawn from the registers' seeded network generator.
//
// A NetworkProfile holds the rules. The netShaper holds the installed profile,
// the switch, the correlation state and who installed the profile. While the
// switch is on, each request on the road carries a ShapingStage: its draws,
// its delays and its buffered answer.
//
// Thread safety: netShaper::enabled(), SetEnabled() and profile() may be
// called from any thread (they are atomic). Every other netShaper member
// REQUIRES the server's state lock. The profile records are plain values; an
// installed profile is shared read-only and never changes.
#ifndef TWIN_SRC_NETSHAPE_H_
#define TWIN_SRC_NETSHAPE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "road/router.h"
#include "twin/http_types.h"
#include "twin/json.h"
#include "twin/registers.h"
#include "twin/value.h"

namespace twin {

// One delay rule, in milliseconds. Every field is left out of the JSON form
// when zero or empty. A non-empty QuantilesMs ("p50" required, "p90", "p99")
// replaces BaseMs and JitterMs. Correlation is the weight of the previous
// draw in a first-order autoregressive smoothing, in [0, 1).
// Intentionally copyable.
struct DelaySpec {
  double BaseMs = 0;
  double JitterMs = 0;
  double Correlation = 0;
  std::optional<std::map<std::string, double>> QuantilesMs;
};

// A canned answer given instead of the handler's with probability Rate.
// Body is raw JSON text answered as given; Body and BodyText are exclusive.
// Rate and Status are always written; the texts are left out when empty.
// Intentionally copyable.
struct RejectSpec {
  double Rate = 0;
  std::int64_t Status = 0;
  std::string Body;
  std::string BodyText;
  std::string ContentType;

  // The rejection answer: Content-Type (ContentType, else "application/json"
  // for a Body, else "text/plain; charset=utf-8" for a BodyText; CR and LF
  // removed; not set when empty), then the status, then Body or BodyText.
  void writeTo(ResponseWriter& w) const;
};

// The rules of one endpoint; each part left out when absent.
// Intentionally copyable.
struct EndpointShape {
  std::optional<DelaySpec> In;
  std::optional<DelaySpec> Out;
  std::optional<RejectSpec> Reject;
};

// A whole profile. Endpoints is keyed by route key ("POST /chat.postMessage");
// an endpoint listed there takes nothing from Default. Endpoints is written as
// null when absent; Effects is left out when absent or empty; ID is always
// written; EnabledByDefault only when true. Intentionally copyable.
struct NetworkProfile {
  std::string ID;
  bool EnabledByDefault = false;
  std::optional<EndpointShape> Default;
  std::optional<std::map<std::string, EndpointShape>> Endpoints;
  std::optional<std::map<std::string, DelaySpec>> Effects;
};

// The fixed prefix of a network body that does not decode.
inline constexpr std::string_view kNetworkBodyShape =
    "body must be {enabled?: bool, profile?: {...}} — ";
inline constexpr std::string_view kNetworkBodyEmpty =
    "network body must set enabled and/or profile";
inline constexpr std::string_view kCannotEnableShaping =
    "cannot enable shaping: no network profile installed";

// Declares the profile's fields into f with the typed-decoding rules
// (for scenario documents that carry a "network" member of their own).
void DeclareNetworkProfile(json::FieldSet& f, NetworkProfile* p);

// Returns "" when the profile is sound, else the first fault found
// ("endpoints: empty key", "default.in: correlation must be in [0,1)", ...).
// Endpoints, effects and quantile keys are visited in ascending key order.
[[nodiscard]] std::string validate(const NetworkProfile& p);

// Appends the profile's JSON form to *out: compact, fields in declared order,
// map keys ascending, the raw body compacted. html_escape writes < > & (and
// U+2028, U+2029 inside the raw body) as \u escapes, as the digest form does;
// the control plane's answers pass false. Fails only on a NaN or infinity.
json::WriteResult WriteProfileJSON(const NetworkProfile& p, std::string* out, bool html_escape);

// "sha256:" and the lower-case hex SHA-256 of the HTML-mode JSON form.
std::string ProfileDigest(const NetworkProfile& p);

// The milliseconds of the quantile curve at x in [0, 1): piecewise linear
// through (0, lo), (0.5, p50), (0.9, p90), (0.99, p99), flat above 0.99;
// a missing p90 is p50, a missing p99 is p90, lo = max(0, 2*p50 - p90).
double icdfMs(const std::map<std::string, double>& m, double x);

// Milliseconds to nanoseconds: 0 for 0 or less (and NaN), truncated, and
// saturated at the largest duration instead of wrapping.
std::chrono::nanoseconds DelayFromMs(double ms);

// A uniform draw in [0, 1): a 63-bit value times 2^-63, drawn again while
// that rounds to 1.
double DrawUnit(Rng& g);

// now + d on the steady clock, saturated at its largest time point.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds d);

// The delays drawn for one request.
struct ShapedDelays {
  std::chrono::nanoseconds in{0};
  std::chrono::nanoseconds out{0};
};

// The shaper's installed setting, as saved before a scenario changes it.
struct savedNet {
  std::shared_ptr<const NetworkProfile> profile;
  std::string source;
  bool enabled = false;
};

class netShaper {
 public:
  netShaper() = default;
  netShaper(const netShaper&) = delete;
  netShaper& operator=(const netShaper&) = delete;

  // The switch. Safe from any thread.
  bool enabled() const { return enabled_.load(); }
  void SetEnabled(bool on) { enabled_.store(on); }
  // The installed profile, or null. Safe from any thread.
  std::shared_ptr<const NetworkProfile> profile() const;

  // "sha256:<64 hex>", or "" without a profile.
  const std::string& digest() const { return digest_; }
  // "none", "model", "control" or "scenario".
  const std::string& source() const { return source_; }

  // Replaces the profile (null allowed), starts an empty correlation state,
  // sets the source and the digest. Never changes the switch.
  void install(std::shared_ptr<const NetworkProfile> p, std::string source);

  // Applies a body {"enabled": bool, "profile": NetworkProfile} (null counts
  // as absent). Returns "" on success, else the error text; a refused body
  // changes nothing. A source other than "scenario" forgets the setting saved
  // before a scenario.
  [[nodiscard]] std::string setNetworkJSON(std::string_view body, std::string_view source);

  // The control plane's GET answer, newline included:
  // {"enabled":…,"profile":<JSON form or null>,"source":…}. Returns false
  // (leaving *out partial) only when the profile cannot be encoded.
  [[nodiscard]] bool StateJSON(std::string* out) const;

  // The setting saved before a scenario first changed it.
  // SavePreScenario saves the current one unless one is saved already;
  // RestorePreScenario re-installs a saved one (switch included) and drops it,
  // and does nothing when none is saved; ForgetPreScenario drops it.
  void SavePreScenario();
  void RestorePreScenario();
  void ForgetPreScenario() { saved_.reset(); }
  bool HasPreScenario() const { return saved_.has_value(); }

  // The in and out delays of endpoint key, drawn in that order (0 and no draw
  // where no rule applies).
  ShapedDelays draw(const std::string& key, Rng& g);
  // The rejection to answer, or none. Draws once whenever a rule exists, even
  // at rate 0.
  std::optional<RejectSpec> drawReject(const std::string& key, Rng& g);
  // One delay drawn for rule s (none: 0, no draw) under sample key q.
  std::chrono::nanoseconds sample(const DelaySpec* s, const std::string& q, Rng& g);

 private:
  const EndpointShape* shapeFor(const NetworkProfile& p, const std::string& key) const;

  std::atomic<bool> enabled_{false};
  std::atomic<std::shared_ptr<const NetworkProfile>> profile_;
  std::map<std::string, double> ar_;  // sample key -> last smoothed value
  std::string digest_;
  std::string source_ = "none";
  std::optional<savedNet> saved_;
};

// A buffered answer: the first status set wins, body bytes are appended, and
// nothing reaches the client before flush. Not thread-safe.
class shapedResponse final : public ResponseWriter {
 public:
  Headers& Header() override { return hdr_; }
  void WriteHeader(int status) override;
  // Produces a waiting body first.
  void Write(std::string_view bytes) override;
  // Waits unless a status is set already, as BufferedResponse does.
  bool DeferBody(int status, std::function<void(std::string*)> produce) override;
  int status() const { return status_; }  // 0 until set
  // The body so far: a waiting body is not there until produced.
  const std::string& body() const { return buf_; }

  // Appends a waiting body, if any, to the buffer.
  void ProduceBody();
  // Produces a waiting body, then adds every buffered header value under its
  // canonical name after the values already there, writes the status (200
  // when none was set; an interim 1xx other than 101 becomes 200) and then
  // the body when not empty.
  void flush(ResponseWriter& w);

 private:
  Headers hdr_;
  int status_ = 0;
  std::string buf_;
  std::function<void(std::string*)> pending_;
};

// The shaping stage of one request on the request road, present while the
// switch is on: the road draws through it under the lock, waits its delays
// with the lock released, answers into its buffer and flushes that to the
// wire after the out delay. Not thread-safe: one step of the road at a time.
class ShapingStage {
 public:
  explicit ShapingStage(netShaper& shaper) : shaper_(shaper) {}
  ShapingStage(const ShapingStage&) = delete;
  ShapingStage& operator=(const ShapingStage&) = delete;

  // Draws the in and out delays and then the rejection for the route's
  // endpoint key (" " when unrouted), all from g. REQUIRES: the state lock.
  void Draw(const ResolveResult& res, Rng& g);
  std::chrono::nanoseconds in() const { return delays_.in; }
  std::chrono::nanoseconds out() const { return delays_.out; }
  // Whether a rejection was drawn: it answers instead of the handler, and
  // the request's body and credential are never read.
  bool rejects() const { return reject_.has_value(); }
  // Writes the drawn rejection into the buffer. REQUIRES: rejects().
  void WriteRejection() { reject_->writeTo(answer_); }

  // Where the turn answers (see shapedResponse).
  ResponseWriter& writer() { return answer_; }
  // The status the request's event records: the first set, 0 when none.
  int status() const { return answer_.status(); }
  // Encodes a waiting body. Called once the state lock is released.
  void ProduceBody() { answer_.ProduceBody(); }
  // Writes the buffered answer to the wire (see shapedResponse::flush).
  void Flush(ResponseWriter& wire) { answer_.flush(wire); }

 private:
  netShaper& shaper_;
  ShapedDelays delays_;
  std::optional<RejectSpec> reject_;
  shapedResponse answer_;
};

}  // namespace twin

#endif  // TWIN_SRC_NETSHAPE_H_
