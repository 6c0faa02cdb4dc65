// This twin's seed manifest: the registers a seed document may fill and the
// fields their records carry.
#ifndef SLACK_MANIFEST_H_
#define SLACK_MANIFEST_H_

#include <memory>

#include "twin/seed_manifest.h"

namespace slack {

// The 12 registers in ascending order of id, fields ascending by name.
std::shared_ptr<const twin::SeedManifest> Manifest();

}  // namespace slack

#endif  // SLACK_MANIFEST_H_
