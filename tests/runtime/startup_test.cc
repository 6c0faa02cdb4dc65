// The real program: one-shot commands, the start-up lines, the event printer,
// the health probe, failures and the shutdown on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "slack/twin_config.h"
#include "state/scenario.h"

#ifndef OSTREL_BINARY
#error "OSTREL_BINARY names the program under test"
#endif

namespace twin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether s has the shape of pattern: "#" stands for one digit, "*" for one
// or more digits, every other character for itself.
bool Like(std::string_view s, std::string_view pattern) {
  // Like walks s with i while the loop walks the pattern, and each pattern character takes at
  // least one character of s. For example, "12:3" against "#*:#": '#' takes '1', '*' takes '2' and
  // stops at ':', ':' matches, and '#' takes '3', leaving i at 4, the size of s.
  std::size_t i = 0;
  for (char p : pattern) {
    // The lambda reads i each time it is called, so it follows i as it moves; a position past the
    // end counts as no digit, so a short s fails instead of reading beyond it.
    auto digit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    if (p == '#' || p == '*') {
      if (!digit()) return false;
      ++i;
      while (p == '*' && digit()) ++i;
    } else {
      if (i >= s.size() || s[i] != p) return false;
      ++i;
    }
  }
  // Characters of s left over after the pattern make the match fail, so the whole string must fit
  // the pattern.
  return i == s.size();
}

