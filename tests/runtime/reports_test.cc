// Usage reports: the report's bytes, the install id and its paths, and the
// sender against a local HTTP endpoint.
#include "server/reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "server/run.h"
#include "state/route_counts.h"
#include "twin/text.h"

namespace twin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory under the test temp dir, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ops-reports-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in the buffer itself and returns that buffer, so path_ names the
    // directory it created.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ec);
  }
  // Joins a name onto the directory and returns a string for APIs that take paths as text.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, std::string_view content) {
  // Truncates any earlier content so the file holds exactly the given bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Matches a 32-character lowercase hex id, the form of a freshly generated install id.
bool IsHexID(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(Reports, ReportFieldsInTheirFixedOrder) {
  ReportInfo info{"ostrel", "0.0.9", "design_studio",
                  "linux",  "amd64", "0123456789abcdef0123456789abcdef"};
  // The fields always come out in this order. An empty install_id is still written, and route keys
  // are sorted, so GET comes before POST even though the POST was passed first.
  EXPECT_EQ(
      BuildReport(info, "start", 0, {}),
      "{\"product\":\"ostrel\",\"version\":\"0.0.9\",\"world\":\"design_studio\","
      "\"os\":\"linux\",\"arch\":\"amd64\",\"install_id\":\"0123456789abcdef0123456789abcdef\","
      "\"event\":\"start\",\"uptime_s\":0,\"routes\":{}}");
  info.install_id = "";
  EXPECT_EQ(BuildReport(info, "heartbeat", 3600,
                        {{"POST control:/_quelvo/reset", 2}, {"GET /chat.postMessage", 1}}),
            "{\"product\":\"ostrel\",\"version\":\"0.0.9\",\"world\":\"design_studio\","
            "\"os\":\"linux\",\"arch\":\"amd64\",\"install_id\":\"\",\"event\":\"heartbeat\","
            "\"uptime_s\":3600,\"routes\":{\"GET /chat.postMessage\":1,"
            "\"POST control:/_quelvo/reset\":2}}");
}

TEST(Reports, ThisBuildSendsNothingAndSaysSo) {
  // The default build has no endpoint: the fourth start-up line says so.
  EXPECT_FALSE(ReportsEnabled());
  // Start-up prints four information lines, and the last one reports the state of usage reports.
  std::vector<std::string> lines = infoLines("localhost:8080");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "usage reports are off   (this build has no report endpoint; nothing is sent)");
  // The expected os value assumes the test runs on Linux.
  ReportInfo info = CurrentReportInfo("");
  EXPECT_EQ(info.os, "linux");
  EXPECT_EQ(info.product, "ostrel");
  // A sender without an endpoint finishes at once.
  bool done = false;
  // Without an endpoint, Send calls the completion callback at once on the calling thread, so done
  // is already true.
  ReportSender("", info).Send("start", [&] { done = true; });
  EXPECT_TRUE(done);
}

TEST(Reports, EndpointHost) {
  // The scheme and path are dropped, and an explicit port stays part of the host.
  EXPECT_EQ(EndpointHost("https://metrics.example.com/api/free-metrics"), "metrics.example.com");
  EXPECT_EQ(EndpointHost("https://metrics.example.com:8443/api/free-metrics"),
            "metrics.example.com:8443");
  EXPECT_EQ(EndpointHost(""), "");
}

