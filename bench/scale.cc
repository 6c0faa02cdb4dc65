// The twin at scale, in process through the whole request road (no sockets):
// one valid request of every Web API method, and for each method that looks a
// record up a request that misses it, timed on the built-in world and again
// after the world has grown by POSTS chat.postMessage posts into #general plus
// ITEMS reactions and ITEMS pins on distinct grown messages. Then the
// long-input probes: conversations.open and conversations.invite with long
// "users" lists, and a form body of bracketed keys in descending order.
//
// Prints Markdown tables on standard output and progress on standard error.
// This is a benchmark, not a test: it asserts nothing, and exits 1 only when
// some request answered a 5xx.
//
//   scale_bench [--quick] [--posts=N] [--items=N] [--reps=N] [--probes=N,N,...|none]
//               [--only=TEXT] [--show]
//
// The environment gives the same settings as SCALE_POSTS, SCALE_ITEMS,
// SCALE_REPS and SCALE_PROBES; flags win. --quick is 20,000 posts, 2,000
// items, 7 repetitions and probes of 10,000 entries. --only keeps the cases
// whose method name holds TEXT; --show prints each case's first answer.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/server_impl.h"
#include "slack/twin_config.h"
#include "twin/json.h"
#include "twin/server.h"
#include "twin/url.h"
#include "twin/value.h"

#ifdef TWIN_JEMALLOC
// The program's own allocator settings (slack/main.cc), so that the figures
// are the program's.
extern "C" {
// Declares the allocator's configuration string, read when the allocator starts; it is compiled in
// only when TWIN_JEMALLOC is defined.
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1,lg_extent_max_active_fit:16";
}
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

// ---- settings ----

struct Options {
  // Number of chat.postMessage posts that grow the world before the second phase.
  long posts = 300000;
  long items = -1;  // reactions and pins each; -1: posts / 10, at most 30,000
  int reps = 21;
  // Entry counts for the long-input probes, run in this order. Only the 100,000 size carries a
  // target.
  std::vector<long> probe_sizes = {10000, 50000, 100000};
  std::string only;
  bool show = false;
};

// Splits on commas, skipping empty pieces, so "10000,,50000," gives {10000, 50000}. "none" or an
// empty text gives no sizes and so no probes. A piece that is not a number becomes a size of 0
// through atol.
std::vector<long> ParseSizes(std::string_view text) {
  std::vector<long> out;
  if (text == "none" || text.empty()) return out;
  std::size_t start = 0;
  // Uses <= so the piece after the last comma is visited too; the loop ends when start passes one
  // beyond the end.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece(text.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::atol(piece.c_str()));
    start = comma + 1;
  }
  return out;
}

// Applies the environment first and the flags after it, so a flag overrides the matching variable.
Options ReadOptions(int argc, char** argv) {
  Options o;
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, leaving the default.
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
  };
  if (auto v = env("SCALE_POSTS")) o.posts = std::atol(v->c_str());
  if (auto v = env("SCALE_ITEMS")) o.items = std::atol(v->c_str());
  if (auto v = env("SCALE_REPS")) o.reps = std::atoi(v->c_str());
  if (auto v = env("SCALE_PROBES")) o.probe_sizes = ParseSizes(*v);
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Accepts both "--posts=N" and "--posts N". "--postsX", or a flag with no value left after it,
    // gives nullopt, and the argument then ends as unknown.
    auto value = [&](std::string_view flag) -> std::optional<std::string> {
      if (!a.starts_with(flag)) return std::nullopt;
      if (a.size() > flag.size() && a[flag.size()] == '=') {
        return std::string(a.substr(flag.size() + 1));
      }
      // Consumes the next argument as the value by advancing i.
      if (a.size() == flag.size() && i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    // Sets all four settings at once. Flags are read in order, so a later flag overrides --quick,
    // and --quick overrides earlier ones.
    if (a == "--quick") {
      o.posts = 20000;
      o.items = 2000;
      o.reps = 7;
      o.probe_sizes = {10000};
    } else if (a == "--show") {
      o.show = true;
    } else if (auto v = value("--posts")) {
      o.posts = std::atol(v->c_str());
    } else if (auto v = value("--items")) {
      o.items = std::atol(v->c_str());
    } else if (auto v = value("--reps")) {
      o.reps = std::atoi(v->c_str());
    } else if (auto v = value("--probes")) {
      o.probe_sizes = ParseSizes(*v);
    } else if (auto v = value("--only")) {
      o.only = *v;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      // Exits with 2 on an unknown argument, apart from the 1 used for server errors.
      std::exit(2);
    }
  }
  // Clamps posts and reps to at least 1.
  if (o.posts < 1) o.posts = 1;
  if (o.reps < 1) o.reps = 1;
  // Any negative items value means posts / 10, capped at 30,000; 300,000 posts give 30,000, and
  // 20,000 posts give 2,000.
  if (o.items < 0) o.items = std::min<long>(30000, o.posts / 10);
  // Items never exceed posts / 2. Grow relies on this to find a message without a reaction for
  // every pin; one post gives 0 items.
  o.items = std::min(o.items, o.posts / 2);
  return o;
}

// ---- requests and answers ----

std::string Form(const Fields& fields) {
  // Escapes each key and value with QueryEscape and joins the pairs with '&'. Order and repeated
  // keys are kept as given.
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += twin::QueryEscape(k) + "=" + twin::QueryEscape(v);
  }
  return out;
}

// One Web API call: GET with the fields as its query, or POST with them as
// a form body (or with body as it is, when set).
struct Req {
  // Chooses where the encoded fields travel: the query string when true, the form body when false.
  bool get = false;
  std::string method;  // "chat.postMessage"
  Fields fields;
  std::string body;         // a raw form body instead of fields
  // Chooses the Authorization token that Build sends.
  bool user_token = false;  // an xoxp- token instead of xoxb-
};

// Get, Post and UserPost build on one another, each changing one flag of the previous one's
// result.
Req Get(std::string method, Fields f) {
  Req r;
  r.get = true;
  r.method = std::move(method);
  r.fields = std::move(f);
  return r;
}
Req Post(std::string method, Fields f) {
  Req r = Get(std::move(method), std::move(f));
  r.get = false;
  return r;
}
Req UserPost(std::string method, Fields f) {
  Req r = Post(std::move(method), std::move(f));
  r.user_token = true;
  return r;
}

// Turns a Req into the HttpRequest the listener would hand over: path "/api/<method>", a fixed
// Host, and a bearer token chosen by user_token.
twin::HttpRequest Build(const Req& q) {
  twin::HttpRequest r;
  r.path = "/api/" + q.method;
  r.host = "127.0.0.1:8080";
  r.headers.Add("Host", r.host);
  r.headers.Add("Authorization", q.user_token ? "Bearer xoxp-scale" : "Bearer xoxb-scale");
  // A non-empty raw body wins over the fields; an empty one falls back to encoding the fields.
  std::string encoded = q.body.empty() ? Form(q.fields) : q.body;
  if (q.get) {
    r.method = "GET";
    r.raw_query = encoded;
    // Adds no '?' when there is no query, so the target is the bare path.
    r.target = encoded.empty() ? r.path : r.path + "?" + encoded;
  } else {
    r.method = "POST";
    r.target = r.path;
    r.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::move(encoded);
  }
  return r;
}

struct Answer {
  // Holds the HTTP status, a one-word outcome, the raw body, and the decoded JSON when decoding
  // succeeded.
  int status = 0;
  std::string word;  // "ok", the error code, or "HTTP n"
  std::string body;
  twin::Value json;
};

// Decodes the body and reduces it to a word for the report. A non-200 status gives "HTTP n" even
// if the body says ok. Otherwise it gives "ok" for ok true, then the error string, then "(no error
// code)".
Answer Summarize(twin::HttpResponse r) {
  Answer a;
  a.status = r.status;
  a.body = std::move(r.body);
  twin::json::ReadResult j = twin::json::Read(a.body);
  // On a decode failure json keeps its default value.
  if (j.ok) a.json = j.value;
  const twin::Value* ok = a.json.Find("ok");
  const twin::Value* error = a.json.Find("error");
  if (r.status != 200) {
    a.word = "HTTP " + std::to_string(r.status);
  } else if (ok && ok->is_bool() && ok->bool_value()) {
    a.word = "ok";
  } else if (error && error->is_string()) {
    a.word = error->string_value();
  } else {
    a.word = "(no error code)";
  }
  return a;
}

