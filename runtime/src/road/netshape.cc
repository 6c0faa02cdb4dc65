/*
 * Loads, checks, encodes and applies network shaping profiles. setNetworkJSON decodes a body
 * through the FieldSet declarations, validates it, and installs the result. Installing stores the
 * profile with its digest and clears the per-key correlation state. ShapingStage::Draw turns a
 * resolved route into an endpoint key, and the shaper uses that key to draw delays and a possible
 * rejection from the installed profile. shapedResponse buffers a handler's answer, including a
 * body whose production is deferred, until flush copies it to the real writer.
 */
#include "road/netshape.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "twin/text.h"

namespace twin {

namespace {

// Used by RejectSpec::writeTo only when the reject names no content type: JSON for a raw body,
// plain text for body_text.
constexpr std::string_view kJSONContentType = "application/json";
constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
// The endpoint key of a request that resolves to no route.
constexpr char kUnroutedKey[] = " ";

// ---------------------------------------------------------------------------
// Decoding

void declareDelay(json::FieldSet& f, DelaySpec* d) {
  // These member names are the ones writeDelay emits, so the written form of a profile uses the
  // same names it was decoded from.
  f.Double("base_ms", &d->BaseMs);
  f.Double("jitter_ms", &d->JitterMs);
  f.Double("correlation", &d->Correlation);
  f.DoubleMap("quantiles_ms", &d->QuantilesMs);
}

void declareReject(json::FieldSet& f, RejectSpec* r) {
  f.Double("rate", &r->Rate);
  f.Int("status", &r->Status);
  // The body is kept as raw JSON text; checkReject only parses it to test validity, and
  // writeReject compacts it rather than re-encoding a value.
  f.Raw("body", &r->Body);
  f.String("body_text", &r->BodyText);
  f.String("content_type", &r->ContentType);
}

void declareShape(json::FieldSet& f, EndpointShape* s) {
  f.Object("in", &s->In, declareDelay);
  f.Object("out", &s->Out, declareDelay);
  f.Object("reject", &s->Reject, declareReject);
}

// ---------------------------------------------------------------------------
// Validation. The range tests are written so that NaN fails them too: a
// profile built in code could carry one, and it could never be encoded.

bool atLeastZero(double x) { return x >= 0; }

// Returns the first problem prefixed by label, or "" when the delay is acceptable; because every
// test is written as "must hold", a NaN in any field fails it.
std::string checkDelay(const DelaySpec& d, const std::string& label) {
  if (!atLeastZero(d.BaseMs) || !atLeastZero(d.JitterMs)) {
    return label + ": base_ms/jitter_ms must be >= 0";
  }
  // Correlation 1 would give a new draw weight 1-c = 0 in sample, so a correlated value would
  // never move from its starting 0.
  if (!(d.Correlation >= 0 && d.Correlation < 1)) return label + ": correlation must be in [0,1)";
  if (d.QuantilesMs && !d.QuantilesMs->empty()) {
    const auto& q = *d.QuantilesMs;
    // icdfMs falls back from p90 to p50 and from p99 to p90, so p50 anchors the whole curve;
    // without it p50 would read as 0.
    if (!q.contains("p50")) return label + ": quantiles_ms requires p50";
    for (const auto& [key, ms] : q) {
      if (key != "p50" && key != "p90" && key != "p99") {
        return label + ": unknown quantile " + text::Quote(key) + " (want p50/p90/p99)";
      }
      if (!atLeastZero(ms)) return label + ": quantile " + key + " must be >= 0";
    }
  }
  return "";
}

std::string checkReject(const RejectSpec& r, const std::string& label) {
  // Rate is compared against DrawUnit's [0,1) draw, so 1 rejects every request and 0 none.
  if (!(r.Rate >= 0 && r.Rate <= 1)) return label + ": rate must be in [0,1]";
  if (r.Status < 100 || r.Status > 599) return label + ": status must be a valid HTTP status";
  if (!r.Body.empty()) {
    if (!json::Read(r.Body).ok) return label + ": body must be valid JSON";
    // Exclusivity is tested only when body is set; with both empty neither is written.
    if (!r.BodyText.empty()) return label + ": body and body_text are exclusive";
  }
  return "";
}

// Labels nest as label.in, label.out and label.reject; the first failing part, in that order, is
// the one reported.
std::string checkShape(const EndpointShape& s, const std::string& label) {
  if (s.In) {
    if (std::string e = checkDelay(*s.In, label + ".in"); !e.empty()) return e;
  }
  if (s.Out) {
    if (std::string e = checkDelay(*s.Out, label + ".out"); !e.empty()) return e;
  }
  if (s.Reject) {
    if (std::string e = checkReject(*s.Reject, label + ".reject"); !e.empty()) return e;
  }
  return "";
}

// ---------------------------------------------------------------------------
// The JSON form

// Appends valid JSON text without the blanks between tokens. With html set,
// < > & and U+2028, U+2029 become \u escapes, so that the digest form of a
// raw body does not depend on how the client spaced or escaped it. Everything
// else, key order and duplicate keys included, stays as sent.
void appendCompact(std::string_view raw, std::string* out, bool html) {
  // Tracks whether the scan is inside a string so that blanks there are kept, e.g. { "a b" : 1 }
  // becomes {"a b":1}; escaped stops \" from ending the string.
  static constexpr char kHex[] = "0123456789abcdef";
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    if (html && (c == '<' || c == '>' || c == '&')) {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8; masking the low bit matches both, and
    // that bit selects which escape is written.
    if (html && c == 0xE2 && i + 2 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(raw[i + 2]) & ~1u) == 0xA8) {
      out->append((static_cast<unsigned char>(raw[i + 2]) & 1) ? "\\u2029" : "\\u2028");
      i += 2;
      continue;
    }
    out->push_back(static_cast<char>(c));
  }
}

// A writer for the profile's fixed records: members in the order written.
class formWriter {
 public:
  // first_ holds one flag per open object, so Key knows whether a comma is needed; Begin and End
  // calls must pair.
  formWriter(std::string* out, bool html) : out_(out), html_(html) {}

