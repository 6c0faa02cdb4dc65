// Usage reports and the install id.
//
// A build with a report endpoint (the build setting TWIN_REPORT_ENDPOINT, an
// https URL) posts a small JSON report when serving starts, every hour and at
// a stop signal; each report names an install id kept in ".quelvo-free-id".
// A build without one (the default) sends nothing and never works out, reads
// or writes the install-id paths.
//
// Thread safety: every function is safe from any thread. ReportSender's
// reports run on short detached tasks of their own.
#ifndef TWIN_SRC_REPORTS_H_
#define TWIN_SRC_REPORTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twin {

inline constexpr std::string_view kInstallIDFile = ".quelvo-free-id";
inline constexpr auto kReportDeadline = std::chrono::seconds(3);
inline constexpr auto kReportInterval = std::chrono::hours(1);

// Whether this build sends usage reports (its endpoint is not empty).
bool ReportsEnabled();
// The endpoint's host (with its port when it names one), or "" when the
// endpoint is empty or not a URL.
std::string EndpointHost(std::string_view endpoint);

// Where the install-id candidates are looked for. Intentionally copyable.
struct InstallIDEnv {
  std::string exe_path;                   // "" when unknown
  std::optional<std::string> xdg_config;  // $XDG_CONFIG_HOME when set
  std::optional<std::string> home;        // $HOME when set
  std::string product;                    // the product name build setting
};
// The running program's: /proc/self/exe, the two variables, the product name.
InstallIDEnv CurrentInstallIDEnv();

// The candidate paths, in order: beside the executable (left out when its
// path is unknown), then <config dir>/quelvo/<product>/.quelvo-free-id. The
// config dir is $XDG_CONFIG_HOME when set and absolute (a relative value
// leaves the candidate out), else $HOME/.config when $HOME is not empty. That
// directory is created (0755, parents included) on every call; the candidate
// is left out when it cannot be.
std::vector<std::string> installIDPaths(const InstallIDEnv& env);

// The first candidate whose content, trimmed of white space, is exactly 32
// bytes gives the id. Otherwise a fresh id of 32 lower-case hex digits from
// the system's secure random source is written (0644, with a newline) to the
// first candidate that takes it; the write never follows a symbolic link at
// the path (a temporary file in the same directory is renamed into place).
// When no candidate takes it, log gets "quelvo: could not write .quelvo-free-id
// under any of [p1 p2] — usage reports carry a fresh install id each run" and
// the fresh id is still returned. When the random source fails: "" and
// nothing written or logged.
std::string installID(const std::vector<std::string>& paths,
                      const std::function<void(const std::string&)>& log);

// The fixed fields of every report. Intentionally copyable.
struct ReportInfo {
  std::string product;
  std::string version;
  std::string world;
  std::string os;    // "linux"
  std::string arch;  // "amd64", "arm64"
  std::string install_id;
};
// This build's product, version and world, "linux" and its architecture.
ReportInfo CurrentReportInfo(std::string install_id);

// The report as compact JSON, fields in the fixed order product, version,
// world, os, arch, install_id, event, uptime_s, routes (keys ascending).
std::string BuildReport(const ReportInfo& info, std::string_view event, std::int64_t uptime_s,
                        const std::map<std::string, std::uint64_t>& routes);

// POSTs body to endpoint with Content-Type application/json and the given
// User-Agent, reads and discards the answer, all within timeout. Returns ""
// when an answer came (whatever its status), else what failed. Never throws.
std::string SendReport(std::string_view endpoint, std::string_view user_agent,
                       std::string_view body, std::chrono::milliseconds timeout);

// Sends the reports of one serving run. Each Send builds its report (uptime
// from Start, the route counts at that moment) and posts it on a detached
// task; failures are ignored and never retried. With an empty endpoint Send
// does nothing. Intentionally copyable.
class ReportSender {
 public:
  ReportSender(std::string endpoint, ReportInfo info,
               std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
  // Starts the report of event; when done is set, calls it when the report
  // has finished (sent or failed).
  void Send(std::string_view event, std::function<void()> done = nullptr) const;
  // The report of event as it would be sent now.
  std::string Report(std::string_view event) const;

 private:
  std::string endpoint_;
  ReportInfo info_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace twin

#endif  // TWIN_SRC_REPORTS_H_