// Returns an empty string when the key is absent or not a string. Prepare and the cases treat that
// empty result as a failed call.
std::string Member(const Answer& a, std::string_view key) {
  const twin::Value* v = a.json.Find(key);
  return v && v->is_string() ? v->string_value() : std::string();
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks the element at the rounded rank q × (n − 1) of a sorted copy, so the caller's order stays.
// With 7 values and q = 0.9 the index is 5.9 → 5, the sixth smallest. An empty list gives 0.
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Adding 0.5 before the cast rounds to the nearest index; the min below keeps it in range.
  std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Formats with a fixed number of decimals; Fixed(2.5, 0) uses printf rounding.
std::string Fixed(double v, int digits = 3) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// ---- the twin and its world ----

class Bench {
 public:
  // Starts the twin through slack::newTwin and exits with 1 if it cannot.
  Bench() {
    std::string error;
    server_ = slack::newTwin(&error);
    if (!server_) {
      std::fprintf(stderr, "the twin did not start: %s\n", error.c_str());
      std::exit(1);
    }
  }

  twin::Server& server() { return *server_; }
  // Gives direct access to the server's store, bypassing requests; NewTrigger and Prepare read and
  // write through it.
  twin::Store& store() { return ImplOf(*server_).store; }

  // Sends every Web API call through Note, so a 5xx answered during preparation counts too.
  Answer Call(const Req& q) { return Note(Summarize(server_->ServeSync(Build(q)))); }
  // A request to a path outside the Web API (the upload endpoint), unsigned.
  Answer Send(const std::string& method, const std::string& path, std::string body) {
    twin::HttpRequest r;
    r.method = method;
    r.target = path;
    r.path = path;
    r.host = "127.0.0.1:8080";
    r.headers.Add("Host", r.host);
    r.body = std::move(body);
    return Note(Summarize(server_->ServeSync(std::move(r))));
  }
  // Posts to the reset path without an Authorization header and exits with 1 on any status outside
  // 2xx. Later steps assume the built-in world.
  void Reset() {
    twin::HttpRequest q;
    q.method = "POST";
    q.target = q.path = "/_quelvo/reset";
    q.host = "127.0.0.1:8080";
    q.headers.Add("Host", q.host);
    twin::HttpResponse done = server_->ServeSync(std::move(q));
    if (done.status / 100 != 2) {
      std::fprintf(stderr, "reset answered %d: %s\n", done.status, done.body.c_str());
      std::exit(1);
    }
  }

  // A number, and a name, that no earlier call of this run used.
  long Next() { return ++fresh_; }
  // Joins prefix and counter, e.g. "scale-room-5" after four earlier Next calls. The counter is
  // shared with NewTrigger and is never reset, so names differ across both phases.
  std::string Fresh(std::string_view prefix) {
    return std::string(prefix) + "-" + std::to_string(Next());
  }

  // Counts a 5xx answer and prints it.
  void Check(int status, const std::string& body) {
    // Only 5xx answers count; the 4xx and error answers that miss cases expect pass silently.
    if (status < 500) return;
    ++server_errors_;
    // Prints at most 300 characters of the body.
    std::fprintf(stderr, "answer %d: %.300s\n", status, body.c_str());
  }
  // main uses this to pick the exit status.
  bool server_errors() const { return server_errors_ > 0; }

 private:
  // Passes the answer through unchanged after counting it if it is a 5xx.
  Answer Note(Answer a) {
    Check(a.status, a.body);
    return a;
  }

  // Owns the twin; every call and the store access go through it.
  std::unique_ptr<twin::Server> server_;
  // Starts at 0, so the first Next returns 1.
  long fresh_ = 0;
  long server_errors_ = 0;
};

// What the cases read from the world of one phase. The built-in world's ids
// are looked up; the rest are records this bench makes after the world is
// ready (so in the grown world they sit after every grown message).
struct World {
  // Id of #general, looked up in the store, not created by the bench.
  std::string general;
  std::string random;
  std::string thread_ts;        // a thread parent in #general, with a reply
  std::string plain_ts;         // a message in #general with no thread
  // A channel the bench creates, whose members the invite and kick cases change.
  std::string members_channel;  // a channel of the bench's, for invite and kick
  // A channel the bench creates for the rename cases.
  std::string rename_channel;
  std::string view_id;  // a modal view
};

// Ids of records in the built-in world that the valid cases use.
constexpr char kMaya[] = "UCPL0000001";
constexpr char kMayaEmail[] = "maya@copperleaf.example";
constexpr char kJordan[] = "UCPL0000003";
constexpr char kSam[] = "UCPL0000007";
// A user the caller has no direct conversation with in the built-in world.
constexpr char kLoneUser[] = "UCPL0000010";
// The join and leave cases toggle membership of these two channels on every repetition.
constexpr char kJoinChannel[] = "CCPL0000010";   // #inspiration
constexpr char kLeaveChannel[] = "CCPL0000012";  // #kudos
constexpr char kFile[] = "FCPL0000001";
constexpr char kBookmark[] = "BkCPL000001";

// Ids shaped like real ones that no record carries, for the miss cases.
constexpr char kMissChannel[] = "CMISSING000";
constexpr char kMissUser[] = "UMISSING000";
constexpr char kMissFile[] = "FMISSING000";
constexpr char kMissBookmark[] = "BkMISSING00";
constexpr char kMissScheduled[] = "QMISSING00";
constexpr char kMissView[] = "VMISSING0";
constexpr char kMissTrigger[] = "9999.9999.missing";
constexpr char kMissTeam[] = "TMISSING000";
// The virtual clock's first second with a counter value no message draws (the
// counter starts at 1): close beside the grown messages, and none of them.
constexpr char kMissTs[] = "1772323200.000000";
constexpr char kHomeView[] = R"({"type":"home","blocks":[]})";
constexpr char kModalView[] =
    R"({"type":"modal","title":{"type":"plain_text","text":"Scale"},"blocks":[]})";
// A 1x1 PNG.
constexpr char kPhoto[] =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhf"
    "DwAChwGA60e6kgAAAABJRU5ErkJggg==";

// The "id" text of a record, or of the object under key in an answer.
std::string IdOf(const twin::MapRef& r) {
  // Returns an empty string for a null record, or for a record whose "id" is missing or not a
  // string.
  if (!r) return std::string();
  const twin::Value* id = twin::Value(r).Find("id");
  return id && id->is_string() ? id->string_value() : std::string();
}
std::string IdOf(const Answer& a, std::string_view key) {
  const twin::Value* v = a.json.Find(key);
  // Looks up an object member such as "channel" or "bookmark" in an answer and returns its id, or
  // an empty string.
  return v && v->is_map() ? IdOf(v->map()) : std::string();
}

// A trigger views.open has not yet exchanged; returns its id. No method
// makes triggers, so it goes into the store directly, between two calls.
std::string NewTrigger(Bench& b) {
  // Builds a trigger id from the shared counter, e.g. "1772323200.12.scale" when Next returns 12,
  // and stores it as the only field of a new state_trigger record.
  std::string id = "1772323200." + std::to_string(b.Next()) + ".scale";
  b.store().Put("state_trigger", id, twin::Object({{"trigger_id", id}}));
  return id;
}

// ---- cases ----

struct Case {
  // Method name, used for grouping, --only filtering and the report.
  std::string method;
  // Together with method, forms the key under which results are stored.
  std::string label;  // "valid", "miss channel", "miss ts", ...
  // Builds the request outside the timed part; it may call the twin to
  // prepare what the request needs.
  std::function<Req()> make;
  // Runs after each timed call, outside the timed part (undoes what the
  // call added when repeating it would otherwise fail).
  std::function<void(const Answer&)> after;
};

struct Result {
  // One timing in milliseconds per repetition actually run.
  std::vector<double> ms;
  // The outcome word of the first repetition.
  std::string word;
  std::set<std::string> words;  // every distinct answer over the repetitions
};

// Builds the list of timed requests for one world. Each make runs once per repetition before its
// timed call, so a valid case that consumes a record (a message, a stream, a trigger) makes a new
// one every time.
std::vector<Case> Cases(Bench& b, const World& w) {
  std::vector<Case> c;
  const std::string g = w.general;
  // after defaults to null; RunCases calls it only when set.
  auto add = [&c](std::string method, std::string label, std::function<Req()> make,
                  std::function<void(const Answer&)> after = nullptr) {
    c.push_back(Case{std::move(method), std::move(label), std::move(make), std::move(after)});
  };
  // Copies the request into the closure, so every repetition sends the same request.
  auto fixed = [](Req r) { return [r] { return r; }; };
  // A new message in #general by the caller; returns its ts.
  auto post = [&b, g](std::string text = "scale target") {
    // Returns an empty ts if the post failed, which then makes the timed request miss.
    return Member(b.Call(Post("chat.postMessage", {{"channel", g}, {"text", text}})), "ts");
  };
  // Opens a new stream to a built-in user in #general and returns its ts.
  auto start_stream = [&b, g] {
    return Member(b.Call(Post("chat.startStream", {{"channel", g},
                                                   {"recipient_user_id", kMaya},
                                                   {"recipient_team_id", "TCPL0000001"},
                                                   {"markdown_text", "scale"}})),
                  "ts");
  };
  // A file the caller uploaded through the external flow; returns its id.
  auto upload = [&b](bool complete) {
    // Asks for an upload URL for a 3-byte file.
    Answer a =
        b.Call(Post("files.getUploadURLExternal", {{"filename", "scale.txt"}, {"length", "3"}}));
    std::string id = Member(a, "file_id");
    std::string url = Member(a, "upload_url");
    std::size_t at = url.find("/upload/v1/");
    // Sends the 3 bytes ("abc", matching the declared length) to the URL's path from "/upload/v1/"
    // on, since Send takes a path and not a full URL. A URL without that marker skips the upload.
    if (at != std::string::npos) b.Send("PUT", url.substr(at), "abc");
    // When complete is set, also shares the file into a built-in channel, so files.delete finds a
    // finished file.
    if (complete) {
      b.Call(Post("files.completeUploadExternal",
                  {{"files", R"([{"id":")" + id + R"("}])"}, {"channel_id", "CCPL0000002"}}));
    }
    return id;
  };
  auto new_channel = [&b] {
    // Creates a channel under a fresh name and returns its id.
    return IdOf(b.Call(Post("conversations.create", {{"name", b.Fresh("scale-room")}})), "channel");
  };

  // -- chat --
  add("chat.appendStream", "valid", [=] {
    // Starts a new stream each repetition and appends to it.
    return Post("chat.appendStream",
                {{"channel", g}, {"ts", start_stream()}, {"markdown_text", "more"}});
  });
  add("chat.appendStream", "miss ts",
      fixed(Post("chat.appendStream", {{"channel", g}, {"ts", kMissTs}, {"markdown_text", "x"}})));
  add("chat.appendStream", "miss channel",
      fixed(Post("chat.appendStream",
                 {{"channel", kMissChannel}, {"ts", kMissTs}, {"markdown_text", "x"}})));
  add("chat.delete", "valid", [=] {
    // Deletes a message posted just for this repetition, because deleting one ts twice would miss.
    return Post("chat.delete", {{"channel", g}, {"ts", post()}});
  });
  add("chat.delete", "miss ts", fixed(Post("chat.delete", {{"channel", g}, {"ts", kMissTs}})));
  add("chat.delete", "miss channel",
      fixed(Post("chat.delete", {{"channel", kMissChannel}, {"ts", kMissTs}})));
  add("chat.deleteScheduledMessage", "valid", [&b, r = w.random] {
    // Schedules a message in #random and deletes it by the id from that answer.
    Answer a = b.Call(Post("chat.scheduleMessage",
                           {{"channel", r}, {"text", "later"}, {"post_at", "1772409600"}}));
    return Post("chat.deleteScheduledMessage",
                {{"channel", r}, {"scheduled_message_id", Member(a, "scheduled_message_id")}});
  });
  add("chat.deleteScheduledMessage", "miss id",
      fixed(Post("chat.deleteScheduledMessage",
                 {{"channel", w.random}, {"scheduled_message_id", kMissScheduled}})));
  add("chat.deleteScheduledMessage", "miss channel",
      fixed(Post("chat.deleteScheduledMessage",
                 {{"channel", kMissChannel}, {"scheduled_message_id", kMissScheduled}})));
  add("chat.getPermalink", "valid",
      fixed(Get("chat.getPermalink", {{"channel", g}, {"message_ts", w.plain_ts}})));
  add("chat.getPermalink", "miss ts",
      fixed(Get("chat.getPermalink", {{"channel", g}, {"message_ts", kMissTs}})));
  add("chat.getPermalink", "miss channel",
      fixed(Get("chat.getPermalink", {{"channel", kMissChannel}, {"message_ts", kMissTs}})));
  add("chat.meMessage", "valid",
      fixed(Post("chat.meMessage", {{"channel", g}, {"text", "scales"}})));
  add("chat.meMessage", "miss channel",
      fixed(Post("chat.meMessage", {{"channel", kMissChannel}, {"text", "x"}})));
  add("chat.postEphemeral", "valid",
      fixed(Post("chat.postEphemeral", {{"channel", g}, {"user", kMaya}, {"text", "psst"}})));
  add("chat.postEphemeral", "miss user",
      fixed(Post("chat.postEphemeral", {{"channel", g}, {"user", kMissUser}, {"text", "psst"}})));
  add("chat.postEphemeral", "miss channel",
      fixed(
          Post("chat.postEphemeral", {{"channel", kMissChannel}, {"user", kMaya}, {"text", "x"}})));
  // Each repetition adds one more message to #general, on top of what the world already holds.
  add("chat.postMessage", "valid",
      fixed(Post("chat.postMessage", {{"channel", g}, {"text", "scale post"}})));
  add("chat.postMessage", "reply",
      fixed(Post("chat.postMessage",
                 {{"channel", g}, {"text", "reply"}, {"thread_ts", w.thread_ts}})));
  add("chat.postMessage", "miss thread_ts",
      fixed(Post("chat.postMessage", {{"channel", g}, {"text", "reply"}, {"thread_ts", kMissTs}})));
  add("chat.postMessage", "miss channel",
      fixed(Post("chat.postMessage", {{"channel", kMissChannel}, {"text", "x"}})));
  add("chat.scheduleMessage", "valid",
      fixed(Post("chat.scheduleMessage",
                 {{"channel", g}, {"text", "later"}, {"post_at", "1772409600"}})),
      [&b, g](const Answer& a) {
        // Deletes the message just scheduled, using the id from the timed answer, so scheduled
        // messages do not pile up over the repetitions.
        b.Call(Post("chat.deleteScheduledMessage",
                    {{"channel", g}, {"scheduled_message_id", Member(a, "scheduled_message_id")}}));
      });
  add("chat.scheduleMessage", "miss channel",
      fixed(Post("chat.scheduleMessage",
                 {{"channel", kMissChannel}, {"text", "later"}, {"post_at", "1772409600"}})));
  add("chat.scheduledMessages.list", "valid", fixed(Post("chat.scheduledMessages.list", {})));
  add("chat.scheduledMessages.list", "miss channel",
      fixed(Post("chat.scheduledMessages.list", {{"channel", kMissChannel}})));
  add("chat.startStream", "valid",
      fixed(Post("chat.startStream", {{"channel", g},
                                      {"recipient_user_id", kMaya},
                                      {"recipient_team_id", "TCPL0000001"},
                                      {"markdown_text", "scale"}})));
  add("chat.startStream", "miss channel",
      fixed(Post("chat.startStream", {{"channel", kMissChannel},
                                      {"recipient_user_id", kMaya},
                                      {"recipient_team_id", "TCPL0000001"}})));
  add("chat.stopStream", "valid", [=] {
    return Post("chat.stopStream", {{"channel", g}, {"ts", start_stream()}});
  });
  add("chat.stopStream", "miss ts",
      fixed(Post("chat.stopStream", {{"channel", g}, {"ts", kMissTs}})));
  add("chat.stopStream", "miss channel",
      fixed(Post("chat.stopStream", {{"channel", kMissChannel}, {"ts", kMissTs}})));
  add("chat.update", "valid",
      fixed(
          Post("chat.update", {{"channel", g}, {"ts", w.plain_ts}, {"text", "edited at scale"}})));
  add("chat.update", "miss ts",
      fixed(Post("chat.update", {{"channel", g}, {"ts", kMissTs}, {"text", "x"}})));
  add("chat.update", "miss channel",
      fixed(Post("chat.update", {{"channel", kMissChannel}, {"ts", kMissTs}, {"text", "x"}})));

  // -- conversations --
  add("conversations.archive", "valid", [=] {
    return Post("conversations.archive", {{"channel", new_channel()}});
  });
  add("conversations.archive", "miss channel",
      fixed(Post("conversations.archive", {{"channel", kMissChannel}})));
  add("conversations.close", "valid", [&b] {
    // Opens a direct conversation with a user the caller has none with, then closes it, so there
    // is something to close every time.
    Answer a = b.Call(Post("conversations.open", {{"users", kLoneUser}}));
    return Post("conversations.close", {{"channel", IdOf(a, "channel")}});
  });
  add("conversations.close", "miss channel",
      fixed(Post("conversations.close", {{"channel", kMissChannel}})));
  add("conversations.create", "valid", [&b] {
    return Post("conversations.create", {{"name", b.Fresh("scale-new")}});
  });
  add("conversations.history", "valid",
      fixed(Get("conversations.history", {{"channel", g}, {"limit", "100"}})));
  add("conversations.history", "miss channel",
      fixed(Get("conversations.history", {{"channel", kMissChannel}})));
  add("conversations.info", "valid", fixed(Get("conversations.info", {{"channel", g}})));
  add("conversations.info", "miss channel",
      fixed(Get("conversations.info", {{"channel", kMissChannel}})));
  add("conversations.invite", "valid", [&b, ch = w.members_channel] {
    // Kicks the user first, so every invite adds someone who is not a member.
    b.Call(Post("conversations.kick", {{"channel", ch}, {"user", kJordan}}));
    return Post("conversations.invite", {{"channel", ch}, {"users", kJordan}});
  });
  add("conversations.invite", "miss user",
      fixed(Post("conversations.invite", {{"channel", w.members_channel}, {"users", kMissUser}})));
  add("conversations.invite", "miss channel",
      fixed(Post("conversations.invite", {{"channel", kMissChannel}, {"users", kJordan}})));
  add("conversations.join", "valid", [&b] {
    // Leaves first, so every join is a real join.
    b.Call(Post("conversations.leave", {{"channel", kJoinChannel}}));
    return Post("conversations.join", {{"channel", kJoinChannel}});
  });
  add("conversations.join", "miss channel",
      fixed(Post("conversations.join", {{"channel", kMissChannel}})));
  add("conversations.kick", "valid", [&b, ch = w.members_channel] {
    // Invites first, so every kick removes a member.
    b.Call(Post("conversations.invite", {{"channel", ch}, {"users", kSam}}));
    return Post("conversations.kick", {{"channel", ch}, {"user", kSam}});
  });
  add("conversations.kick", "miss user",
      fixed(Post("conversations.kick", {{"channel", w.members_channel}, {"user", kMissUser}})));
  add("conversations.kick", "miss channel",
      fixed(Post("conversations.kick", {{"channel", kMissChannel}, {"user", kSam}})));
  add("conversations.leave", "valid", [&b] {
    // Joins first, so every leave is a real leave.
    b.Call(Post("conversations.join", {{"channel", kLeaveChannel}}));
    return Post("conversations.leave", {{"channel", kLeaveChannel}});
  });
  add("conversations.leave", "miss channel",
      fixed(Post("conversations.leave", {{"channel", kMissChannel}})));
  add("conversations.list", "valid", fixed(Get("conversations.list", {})));
  add("conversations.mark", "valid",
      fixed(Post("conversations.mark", {{"channel", g}, {"ts", w.plain_ts}})));
  add("conversations.mark", "miss channel",
      fixed(Post("conversations.mark", {{"channel", kMissChannel}, {"ts", w.plain_ts}})));
  add("conversations.members", "valid", fixed(Get("conversations.members", {{"channel", g}})));
  add("conversations.members", "miss channel",
      fixed(Get("conversations.members", {{"channel", kMissChannel}})));
  add("conversations.open", "valid", fixed(Post("conversations.open", {{"users", kMaya}})));
  add("conversations.open", "miss user", fixed(Post("conversations.open", {{"users", kMissUser}})));
  add("conversations.open", "miss channel",
      fixed(Post("conversations.open", {{"channel", kMissChannel}})));
  add("conversations.rename", "valid", [&b, ch = w.rename_channel] {
    // Renames to a name no earlier call used.
    return Post("conversations.rename", {{"channel", ch}, {"name", b.Fresh("scale-renamed")}});
  });
  add("conversations.rename", "miss channel", [&b] {
    // Uses a fresh name too, so only the channel is missing.
    return Post("conversations.rename", {{"channel", kMissChannel}, {"name", b.Fresh("scale-x")}});
  });
  add("conversations.replies", "valid",
      fixed(Get("conversations.replies", {{"channel", g}, {"ts", w.thread_ts}})));
  // Asks for replies of a message that has no thread.
  add("conversations.replies", "no thread",
      fixed(Get("conversations.replies", {{"channel", g}, {"ts", w.plain_ts}})));
  add("conversations.replies", "miss ts",
      fixed(Get("conversations.replies", {{"channel", g}, {"ts", kMissTs}})));
  add("conversations.replies", "miss channel",
      fixed(Get("conversations.replies", {{"channel", kMissChannel}, {"ts", kMissTs}})));
  add("conversations.setPurpose", "valid",
      fixed(
          Post("conversations.setPurpose", {{"channel", g}, {"purpose", "Everything, at scale"}})));
  add("conversations.setPurpose", "miss channel",
      fixed(Post("conversations.setPurpose", {{"channel", kMissChannel}, {"purpose", "x"}})));
  add("conversations.setTopic", "valid",
      fixed(Post("conversations.setTopic", {{"channel", g}, {"topic", "Scale week"}})));
  add("conversations.setTopic", "miss channel",
      fixed(Post("conversations.setTopic", {{"channel", kMissChannel}, {"topic", "x"}})));
  // Creates a channel and archives it before each timed unarchive; new_channel is captured by
  // copy.
  add("conversations.unarchive", "valid", [&b, new_channel] {
    std::string ch = new_channel();
    b.Call(Post("conversations.archive", {{"channel", ch}}));
    return Post("conversations.unarchive", {{"channel", ch}});
  });
  add("conversations.unarchive", "miss channel",
      fixed(Post("conversations.unarchive", {{"channel", kMissChannel}})));

  // -- users, team, dnd, auth --
  add("api.test", "valid", fixed(Post("api.test", {{"scale", "1"}})));
  add("auth.test", "valid", fixed(Post("auth.test", {})));
  add("dnd.info", "valid", fixed(Get("dnd.info", {{"user", kMaya}})));
  add("dnd.info", "miss user", fixed(Get("dnd.info", {{"user", kMissUser}})));
  add("dnd.teamInfo", "valid",
      fixed(Get("dnd.teamInfo", {{"users", std::string(kMaya) + "," + kJordan}})));
  add("dnd.teamInfo", "miss user", fixed(Get("dnd.teamInfo", {{"users", kMissUser}})));
  add("team.info", "valid", fixed(Get("team.info", {})));
  add("team.info", "miss team", fixed(Get("team.info", {{"team", kMissTeam}})));
  add("team.profile.get", "valid", fixed(Get("team.profile.get", {})));
  add("users.conversations", "valid", fixed(Get("users.conversations", {})));
  add("users.conversations", "miss user", fixed(Get("users.conversations", {{"user", kMissUser}})));
  add("users.deletePhoto", "valid", [] {
    // Sends users.deletePhoto as a GET with the user token.
    Req r = Get("users.deletePhoto", {});
    r.user_token = true;
    return r;
  });
  add("users.getPresence", "valid", fixed(Get("users.getPresence", {{"user", kMaya}})));
  add("users.getPresence", "miss user", fixed(Get("users.getPresence", {{"user", kMissUser}})));
  // Sends users.identity with the user token as well.
  add("users.identity", "valid", [] {
    Req r = Get("users.identity", {});
    r.user_token = true;
    return r;
  });
  add("users.info", "valid", fixed(Get("users.info", {{"user", kMaya}})));
  add("users.info", "miss user", fixed(Get("users.info", {{"user", kMissUser}})));
  add("users.list", "valid", fixed(Get("users.list", {})));
  add("users.lookupByEmail", "valid", fixed(Get("users.lookupByEmail", {{"email", kMayaEmail}})));
  add("users.lookupByEmail", "miss email",
      fixed(Get("users.lookupByEmail", {{"email", "nobody@copperleaf.example"}})));
  add("users.profile.get", "valid", fixed(Get("users.profile.get", {{"user", kMaya}})));
  add("users.profile.get", "miss user", fixed(Get("users.profile.get", {{"user", kMissUser}})));
  add("users.profile.set", "valid",
      fixed(UserPost("users.profile.set", {{"profile", R"({"status_text":"scaling"})"}})));
  add("users.setActive", "valid", fixed(Post("users.setActive", {})));
  add("users.setPhoto", "valid", fixed(UserPost("users.setPhoto", {{"image", kPhoto}})));
  add("users.setPresence", "valid", fixed(Post("users.setPresence", {{"presence", "auto"}})));

  // -- reactions, pins, bookmarks --
  add("bookmarks.add", "valid",
      fixed(Post("bookmarks.add", {{"channel_id", g},
                                   {"title", "Scale notes"},
                                   {"type", "link"},
                                   {"link", "https://docs.example.com/scale"}})),
      [&b, g](const Answer& a) {
        // Removes the bookmark the timed call just added, by the id in its answer.
        b.Call(Post("bookmarks.remove", {{"channel_id", g}, {"bookmark_id", IdOf(a, "bookmark")}}));
      });
  add("bookmarks.add", "miss channel",
      fixed(Post("bookmarks.add", {{"channel_id", kMissChannel},
                                   {"title", "x"},
                                   {"type", "link"},
                                   {"link", "https://docs.example.com/scale"}})));
  add("bookmarks.edit", "valid",
      fixed(Post("bookmarks.edit",
                 {{"channel_id", g}, {"bookmark_id", kBookmark}, {"title", "Studio handbook"}})));
  add("bookmarks.edit", "miss bookmark",
      fixed(Post("bookmarks.edit",
                 {{"channel_id", g}, {"bookmark_id", kMissBookmark}, {"title", "x"}})));
  add("bookmarks.edit", "miss channel",
      fixed(Post("bookmarks.edit",
                 {{"channel_id", kMissChannel}, {"bookmark_id", kBookmark}, {"title", "x"}})));
  add("bookmarks.list", "valid", fixed(Post("bookmarks.list", {{"channel_id", g}})));
  add("bookmarks.list", "miss channel",
      fixed(Post("bookmarks.list", {{"channel_id", kMissChannel}})));
  add("bookmarks.remove", "valid", [&b, g] {
    // Adds a bookmark for each repetition and removes it in the timed call.
    Answer a = b.Call(Post("bookmarks.add", {{"channel_id", g},
                                             {"title", "Gone soon"},
                                             {"type", "link"},
                                             {"link", "https://docs.example.com/gone"}}));
    return Post("bookmarks.remove", {{"channel_id", g}, {"bookmark_id", IdOf(a, "bookmark")}});
  });
  add("bookmarks.remove", "miss bookmark",
      fixed(Post("bookmarks.remove", {{"channel_id", g}, {"bookmark_id", kMissBookmark}})));
  add("pins.add", "valid", [=] {
    // Pins a message posted just for this repetition.
    return Post("pins.add", {{"channel", g}, {"timestamp", post()}});
  });
  add("pins.add", "miss ts", fixed(Post("pins.add", {{"channel", g}, {"timestamp", kMissTs}})));
  add("pins.add", "miss channel",
      fixed(Post("pins.add", {{"channel", kMissChannel}, {"timestamp", kMissTs}})));
  add("pins.list", "valid", fixed(Get("pins.list", {{"channel", g}})));
  add("pins.list", "miss channel", fixed(Get("pins.list", {{"channel", kMissChannel}})));
  add("pins.remove", "valid", [=, &b] {
    // Posts and pins a message, then times the unpin.
    std::string ts = post();
    b.Call(Post("pins.add", {{"channel", g}, {"timestamp", ts}}));
    return Post("pins.remove", {{"channel", g}, {"timestamp", ts}});
  });
  add("pins.remove", "miss ts",
      fixed(Post("pins.remove", {{"channel", g}, {"timestamp", kMissTs}})));
  add("pins.remove", "miss channel",
      fixed(Post("pins.remove", {{"channel", kMissChannel}, {"timestamp", kMissTs}})));
  add("reactions.add", "valid", [=] {
    // Reacts to a message posted just for this repetition.
    return Post("reactions.add", {{"channel", g}, {"timestamp", post()}, {"name", "tada"}});
  });
  add("reactions.add", "miss ts",
      fixed(Post("reactions.add", {{"channel", g}, {"timestamp", kMissTs}, {"name", "tada"}})));
  add("reactions.add", "miss channel",
      fixed(Post("reactions.add",
                 {{"channel", kMissChannel}, {"timestamp", kMissTs}, {"name", "tada"}})));
  add("reactions.get", "valid",
      fixed(Get("reactions.get", {{"channel", g}, {"timestamp", w.thread_ts}})));
  add("reactions.get", "miss ts",
      fixed(Get("reactions.get", {{"channel", g}, {"timestamp", kMissTs}})));
  add("reactions.get", "miss channel",
      fixed(Get("reactions.get", {{"channel", kMissChannel}, {"timestamp", kMissTs}})));
  add("reactions.get", "miss file", fixed(Get("reactions.get", {{"file", kMissFile}})));
  add("reactions.list", "valid", fixed(Get("reactions.list", {})));
  add("reactions.list", "miss user", fixed(Get("reactions.list", {{"user", kMissUser}})));
  add("reactions.remove", "valid", [=, &b] {
    // Posts and reacts, then times the removal of that reaction.
    std::string ts = post();
    b.Call(Post("reactions.add", {{"channel", g}, {"timestamp", ts}, {"name", "tada"}}));
    return Post("reactions.remove", {{"channel", g}, {"timestamp", ts}, {"name", "tada"}});
  });
  add("reactions.remove", "miss ts",
      fixed(Post("reactions.remove", {{"channel", g}, {"timestamp", kMissTs}, {"name", "tada"}})));
  add("reactions.remove", "miss channel",
      fixed(Post("reactions.remove",
                 {{"channel", kMissChannel}, {"timestamp", kMissTs}, {"name", "tada"}})));

  // -- files --
  add("files.completeUploadExternal", "valid", [=] {
    // Uploads a file without completing it, then times the completion.
    return Post("files.completeUploadExternal",
                {{"files", R"([{"id":")" + upload(false) + R"("}])"}, {"channel_id", g}});
  });
  add("files.completeUploadExternal", "miss file",
      fixed(
          Post("files.completeUploadExternal",
               {{"files", std::string(R"([{"id":")") + kMissFile + R"("}])"}, {"channel_id", g}})));
  // Uploads and completes a file, then times its deletion.
  add("files.delete", "valid", [=] { return Post("files.delete", {{"file", upload(true)}}); });
  add("files.delete", "miss file", fixed(Post("files.delete", {{"file", kMissFile}})));
  add("files.getUploadURLExternal", "valid",
      fixed(Post("files.getUploadURLExternal", {{"filename", "scale.txt"}, {"length", "3"}})));
  add("files.info", "valid", fixed(Get("files.info", {{"file", kFile}})));
  add("files.info", "miss file", fixed(Get("files.info", {{"file", kMissFile}})));
  add("files.list", "valid", fixed(Get("files.list", {})));
  add("files.list", "miss user", fixed(Get("files.list", {{"user", kMissUser}})));

  // -- views --
  add("views.open", "valid", [&b] {
    // Stores a new trigger for each repetition, so the timed call is the first exchange of that
    // trigger.
    return Post("views.open", {{"trigger_id", NewTrigger(b)}, {"view", kModalView}});
  });
  add("views.open", "miss trigger",
      fixed(Post("views.open", {{"trigger_id", kMissTrigger}, {"view", kModalView}})));
  add("views.publish", "valid",
      fixed(Post("views.publish", {{"user_id", kMaya}, {"view", kHomeView}})));
  add("views.publish", "miss user",
      fixed(Post("views.publish", {{"user_id", kMissUser}, {"view", kHomeView}})));
  add("views.update", "valid",
      fixed(Post("views.update", {{"view_id", w.view_id}, {"view", kModalView}})));
  add("views.update", "miss view",
      fixed(Post("views.update", {{"view_id", kMissView}, {"view", kModalView}})));
  // Sorts by method only; stable_sort keeps the insertion order of a method's cases, and the
  // report prints them in this order.
  std::stable_sort(c.begin(), c.end(),
                   [](const Case& a, const Case& z) { return a.method < z.method; });
  return c;
}

// ---- phases ----

// Looks up the built-in world's channels, then makes the bench's own records.
World Prepare(Bench& b) {
  // Fails with exit 1 if #general or #random cannot be found.
  World w;
  w.general = IdOf(b.store().Lookup("state_channel", "name", "general"));
  w.random = IdOf(b.store().Lookup("state_channel", "name", "random"));
  if (w.general.empty() || w.random.empty()) {
    std::fprintf(stderr, "the world has no #general or #random\n");
    std::exit(1);
  }
  const std::string g = w.general;
  // Makes a thread parent with one reply, an "eyes" reaction and a pin. In the grown phase these
  // are made after the growth, so they sit at the newest end of #general.
  w.thread_ts =
      Member(b.Call(Post("chat.postMessage", {{"channel", g}, {"text", "scale thread"}})), "ts");
  b.Call(Post("chat.postMessage",
              {{"channel", g}, {"text", "scale reply"}, {"thread_ts", w.thread_ts}}));
  b.Call(Post("reactions.add", {{"channel", g}, {"timestamp", w.thread_ts}, {"name", "eyes"}}));
  b.Call(Post("pins.add", {{"channel", g}, {"timestamp", w.thread_ts}}));
  // A plain message posted after the thread, with no replies.
  w.plain_ts =
      Member(b.Call(Post("chat.postMessage", {{"channel", g}, {"text", "scale plain"}})), "ts");
  w.members_channel =
      IdOf(b.Call(Post("conversations.create", {{"name", b.Fresh("scale-members")}})), "channel");
  w.rename_channel =
      IdOf(b.Call(Post("conversations.create", {{"name", b.Fresh("scale-rename")}})), "channel");
  // Opens a modal through a fresh trigger and keeps its view id for views.update.
  w.view_id = IdOf(
      b.Call(Post("views.open", {{"trigger_id", NewTrigger(b)}, {"view", kModalView}})), "view");
  // Exits if any of these records is missing, printing which ids came back empty.
  if (w.thread_ts.empty() || w.plain_ts.empty() || w.members_channel.empty() ||
      w.rename_channel.empty() || w.view_id.empty()) {
    std::fprintf(stderr,
                 "preparing the world failed (thread %s, plain %s, channels %s %s, view %s)\n",
                 w.thread_ts.c_str(), w.plain_ts.c_str(), w.members_channel.c_str(),
                 w.rename_channel.c_str(), w.view_id.c_str());
    std::exit(1);
  }
  return w;
}

// Gives "chat.delete|miss ts" for that case; RunCases stores results under this key and Report
// looks them up by it.
std::string Key(const Case& c) { return c.method + "|" + c.label; }

// Times each case: reps calls, fewer once a call takes over a second (three)
// or five (one), or once three calls together took over three seconds.
std::map<std::string, Result> RunCases(Bench& b, std::vector<Case>& cases, const Options& o,
                                       const char* phase) {
  std::map<std::string, Result> out;
  // Measures the whole phase, printed when it ends.
  Clock::time_point began = Clock::now();
  for (Case& c : cases) {
    Result& r = out[Key(c)];
    int cap = o.reps;
    double total = 0;
    for (int rep = 0; rep < cap; ++rep) {
      // make and Build run before t0, so preparation calls and request building are not timed.
      twin::HttpRequest req = Build(c.make());
      Clock::time_point t0 = Clock::now();
      twin::HttpResponse resp = b.server().ServeSync(std::move(req));
      double ms = Ms(Clock::now() - t0);
      // Decoding the answer happens after the clock stops.
      Answer a = Summarize(std::move(resp));
      b.Check(a.status, a.body);
      r.ms.push_back(ms);
      total += ms;
      if (rep == 0) {
        // Only the first repetition's word and shown body are kept; words collects every outcome.
        r.word = a.word;
        if (o.show) {
          std::fprintf(stderr, "[%s] %s %s: %.3f ms: %.400s\n", phase, c.method.c_str(),
                       c.label.c_str(), ms, a.body.c_str());
        }
      }
      r.words.insert(a.word);
      // after runs outside the timed part, undoing what the call added.
      if (c.after) c.after(a);
      if (ms > 1000) cap = std::min(cap, 3);
      // Caps at this repetition's count, so the loop ends after it.
      if (ms > 5000) cap = std::min(cap, rep + 1);
      // Needs at least three repetitions before the total can stop the loop.
      if (rep >= 2 && total > 3000) break;
    }
  }
  std::fprintf(stderr, "%s: %zu cases in %.1f s\n", phase, cases.size(),
               Ms(Clock::now() - began) / 1000);
  return out;
}

struct Growth {
  // Seconds spent on posts, reactions and pins.
  double post_s = 0, reaction_s = 0, pin_s = 0;
  long posts = 0, reactions = 0, pins = 0;
  // Counts calls that were not a 200 with "ok":true; first_failure keeps the first of them.
  long not_ok = 0;
  std::string first_failure;
};

// The ts of a chat.postMessage answer, read without decoding the answer.
std::string PostedTs(const std::string& body) {
  constexpr std::string_view kTs = "\"ts\":\"";
  std::size_t at = body.find(kTs);
  if (at == std::string::npos) return std::string();
  at += kTs.size();
  std::size_t end = body.find('"', at);
  return end == std::string::npos ? std::string() : body.substr(at, end - at);
}

// Grows the world: posts into #general, then reactions on distinct grown
// messages spread evenly over them, and pins on the oldest grown messages
// (none of them reacted to, while items <= posts / 2). The timed pin requests
// all work at the newest end of the channel or miss it, so where the pins sit
// changes none of them, and a pins.add that walks the messages in key order
// from the oldest grows the world in minutes this way rather than in half an
// hour.
Growth Grow(Bench& b, const std::string& general, const Options& o) {
  Growth gr;
  // Sends a request untimed, checks for a 5xx, and counts it as failed unless the status is 200
  // and the body contains "ok":true.
  auto call = [&](const Req& q) {
    twin::HttpResponse r = b.server().ServeSync(Build(q));
    bool ok = r.status == 200 && r.body.find("\"ok\":true") != std::string::npos;
    b.Check(r.status, r.body);
    if (!ok) {
      // The post-increment equals 0 only for the first failure, so only that one is recorded, cut
      // to 200 characters.
      if (gr.not_ok++ == 0) gr.first_failure = q.method + ": " + r.body.substr(0, 200);
    }
    return r;
  };
  std::vector<std::string> ts;
  // Reserves room for one ts per post, so pushing them never reallocates.
  ts.reserve(static_cast<std::size_t>(o.posts));
  Clock::time_point t0 = Clock::now();
  for (long i = 0; i < o.posts; ++i) {
    twin::HttpResponse r = call(Post(
        "chat.postMessage", {{"channel", general}, {"text", "scale post " + std::to_string(i)}}));
    ts.push_back(PostedTs(r.body));
    // Prints progress every 50,000 posts.
    if ((i + 1) % 50000 == 0) {
      std::fprintf(stderr, "  %ld posts, %.1f s\n", i + 1, Ms(Clock::now() - t0) / 1000);
    }
  }
  gr.posts = o.posts;
  gr.post_s = Ms(Clock::now() - t0) / 1000;
  // Spaces the reactions evenly. With 300,000 posts and 30,000 items the stride is 10, so
  // reactions land on ts[0], ts[10], …, ts[299990]. Since items ≤ posts / 2, the stride is at
  // least 2 whenever there are items.
  const long stride = o.items > 0 ? o.posts / o.items : 1;
  t0 = Clock::now();
  for (long i = 0; i < o.items; ++i) {
    const std::string& at = ts[static_cast<std::size_t>(i * stride)];
    call(Post("reactions.add", {{"channel", general}, {"timestamp", at}, {"name", "thumbsup"}}));
    if ((i + 1) % 10000 == 0) {
      std::fprintf(stderr, "  %ld reactions, %.1f s\n", i + 1, Ms(Clock::now() - t0) / 1000);
    }
  }
  gr.reactions = o.items;
  gr.reaction_s = Ms(Clock::now() - t0) / 1000;
  t0 = Clock::now();
  for (long i = 0; i < o.items; ++i) {
    // The i-th grown message not reacted to.
    long n = stride > 1 ? i + i / (stride - 1) + 1 : i;
    const std::string& at = ts[static_cast<std::size_t>(n)];
    call(Post("pins.add", {{"channel", general}, {"timestamp", at}}));
    if ((i + 1) % 5000 == 0) {
      std::fprintf(stderr, "  %ld pins, %.1f s\n", i + 1, Ms(Clock::now() - t0) / 1000);
    }
  }
  gr.pins = o.items;
  gr.pin_s = Ms(Clock::now() - t0) / 1000;
  return gr;
}

// ---- long inputs ----

struct ProbeRow {
  // Probe name.
  std::string probe;
  long size = 0;
  // Request body size formatted by Size.
  std::string bytes;
  std::vector<double> ms;
  std::string word;
  // A value of 0 means no target at this size; RunProbes sets one only at 100,000 entries.
  double target_ms = 0;  // 0: none at this size
  // When set, the row was skipped and has no timings.
  std::string note;
};

// Builds a comma list of n user ids. With distinct set, n = 3 gives
// "UP000000001,UP000000002,UP000000003"; otherwise one built-in id is repeated. The reserve
// assumes 11 characters and a comma per entry.
std::string Ids(long n, bool distinct) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 12);
  char buf[32];
  for (long i = 0; i < n; ++i) {
    if (i) out += ',';
    if (distinct) {
      std::snprintf(buf, sizeof buf, "UP%09ld", i + 1);
      out += buf;
    } else {
      out += kMaya;
    }
  }
  return out;
}