  void Begin() {
    out_->push_back('{');
    first_.push_back(true);
  }
  void End() {
    out_->push_back('}');
    first_.pop_back();
  }
  void Key(std::string_view k) {
    if (!first_.back()) out_->push_back(',');
    first_.back() = false;
    json::AppendString(k, out_, html_);
    out_->push_back(':');
  }
  void String(std::string_view s) { json::AppendString(s, out_, html_); }
  void Bool(bool b) { out_->append(b ? "true" : "false"); }
  void Int(std::int64_t i) { out_->append(std::to_string(i)); }
  void Null() { out_->append("null"); }
  // JSON has no NaN or infinity, so these record an error for the caller to read from error()
  // instead of producing invalid text.
  void Double(double d) {
    if (std::isnan(d)) {
      fail(json::kUnsupportedNaN);
    } else if (std::isinf(d)) {
      fail(d > 0 ? json::kUnsupportedPosInf : json::kUnsupportedNegInf);
    } else {
      json::AppendDouble(d, out_);
      return;
    }
    out_->append("null");  // keeps the partial text well formed
  }
  void RawJSON(std::string_view raw) { appendCompact(raw, out_, html_); }
  const std::string& error() const { return error_; }

 private:
  void fail(std::string_view e) {
    // Only the first error is kept, so the report names the earliest unencodable value.
    if (error_.empty()) error_ = std::string(e);
  }
  std::string* out_;
  bool html_;
  std::vector<bool> first_;
  std::string error_;
};

void writeDelay(formWriter& w, const DelaySpec& d) {
  w.Begin();
  // Zero fields are omitted, so a delay with every field zero writes as {}.
  if (d.BaseMs != 0) {
    w.Key("base_ms");
    w.Double(d.BaseMs);
  }
  if (d.JitterMs != 0) {
    w.Key("jitter_ms");
    w.Double(d.JitterMs);
  }
  if (d.Correlation != 0) {
    w.Key("correlation");
    w.Double(d.Correlation);
  }
  if (d.QuantilesMs && !d.QuantilesMs->empty()) {
    w.Key("quantiles_ms");
    w.Begin();
    // Quantiles come out in the map's key order, so the written text does not depend on the order
    // the client sent them.
    for (const auto& [key, ms] : *d.QuantilesMs) {
      w.Key(key);
      w.Double(ms);
    }
    w.End();
  }
  w.End();
}

void writeReject(formWriter& w, const RejectSpec& r) {
  w.Begin();
  // Rate and status are always written, even when zero, unlike the delay fields.
  w.Key("rate");
  w.Double(r.Rate);
  w.Key("status");
  w.Int(r.Status);
  if (!r.Body.empty()) {
    w.Key("body");
    w.RawJSON(r.Body);
  }
  if (!r.BodyText.empty()) {
    w.Key("body_text");
    w.String(r.BodyText);
  }
  if (!r.ContentType.empty()) {
    w.Key("content_type");
    w.String(r.ContentType);
  }
  w.End();
}

void writeShape(formWriter& w, const EndpointShape& s) {
  w.Begin();
  if (s.In) {
    w.Key("in");
    writeDelay(w, *s.In);
  }
  if (s.Out) {
    w.Key("out");
    writeDelay(w, *s.Out);
  }
  if (s.Reject) {
    w.Key("reject");
    writeReject(w, *s.Reject);
  }
  w.End();
}

// Drops CR and LF wherever they occur, e.g. "text/plain\r\nX: y" becomes "text/plainX: y".
std::string withoutCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Profiles

void DeclareNetworkProfile(json::FieldSet& f, NetworkProfile* p) {
  f.String("id", &p->ID);
  f.Bool("enabled_by_default", &p->EnabledByDefault);
  f.Object("default", &p->Default, declareShape);
  f.ObjectMap("endpoints", &p->Endpoints, declareShape);
  f.ObjectMap("effects", &p->Effects, declareDelay);
}

std::string validate(const NetworkProfile& p) {
  if (p.Endpoints) {
    for (const auto& [key, shape] : *p.Endpoints) {
      // An empty endpoint key is refused before any shape is checked; after that the errors come
      // in the order default, endpoints, effects.
      if (key.empty()) return "endpoints: empty key";
    }
  }
  if (p.Default) {
    if (std::string e = checkShape(*p.Default, "default"); !e.empty()) return e;
  }
  if (p.Endpoints) {
    for (const auto& [key, shape] : *p.Endpoints) {
      if (std::string e = checkShape(shape, key); !e.empty()) return e;
    }
  }
  if (p.Effects) {
    for (const auto& [name, delay] : *p.Effects) {
      if (std::string e = checkDelay(delay, "effects." + name); !e.empty()) return e;
    }
  }
  return "";
}

json::WriteResult WriteProfileJSON(const NetworkProfile& p, std::string* out, bool html_escape) {
  formWriter w(out, html_escape);
  w.Begin();
  w.Key("id");
  w.String(p.ID);
  if (p.EnabledByDefault) {
    w.Key("enabled_by_default");
    w.Bool(true);
  }
  if (p.Default) {
    w.Key("default");
    writeShape(w, *p.Default);
  }
  // Endpoints are always written, as null when absent, while effects are left out when absent or
  // empty.
  w.Key("endpoints");
  if (p.Endpoints) {
    w.Begin();
    for (const auto& [key, shape] : *p.Endpoints) {
      w.Key(key);
      writeShape(w, shape);
    }
    w.End();
  } else {
    w.Null();
  }
  if (p.Effects && !p.Effects->empty()) {
    w.Key("effects");
    w.Begin();
    for (const auto& [name, delay] : *p.Effects) {
      w.Key(name);
      writeDelay(w, delay);
    }
    w.End();
  }
  w.End();
  // On failure the text is still complete and well formed, with null wherever an unencodable
  // number stood.
  return json::WriteResult{w.error().empty(), w.error()};
}

std::string ProfileDigest(const NetworkProfile& p) {
  std::string form;
  // A profile that cannot be encoded (only one built in code with a NaN or
  // an infinity) is digested as the empty text.
  if (!WriteProfileJSON(p, &form, /*html_escape=*/true).ok) form.clear();
  // The result is the text "sha256:" followed by the lower-level hex of the digest of the compact,
  // html-escaped form.
  return "sha256:" + text::Hex(text::Sha256(form));
}

// A piecewise-linear inverse CDF. With p50=100, p90=200 and p99=500, lo = max(0, 200-200) = 0, so
// x=0.25 gives 50, x=0.7 gives 150, x=0.95 gives about 366.7, and x at or above 0.99 gives 500.
double icdfMs(const std::map<std::string, double>& m, double x) {
  auto get = [&m](const char* k) -> std::optional<double> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
  const double p50 = get("p50").value_or(0);
  const double p90 = get("p90").value_or(p50);
  const double p99 = get("p99").value_or(p90);
  // Below the median the spread mirrors the p50–p90 gap, clamped so that no delay is negative.
  const double lo = std::max(0.0, 2 * p50 - p90);
  if (x <= 0.5) return lo + 2 * x * (p50 - lo);
  if (x <= 0.9) return p50 + (x - 0.5) / 0.4 * (p90 - p50);
  if (x >= 0.99) return p99;
  return p90 + (x - 0.9) / 0.09 * (p99 - p90);
}

std::chrono::nanoseconds DelayFromMs(double ms) {
  // Zero, negative and NaN milliseconds all give no delay; otherwise 1.5 ms becomes 1,500,000 ns,
  // saturating instead of overflowing.
  if (!(ms > 0)) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(text::SaturatingInt64(ms * 1e6));
}

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds d) {
  using clock = std::chrono::steady_clock;
  const clock::time_point now = clock::now();
  if (d <= std::chrono::nanoseconds::zero()) return now;
  // Adding d to now could overflow the clock's range, so very long delays clamp to the latest time
  // point.
  if (d >= clock::time_point::max() - now) return clock::time_point::max();
  return now + std::chrono::duration_cast<clock::duration>(d);
}

