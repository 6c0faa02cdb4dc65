// The fuzz target reads bodies only and never serves a request: these stand
// in for the serving half of the runtime that the upload endpoint's handler
// and the methods' shared helpers name, so the reader links without the
// whole runtime. None is called.
#include <cstdlib>

#include "twin/ctx.h"
#include "twin/server.h"
#include "twin/time.h"

namespace twin {
std::string Ctx::Path(std::string_view) const { std::abort(); }
void Ctx::JSON(int, const Value&) { std::abort(); }
void Ctx::Text(int, std::string_view) { std::abort(); }
std::string Headers::Get(std::string_view) const { std::abort(); }
KeyResult Ctx::APIKey() { std::abort(); }
bool Ctx::CredentialPresented() { std::abort(); }
Time Ctx::Now() { std::abort(); }
MapRef Store::Get(std::string_view, std::string_view) const { std::abort(); }
const std::map<std::string, MapRef, std::less<>>* Store::Table(std::string_view) const {
  std::abort();
}
const Store::KeyIndex* Store::Where(std::string_view, std::string_view, std::string_view) const {
  std::abort();
}
void Server::Handle(const std::string&, const std::string&, Handler) { std::abort(); }
}  // namespace twin
