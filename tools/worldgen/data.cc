/*
 * Exposes the two JSON data files linked into the program as byte ranges. Aborts with the file's
 * name when that data fails to decode or a check on it fails. Interns strings so that tables can
 * hold C-string pointers that stay valid for the rest of the run.
 */
#include "tools/worldgen/data.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "twin/json.h"

extern "C" {
extern const char worldgen_banks_json_start[];
extern const char worldgen_banks_json_end[];
extern const char worldgen_cast_json_start[];
extern const char worldgen_cast_json_end[];
}

namespace worldgen {

std::string_view BanksJson() {
  // The length is the distance between the two linker symbols, so callers must read the text by
  // its size and never as a C string.
  return {worldgen_banks_json_start,
          static_cast<std::size_t>(worldgen_banks_json_end - worldgen_banks_json_start)};
}

std::string_view CastJson() {
  return {worldgen_cast_json_start,
          static_cast<std::size_t>(worldgen_cast_json_end - worldgen_cast_json_start)};
}

void DecodeData(twin::json::FieldSet& f, std::string_view text, const char* file) {
  const std::string error = f.Decode(text);
  RequireData(error.empty(), file, error);
}

void RequireData(bool ok, const char* file, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "worldgen: %s: %s\n", file, what.c_str());
  std::abort();
}

const char* Keep(std::string s) {
  // A deque never moves its elements, so the returned pointers stay valid.
  static std::mutex mu;
  static std::deque<std::string> kept;
  std::lock_guard<std::mutex> lock(mu);
  return kept.emplace_back(std::move(s)).c_str();
}

const char* KeepOrNull(const std::optional<std::string>& s) { return s ? Keep(*s) : nullptr; }

}  // namespace worldgen