double DrawUnit(Rng& g) {
  for (;;) {
    // Shifting off one bit and scaling by 2^-63 aims at [0,1), but converting values near 2^63 to
    // double can round up to exactly 1.0; such draws are repeated.
    const double u = static_cast<double>(g.Next() >> 1) * 0x1.0p-63;
    if (u != 1.0) return u;
  }
}

// ---------------------------------------------------------------------------
// The shaper

std::shared_ptr<const NetworkProfile> netShaper::profile() const { return profile_.load(); }

void netShaper::install(std::shared_ptr<const NetworkProfile> p, std::string source) {
  // The digest is computed before the profile is published, and a null profile leaves an empty
  // digest. Clearing ar_ makes correlated draws under the new profile start again from 0.
  digest_ = p ? ProfileDigest(*p) : std::string();
  profile_.store(std::move(p));
  ar_.clear();
  source_ = std::move(source);
}

// Returns "" on success, otherwise the reason. The order is: decode, require at least one member,
// validate, refuse enabling with no profile at all, then install and enable.
std::string netShaper::setNetworkJSON(std::string_view body, std::string_view source) {
  std::optional<bool> enabled;
  std::optional<NetworkProfile> profile;
  json::FieldSet f;
  f.Bool("enabled", &enabled);
  f.Object("profile", &profile, DeclareNetworkProfile);
  if (std::string err = f.Decode(body); !err.empty()) {
    return std::string(kNetworkBodyShape) + err;
  }
  if (!enabled && !profile) return std::string(kNetworkBodyEmpty);
  if (profile) {
    if (std::string err = validate(*profile); !err.empty()) return err;
  }
  // Checked before anything changes, so that a refused body changes nothing.
  if (enabled && *enabled && !profile && !this->profile()) {
    return std::string(kCannotEnableShaping);
  }
  if (profile) {
    install(std::make_shared<const NetworkProfile>(std::move(*profile)), std::string(source));
  }
  if (enabled) SetEnabled(*enabled);
  if (source != "scenario") ForgetPreScenario();
  return "";
}

