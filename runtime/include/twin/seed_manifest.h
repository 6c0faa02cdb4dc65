// The registers and fields that seed documents are validated against.
#ifndef TWIN_SEED_MANIFEST_H_
#define TWIN_SEED_MANIFEST_H_

#include <string>
#include <vector>

#include "twin/value.h"

namespace twin {

struct FieldSpec {
  std::string Name;
  std::string Type;
  std::string Format;
  bool Required = false;
};

struct RegisterSpec {
  std::string ID;
  std::string Kind;
  std::vector<std::string> KeyFields;
  std::vector<FieldSpec> Fields;
  // True unless the kind is "clock" or "entropy".
  bool Keyed() const { return Kind != "clock" && Kind != "entropy"; }
};

struct SeedManifest {
  std::vector<RegisterSpec> Registers;
};

// A record as stored before and after a seed (null when absent).
struct SeedChange {
  std::string Register;
  std::string Key;
  MapRef Before;
  MapRef After;
};

}  // namespace twin

#endif  // TWIN_SEED_MANIFEST_H_
