// The program's start: build settings, the command line, the start-up texts
// and the health probe. Run itself is Server::Run (twin/server.h).
//
// Thread safety: every function here is safe from any thread; none keeps
// state.
#ifndef TWIN_SRC_RUN_H_
#define TWIN_SRC_RUN_H_

#include <string>
#include <string_view>
#include <vector>

namespace twin {

class ServerImpl;

// The contract number of the control plane and the identity lines.
inline constexpr int kContract = 9;

// The build's settings, fixed at compile time.
struct BuildInfo {
  std::string product;   // "ostrel"; "twin" when the build leaves it empty
  std::string version;   // "0.0.9"; "dev" when empty
  std::string commit;    // 40 hexadecimal digits
  std::string world;     // the built-in world's name, "design_studio"
  std::string endpoint;  // the usage-report endpoint; empty: reports off
};
const BuildInfo& Build();

// The standard line logger: "YYYY/MM/DD HH:MM:SS " in local time, the
// message, and a line feed unless the message ends in one; one write to
// standard error. A message holding line feeds still gets one prefix.
void logLine(std::string_view message);
// The line logger's text for message at the current time (for tests).
std::string logText(std::string_view message);

// The parsed command line; every field empty or false when not given.
// Intentionally copyable.
struct BootArgs {
  std::string addr;
  std::string scenario;  // accepted, not used
  std::string seed;      // accepted, not used
  bool listScenarios = false;
  std::string events;
  bool eventsSet = false;
  bool version = false;
  bool health = false;
  std::string healthAddr;
};

// Reads the arguments (without the program name) from left to right; an
// argument that matches no flag is skipped and the last occurrence wins.
// "--x" and "-x" are alike. The three booleans take no "=" form except
// "--health=ADDR"; the valued flags scenario, addr, seed and events take
// "--N value" (the next argument, whatever it is) or "--N=value".
BootArgs parseBootArgs(const std::vector<std::string>& args);

// "<product> <version>\nmodel_hash: <hash>\ncommit: <commit>\ncontract: 9\n".
std::string identityLines(std::string_view model_hash);

// "quelvo: <product> <version> listening on <addr> (model <hash>)" and the
// notes of the two compatibility flags.
std::string bootBanner(std::string_view bound_addr, std::string_view model_hash, bool compat_auth,
                       bool compat_body);

// "localhost:PORT" for a bound address on every interface (empty host,
// 0.0.0.0, ::); any other address, or one that does not split, unchanged.
std::string hostFor(std::string_view bound_addr);

// The probe's address: --health=ADDR, else --addr, else the default, then
// loopbackFor.
std::string resolveHealthAddr(std::string_view default_addr, const BootArgs& args);
// ":P" -> "127.0.0.1:P"; "0.0.0.0:P" and "[::]:P" -> "127.0.0.1:P"; others unchanged.
std::string loopbackFor(std::string_view addr);

// GETs http://addr/_quelvo/version within 2 seconds. Returns "" for a 200
// answer, else "quelvo: not serving at ADDR: <cause>" or
// "quelvo: ADDR answered <status line text> on /_quelvo/version".
std::string healthProbe(std::string_view addr);

// The four start-up information lines, each without the "quelvo: " prefix,
// for the display host H.
std::vector<std::string> infoLines(std::string_view host);

}  // namespace twin

#endif  // TWIN_SRC_RUN_H_