TEST(InstallIDPaths, CandidatesInOrder) {
  TempDir t;
  fs::create_directories(t.path() / "bin");
  struct Case {
    const char* name;
    InstallIDEnv env;
    std::vector<std::string> want;
  };
  const std::string exe = t / "bin/ostrel";
  // Candidates come in order. First is the executable's directory, then the XDG config directory
  // if it is absolute, otherwise home/.config, each with a subdirectory named by the product name,
  // which defaults to "twin" when empty. A config directory that cannot be created is left out.
  const std::vector<Case> cases = {
      {"exe_and_xdg",
       {exe, t / "xdg", t / "home", "ostrel"},
       {t / "bin/.quelvo-free-id", t / "xdg/quelvo/ostrel/.quelvo-free-id"}},
      {"relative_xdg_is_left_out",
       {exe, std::string("rel/dir"), t / "home", "ostrel"},
       {t / "bin/.quelvo-free-id"}},
      {"empty_xdg_falls_back_to_home",
       {exe, std::string(""), t / "home", "ostrel"},
       {t / "bin/.quelvo-free-id", t / "home/.config/quelvo/ostrel/.quelvo-free-id"}},
      {"no_exe",
       {"", std::nullopt, t / "home", ""},
       {t / "home/.config/quelvo/twin/.quelvo-free-id"}},
      {"nothing", {"", std::nullopt, std::nullopt, "ostrel"}, {}},
      {"config_dir_cannot_be_made",
       {exe, t / "bin/ostrel-file/x", std::nullopt, "ostrel"},
       {t / "bin/.quelvo-free-id"}},
  };
  // Creates a regular file where the last case needs a directory, so creating its config path
  // fails.
  Spit(t / "bin/ostrel-file", "not a directory");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(installIDPaths(c.env), c.want);
  }
  // umask can only be read by setting it, so it is set to 0 and the old value put straight back.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  struct stat st {};
  ASSERT_EQ(::stat((t / "xdg/quelvo/ostrel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The XDG directory created by the first case gets mode 0755 as reduced by the process umask.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~umask_now);
}

TEST(InstallID, WrittenOnceThenReadBack) {
  TempDir t;
  std::vector<std::string> logged;
  auto log = [&](const std::string& m) { logged.push_back(m); };
  const std::vector<std::string> paths = {t / "a", t / "b"};
  // Only the first writable path receives the id and a newline, with mode 0644. The second path is
  // never created, and a second call reads the same id back without logging.
  const std::string id = installID(paths, log);
  EXPECT_TRUE(IsHexID(id)) << id;
  EXPECT_EQ(Slurp(t / "a"), id + "\n");
  EXPECT_FALSE(fs::exists(t / "b"));
  struct stat st {};
  ASSERT_EQ(::stat((t / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(installID(paths, log), id);
  EXPECT_TRUE(logged.empty());
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 1);
}

TEST(InstallID, ContentRules) {
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  // The file content is trimmed of whitespace, and any 32 remaining bytes are kept as the id. Any
  // other length is replaced by a new hex id written back into the file.
  const Case cases[] = {
      {"trimmed_32_kept", "  ABCDEFGHIJKLMNOPQRSTUVWXYZ012345 \n\t", true},
      {"any_32_bytes_kept", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", true},
      {"31_replaced", "0123456789abcdef0123456789abcde", false},
      {"33_replaced", "0123456789abcdef0123456789abcdef0", false},
      {"empty_replaced", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    Spit(t / "id", c.content);
    // A null logger is accepted.
    const std::string id = installID({t / "id"}, nullptr);
    if (c.kept) {
      EXPECT_EQ(id, std::string(text::TrimSpace(c.content)));
    } else {
      EXPECT_TRUE(IsHexID(id)) << id;
      EXPECT_EQ(Slurp(t / "id"), id + "\n");
    }
  }
}

TEST(InstallID, FallsBackToTheNextPathAndWarnsWhenNoneTakesIt) {
  TempDir t;
  Spit(t / "file", "x");
  // A path under a regular file can be neither read nor written, even by root.
  const std::string blocked = t / "file/.quelvo-free-id";
  std::vector<std::string> logged;
  auto log = [&](const std::string& m) { logged.push_back(m); };

  // The blocked path is skipped, and the id goes to the next one, where a later call finds it.
  const std::string id = installID({blocked, t / "second"}, log);
  EXPECT_EQ(Slurp(t / "second"), id + "\n");
  EXPECT_EQ(installID({blocked, t / "second"}, log), id);
  EXPECT_TRUE(logged.empty());

  const std::string blocked2 = t / "file/other";
  // When no path can be written, a fresh id is returned and one warning lists the paths, space
  // separated, in brackets. An empty list warns the same way.
  const std::string fresh = installID({blocked, blocked2}, log);
  EXPECT_TRUE(IsHexID(fresh));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "quelvo: could not write .quelvo-free-id under any of [" + blocked + " " +
                           blocked2 + "] — usage reports carry a fresh install id each run");
  EXPECT_TRUE(IsHexID(installID({}, log)));
  EXPECT_EQ(logged.back(),
            "quelvo: could not write .quelvo-free-id under any of [] — usage reports carry a "
            "fresh install id each run");
}

TEST(InstallID, ReplacesASymbolicLinkInsteadOfFollowingIt) {
  TempDir t;
  Spit(t / "victim", "keep me");
  fs::create_symlink(t / "victim", t / ".quelvo-free-id");
  // The link is replaced by a regular file, and the file it pointed to keeps its content.
  const std::string id = installID({t / ".quelvo-free-id"}, nullptr);
  EXPECT_TRUE(IsHexID(id));
  EXPECT_EQ(Slurp(t / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(t / ".quelvo-free-id"));
  EXPECT_EQ(Slurp(t / ".quelvo-free-id"), id + "\n");
}

// A local endpoint that records what it receives.
class Endpoint {
 public:
  explicit Endpoint(bool answer = true) : answer_(answer) {
    std::string error;
    // Port 0 lets the system pick a free port, which URL reads back.
    listener_ = http::Listener::Open("127.0.0.1:0", 2, &error);
    EXPECT_NE(listener_, nullptr) << error;
    serving_ = std::thread([this] {
      (void)listener_->Serve([this](HttpRequest&& req, http::Reply reply) {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(req);
        cv_.notify_all();
        // With answer_ set, every request gets a 503. Otherwise the reply is held unsent, so the
        // client waits until its deadline.
        if (answer_) {
          HttpResponse r;
          r.status = 503;
          r.body = "busy";
          reply(std::move(r));
        } else {
          held_.push_back(std::move(reply));
        }
      });
    });
  }
  ~Endpoint() {
    // Zero grace stops serving at once, and the join waits for the serve thread to exit.
    listener_->Shutdown(0ms);
    serving_.join();
  }
  std::string URL() const {
    return "http://127.0.0.1:" + std::to_string(listener_->Port()) + "/api/free-metrics";
  }
  std::optional<HttpRequest> Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // Waits up to 5 s for the first request and returns a copy of it, or nullopt if none arrives.
    cv_.wait_for(lock, 5s, [&] { return !requests_.empty(); });
    if (requests_.empty()) return std::nullopt;
    return requests_.front();
  }

 private:
  bool answer_;
  std::unique_ptr<http::Listener> listener_;
  std::thread serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
  // Keeps unanswered replies alive until the endpoint is destroyed, so no response is sent for
  // them.
  std::vector<http::Reply> held_;
};

TEST(ReportSender, PostsTheReportWithItsHeaders) {
  Endpoint ep;
  // The route is counted in the global table, so it has to appear in the report's routes.
  routeCountTable().countRoute("GET", "/reports.test");
  ReportInfo info{"ostrel", "0.0.9", "design_studio", "linux", "amd64", "id"};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The start time is 2500 ms in the past, and the report shows uptime_s 2, whole seconds only.
  ReportSender sender(ep.URL(), info, std::chrono::steady_clock::now() - 2500ms);
  sender.Send("stop", [&] {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    cv.notify_all();
  });
  std::optional<HttpRequest> req = ep.Wait();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->method, "POST");
  EXPECT_EQ(req->path, "/api/free-metrics");
  EXPECT_EQ(req->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(req->headers.Get("User-Agent"), "ostrel/0.0.9");
  // rfind with position 0 matches only at the start, so this checks the body's prefix.
  EXPECT_EQ(
      req->body.rfind("{\"product\":\"ostrel\",\"version\":\"0.0.9\",\"world\":\"design_studio\","
                      "\"os\":\"linux\",\"arch\":\"amd64\",\"install_id\":\"id\","
                      "\"event\":\"stop\",\"uptime_s\":2,\"routes\":{",
                      0),
      0u)
      << req->body;
  EXPECT_NE(req->body.find("\"GET /reports.test\":"), std::string::npos);
  std::unique_lock<std::mutex> lock(mu);
  // The completion callback runs on another thread, so the test waits on the condition variable
  // rather than reading done directly.
  EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return done; }));
}

TEST(ReportSender, FailuresEndQuietlyWithinTheDeadline) {
  // Nothing listens on a port just released.
  std::string url;
  {
    Endpoint gone;
    url = gone.URL();
  }
  // SendReport returns an empty string on success and error text otherwise; here the connection
  // fails.
  EXPECT_NE(SendReport(url, "ostrel/0.0.9", "{}", 3000ms), "");

  Endpoint silent(false);
  const auto start = std::chrono::steady_clock::now();
  // The held reply makes the send time out. It must end well within 2 s of the 300 ms deadline,
  // and the request itself must still have arrived.
  EXPECT_NE(SendReport(silent.URL(), "ostrel/0.0.9", "{}", 300ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(silent.Wait().has_value());

  // Any answer counts as sent, whatever its status.
  Endpoint busy;
  // The 503 reply counts as sent, so the result is empty.
  EXPECT_EQ(SendReport(busy.URL(), "ostrel/0.0.9", "{}", 3000ms), "");
}

}  // namespace
}  // namespace twin
