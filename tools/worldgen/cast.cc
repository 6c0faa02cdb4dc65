/*
 * Decodes the built-in cast JSON into the people, project and conversation tables. Read declares
 * five lists on a FieldSet and decodes CastJson() into the Doc structs. It requires all five
 * lists, and one project per live or archived project conversation. It then converts each record:
 * zone, kind and phase names become enum values, role names become role bits, strings go through
 * Keep and optional ones through KeepOrNull. Channels() lists authored conversations first, then
 * live project channels, then archived ones. Loaded keeps the result in a function-local static,
 * decoded once on the first accessor call.
 */
#include "tools/worldgen/cast.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/worldgen/data.h"
#include "twin/json.h"

namespace worldgen {

namespace {

// Named in every data error this file reports.
constexpr const char* kFile = "data/cast.json";
// Upper bound of the staff codes that ToChannel expands for all_staff_but.
constexpr int kLastStaff = 27;  // codes 1..27 are the studio's own staff

using Ints = std::optional<std::vector<std::int64_t>>;
using Texts = std::optional<std::vector<std::string>>;

// The file's records as read, before they become the tables' C strings.
struct PersonDoc {
  std::int64_t code = 0;
  std::string first, last, handle, display, title, zone, start, color, status_emoji, status_text;
  // Optional in the file; ToPerson passes these through KeepOrNull rather than Keep.
  std::optional<std::string> real_normalized, end, email;
  Texts roles;
  bool active = false;
};
struct ProjectDoc {
  std::string client, short_name, host, repo, deliverable, contact, reached;
  Texts pages;
};
struct ChannelDoc {
  std::string name, cat, theme, created, first, last, topic, purpose;
  std::optional<std::string> archived;
  std::int64_t creator = 0, messages = 0, parents = 0, replies = 0, dm_user = 0;
  // all_staff_but and members together make the member list; each bot list holds up to three
  // per-bot counts.
  Ints all_staff_but, members, bot_messages, bot_parents;
};
// A live client project's conversation: messages from its creation to the last working day.
struct LiveDoc {
  std::string name, cat, created, topic;
  std::int64_t creator = 0, messages = 0, parents = 0, replies = 0;
  Ints members, bot_messages;
};
// An archived project's conversation: its threads are drawn from the archive's pool.
struct ArchivedDoc {
  std::string name, first, last, archived;
  // Here bot_messages is a single count, and it goes to the first bot.
  std::int64_t creator = 0, messages = 0, bot_messages = 0;
  Ints team;
};

// Held by Loaded for the rest of the program.
struct Cast {
  std::vector<PersonSpec> people;
  std::vector<ProjectInfo> projects;
  std::vector<ChannelSpec> channels;
};

// Indexed by Phase's underlying value, so the order must follow the Phase enum. PhaseName reads
// this table and PhaseNamed searches it.
constexpr const char* kPhaseNames[kPhases] = {"kickoff", "discovery", "wire",   "design",
                                              "build",   "qa",        "launch", "wrap"};

// Compares the zone text with the tz of each of the six zones in turn; any other text is rejected
// through RequireData.
Zone ZoneNamed(const std::string& tz) {
  for (Zone z : {Zone::kNewYork, Zone::kDenver, Zone::kLosAngeles, Zone::kManila, Zone::kBerlin,
                 Zone::kParis}) {
    if (tz == Info(z).tz) return z;
  }
  RequireData(false, kFile, "unknown zone " + tz);
  return Zone::kNewYork;
}

unsigned RolesNamed(const Texts& names) {
  static const std::pair<const char*, Role> kRoles[] = {{"lead", kLead},
                                                        {"design", kDesign},
                                                        {"dev", kDev},
                                                        {"pm", kPm},
                                                        {"content", kContent},
                                                        {"account", kAccount},
                                                        {"ops", kOps},
                                                        {"qa", kQa},
                                                        {"research", kResearch},
                                                        {"motion", kMotion},
                                                        {"brand", kBrand},
                                                        {"guest", kGuest},
                                                        {"ext", kExt},
                                                        {"bot", kBotRole},
                                                        {"founder", kFounder},
                                                        {"tech_dir", kTechDir},
                                                        {"studio_mgr", kStudioMgr},
                                                        {"finance", kFinance},
                                                        {"photo", kPhoto}};
  // Bits combine by OR: ["design", "lead"] gives kDesign|kLead, which is 3. An absent list gives
  // 0, and an unknown name is rejected.
  unsigned roles = 0;
  for (const std::string& name : names.value_or(std::vector<std::string>{})) {
    auto it = std::find_if(std::begin(kRoles), std::end(kRoles),
                           [&](const auto& r) { return name == r.first; });
    RequireData(it != std::end(kRoles), kFile, "unknown role " + name);
    roles |= it->second;
  }
  return roles;
}

// Maps the kind text to a Cat; an unknown kind is rejected.
Cat CatNamed(const std::string& name) {
  static const std::pair<const char*, Cat> kCats[] = {
      {"company", Cat::kCompany}, {"craft", Cat::kCraft},       {"client", Cat::kClient},
      {"shared", Cat::kShared},   {"archived", Cat::kArchived}, {"private", Cat::kPrivate},
      {"dm", Cat::kDm},           {"group", Cat::kGroup}};
  for (const auto& [n, cat] : kCats) {
    if (name == n) return cat;
  }
  RequireData(false, kFile, "unknown conversation kind " + name);
  return Cat::kCompany;
}

// A linear search over the names PhaseName gives, so the accepted names are exactly those in
// kPhaseNames.
Phase PhaseNamed(const std::string& name) {
  for (int i = 0; i < kPhases; ++i) {
    if (name == PhaseName(static_cast<Phase>(i))) return static_cast<Phase>(i);
  }
  RequireData(false, kFile, "unknown phase " + name);
  return Phase::kKickoff;
}

// An absent list gives an empty vector; each value is narrowed to int.
std::vector<int> ToInts(const Ints& v) {
  std::vector<int> out;
  for (std::int64_t x : v.value_or(std::vector<std::int64_t>{})) out.push_back(static_cast<int>(x));
  return out;
}

// Per-bot counts: up to one per bot, the rest zero.
void ToBotCounts(const std::vector<int>& counts, int (&out)[3]) {
  // More than three counts is a data error, since there are three bot slots.
  RequireData(counts.size() <= 3, kFile, "more bot counts than bots");
  // Pads with zeros to three entries: [4] gives {4, 0, 0}, and an absent list gives {0, 0, 0}.
  for (std::size_t i = 0; i < 3; ++i) out[i] = i < counts.size() ? counts[i] : 0;
}

PersonSpec ToPerson(const PersonDoc& d) {
  // This is a positional initialiser, so its order must follow PersonSpec's fields; adding or
  // moving a field there means changing this too.
  return {static_cast<int>(d.code),
          Keep(d.first),
          Keep(d.last),
          KeepOrNull(d.real_normalized),
          Keep(d.handle),
          Keep(d.display),
          Keep(d.title),
          ZoneNamed(d.zone),
          RolesNamed(d.roles),
          Keep(d.start),
          KeepOrNull(d.end),
          d.active,
          KeepOrNull(d.email),
          Keep(d.color),
          Keep(d.status_emoji),
          Keep(d.status_text)};
}

ProjectInfo ToProject(const ProjectDoc& d) {
  std::string pages;
  for (const std::string& page : d.pages.value_or(std::vector<std::string>{})) {
    // Joins the pages with "|": ["home", "menu"] gives "home|menu", and no pages give an empty
    // string.
    pages += (pages.empty() ? "" : "|") + page;
  }
  return {Keep(d.client),      Keep(d.short_name), Keep(d.host),    Keep(d.repo),
          Keep(d.deliverable), Keep(pages),        Keep(d.contact), PhaseNamed(d.reached)};
}

ChannelSpec ToChannel(const ChannelDoc& d) {
  std::vector<int> members;
  // When all_staff_but is present, every staff code from 1 to kLastStaff that is not in it becomes
  // a member: [3] gives 1, 2, 4 … 27. The explicit members are appended after these.
  if (d.all_staff_but) {
    const std::vector<int> but = ToInts(d.all_staff_but);
    for (int code = 1; code <= kLastStaff; ++code) {
      if (std::find(but.begin(), but.end(), code) == but.end()) members.push_back(code);
    }
  }
  for (int code : ToInts(d.members)) members.push_back(code);
  // The bot arrays start empty and are filled below; project -1 marks a conversation tied to no
  // project.
  ChannelSpec c{Keep(d.name),
                CatNamed(d.cat),
                Keep(d.theme),
                Keep(d.created),
                static_cast<int>(d.creator),
                Keep(d.first),
                Keep(d.last),
                KeepOrNull(d.archived),
                std::move(members),
                static_cast<int>(d.messages),
                static_cast<int>(d.parents),
                static_cast<int>(d.replies),
                {},
                {},
                Keep(d.topic),
                Keep(d.purpose),
                -1,
                static_cast<int>(d.dm_user)};
  ToBotCounts(ToInts(d.bot_messages), c.bot_msgs);
  ToBotCounts(ToInts(d.bot_parents), c.bot_parents);
  return c;
}

ChannelSpec ToLiveChannel(const LiveDoc& d, int project) {
  // Live project channels use the project theme and start their messages on the creation day. They
  // have no archive day, no bot thread parents and no purpose, and they carry their project index.
  ChannelSpec c{Keep(d.name),
                CatNamed(d.cat),
                "project",
                Keep(d.created),
                static_cast<int>(d.creator),
                Keep(d.created),
                "2026-02-27",
                nullptr,
                ToInts(d.members),
                static_cast<int>(d.messages),
                static_cast<int>(d.parents),
                static_cast<int>(d.replies),
                {},
                {0, 0, 0},
                Keep(d.topic),
                "",
                project,
                0};
  ToBotCounts(ToInts(d.bot_messages), c.bot_msgs);
  return c;
}

ChannelSpec ToArchivedChannel(const ArchivedDoc& d, int project) {
  // The first bot joins each archived team, and it is the only bot given messages.
  std::vector<int> members = ToInts(d.team);
  members.push_back(kBot1);
  // The first day doubles as the creation day.
  return {Keep(d.name),
          Cat::kArchived,
          "project",
          Keep(d.first),
          static_cast<int>(d.creator),
          Keep(d.first),
          Keep(d.last),
          Keep(d.archived),
          std::move(members),
          static_cast<int>(d.messages),
          -1,
          -1,
          {static_cast<int>(d.bot_messages), 0, 0},
          {0, 0, 0},
          "",
          "",
          project,
          0};
}

Cast Read() {
  std::optional<std::vector<PersonDoc>> people;
  std::optional<std::vector<ProjectDoc>> projects;
  std::optional<std::vector<ChannelDoc>> channels;
  std::optional<std::vector<LiveDoc>> live;
  std::optional<std::vector<ArchivedDoc>> archived;
  twin::json::FieldSet f;
  f.ObjectList("people", &people, [](twin::json::FieldSet& p, PersonDoc* d) {
    p.Int("code", &d->code);
    p.String("first", &d->first);
    p.String("last", &d->last);
    p.String("real_normalized", &d->real_normalized);
    p.String("handle", &d->handle);
    p.String("display", &d->display);
    p.String("title", &d->title);
    p.String("zone", &d->zone);
    p.StringList("roles", &d->roles);
    p.String("start", &d->start);
    p.String("end", &d->end);
    p.Bool("active", &d->active);
    p.String("email", &d->email);
    p.String("color", &d->color);
    p.String("status_emoji", &d->status_emoji);
    p.String("status_text", &d->status_text);
  });
  f.ObjectList("projects", &projects, [](twin::json::FieldSet& p, ProjectDoc* d) {
    p.String("client", &d->client);
    p.String("short", &d->short_name);
    p.String("host", &d->host);
    p.String("repo", &d->repo);
    p.String("deliverable", &d->deliverable);
    p.StringList("pages", &d->pages);
    p.String("contact", &d->contact);
    p.String("reached", &d->reached);
  });
  f.ObjectList("channels", &channels, [](twin::json::FieldSet& c, ChannelDoc* d) {
    c.String("name", &d->name);
    c.String("cat", &d->cat);
    c.String("theme", &d->theme);
    c.String("created", &d->created);
    c.Int("creator", &d->creator);
    c.String("first", &d->first);
    c.String("last", &d->last);
    c.String("archived", &d->archived);
    c.IntList("all_staff_but", &d->all_staff_but);
    c.IntList("members", &d->members);
    c.Int("messages", &d->messages);
    c.Int("parents", &d->parents);
    c.Int("replies", &d->replies);
    c.IntList("bot_messages", &d->bot_messages);
    c.IntList("bot_parents", &d->bot_parents);
    c.String("topic", &d->topic);
    c.String("purpose", &d->purpose);
    c.Int("dm_user", &d->dm_user);
  });
  f.ObjectList("live_projects", &live, [](twin::json::FieldSet& c, LiveDoc* d) {
    c.String("name", &d->name);
    c.String("cat", &d->cat);
    c.String("created", &d->created);
    c.Int("creator", &d->creator);
    c.IntList("members", &d->members);
    c.Int("messages", &d->messages);
    c.Int("parents", &d->parents);
    c.Int("replies", &d->replies);
    c.IntList("bot_messages", &d->bot_messages);
    c.String("topic", &d->topic);
  });
  f.ObjectList("archived_projects", &archived, [](twin::json::FieldSet& c, ArchivedDoc* d) {
    c.String("name", &d->name);
    c.String("first", &d->first);
    c.String("last", &d->last);
    c.String("archived", &d->archived);
    c.Int("creator", &d->creator);
    c.IntList("team", &d->team);
    c.Int("messages", &d->messages);
    c.Int("bot_messages", &d->bot_messages);
  });
  DecodeData(f, CastJson(), kFile);
  RequireData(people && projects && channels && live && archived, kFile, "a table is missing");
  // Each live and archived conversation owns one project. With N live ones, live i gets project i
  // and archived j gets project N + j, so Projects() must list the live clients first, in the same
  // order.
  RequireData(projects->size() == live->size() + archived->size(), kFile,
              "want one project per live and archived project conversation");

  Cast cast;
  // People and projects keep the file's order.
  for (const PersonDoc& d : *people) cast.people.push_back(ToPerson(d));
  for (const ProjectDoc& d : *projects) cast.projects.push_back(ToProject(d));
  for (const ChannelDoc& d : *channels) cast.channels.push_back(ToChannel(d));
  int project = 0;
  for (const LiveDoc& d : *live) cast.channels.push_back(ToLiveChannel(d, project++));
  for (const ArchivedDoc& d : *archived) cast.channels.push_back(ToArchivedChannel(d, project++));
  return cast;
}

const Cast& Loaded() {
  // A function-local static is initialised once, even with concurrent first callers.
  static const Cast cast = Read();
  return cast;
}

}  // namespace

// Reads only the constant table, so it does not trigger loading the cast data.
const char* PhaseName(Phase phase) { return kPhaseNames[static_cast<int>(phase)]; }

const std::vector<PersonSpec>& People() { return Loaded().people; }

const std::vector<ProjectInfo>& Projects() { return Loaded().projects; }

const std::vector<ChannelSpec>& Channels() { return Loaded().channels; }

}  // namespace worldgen
