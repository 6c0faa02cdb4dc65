// The authored inputs of the world: the team, its people and bots, the client
// projects and the conversations. Plain tables, read from data/cast.json (built
// into the program) on first use; worldgen.cc turns them into records. A file
// that does not read aborts the program.
#ifndef TOOLS_WORLDGEN_CAST_H_
#define TOOLS_WORLDGEN_CAST_H_

#include <cstdint>
#include <vector>

#include "tools/worldgen/util.h"

namespace worldgen {

inline constexpr const char* kTag = "CPL";
inline constexpr const char* kTeamId = "TCPL0000001";
inline constexpr const char* kTeamName = "Copperleaf Studio";
inline constexpr const char* kTeamDomain = "copperleafstudio";
inline constexpr const char* kEmailDomain = "copperleaf.example";
inline constexpr const char* kExtTeamId = "TEXT0000001";
// The service's hosts: the file host, then the API host. The workspace's own
// addresses live on sub-domains of the API host.
inline constexpr const char* kFileHost = "files.slack.com";
inline constexpr const char* kApiHost = "slack.com";
inline constexpr const char* kWorkspaceHost = "copperleafstudio.slack.com";
inline constexpr const char* kAvatarBaseUrl = "https://avatars.slack.com/";
inline constexpr std::int64_t kClock = 1772323200;        // 2026-03-01T00:00:00Z
inline constexpr std::int64_t kUserUpdated = 1769731200;  // 2026-01-30T00:00:00Z

// Person codes used by the tables: 1..36 workspace users, 101..103 bots,
// 201..204 the client's people on the external team.
inline constexpr int kBot1 = 101, kBot2 = 102, kBot3 = 103;

enum Role : unsigned {
  kLead = 1u << 0,
  kDesign = 1u << 1,
  kDev = 1u << 2,
  kPm = 1u << 3,
  kContent = 1u << 4,
  kAccount = 1u << 5,
  kOps = 1u << 6,
  kQa = 1u << 7,
  kResearch = 1u << 8,
  kMotion = 1u << 9,
  kBrand = 1u << 10,
  kGuest = 1u << 11,  // restricted account (freelancer or client contact)
  kExt = 1u << 12,    // a person of the external team
  kBotRole = 1u << 13,
  kFounder = 1u << 14,
  kTechDir = 1u << 15,
  kStudioMgr = 1u << 16,
  kFinance = 1u << 17,
  kPhoto = 1u << 18,
};

struct PersonSpec {
  int code;
  const char* first;
  const char* last;
  const char* real_normalized;  // null: the real name itself
  const char* handle;
  const char* display;
  const char* title;
  Zone zone;
  unsigned roles;
  const char* start;  // first day of work (messages only from then on)
  const char* end;    // last day, or null
  bool active;        // presence
  const char* email;  // null: handle at the studio's e-mail domain
  const char* color;
  const char* status_emoji;
  const char* status_text;
};

const std::vector<PersonSpec>& People();  // 36 users, 3 bots, 4 external people, in id order

enum class Cat { kCompany, kCraft, kClient, kShared, kArchived, kPrivate, kDm, kGroup };
enum class Phase { kKickoff, kDiscovery, kWire, kDesign, kBuild, kQa, kLaunch, kWrap };
inline constexpr int kPhases = 8;
// The phase's name in the data files: "kickoff", "discovery", ... "wrap".
const char* PhaseName(Phase phase);

struct ProjectInfo {
  const char* client;      // "Fernbrook Bakery"
  const char* short_name;  // "Fernbrook"
  const char* host;        // the client's site, on an example domain
  const char* repo;        // repository slug
  const char* deliverable;
  const char* pages;    // "|"-separated
  const char* contact;  // the client-side lead's first name
  Phase reached;        // the furthest phase the channel shows
};

struct ChannelSpec {
  const char* name;
  Cat cat;
  const char* theme;
  const char* created;
  int creator;
  const char* first;     // first day with messages
  const char* last;      // last day with messages
  const char* archived;  // archive day, or null
  std::vector<int> members;
  int messages;
  int parents;  // thread parents; -1: share of the archived pool
  int replies;  // replies; -1: share of the archived pool
  int bot_msgs[3];
  int bot_parents[3];
  const char* topic;
  const char* purpose;
  int project;  // index into Projects(), or -1
  int dm_user;  // direct conversations: the "user"
};

const std::vector<ProjectInfo>& Projects();
// The 60 conversations; ids are given in order of creation.
const std::vector<ChannelSpec>& Channels();

}  // namespace worldgen

#endif  // TOOLS_WORLDGEN_CAST_H_