// a[k100000]=1&a[k099999]=1&... : n bracketed keys of one name, descending.
std::string BracketBody(long n) {
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 13);
  char buf[48];
  for (long i = n; i >= 1; --i) {
    // Leaves out the '&' only on the first pair, the one with i == n.
    std::snprintf(buf, sizeof buf, "%sa[k%06ld]=1", i == n ? "" : "&", i);
    out += buf;
  }
  return out;
}

// Picks MB from 1,000,000 bytes up and KB below. 1,234,567 bytes give "1.23 MB", while 999,999
// bytes round to "1000 KB".
std::string Size(std::size_t bytes) {
  if (bytes >= 1000000) return Fixed(static_cast<double>(bytes) / 1e6, 2) + " MB";
  return Fixed(static_cast<double>(bytes) / 1e3, 0) + " KB";
}

// Runs each probe at every configured size, in order, on the current world, and returns one row
// per probe and size.
std::vector<ProbeRow> RunProbes(Bench& b, const World& w, const Options& o) {
  struct Probe {
    std::string name;
    // Target in milliseconds, used only for the 100,000-entry row.
    double target_ms;  // at 100,000 entries
    std::function<Req(long)> make;
  };
  const std::string ch = w.members_channel;
  std::vector<Probe> probes = {
      {"conversations.open, distinct users", 300,
       [](long n) {
         return Post("conversations.open", {{"users", Ids(n, true)}});
       }},
      {"conversations.open, one user repeated", 300,
       [](long n) {
         return Post("conversations.open", {{"users", Ids(n, false)}});
       }},
      {"conversations.invite, distinct users", 300,
       [ch](long n) {
         return Post("conversations.invite", {{"channel", ch}, {"users", Ids(n, true)}});
       }},
      {"conversations.invite, one user repeated", 300,
       [&b, ch](long n) {
         // Kicks the repeated user first, so every invite has a non-member to add.
         b.Call(Post("conversations.kick", {{"channel", ch}, {"user", kMaya}}));
         return Post("conversations.invite", {{"channel", ch}, {"users", Ids(n, false)}});
       }},
      {"api.test, form body of descending bracket keys", 1000,
       [](long n) {
         Req r = Post("api.test", {});
         // Replaces the empty field list with a raw form body of n bracketed keys.
         r.body = BracketBody(n);
         return r;
       }},
  };
  std::vector<ProbeRow> rows;
  for (const Probe& p : probes) {
    double previous_ms = 0;
    long previous_size = 0;
    for (long n : o.probe_sizes) {
      ProbeRow row;
      row.probe = p.name;
      row.size = n;
      if (n == 100000) row.target_ms = p.target_ms;
      // Skips a size once the previous measured median exceeded 10 s. A skipped row leaves
      // previous_ms unchanged, so every larger size after it is skipped too.
      if (previous_ms > 10000) {
        // For a 50,000-entry median of 12,000 ms, the note reads "skipped: 50000 took 12.0 s".
        row.note = "skipped: " + std::to_string(previous_size) + " took " +
                   Fixed(previous_ms / 1000, 1) + " s";
        rows.push_back(row);
        continue;
      }
      double total = 0;
      // Runs up to five repetitions, rebuilding the request each time outside the timed part.
      for (int rep = 0; rep < 5; ++rep) {
        Req q = p.make(n);
        twin::HttpRequest req = Build(q);
        // Every probe posts a form body, so the body size is the request size.
        row.bytes = Size(req.body.size());
        Clock::time_point t0 = Clock::now();
        twin::HttpResponse resp = b.server().ServeSync(std::move(req));
        double ms = Ms(Clock::now() - t0);
        Answer a = Summarize(std::move(resp));
        b.Check(a.status, a.body);
        if (rep == 0) row.word = a.word;
        row.ms.push_back(ms);
        total += ms;
        if (o.show) {
          std::fprintf(stderr, "[probe] %s %ld: %.1f ms: %.200s\n", p.name.c_str(), n, ms,
                       a.body.c_str());
        }
        // Stops early once the repetitions together took over 3 s.
        if (total > 3000) break;
      }
      // The median here decides whether the next size runs.
      previous_ms = Quantile(row.ms, 0.5);
      previous_size = n;
      std::fprintf(stderr, "  %s, %ld: %.1f ms\n", p.name.c_str(), n, previous_ms);
      rows.push_back(row);
    }
  }
  return rows;
}

