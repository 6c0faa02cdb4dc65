/*
 * Decodes the built-in phrase-bank JSON into the tables that the header's accessors return. Read
 * declares every table on a FieldSet and decodes BanksJson() into the Doc structs. It then checks
 * that each table exists and converts the records: strings go through Keep into the C strings the
 * tables hold, and scene flag names become SceneFlag bits. Loaded keeps the result in a
 * function-local static, so the data is decoded once, on the first accessor call, and every
 * accessor reads that single Banks.
 */
#include "tools/worldgen/banks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "tools/worldgen/data.h"
#include "twin/json.h"

namespace worldgen {

namespace {

// Named in every data error this file reports.
constexpr const char* kFile = "data/banks.json";

using Texts = std::optional<std::vector<std::string>>;

// The file's records as read, before they become the tables' C strings.
struct SceneDoc {
  std::string roles, mood, tail;
  // Optional lists: ToScenes reads an absent flags or lines list as empty.
  Texts flags, lines;
};
using Scenes = std::optional<std::vector<SceneDoc>>;
struct ThemeDoc {
  std::string theme;
  Scenes scenes;
};
struct PhaseDoc {
  std::string phase;
  Scenes scenes;
};
struct TailDoc {
  std::string tail;
  Texts replies;
};
struct TasksDoc {
  Texts qa, design, dev, pm, other;
};
struct KudosDoc {
  std::string role, text;
};
struct InspoDoc {
  std::string host, path, label, comment;
};

// Shared by themes, phases and anytime, so all three scene lists decode the same fields.
void DeclareScene(twin::json::FieldSet& f, SceneDoc* d) {
  f.String("roles", &d->roles);
  f.String("mood", &d->mood);
  f.StringList("flags", &d->flags);
  f.String("tail", &d->tail);
  f.StringList("lines", &d->lines);
}

// Maps a flag name to its SceneFlag bit; any other name is rejected through RequireData.
int FlagNamed(const std::string& name) {
  if (name == "thread") return kThread;
  if (name == "pin") return kPin;
  if (name == "internal") return kInternal;
  RequireData(false, kFile, "unknown scene flag " + name);
  return 0;
}

// A line reads "A: text": the speaker's letter, a colon and a space, then the text.
LineT ToLine(const std::string& line) {
  // For "B: looks good" the speaker is 'B' and the kept text is "looks good". A letter outside
  // A..D or a missing ": " is rejected.
  RequireData(
      line.size() >= 3 && line[0] >= 'A' && line[0] <= 'D' && line[1] == ':' && line[2] == ' ',
      kFile, "a scene line must start with a speaker: " + line);
  return {line[0], Keep(line.substr(3))};
}

std::vector<SceneT> ToScenes(const Scenes& docs) {
  std::vector<SceneT> scenes;
  for (const SceneDoc& d : docs.value_or(std::vector<SceneDoc>{})) {
    SceneT s{Keep(d.roles), Keep(d.mood), 0, Keep(d.tail), {}};
    for (const std::string& flag : d.flags.value_or(std::vector<std::string>{})) {
      // Flags combine by OR: ["thread", "pin"] gives kThread|kPin, which is 3.
      s.flags |= FlagNamed(flag);
    }
    for (const std::string& line : d.lines.value_or(std::vector<std::string>{})) {
      s.lines.push_back(ToLine(line));
    }
    // An absent or empty lines list is rejected, so every scene has a first line.
    RequireData(!s.lines.empty(), kFile, std::string("a scene without lines, roles ") + s.roles);
    scenes.push_back(std::move(s));
  }
  return scenes;
}

std::vector<const char*> ToTexts(const Texts& texts) {
  std::vector<const char*> out;
  for (const std::string& t : texts.value_or(std::vector<std::string>{})) out.push_back(Keep(t));
  return out;
}

// Every table of the file, read once on first use.
struct Banks {
  // std::less<> lets Bank and Tail look up a string_view without building a std::string.
  std::map<std::string, std::vector<SceneT>, std::less<>> themes;
  std::vector<std::vector<SceneT>> phases;  // in Phase order
  std::vector<SceneT> anytime;
  std::map<std::string, std::vector<const char*>, std::less<>> tails;
  std::vector<const char*> tasks_qa, tasks_design, tasks_dev, tasks_pm, tasks_other;
  std::vector<const char*> blockers;
  std::vector<KudosDeed> deeds;
  std::vector<InspoLink> links;
};

Banks Read() {
  std::optional<std::vector<ThemeDoc>> themes;
  std::optional<std::vector<PhaseDoc>> phases;
  Scenes anytime;
  std::optional<std::vector<TailDoc>> tails;
  std::optional<TasksDoc> tasks;
  Texts blockers;
  std::optional<std::vector<KudosDoc>> deeds;
  std::optional<std::vector<InspoDoc>> links;
  twin::json::FieldSet f;
  f.ObjectList("themes", &themes, [](twin::json::FieldSet& t, ThemeDoc* d) {
    t.String("theme", &d->theme);
    t.ObjectList("scenes", &d->scenes, DeclareScene);
  });
  f.ObjectList("phases", &phases, [](twin::json::FieldSet& p, PhaseDoc* d) {
    p.String("phase", &d->phase);
    p.ObjectList("scenes", &d->scenes, DeclareScene);
  });
  f.ObjectList("anytime", &anytime, DeclareScene);
  f.ObjectList("tails", &tails, [](twin::json::FieldSet& t, TailDoc* d) {
    t.String("tail", &d->tail);
    t.StringList("replies", &d->replies);
  });
  f.Object("standup_tasks", &tasks, [](twin::json::FieldSet& t, TasksDoc* d) {
    t.StringList("qa", &d->qa);
    t.StringList("design", &d->design);
    t.StringList("dev", &d->dev);
    t.StringList("pm", &d->pm);
    t.StringList("other", &d->other);
  });
  f.StringList("standup_blockers", &blockers);
  f.ObjectList("kudos_deeds", &deeds, [](twin::json::FieldSet& k, KudosDoc* d) {
    k.String("role", &d->role);
    k.String("text", &d->text);
  });
  f.ObjectList("inspo_links", &links, [](twin::json::FieldSet& l, InspoDoc* d) {
    l.String("host", &d->host);
    l.String("path", &d->path);
    l.String("label", &d->label);
    l.String("comment", &d->comment);
  });
  DecodeData(f, BanksJson(), kFile);
  RequireData(themes && phases && anytime && tails && tasks && blockers && deeds && links, kFile,
              "a table is missing");

  Banks b;
  for (const ThemeDoc& t : *themes) {
    // emplace leaves an existing key alone and reports false, which turns a repeated theme into a
    // data error.
    RequireData(b.themes.emplace(t.theme, ToScenes(t.scenes)).second, kFile,
                "theme listed twice: " + t.theme);
  }
  // There must be exactly kPhases entries, each named for its index, so ProjectBank can index
  // phases by the Phase value directly.
  RequireData(phases->size() == kPhases, kFile, "want one scene list per phase");
  for (std::size_t i = 0; i < phases->size(); ++i) {
    const PhaseDoc& p = (*phases)[i];
    RequireData(p.phase == PhaseName(static_cast<Phase>(i)), kFile,
                "phase out of order: " + p.phase);
    b.phases.push_back(ToScenes(p.scenes));
  }
  b.anytime = ToScenes(anytime);
  for (const TailDoc& t : *tails) {
    RequireData(b.tails.emplace(t.tail, ToTexts(t.replies)).second, kFile,
                "tail listed twice: " + t.tail);
  }
  // Only the presence of these tables was required; any of them may be an empty list.
  b.tasks_qa = ToTexts(tasks->qa);
  b.tasks_design = ToTexts(tasks->design);
  b.tasks_dev = ToTexts(tasks->dev);
  b.tasks_pm = ToTexts(tasks->pm);
  b.tasks_other = ToTexts(tasks->other);
  b.blockers = ToTexts(blockers);
  for (const KudosDoc& k : *deeds) b.deeds.push_back({Keep(k.role), Keep(k.text)});
  for (const InspoDoc& l : *links) {
    b.links.push_back({Keep(l.host), Keep(l.path), Keep(l.label), Keep(l.comment)});
  }
  return b;
}

const Banks& Loaded() {
  // A function-local static is initialised once, on the first call, even with concurrent callers.
  static const Banks banks = Read();
  return banks;
}

}  // namespace

const std::vector<SceneT>& Bank(std::string_view theme) {
  const auto& themes = Loaded().themes;
  auto it = themes.find(theme);
  if (it == themes.end()) {
    // %.*s prints exactly theme.size() bytes, because a string_view need not end in a null.
    std::fprintf(stderr, "worldgen: unknown theme %.*s\n", static_cast<int>(theme.size()),
                 theme.data());
    std::abort();
  }
  return it->second;
}

const std::vector<SceneT>& ProjectBank(Phase phase) {
  // Read checked that phases holds kPhases lists, one per Phase value in enum order.
  return Loaded().phases[static_cast<std::size_t>(phase)];
}

const std::vector<SceneT>& ProjectAnytimeBank() { return Loaded().anytime; }

const std::vector<const char*>& Tail(std::string_view name) {
  const auto& tails = Loaded().tails;
  auto it = tails.find(name);
  if (it == tails.end()) {
    std::fprintf(stderr, "worldgen: unknown tail %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return it->second;
}

const std::vector<const char*>& StandupTasks(unsigned role) {
  const Banks& b = Loaded();
  // The first matching bit wins, in the order qa, design, dev, pm: a kDev|kQa role gets the qa
  // tasks. A role with none of these bits gets the other list.
  if (role & kQa) return b.tasks_qa;
  if (role & kDesign) return b.tasks_design;
  if (role & kDev) return b.tasks_dev;
  if (role & kPm) return b.tasks_pm;
  return b.tasks_other;
}

const std::vector<const char*>& StandupBlockers() { return Loaded().blockers; }

const std::vector<KudosDeed>& KudosDeeds() { return Loaded().deeds; }

const std::vector<InspoLink>& InspoLinks() { return Loaded().links; }

}  // namespace worldgen