// Appends {"enabled":…,"profile":…,"source":…} followed by a newline, with "none" as the source
// when none is recorded. The text is complete even when the profile cannot be encoded; the result
// is then false.
bool netShaper::StateJSON(std::string* out) const {
  out->append("{\"enabled\":");
  out->append(enabled() ? "true" : "false");
  out->append(",\"profile\":");
  bool ok = true;
  if (std::shared_ptr<const NetworkProfile> p = profile()) {
    ok = WriteProfileJSON(*p, out, /*html_escape=*/false).ok;
  } else {
    out->append("null");
  }
  out->append(",\"source\":");
  json::AppendString(source_.empty() ? std::string_view("none") : std::string_view(source_), out);
  out->append("}\n");
  return ok;
}

void netShaper::SavePreScenario() {
  // Only the first save is kept until RestorePreScenario, so a second save cannot overwrite the
  // state from before the scenario.
  if (!saved_) saved_ = savedNet{profile(), source_, enabled()};
}

void netShaper::RestorePreScenario() {
  if (!saved_) return;
  savedNet s = std::move(*saved_);
  // saved_ is emptied before installing, so the next SavePreScenario captures fresh state. install
  // also recomputes the digest and clears correlation state.
  saved_.reset();
  install(std::move(s.profile), std::move(s.source));
  SetEnabled(s.enabled);
}

