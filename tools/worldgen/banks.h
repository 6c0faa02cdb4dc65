// Curated phrase banks: the scenes people play out in each kind of
// conversation, with slots that worldgen.cc fills in. The banks are read from
// data/banks.json, built into the program, on first use; a file that does not
// read aborts the program.
//
// Slots in texts:
//   {@A} {@B} {@C} {@D}   mention of the scene's speakers; {A} ... their first names
//   {@pm} {@des} {@dev} {@qa} {@lead} {@cont} {@any} ...  mention of a member in that role;
//                         {pm} {des} ... that member's first name
//   {#name}               link to the channel of that name; {#this} the current one
//   {client} {short} {contact} {host} {page} {page2} {deliv} {repo}   the project in play
//   {site} {staging} {figma} {figma:Label} {doc:Title} {sheet:Title} {loom} {pr}   web links
//   {proj}                another live client's name; {day} {tomorrow} {date}   calendar words
//   {n} {n2} {pct} {round} {mins} {lunch} {room}   small authored variations
#ifndef TOOLS_WORLDGEN_BANKS_H_
#define TOOLS_WORLDGEN_BANKS_H_

#include <string_view>
#include <vector>

#include "tools/worldgen/cast.h"

namespace worldgen {

enum SceneFlag : int {
  kThread = 1,    // the first line is a thread parent and the others its replies
  kPin = 2,       // the first line is worth pinning
  kInternal = 4,  // studio talk that stays out of channels the client reads
};

struct LineT {
  char who;  // 'A'..'D': the speaker, in the roles of the scene
  const char* text;
};

struct SceneT {
  // Comma-separated role per speaker letter: any, pm, des, dev, qa, lead, cont, acct, ops,
  // research, motion, brand, photo, founder, td, sm, fin, client, ext, uN (person N).
  const char* roles;
  const char* mood;  // what kind of reactions the first line draws
  int flags;
  const char* tail;  // the bank that supplies further replies to a long thread
  std::vector<LineT> lines;
};

// Scenes of a theme ("general", "random", "announcements", "crit", "dev", "a11y",
// "content", "inspo", "kudos", "shared", "leadership", "finance", "hiring",
// "resourcing", "dm_bot", "dm_pair", "group", "standup"). Aborts on an unknown theme.
const std::vector<SceneT>& Bank(std::string_view theme);
// Scenes of a project channel in one phase.
const std::vector<SceneT>& ProjectBank(Phase phase);
// Scenes of a project channel that fit any phase.
const std::vector<SceneT>& ProjectAnytimeBank();
// Short replies that extend a thread ("ack", "agree", "congrats", "welcome", "thanks",
// "fun", "farewell", "opinion", "kudos", "inspo").
const std::vector<const char*>& Tail(std::string_view name);

// Stand-up material: what people of a role did and will do ({client} is one of their projects).
const std::vector<const char*>& StandupTasks(unsigned role);
const std::vector<const char*>& StandupBlockers();
// Kudos: deeds worth thanking someone for, and the role of whoever did them.
struct KudosDeed {
  const char* role;
  const char* text;
};
const std::vector<KudosDeed>& KudosDeeds();
// Inspiration links: label, path on an example host, comment.
struct InspoLink {
  const char* host;
  const char* path;
  const char* label;
  const char* comment;
};
const std::vector<InspoLink>& InspoLinks();

}  // namespace worldgen

#endif  // TOOLS_WORLDGEN_BANKS_H_
