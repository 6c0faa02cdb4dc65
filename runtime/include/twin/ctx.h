// The request context handed to every Web API handler.
//
// A Ctx lives for one request (or one request-less step). Handlers read
// Method, PathParams, Query, Headers, Store and Regs directly and everything
// else through the operations below. The pipeline holds the server's state
// lock for the whole handler call, so handlers take no locks.
//
// Answers leave the lock early: JSON and JSONWithHeaders decide under the
// lock whether the value can be encoded (if not, the answer is 500 then), and
// the body is encoded, service URLs rewritten, after the lock is released
// (under network shaping too, before the answer's delay). The value may
// therefore hold stored values (they never change) but nothing the handler
// changes later. For a writer that cannot wait, and for a second body, the
// body is encoded at once, under the lock.
#ifndef TWIN_CTX_H_
#define TWIN_CTX_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "twin/auth.h"
#include "twin/http_types.h"
#include "twin/registers.h"
#include "twin/store.h"
#include "twin/time.h"
#include "twin/url.h"
#include "twin/value.h"

namespace twin {

class EgressLog;
class Ctx;
struct RequestEncoding;
struct RequestPolicy;

// A Web API handler: reads the request through the Ctx and answers through it.
using Handler = std::function<void(Ctx&)>;

// The outcome of body decoding.
enum class BodyDecode : int {
  kDecoded = 0,      // also an empty body, or a form body that does not parse (no object)
  kInvalidJSON = 1,
  kNotObject = 2,    // JSON that is not an object
  kUnaccepted = 3,   // an encoding the route does not accept
};

struct BodyResultValue {
  MapRef body;  // null when there is no object
  BodyDecode decode = BodyDecode::kDecoded;
};

struct KeyResult {
  std::string key;
  bool ok = false;
};

struct CallerResult {
  MapRef record;  // the stored record itself
  bool found = false;
};

// Per-step scratch state: a request reads the virtual clock at most once.
struct StepState {
  Map scratch;
  std::vector<std::function<void(Ctx&)>> hooks;
  Time now;
  bool has_now = false;
};

class Ctx {
 public:
  Ctx();
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx();

  std::string Method;  // as received, not upper-cased
  std::map<std::string, std::string> PathParams;
  QueryValues Query;
  ::twin::Headers Headers;
  ::twin::Store* Store = nullptr;
  Registers* Regs = nullptr;
  EgressLog* Egress = nullptr;

  // Answers. JSON passes the value through service-URL rewriting and writes
  // it compact with one trailing newline (see above for when). A null value
  // sends the status alone.
  void JSON(int status, const Value& v);
  void JSONWithHeaders(int status, const Value& v, const std::map<std::string, std::string>& h);
  // Plain text, "text/plain; charset=utf-8", no rewriting.
  void Text(int status, std::string_view text);

  // The decoded body. The first call decodes; later calls return the same map.
  BodyResultValue BodyResult();
  const std::string& RawBody() const { return raw_body_; }
  // The captured path parameter, "" when absent.
  std::string Path(std::string_view name) const;
  // X-Quelvo-Actor when non-empty, else the actor-key header, else "member".
  std::string Actor() const;

  // The usable credential: ok when one was validly presented and non-empty.
  KeyResult APIKey();
  bool CredentialPresented();
  // The credential's kind by the longest matching key prefix.
  KeyResult credentialKind();
  // The caller record: the identity register's record for the actor. Looked
  // up once per request: again only when the actor or the identity register
  // has changed since.
  CallerResult CallerIdentity();
  KeyResult CallerLogin();

  // The virtual time of this step: the first call advances the clock by one
  // millisecond, later calls return the same instant.
  Time Now();
  // Adds one to the named counter and returns it (the first draw is 1).
  std::int64_t NextSeq(std::string_view name);
  // Runs the step's hooks and drops its scratch state.
  void EndStep();

 private:
  friend class CtxAccess;  // the runtime's pipeline fills the fields below

  Credential requestCredential();

  // The server's policy (never null: an empty one until the pipeline sets
  // it) and the route's own encodings (null: the policy's). Both outlive
  // every context that points at them.
  const RequestPolicy* policy_;
  const RequestEncoding* encoding_ = nullptr;
  std::string raw_body_;
  MapRef body_;
  bool parsed_ = false;
  BodyDecode decode_ = BodyDecode::kDecoded;
  std::string origin_;
  bool has_credential_ = false;
  Credential credential_;
  // The caller last looked up: for caller_actor_ in caller_store_ while the
  // identity register's stamp is caller_stamp_ (no store: nothing kept).
  const ::twin::Store* caller_store_ = nullptr;
  std::string caller_actor_;
  std::uint64_t caller_stamp_ = 0;
  MapRef caller_;
  ResponseWriter* w_ = nullptr;
  std::unique_ptr<StepState> step_;
};

}  // namespace twin

#endif  // TWIN_CTX_H_