// An endpoint entry replaces the default whole, with no merging of parts; with neither, there is
// no shape.
const EndpointShape* netShaper::shapeFor(const NetworkProfile& p, const std::string& key) const {
  if (p.Endpoints) {
    auto it = p.Endpoints->find(key);
    if (it != p.Endpoints->end()) return &it->second;
  }
  return p.Default ? &*p.Default : nullptr;
}

ShapedDelays netShaper::draw(const std::string& key, Rng& g) {
  ShapedDelays d;
  std::shared_ptr<const NetworkProfile> p = profile();
  if (!p) return d;
  const EndpointShape* s = shapeFor(*p, key);
  if (!s) return d;
  // The "|in" and "|out" suffixes give each direction of each key its own correlation state in
  // ar_.
  d.in = sample(s->In ? &*s->In : nullptr, key + "|in", g);
  d.out = sample(s->Out ? &*s->Out : nullptr, key + "|out", g);
  return d;
}

std::optional<RejectSpec> netShaper::drawReject(const std::string& key, Rng& g) {
  std::shared_ptr<const NetworkProfile> p = profile();
  if (!p) return std::nullopt;
  const EndpointShape* s = shapeFor(*p, key);
  if (!s || !s->Reject) return std::nullopt;
  // A reject is drawn only when the shape has one, so profiles without rejects consume no extra
  // random numbers.
  if (DrawUnit(g) < s->Reject->Rate) return *s->Reject;
  return std::nullopt;
}