// Only lines that end in '\n' are returned; text after the last newline is dropped, so "a\nb"
// gives {"a"}, and a half-written line stays hidden until its newline arrives.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The program run with its own environment: only PATH and HOME of ours, plus
// what the test gives. Standard output and error are collected.
class Program {
 public:
  // If either pipe fails, the constructor returns with pid_ and both descriptors still at -1. dup2
  // gives the child's descriptors 1 and 2 without close-on-exec, while the original pipe ends
  // close at exec, so the reader sees end-of-file once the program's side is closed.
  Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    // The test's own entries come first. The test process's PATH, HOME and TMPDIR are appended
    // only when the test gave no entry with that name, so a given "HOME=..." always wins.
    std::vector<std::string> envs = env;
    for (const char* keep : {"PATH", "HOME", "TMPDIR"}) {
      const std::string prefix = std::string(keep) + "=";
      bool given = false;
      for (const std::string& e : env) given = given || e.starts_with(prefix);
      if (const char* v = std::getenv(keep); v && !given) envs.push_back(prefix + v);
    }
    // Sanitizer builds: a leak report must not change the exit status.
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    // Any ASAN_OPTIONS of the test process is appended after the leak setting, joined with ':'.
    if (const char* v = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + v;
    envs.push_back(asan);
    // argv[0] is the program path. The argument pointers borrow from args, and envp points into
    // envs' own buffers, which stay alive because fork and execve happen inside this constructor.
    std::vector<char*> argv{const_cast<char*>(OSTREL_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // In the child, a failed execve ends with status 127, which Wait then reports.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(OSTREL_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its copies of the write ends, so only the child's side keeps these
    // read ends from reaching end-of-file.
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  // The destructor kills and reaps a child that Wait never collected, so a test that stops early
  // on a failed ASSERT leaves no server running.
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  // Reads what the program writes until pred holds or the time is up.
  bool ReadUntil(const std::function<bool()>& pred, Clock::duration limit = 10s) {
    // pred is checked before every read round, and a round blocks at most 100 ms. Once both pipes
    // are closed and nothing more can be read, the function returns pred() at once instead of
    // waiting out the limit.
    const auto until = Clock::now() + limit;
    while (!pred()) {
      if (Clock::now() >= until) return false;
      if (!ReadSome(until) && out_fd_ < 0 && err_fd_ < 0) return pred();
    }
    return true;
  }
  // Waits for the program to end, reading all it writes. -1 on time-out.
  int Wait(Clock::duration limit = 10s) {
    // Both pipes are drained to end-of-file before the child is reaped, so out() and err() are
    // complete on return. Both phases share one deadline, and reaping polls every 5 ms.
    const auto until = Clock::now() + limit;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      if (Clock::now() >= until) return -1;
      ReadSome(until);
    }
    while (!status_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // A death by signal is reported shell-style as 128 plus the signal number, so SIGKILL
        // reads as 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (Clock::now() >= until) return -1;
      ::usleep(5000);
    }
    return *status_;
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Standard error's lines without the logger's date and time prefix.
  std::vector<std::string> ErrLines() const {
    // Each '#' matches one digit, so only a 20-character stamp of this exact shape, ending in a
    // space, is removed. A line without it, such as the second line of a two-line message, stays
    // whole.
    constexpr std::string_view kPrefix = "####/##/## ##:##:## ";
    std::vector<std::string> lines = Lines(err_);
    for (std::string& line : lines) {
      // substr stops at the end of the line, so a line shorter than the prefix simply fails to
      // match.
      if (Like(std::string_view(line).substr(0, kPrefix.size()), kPrefix)) {
        line.erase(0, kPrefix.size());
      }
    }
    return lines;
  }
  bool ErrHas(std::string_view s) const { return err_.find(s) != std::string::npos; }
  // The port of the banner line, once it is out.
  std::optional<int> Port() const {
    // Port searches for " (model" after the banner start, then for the last ':' before it, so
    // "[::]:8080" gives 8080 and not a colon inside the brackets. It returns nullopt until the
    // banner has been read through " (model".
    std::size_t at = err_.find("listening on ");
    std::size_t end = err_.find(" (model", at);
    // If at is npos, the search for end also starts at npos and returns npos, so one check covers
    // both cases.
    if (at == std::string::npos || end == std::string::npos) return std::nullopt;
    std::size_t colon = err_.rfind(':', end);
    if (colon == std::string::npos || colon < at) return std::nullopt;
    return std::stoi(err_.substr(colon + 1, end - colon - 1));
  }
  // The two texts are the alternative forms of the last start-up line, so true means every
  // start-up line before it is already in err_.
  bool Serving() const { return ErrHas("at start, hourly") || ErrHas("usage reports are off"); }

 private:
  // One poll round; false when nothing could be read.
  bool ReadSome(Clock::time_point until) {
    // Only open descriptors are polled. The wait is capped at 100 ms and at the time left, so
    // callers recheck their deadline at least that often.
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    int r = ::poll(fds, n, static_cast<int>(std::clamp<long long>(left.count(), 0, 100)));
    if (r <= 0) return false;
    for (int i = 0; i < n; ++i) {
      // A hang-up or error is left for read to report as 0 or -1. Either value closes that
      // descriptor and sets it to -1, which is how Wait and ReadUntil learn that the stream has
      // ended.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      // is_out is computed before the close, because the close sets the field to -1.
      bool is_out = fds[i].fd == out_fd_;
      if (got <= 0) {
        ::close(fds[i].fd);
        (is_out ? out_fd_ : err_fd_) = -1;
      } else {
        (is_out ? out_ : err_).append(buf, static_cast<std::size_t>(got));
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  // Only Wait sets status_; the destructor takes its absence to mean the child still has to be
  // killed.
  std::optional<int> status_;
};

// ModelHash and WorldSummary compute in the test process the values the program must print, so the
// expected lines are built from them rather than typed out.
std::string ModelHash() { return slack::Spec().ModelHash; }

std::string WorldSummary() {
  // If the scenario is missing, the summary is empty; the exact comparisons that use it then fail
  // without crashing.
  ScenarioPacksResult r = LoadScenarioPacks({slack::BuiltInPack()});
  auto it = r.scenarios.find("design_studio");
  return it == r.scenarios.end() ? "" : it->second.summary();
}

// A port on 127.0.0.1 that nothing listens on (just released).
int FreePort() {
  // Binding to port 0 on loopback lets the kernel pick a port. The socket is closed at once, so
  // nothing listens there and connections to it are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

http::FetchResult Get(int port, const std::string& path, const std::string& method = "GET",
                      const std::string& body = "") {
  return http::Fetch(method, "http://127.0.0.1:" + std::to_string(port) + path, Headers(), body,
                     3000ms);
}

// Every argument list must produce the same four lines on stdout, exit status 0 and an empty
// stderr. --version wins over --health, --list-scenarios and an invalid --events value, and the
// single-dash spelling is accepted.
TEST(Startup, VersionPrintsTheIdentityLines) {
  auto is_hex = [](std::string_view s, std::size_t n) {
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        {"-version"},
                                        {"--health", "--version"},
                                        {"--version", "--list-scenarios", "--events=bogus"}}) {
    SCOPED_TRACE(args.front());
    Program p(args);
    EXPECT_EQ(p.Wait(), 0);
    std::vector<std::string> lines = Lines(p.out());
    ASSERT_EQ(lines.size(), 4u) << p.out();
    EXPECT_EQ(lines[0], "ostrel 0.0.9");
    EXPECT_EQ(lines[1], "model_hash: " + ModelHash());
    // substr(19) skips "model_hash: sha256:" and leaves 64 lowercase hex digits; substr(8) skips
    // "commit: " and leaves 40.
    EXPECT_TRUE(lines[1].starts_with("model_hash: sha256:") && is_hex(lines[1].substr(19), 64));
    EXPECT_TRUE(lines[2].starts_with("commit: ") && is_hex(lines[2].substr(8), 40)) << lines[2];
    EXPECT_EQ(lines[3], "contract: 9");
    EXPECT_EQ(p.err(), "");
  }
}

TEST(Startup, ListScenariosPrintsTheWorld) {
  Program p({"--list-scenarios", "--health=:1"});
  EXPECT_EQ(p.Wait(), 1) << "health comes before the world listing";
  Program q({"-list-scenarios"});
  EXPECT_EQ(q.Wait(), 0);
  // The comparison is exact, so any change to the summary, to the em dash or to the trailing
  // newline fails it.
  EXPECT_EQ(q.out(), "world: design_studio — " + WorldSummary() + "\n");
  EXPECT_EQ(q.err(), "");
}

TEST(Startup, ServesPrintsEventsAndStopsOnSIGINT) {
  // Port 0 lets the system choose the port, and the test reads it back from the banner. Even with
  // "--scenario other", the expected lines show design_studio loaded.
  Program p({"--addr", "127.0.0.1:0", "--events=all", "--scenario", "other", "--seed", "9"});
  ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
  std::optional<int> port = p.Port();
  ASSERT_TRUE(port.has_value()) << p.err();
  const std::string host = "127.0.0.1:" + std::to_string(*port);
  // ErrLines must match these lines in this order and number. The scope in the second line names
  // all five classes because of --events=all.
  const std::vector<std::string> want = {
      "quelvo: world \"design_studio\" loaded — " + WorldSummary(),
      "quelvo: printing events to stdout (scope private,public,writes,reads,control; "
      "--events=off to silence)",
      "quelvo: ostrel 0.0.9 listening on " + host + " (model " + ModelHash() + ")",
      "quelvo: API base → http://" + host + "   ← point your client here",
      "quelvo:  WS base → ws://" + host + "   ← client appends its own path",
      "quelvo:    world → design_studio   (fixed; reset returns to it)",
      "quelvo: usage reports are off   (this build has no report endpoint; nothing is sent)",
  };
  EXPECT_EQ(p.ErrLines(), want);

  // The probe of a running twin succeeds silently.
  Program probe({"--health=" + host});
  // The probe runs as its own process; exit 0 with no output at all is what success looks like.
  EXPECT_EQ(probe.Wait(), 0);
  EXPECT_EQ(probe.out() + probe.err(), "");

  // The query holds "secret" so that the end of the test can check that the printer never shows
  // it.
  http::FetchResult r = Get(*port, "/no.such?token=secret", "POST");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Get(*port, "/_quelvo/reset", "POST").status, 204);
  // Waiting for the last expected line is needed before the lines are counted; otherwise fewer
  // than three might have arrived yet.
  ASSERT_TRUE(p.ReadUntil([&] { return p.out().find("CTL scenario") != std::string::npos; }))
      << p.out();
  std::vector<std::string> printed = Lines(p.out());
  ASSERT_EQ(printed.size(), 3u) << p.out();
  // "###" stands for the milliseconds of the clock, and "*ms" allows a duration of any number of
  // digits.
  EXPECT_TRUE(Like(printed[0], "##:##:##.### REQ POST /no.such -> 200 (*ms)")) << printed[0];
  EXPECT_TRUE(Like(printed[1], "##:##:##.### CTL reset")) << printed[1];
  // The scenario event carries the world's clock.
  EXPECT_EQ(printed[2], "00:00:00.000 CTL scenario frames=0 name=design_studio");

  // No request is in flight here, so the shutdown has nothing to wait for and must finish under
  // the 2.5 s bound.
  const auto start = Clock::now();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_LT(Clock::now() - start, 2500ms);
  // The REQ line shows the path without its query.
  EXPECT_EQ(p.out().find("secret"), std::string::npos);
}

TEST(Startup, ReportsOffTouchNoInstallIDPath) {
  // mkdtemp replaces the six X's in tmpl and creates the directory, which becomes the program's
  // empty HOME.
  std::string tmpl = "/tmp/ops-home-XXXXXX";
  const std::string home = ::mkdtemp(tmpl.data());
  // beside is a file in the program's own directory. existed records whether it was already there,
  // so the check below runs only when a new file could be told apart.
  const std::string beside =
      std::string(OSTREL_BINARY).substr(0, std::string(OSTREL_BINARY).rfind('/')) +
      "/.quelvo-free-id";
  const bool existed = ::access(beside.c_str(), F_OK) == 0;
  {
    Program p({"--addr=127.0.0.1:0", "--events=off"}, {"HOME=" + home});
    ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
  }
  // Neither the configuration directory nor the file beside the program.
  EXPECT_EQ(::rmdir(home.c_str()), 0) << "something was written under " << home;
  if (!existed) {
    EXPECT_NE(::access(beside.c_str(), F_OK), 0);
  }
}

TEST(Startup, DefaultScopeAndSIGTERM) {
  // The single-dash -addr form is used, and without --events the default scope applies.
  Program p({"-addr=127.0.0.1:0"});
  ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
  EXPECT_TRUE(
      p.ErrHas("quelvo: printing events to stdout (scope private,writes,control; "
               "--events=off to silence)\n"));
  std::optional<int> port = p.Port();
  ASSERT_TRUE(port.has_value());
  // A read is out of the default scope; a write is in.
  ASSERT_TRUE(Get(*port, "/x.read").ok());
  ASSERT_TRUE(Get(*port, "/x.write", "POST").ok());
  // Both requests have already been answered; the x.read line is checked as absent only after the
  // x.write line has arrived, so its absence is not just a delay.
  ASSERT_TRUE(p.ReadUntil([&] { return p.out().find("x.write") != std::string::npos; }));
  EXPECT_EQ(p.out().find("x.read"), std::string::npos);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Startup, EventScopeSources) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* want;  // the printing line's scope, or null for no printer
  };
  // The cases show the precedence. QUELVO_EVENTS=off removes the printer. Any --events flag
  // overrides the variable. An empty flag value means the default scope, not off. A list in the
  // variable may contain spaces and is printed in a fixed class order, public before reads,
  // whatever the order given.
  const Case cases[] = {
      {"env_off", {}, {"QUELVO_EVENTS=off"}, nullptr},
      {"flag_over_env", {"--events", "control"}, {"QUELVO_EVENTS=off"}, "control"},
      {"empty_flag_is_default", {"--events="}, {"QUELVO_EVENTS=off"}, "private,writes,control"},
      {"env_list", {}, {"QUELVO_EVENTS= reads , public "}, "public,reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // --addr comes last, so every case binds a loopback port the system chooses.
    args.push_back("--addr=127.0.0.1:0");
    Program p(args, c.env);
    ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
    if (c.want) {
      EXPECT_TRUE(p.ErrHas(std::string("(scope ") + c.want + "; --events=off to silence)"))
          << p.err();
    } else {
      EXPECT_FALSE(p.ErrHas("printing events")) << p.err();
    }
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(Startup, AnyAddressShowsLocalhost) {
  // ":0" binds every interface. The banner may show the IPv6 or the IPv4 wildcard, while the API
  // base line must show localhost.
  Program p({"--addr", ":0"}, {"QUELVO_EVENTS=off"});
  ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
  std::optional<int> port = p.Port();
  ASSERT_TRUE(port.has_value());
  const std::string ps = std::to_string(*port);
  EXPECT_TRUE(p.ErrHas("listening on [::]:" + ps + " (model") ||
              p.ErrHas("listening on 0.0.0.0:" + ps + " (model"))
      << p.err();
  EXPECT_TRUE(
      p.ErrHas("quelvo: API base → http://localhost:" + ps + "   ← point your client here"));
  // The probe of ":PORT" goes to the loopback address.
  Program probe({"--health", "--health=:" + ps});
  EXPECT_EQ(probe.Wait(), 0) << probe.err();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Startup, DefaultAddressComesFromTheEnvironment) {
  // A last --addr without a value is ignored.
  Program p({"--addr"}, {"QUELVO_ADDR=127.0.0.1:0", "QUELVO_EVENTS=off"});
  // The trailing --addr has no value after it, so the address comes from QUELVO_ADDR.
  ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
  EXPECT_TRUE(p.ErrHas("listening on 127.0.0.1:")) << p.err();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Startup, FailuresEndWithStatusOne) {
  const std::string free = "127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string want;  // the whole standard error without the date prefix
  };
  // In both scope cases the world line comes before the scope error. The variable's value "Off" is
  // rejected, so the match is case-sensitive. In the last case "--version" is taken as the value
  // of --addr rather than as a command, so the program tries to listen on it.
  const std::vector<Case> cases = {
      {"bad_scope",
       {"--events=writes,bogus"},
       {},
       "quelvo: world \"design_studio\" loaded — " + WorldSummary() +
           "\nunknown event class \"bogus\" (classes: private, public, writes, reads, control; "
           "or on/off/all)\n"},
      {"bad_env_scope",
       {"--addr=" + free},
       {"QUELVO_EVENTS=Off"},
       "quelvo: world \"design_studio\" loaded — " + WorldSummary() +
           "\nunknown event class \"Off\" (classes: private, public, writes, reads, control; "
           "or on/off/all)\n"},
      {"address_taken_by_a_flag", {"--events=off", "--addr", "--version"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p(c.args, c.env);
    EXPECT_EQ(p.Wait(), 1);
    std::string got;
    for (const std::string& l : p.ErrLines()) got += l + "\n";
    // An empty want selects a prefix check, since the text after "--version: " comes from the
    // system.
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_TRUE(p.ErrHas("quelvo: cannot listen on --version: ")) << p.err();
    }
    EXPECT_EQ(p.out(), "");
  }
}

TEST(Startup, ListenFailureNamesTheAddress) {
  Program first({"--addr=127.0.0.1:0", "--events=off"});
  ASSERT_TRUE(first.ReadUntil([&] { return first.Serving(); })) << first.err();
  // The port is taken from the first instance's banner, so the second instance asks for an address
  // that is already bound.
  const std::string addr = "127.0.0.1:" + std::to_string(*first.Port());
  Program second({"--addr=" + addr, "--events=off"});
  EXPECT_EQ(second.Wait(), 1);
  std::vector<std::string> lines = second.ErrLines();
  // The expected lines are the world line, the listen error and the advice line. rfind(..., 0) ==
  // 0 holds only when the text starts at position 0, which makes it a prefix check.
  ASSERT_EQ(lines.size(), 3u) << second.err();
  EXPECT_EQ(lines[1].rfind("quelvo: cannot listen on " + addr + ": ", 0), 0u) << lines[1];
  // The second line of the message carries no prefix of its own.
  EXPECT_EQ(lines[2],
            "Something is probably already using that port — stop it, or point the twin "
            "elsewhere with --addr or $QUELVO_ADDR");
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(Startup, HealthProbeFailures) {
  const std::string free = "127.0.0.1:" + std::to_string(FreePort());
  Program p({"--health=" + free});
  EXPECT_EQ(p.Wait(), 1);
  std::vector<std::string> lines = p.ErrLines();
  // The connection error after the URL depends on the system, so the single line is checked only
  // up to that point.
  ASSERT_EQ(lines.size(), 1u) << p.err();
  EXPECT_EQ(
      lines[0].rfind(
          "quelvo: not serving at " + free + ": Get \"http://" + free + "/_quelvo/version\": ", 0),
      0u)
      << lines[0];

  // Behind the ingress gate the probe (which sends no token) is refused.
  Program gated({"--addr=127.0.0.1:0"}, {"QUELVO_GATEWAY_TOKEN=t0k", "QUELVO_EVENTS=off"});
  ASSERT_TRUE(gated.ReadUntil([&] { return gated.Serving(); })) << gated.err();
  const std::string addr = "127.0.0.1:" + std::to_string(*gated.Port());
  Program probe({"--health"}, {"QUELVO_ADDR=" + addr});
  EXPECT_EQ(probe.Wait(), 1);
  ASSERT_EQ(probe.ErrLines().size(), 1u) << probe.err();
  EXPECT_EQ(probe.ErrLines()[0], "quelvo: " + addr + " answered 403 Forbidden on /_quelvo/version");
  gated.Signal(SIGINT);
  EXPECT_EQ(gated.Wait(), 0);
}

// Shaping holds a request in progress for 10 s, so the graceful shutdown has
// something to wait for.
void HoldARequest(int port) {
  // Shaping is turned on with a 10000 ms base delay; a 204 answer confirms the profile was taken.
  http::FetchResult on =
      Get(port, "/_quelvo/network", "POST",
          R"({"enabled":true,"profile":{"id":"slow","default":{"in":{"base_ms":10000}}}})");
  ASSERT_EQ(on.status, 204) << on.body;
  // The detached thread outlives this function, and its result is ignored. The 200 ms sleep gives
  // the request time to reach the server before a signal is sent.
  std::thread([port] { (void)Get(port, "/slow.call", "POST"); }).detach();
  std::this_thread::sleep_for(200ms);
}

TEST(Startup, ShutdownWaitsAtMostTwoSecondsAndASecondSignalCutsIt) {
  {
    Program p({"--addr=127.0.0.1:0", "--events=off"});
    ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
    HoldARequest(*p.Port());
    // The graceful shutdown waits for the held request but gives up after about two seconds, so
    // the elapsed time must fall between 1.5 s and 3.5 s, far short of the 10 s hold.
    const auto start = Clock::now();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
    const auto took = Clock::now() - start;
    EXPECT_GT(took, 1500ms);
    EXPECT_LT(took, 3500ms);
  }
  {
    Program p({"--addr=127.0.0.1:0", "--events=off"});
    ASSERT_TRUE(p.ReadUntil([&] { return p.Serving(); })) << p.err();
    HoldARequest(*p.Port());
    const auto start = Clock::now();
    // SIGTERM starts the graceful wait, and SIGINT 200 ms later cuts it short; a total under 1.2 s
    // shows that the second signal ended it.
    p.Signal(SIGTERM);
    std::this_thread::sleep_for(200ms);
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_LT(Clock::now() - start, 1200ms);
  }
}

}  // namespace
}  // namespace twin