// ---- the report ----

std::string Answers(const Result* fresh, const Result* grown) {
  // Joins a result's distinct words with " / " in sorted order, because they sit in a std::set; a
  // missing result shows "—".
  auto words = [](const Result* r) {
    if (!r) return std::string("—");
    std::string out;
    for (const std::string& w : r->words) out += (out.empty() ? "" : " / ") + w;
    return out;
  };
  std::string f = words(fresh), g = words(grown);
  // Prints one backticked value when both phases answered alike, otherwise both.
  return f == g ? "`" + f + "`" : "fresh `" + f + "`, grown `" + g + "`";
}

// Prints the Markdown report to standard output: the growth summary, one row per case with fresh
// and grown timings, the lists of cases that need attention, and the probe table.
void Report(const Options& o, const World& w, const Growth& gr, const std::vector<Case>& cases,
            const std::map<std::string, Result>& fresh, const std::map<std::string, Result>& grown,
            const std::vector<ProbeRow>& probes, double total_s) {
  std::printf("## Scale: each method on the built-in world and on a grown one\n\n");
  std::printf(
      "Grown world: %ld chat.postMessage posts into #general (%s) in %.1f s (%.1f µs each), "
      "then %ld reactions.add in %.1f s (spread over them) and %ld pins.add in %.1f s (on the "
      "oldest of them), each on a distinct grown message",
      gr.posts, w.general.c_str(), gr.post_s, gr.posts ? gr.post_s * 1e6 / gr.posts : 0,
      gr.reactions, gr.reaction_s, gr.pins, gr.pin_s);
  if (gr.not_ok) {
    std::printf("; %ld of those calls did not answer ok (first: %s)", gr.not_ok,
                gr.first_failure.c_str());
  }
  std::printf(
      ".\nEach request is timed through Server::ServeSync, in process, up to %d times (three "
      "times once a call takes over 1 s, once over 5 s, and no more once three calls took 3 s); "
      "medians and p90s in ms. Target: grown median <= max(3 ms, 2 x fresh median). "
      "Whole run: %.0f s.\n\n",
      o.reps, total_s);
  std::printf(
      "| method | case | fresh median | fresh p90 | grown median | grown p90 | ratio | target | "
      "answer |\n");
  std::printf("|---|---|--:|--:|--:|--:|--:|---|---|\n");
  std::vector<std::string> missed, faults, not_ok, unsteady;
  int met = 0, measured = 0;
  for (const Case& c : cases) {
    auto fi = fresh.find(Key(c));
    auto gi = grown.find(Key(c));
    const Result* f = fi == fresh.end() ? nullptr : &fi->second;
    const Result* g = gi == grown.end() ? nullptr : &gi->second;
    // Uses 0 for a phase without a result, so such a row counts as missed.
    double fm = f ? Quantile(f->ms, 0.5) : 0, gm = g ? Quantile(g->ms, 0.5) : 0;
    // Compares the grown median with max(3 ms, 2 × fresh median): a fresh median of 0.4 ms allows
    // 3 ms, and one of 2.5 ms allows 5 ms.
    bool ok = f && g && gm <= std::max(3.0, 2 * fm);
    // Only cases with results in both phases count toward measured and met.
    if (f && g) {
      ++measured;
      if (ok) {
        ++met;
      } else {
        missed.push_back(c.method + " (" + c.label + "): " + Fixed(fm) + " -> " + Fixed(gm) +
                         " ms");
      }
    }
    // Notes the number of grown calls when it fell below the configured repetitions.
    std::string reps = g && static_cast<int>(g->ms.size()) < o.reps
                           ? " (" + std::to_string(g->ms.size()) + " calls)"
                           : "";
    std::printf("| %s | %s | %s | %s | %s%s | %s | %s | %s | %s |\n", c.method.c_str(),
                c.label.c_str(), f ? Fixed(fm).c_str() : "—",
                f ? Fixed(Quantile(f->ms, 0.9)).c_str() : "—", g ? Fixed(gm).c_str() : "—",
                reps.c_str(), g ? Fixed(Quantile(g->ms, 0.9)).c_str() : "—",
                f && g && fm > 0 ? Fixed(gm / fm, 1).c_str() : "—", ok ? "met" : "**missed**",
                Answers(f, g).c_str());
    // When the answer sets differ between phases, a valid case goes to the not-ok list and any
    // other case to the faults. Otherwise a valid case whose first fresh answer was not ok goes to
    // the not-ok list.
    if (f && g && f->words != g->words) {
      (c.label == "valid" ? not_ok : faults)
          .push_back(c.method + " (" + c.label + "): " + Answers(f, g));
    } else if (c.label == "valid" && f && f->word != "ok") {
      not_ok.push_back(c.method + ": " + Answers(f, g));
    }
    // Flags a case whose answers differed among its repetitions in either phase.
    if ((f && f->words.size() > 1) || (g && g->words.size() > 1)) {
      unsteady.push_back(c.method + " (" + c.label + "): " + Answers(f, g));
    }
  }
  std::printf("\n%d of %d cases met the target.\n", met, measured);
  auto list = [](const char* title, const std::vector<std::string>& items) {
    // Prints nothing for an empty list.
    if (items.empty()) return;
    std::printf("\n%s\n\n", title);
    for (const std::string& i : items) std::printf("- %s\n", i.c_str());
  };
  list("Missed the target:", missed);
  list("Faults: a request other than a valid one answered differently in the grown world:", faults);
  list("Valid requests that did not answer ok (or answered differently when grown):", not_ok);
  list("Answers that changed between repetitions:", unsteady);

  if (!probes.empty()) {
    std::printf("\n## Long inputs (on the built-in world)\n\n");
    std::printf(
        "Each up to 5 calls, no more once they took 3 s; a size is skipped once the one before it "
        "took over 10 s. Targets at 100,000 entries: lists 300 ms, the bracket body 1 s.\n\n");
    std::printf("| probe | entries | body | median ms | calls | answer | target |\n");
    std::printf("|---|--:|--:|--:|--:|---|---|\n");
    for (const ProbeRow& p : probes) {
      // A skipped row shows its note in the answer column, and "not measured" where it carried a
      // target.
      if (!p.note.empty()) {
        std::printf("| %s | %ld | | — | 0 | %s | %s |\n", p.probe.c_str(), p.size, p.note.c_str(),
                    p.target_ms > 0 ? "**not measured**" : "");
        continue;
      }
      double m = Quantile(p.ms, 0.5);
      std::string target;
      // Judges the median against the target only on rows that have one.
      if (p.target_ms > 0) {
        target = (m <= p.target_ms ? "met (" : "**missed** (") + Fixed(p.target_ms, 0) + " ms)";
      }
      std::printf("| %s | %ld | %s | %s | %zu | `%s` | %s |\n", p.probe.c_str(), p.size,
                  p.bytes.c_str(), Fixed(m, 1).c_str(), p.ms.size(), p.word.c_str(),
                  target.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Reads the settings before anything starts, so a bad argument exits before the twin is created.
  Options o = ReadOptions(argc, argv);
  Clock::time_point began = Clock::now();
  std::fprintf(stderr, "scale: %ld posts, %ld reactions and pins, %d repetitions\n", o.posts,
               o.items, o.reps);
  Bench b;
  // Keeps the cases whose method contains the --only text, by substring, and applies the same
  // filter to both phases.
  auto select = [&o](std::vector<Case> all) {
    if (o.only.empty()) return all;
    std::vector<Case> kept;
    for (Case& c : all) {
      if (c.method.find(o.only) != std::string::npos) kept.push_back(std::move(c));
    }
    return kept;
  };

  // Resets before the first phase, so the timed world is the built-in one after reset.
  b.Reset();
  World fresh_world = Prepare(b);
  std::vector<Case> cases = select(Cases(b, fresh_world));
  std::map<std::string, Result> fresh = RunCases(b, cases, o, "fresh");
  std::fprintf(stderr, "long inputs\n");
  // The probes run on the fresh world after the fresh cases, which already holds their records.
  std::vector<ProbeRow> probes = RunProbes(b, fresh_world, o);

  // Resets again, so growth starts from the built-in world and not from what the fresh phase and
  // the probes added.
  b.Reset();
  std::fprintf(stderr, "growing the world\n");
  Growth gr = Grow(b, fresh_world.general, o);
  // Prepares again after growth, so the bench's own records sit after every grown message.
  World grown_world = Prepare(b);
  // Rebuilds the cases from the grown world's ids; method and label match the fresh list, so the
  // report pairs them by key.
  std::vector<Case> grown_cases = select(Cases(b, grown_world));
  std::map<std::string, Result> grown = RunCases(b, grown_cases, o, "grown");

  // Passes the fresh case list for row order; the results of both phases are looked up by key.
  Report(o, grown_world, gr, cases, fresh, grown, probes, Ms(Clock::now() - began) / 1000);
  // Exits with 1 only when some request answered a 5xx; missed targets do not change the status.
  if (b.server_errors()) {
    std::fprintf(stderr, "some requests answered a 5xx\n");
    return 1;
  }
  return 0;
}