std::chrono::nanoseconds netShaper::sample(const DelaySpec* s, const std::string& q, Rng& g) {
  if (!s) return std::chrono::nanoseconds::zero();
  const double c = s->Correlation;
  // Quantiles, when present, take precedence over base_ms and jitter_ms. A new ar_ entry starts at
  // 0, so with c=0.5 and a first draw of 0.8 the value used is 0.4.
  if (s->QuantilesMs && !s->QuantilesMs->empty()) {
    double u = DrawUnit(g);
    if (c > 0) {
      double& prev = ar_[q];
      u = u * (1 - c) + prev * c;
      prev = u;
    }
    return DelayFromMs(icdfMs(*s->QuantilesMs, u));
  }
  if (s->BaseMs == 0 && s->JitterMs == 0) return std::chrono::nanoseconds::zero();
  // v lies in [-1,1); base 100 with jitter 20 and v = -0.5 gives 90 ms. A negative sum becomes no
  // delay in DelayFromMs.
  double v = 2 * DrawUnit(g) - 1;
  if (c > 0) {
    double& prev = ar_[q];
    v = v * (1 - c) + prev * c;
    prev = v;
  }
  return DelayFromMs(s->BaseMs + v * s->JitterMs);
}

// ---------------------------------------------------------------------------
// Answers

void RejectSpec::writeTo(ResponseWriter& w) const {
  std::string_view ct = ContentType;
  if (ct.empty()) {
    // The raw body takes precedence over body_text, both for the default content type and for what
    // is written.
    if (!Body.empty()) {
      ct = kJSONContentType;
    } else if (!BodyText.empty()) {
      ct = kTextContentType;
    }
  }
  // A posted content type must never split the header block.
  std::string header = withoutCRLF(ct);
  if (!header.empty()) w.Header().Set("Content-Type", std::move(header));
  w.WriteHeader(static_cast<int>(Status));
  if (!Body.empty()) {
    w.Write(Body);
  } else if (!BodyText.empty()) {
    w.Write(BodyText);
  }
}

void shapedResponse::WriteHeader(int status) {
  // The first status is kept; later calls cannot change it.
  if (status_ == 0) status_ = status;
}

void shapedResponse::Write(std::string_view bytes) {
  // Bytes written without a status imply 200. A deferred body is produced first, so it comes
  // before these bytes.
  if (status_ == 0) status_ = 200;
  ProduceBody();
  buf_.append(bytes);
}

bool shapedResponse::DeferBody(int status, std::function<void(std::string*)> produce) {
  // Deferral works only before anything has set a status; a false result tells the caller to write
  // the body itself.
  if (status_ != 0) return false;
  WriteHeader(status);
  pending_ = std::move(produce);
  return true;
}

void shapedResponse::ProduceBody() {
  if (!pending_) return;
  // The producer is moved out and cleared before it is called, so it runs at most once.
  auto produce = std::move(pending_);
  pending_ = nullptr;
  produce(&buf_);
}

void shapedResponse::flush(ResponseWriter& w) {
  ProduceBody();
  // Headers are added line by line, so repeated values survive; a response that never set a status
  // is sent as 200.
  for (const auto& [name, value] : hdr_.lines()) w.Header().Add(CanonicalHeaderKey(name), value);
  int status = status_ == 0 ? 200 : status_;
  // An interim status would leave the client waiting for a final one; the
  // client gets 200 with the body instead.
  if (status >= 100 && status <= 199 && status != 101) status = 200;
  w.WriteHeader(status);
  if (!buf_.empty()) w.Write(buf_);
}

// ---------------------------------------------------------------------------
// The shaping stage

void ShapingStage::Draw(const ResolveResult& res, Rng& g) {
  // Unrouted requests use kUnroutedKey, which matches no endpoint unless one is keyed by that
  // exact text, so they usually fall to the default. Delays are drawn before the reject, and both
  // consume g in that order.
  const std::string key = res.found ? RouteKey(res.method, res.tmpl) : kUnroutedKey;
  delays_ = shaper_.draw(key, g);
  reject_ = shaper_.drawReject(key, g);
}

}  // namespace twin
