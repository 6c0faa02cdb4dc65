// The running twin and its assembly.
//
// A service fills a TwinSpec (twin/config.h), builds the Server with New,
// registers its routes with Handle and calls Run. Nothing here exposes an HTTP
// library.
//
// Thread safety: New, Handle and AddExtraRoutes run before serving, on one
// thread. Serve and Run are safe to call from the serving threads; one state
// lock inside the Server serialises every request's work on the world.
#ifndef TWIN_SERVER_H_
#define TWIN_SERVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "twin/ctx.h"
#include "twin/http_types.h"
#include "twin/config.h"

namespace twin {

class ServerImpl;

class Server {
 public:
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Appends a plain route. REQUIRES: not yet serving.
  void Handle(const std::string& method, const std::string& tmpl, Handler h);

  // Serves one request that was read whole, through the ingress gate and the
  // whole road, and calls done with the answer (possibly later, on another
  // thread, when network shaping delays it).
  void Serve(HttpRequest req, std::function<void(HttpResponse)> done);
  // Serve, waiting for the answer. For tests and tools.
  HttpResponse ServeSync(HttpRequest req);

  // Reads the command line and runs the program: prints identity lines,
  // probes a running twin, or boots the world and serves on default_addr
  // (or --addr) until a signal. Returns "" when the program ends normally,
  // else the error text that ends it.
  std::string Run(const std::string& default_addr, int argc, char** argv);

 private:
  friend std::unique_ptr<Server> New(TwinSpec spec, std::string* error);
  // The runtime's own way in (server/server_impl.h).
  friend ServerImpl& ImplOf(Server& s);
  Server();
  std::unique_ptr<ServerImpl> impl_;
};

// Assembles the running twin. Returns null and sets *error for a
// configuration value that must stop the program ("invalid clock epoch: X").
std::unique_ptr<Server> New(TwinSpec spec, std::string* error);

}  // namespace twin

#endif  // TWIN_SERVER_H_
