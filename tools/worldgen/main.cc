// Writes the built-in world's scenario document.
//
// Usage: worldgen [OUTPUT]   (default: slack/scenarios/design_studio.json)
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/worldgen/worldgen.h"

int main(int argc, char** argv) {
  // A first argument, when given, replaces the default output path; any further arguments are
  // ignored.
  const std::string path = argc > 1 ? argv[1] : "slack/scenarios/design_studio.json";
  const std::string doc = worldgen::GenerateDesignStudio();
  // Binary mode writes the document's bytes unchanged, and truncation drops whatever an older,
  // longer file held.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::fprintf(stderr, "worldgen: cannot open %s\n", path.c_str());
    return 1;
  }
  out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  out.close();
  // Checking again after close also catches errors raised while the buffered data was flushed.
  if (!out) {
    std::fprintf(stderr, "worldgen: cannot write %s\n", path.c_str());
    return 1;
  }
  std::fprintf(stderr, "worldgen: wrote %zu bytes to %s\n", doc.size(), path.c_str());
  return 0;
}
