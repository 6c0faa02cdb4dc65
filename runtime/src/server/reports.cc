/*
 * Works out and keeps an install id, then builds and posts JSON usage reports. installIDPaths
 * lists candidate files beside the executable and under a config directory it creates, and
 * installID reads the first candidate holding a 32-byte id or writes a fresh random one to the
 * first candidate that accepts it. CurrentReportInfo joins that id with the build fields.
 * ReportSender::Report adds the event, the uptime since its start point and the current route
 * counts through BuildReport. Send posts that body on a detached thread through SendReport, so the
 * caller never waits on the network.
 */
#include "server/reports.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "http/http_client.h"
#include "server/run.h"
#include "state/route_counts.h"
#include "twin/json.h"
#include "twin/text.h"
#include "twin/url.h"

namespace twin {

namespace {

// The directory part of path: "." when there is no slash and "/" for an entry directly under the
// root; for example "/usr/bin/x" gives "/usr/bin".
std::string dirOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& dir, std::string_view name) {
  // Avoids a doubled slash when dir already ends in one, so "/" and "a" give "/a".
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// mkdir -p with mode 0755 for every directory it makes.
bool makeDirs(const std::string& path) {
  // Creates each prefix in turn. For "/a/b" the empty prefix before the leading slash is skipped,
  // then "/a" and "/a/b" are made, and an existing one (EEXIST) is not an error.
  if (path.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  // Running while pos <= size reaches the last component, which has no slash after it. When next
  // becomes size, pos becomes size+1 and the loop ends.
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported when a non-directory already sits at a prefix, so the final stat
  // checks that a directory is really there.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // A missing file, or a read that fails part way through, gives nullopt, so a partial content is
  // never taken for an id.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// Writes content to path through a temporary file in the same directory that
// is then renamed over it: a symbolic link at path is replaced, never followed.
bool writeFileReplacing(const std::string& path, std::string_view content) {
  // mkstemp replaces the trailing XXXXXX of tmpl in place and creates the file exclusively, so the
  // temporary name never lands on an existing file or link.
  std::string tmpl = joinPath(dirOf(path), std::string(kInstallIDFile) + ".XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600; it is widened to 0644 before any content is written.
  bool ok = ::fchmod(fd, 0644) == 0;
  // write may take only part of the content, so the loop moves past what was written. It retries
  // on EINTR and fails on an error or a zero-byte write.
  while (ok && !content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // A failed close also counts as a failed write.
  if (::close(fd) != 0) ok = false;
  // rename puts the file at path in one step. On any failure the temporary file is unlinked so no
  // stray file is left behind.
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

std::optional<std::string> freshID() {
  // 16 bytes hex-encode to 32 characters, the exact length installID accepts when it reads an id
  // back.
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked, so the loop keeps adding them. EINTR is
    // retried; any other error or a zero return gives nullopt.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return text::Hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

}  // namespace

bool ReportsEnabled() { return !Build().endpoint.empty(); }

std::string EndpointHost(std::string_view endpoint) {
  if (endpoint.empty()) return "";
  std::optional<URL> u = ParseURL(endpoint);
  return u ? u->host : "";
}

InstallIDEnv CurrentInstallIDEnv() {
  InstallIDEnv env;
  char buf[4096];
  // readlink does not add a terminator, so the returned length is used. A failure leaves exe_path
  // empty, which drops the candidate beside the executable.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) env.exe_path.assign(buf, static_cast<std::size_t>(n));
  if (const char* v = std::getenv("XDG_CONFIG_HOME")) env.xdg_config = v;
  if (const char* v = std::getenv("HOME")) env.home = v;
  env.product = Build().product;
  return env;
}

std::vector<std::string> installIDPaths(const InstallIDEnv& env) {
  std::vector<std::string> paths;
  if (!env.exe_path.empty()) paths.push_back(joinPath(dirOf(env.exe_path), kInstallIDFile));
  std::optional<std::string> config;
  if (env.xdg_config && !env.xdg_config->empty()) {
    // A relative $XDG_CONFIG_HOME gives no config dir at all. $HOME is used only when that
    // variable is unset or empty.
    if (env.xdg_config->front() == '/') config = *env.xdg_config;
  } else if (env.home && !env.home->empty()) {
    config = joinPath(*env.home, ".config");
  }
  if (config) {
    std::string dir =
        joinPath(joinPath(*config, "quelvo"), env.product.empty() ? "twin" : env.product);
    if (makeDirs(dir)) paths.push_back(joinPath(dir, kInstallIDFile));
  }
  return paths;
}

std::string installID(const std::vector<std::string>& paths,
                      const std::function<void(const std::string&)>& log) {
  for (const std::string& p : paths) {
    std::optional<std::string> content = readFile(p);
    if (!content) continue;
    // Trimming lets the trailing newline written below pass the 32-byte check. A content of any
    // other length is skipped, and the next candidate is tried.
    std::string_view id = text::TrimSpace(*content);
    if (id.size() == 32) return std::string(id);
  }
  std::optional<std::string> id = freshID();
  if (!id) return "";
  for (const std::string& p : paths) {
    // Only the first candidate that accepts the write gets the id; later candidates are not
    // written.
    if (writeFileReplacing(p, *id + "\n")) return *id;
  }
  std::string tried;
  for (const std::string& p : paths) {
    if (!tried.empty()) tried += ' ';
    tried += p;
  }
  // log may be an empty function; the fresh id is returned either way.
  if (log) {
    log("quelvo: could not write " + std::string(kInstallIDFile) + " under any of [" + tried +
        "] — usage reports carry a fresh install id each run");
  }
  return *id;
}

ReportInfo CurrentReportInfo(std::string install_id) {
  const BuildInfo& b = Build();
  return {b.product, b.version, b.world, "linux", archName(), std::move(install_id)};
}

std::string BuildReport(const ReportInfo& info, std::string_view event, std::int64_t uptime_s,
                        const std::map<std::string, std::uint64_t>& routes) {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("product");
  w.String(info.product);
  w.Key("version");
  w.String(info.version);
  w.Key("world");
  w.String(info.world);
  w.Key("os");
  w.String(info.os);
  w.Key("arch");
  w.String(info.arch);
  w.Key("install_id");
  w.String(info.install_id);
  w.Key("event");
  w.String(event);
  w.Key("uptime_s");
  w.Int(uptime_s);
  w.Key("routes");
  w.BeginObject();
  for (const auto& [key, n] : routes) {
    w.Key(key);
    // The writer takes signed integers, so a count above INT64_MAX is written as INT64_MAX.
    w.Int(n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(n));
  }
  w.EndObject();
  w.EndObject();
  // A writer failure gives an empty body, which Send then does not post.
  return w.ok() ? out : std::string();
}

std::string SendReport(std::string_view endpoint, std::string_view user_agent,
                       std::string_view body, std::chrono::milliseconds timeout) {
  Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("User-Agent", std::string(user_agent));
  try {
    // Only the transport error is returned, so any HTTP status counts as delivered.
    http::FetchResult r = http::Fetch("POST", endpoint, h, body, timeout);
    return r.error;
  } catch (const std::exception& e) {
    return e.what();
  }
}

ReportSender::ReportSender(std::string endpoint, ReportInfo info,
                           std::chrono::steady_clock::time_point start)
    : endpoint_(std::move(endpoint)), info_(std::move(info)), start_(start) {}

std::string ReportSender::Report(std::string_view event) const {
  auto up =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  // start_ is a constructor argument and may lie after now; the negative uptime this would give is
  // reported as 0.
  return BuildReport(info_, event, up.count() < 0 ? 0 : up.count(),
                     routeCountTable().routeCounts());
}

void ReportSender::Send(std::string_view event, std::function<void()> done) const {
  if (endpoint_.empty()) {
    if (done) done();
    return;
  }
  // The task captures a copy of the sender and of the event text, so it holds nothing that points
  // into the caller, which may return first.
  std::thread([self = *this, event = std::string(event), done = std::move(done)] {
    std::string body = self.Report(event);
    if (!body.empty()) {
      (void)SendReport(self.endpoint_, self.info_.product + "/" + self.info_.version, body,
                       kReportDeadline);
    }
    if (done) done();
  }).detach();
}

}  // namespace twin
