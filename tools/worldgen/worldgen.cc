/*
 * Builds a fictional chat workspace and prints it as one JSON scenario document. World's
 * constructor runs a pipeline whose order matters. It turns the authored people and channel tables
 * into records, plans fixed events, and fills each conversation with scene plans until its message
 * and thread quotas are met. It then realizes every plan into timed messages with rendered text,
 * numbers the messages, and assigns files, bot layouts, edits, reactions, pins, varied repeats and
 * topics. All randomness comes from Rng streams named by labels, never from the clock. Problems()
 * checks the result against the quotas before Print runs.
 */
#include "tools/worldgen/worldgen.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/worldgen/banks.h"
#include "tools/worldgen/cast.h"
#include "tools/worldgen/doc.h"
#include "tools/worldgen/util.h"

namespace worldgen {

namespace {

using i64 = std::int64_t;

// Marked [[noreturn]] so that functions such as TypeOf and Matches can end with a call to it and
// no return statement.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "worldgen: %s\n", what.c_str());
  std::abort();
}

// Stops the program with the message when a generation invariant fails, rather than letting a
// world that misses its quotas be printed.
void Require(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// World quotas.
constexpr int kMessages = 2959;
// These are the workspace totals for thread parents and replies. Conversations with authored
// counts keep them, and MakeConvs shares the remainder among archived projects. The totals must
// therefore exceed the authored sums, with at least one remaining reply per remaining parent.
constexpr int kParents = 240;
constexpr int kReplies = 694;
// This count is not generated. Problems() compares it with the sum of the authored member lists,
// one membership per member per conversation.
constexpr int kMemberships = 448;
// Every message with a bot kind is a rich post. AssignBotShapes removes the fields from 368 − 306
// = 62 of them and the context line from 368 − 358 = 10.
constexpr int kRichBot = 368;
constexpr int kRichWithContext = 358;
constexpr int kRichWithFields = 306;
// AssignEdits marks exactly this many human messages as edited.
constexpr int kEdits = 42;
// The number of distinct messages that carry any reaction. AssignReactions spends the per-name
// quota, 324 reaction records in all, and then requires exactly this count.
constexpr int kReactedMessages = 321;
// The total number of pinned messages. Five of them are the messages followed by a pinned_item
// notice; AssignPins picks the other 40 from messages written to be pinned.
constexpr int kPins = 45;
constexpr int kPinnedItems = 5;
constexpr i64 kBotProfileUpdated = 1733130000;  // 2024-12-02, when the apps were installed

// Reaction names and how many reaction records each has.
const std::vector<std::pair<const char*, int>> kReactionQuota = {
    {"tada", 48},
    {"eyes", 40},
    {"raised_hands", 32},
    {"+1", 22},
    {"heart", 20},
    {"white_check_mark", 18},
    {"fire", 15},
    {"joy", 14},
    {"rocket", 13},
    {"pray", 11},
    {"100", 10},
    {"clap", 10},
    {"sparkles", 9},
    {"muscle", 8},
    {"heart_eyes", 8},
    {"coffee", 7},
    {"bulb", 7},
    {"ok_hand", 6},
    {"thinking_face", 6},
    {"wave", 6},
    {"art", 5},
    {"star-struck", 4},
    {"slightly_smiling_face", 3},
    {"sob", 2},
};

// Which reactions each mood draws.
const std::map<std::string, std::vector<std::string>, std::less<>> kMoodReactions = {
    {"celebrate",
     {"tada", "raised_hands", "heart", "clap", "rocket", "100", "sparkles", "fire", "star-struck",
      "heart_eyes"}},
    {"welcome", {"wave", "tada", "raised_hands", "heart", "sparkles"}},
    {"farewell", {"heart", "sob", "pray", "raised_hands"}},
    {"review",
     {"eyes", "white_check_mark", "+1", "heart_eyes", "art", "fire", "100", "thinking_face"}},
    {"design", {"heart_eyes", "fire", "art", "eyes", "sparkles", "star-struck", "100"}},
    {"question", {"eyes", "+1", "thinking_face", "white_check_mark", "ok_hand"}},
    {"info", {"+1", "white_check_mark", "eyes", "pray", "100", "ok_hand", "bulb", "raised_hands"}},
    {"fun", {"joy", "heart", "sob", "slightly_smiling_face", "heart_eyes", "coffee", "100"}},
    {"coffee", {"coffee", "joy", "heart", "raised_hands"}},
    {"done", {"white_check_mark", "raised_hands", "tada", "100", "muscle", "clap"}},
    {"ship", {"rocket", "tada", "fire", "raised_hands", "white_check_mark"}},
    {"thanks", {"pray", "heart", "raised_hands", "+1"}},
    {"idea", {"bulb", "+1", "thinking_face", "sparkles", "fire", "eyes"}},
};

// ---------------------------------------------------------------- ids
std::string UserId(int code) {
  // Codes 201 and above are people from another workspace, 101 to 200 are bots, and lower codes
  // are local people. The ranges are tested from the top, so their order matters. With Pad
  // zero-padding, code 203 gives UEXT0000003, and code 5 gives U, the tag, then 0000005.
  if (code >= 201) return "UEXT" + Pad(code - 200, 7);
  if (code >= 101) return std::string("U") + kTag + "BOT" + Pad(code - 100, 4);
  return std::string("U") + kTag + Pad(code, 7);
}
// A bot's bot, app and user ids share the same BOT suffix after the tag. Code 102, for example,
// gets BOT0002 in all three.
std::string BotId(int code) { return std::string("B") + kTag + "BOT" + Pad(code - 100, 4); }
std::string AppId(int code) { return std::string("A") + kTag + "BOT" + Pad(code - 100, 4); }
// Other code matches text against this exact mention form: Derive rebuilds it to strip topic
// prefixes, and VaryRepeats checks whether a line already opens with it.
std::string Mention(int code) { return "<@" + UserId(code) + ">"; }

// ---------------------------------------------------------------- people
struct Person {
  // Points into the authored people table; MakePeople takes the address of each entry.
  const PersonSpec* s = nullptr;
  int code = 0;
  std::string id;
  // The first second of the start day in UTC. Available refuses any message before it.
  i64 start = 0;
  // The first second after the last day, so a person can still post on their final day. People
  // without an end date keep the maximum value.
  i64 end = std::numeric_limits<i64>::max();
  // The code ranges match UserId. human() simply means not a bot, so people from the other
  // workspace count as human.
  bool bot() const { return code >= 101 && code < 201; }
  bool ext() const { return code >= 201; }
  // Codes 34 to 36 are client contacts, which also makes them restricted; codes 31 to 33 are
  // restricted without being contacts. UserRecord maps these to is_restricted and
  // is_ultra_restricted.
  bool client_contact() const { return code >= 34 && code <= 36; }
  bool restricted() const { return code >= 31 && code <= 36; }
  // Anyone with an authored end date appears as deleted in their user record, while the messages
  // they wrote stay in place.
  bool deleted() const { return s->end != nullptr; }
  bool human() const { return !bot(); }
};

// ---------------------------------------------------------------- bot content
enum BotKind {
  // Each kind selects one case of BotContent and sets the post's time of day in Realize. The value
  // -1 in PLine and Msg marks a message that is not a bot post.
  kStandupPrompt,
  kWeekAhead,
  kTimesheet,
  kCoffee,
  kHoliday,
  kPayroll,
  kKudosRoundup,
  kCritSchedule,
  kA11yReminder,
  kContentReminder,
  kLinkDigest,
  kProjectStatus,
  kWrapChecklist,
  kStagingDeploy,
  kProdDeploy,
  kBuildFailed,
  kInvoice,
  kDmReminder,
  kGroupReminder,
};

// The content of one bot post. text is the message's plain text; section and context fill its
// blocks; color, title, body, fallback and fields fill its single attachment. block_a and block_b
// are random block ids. Both flags start true, and AssignBotShapes clears them for a set number of
// posts.
struct Rich {
  std::string text, section, context, color, title, body, fallback;
  std::vector<std::pair<std::string, std::string>> fields;
  bool with_context = true;
  bool with_fields = true;
  std::string block_a, block_b;
};

// ---------------------------------------------------------------- scenes
struct PLine {
  char who = 'A';    // speaker letter; 0 when `person` names the speaker or for a tail pick
  int person = 0;    // fixed speaker
  // Render fills this at realize time, replacing each {…} slot from the scene's speakers, its
  // project and the day.
  std::string text;  // template
  // A reply goes into the thread opened by the plan's first line. Realize aborts if the plan has
  // no thread to hold it.
  bool reply = false;
  bool tail = false;  // a thread extension: speaker picked freely
  // Empty for an ordinary message. A subtype keeps the line out of the bot quota count, out of the
  // edits and out of repeat variation.
  std::string subtype;
  // Chooses which reaction names suit the message in AssignReactions. Only moods listed in
  // kMoodReactions can attract a fitting reaction in the first pass.
  std::string mood = "info";
  // Marks a message written to be pinned. AssignPins chooses among these after it has pinned the
  // messages that have notices.
  bool pin = false;
  int bot_kind = -1;
  // An index into Files(). AssignFiles maps each file back to the message that carries it.
  int file = -1;
  // StandupUpdate composes this line's text from the author's role; no template is used.
  bool standup_update = false;
  int gap_lo = 2, gap_hi = 25;  // minutes after the previous line
};

// One scene or event, which Realize turns into consecutive messages of one conversation. Timing
// uses at if set, else day, else pos; when none is set, the scene lands in the middle of the
// window.
struct Plan {
  int conv = 0;
  i64 day = -1;                    // fixed day
  // Realize still moves the scene when this second falls at or before the channel's creation, or
  // when the scene would run past its hard end.
  i64 at = -1;                     // fixed second of the first line
  // A fraction of the conversation's window; DayForPos turns it into a weekday inside that window.
  double pos = -1;                 // position in the conversation's window
  // roles[0] is the role for letter A, roles[1] for B, and so on. A missing or empty entry means
  // any member.
  std::vector<std::string> roles;  // per speaker letter
  std::vector<PLine> lines;
  bool thread = false;
  int want_replies = -1;  // -1: decided by the conversation's reply partition
  // Names the reply bank from which Realize draws the replies that extend this thread. FillConv's
  // caps and growth rules also depend on it.
  std::string tail = "ack";
  int project = -1;  // conversation index of the project in play, -1: chosen by day
  // A standup thread gets one update per replier, each timed on its own relative to the prompt.
  bool standup = false;
  int bot_thread = -1;         // replies to a bot parent: 0 build failure, 1 direct reminder
  std::vector<PLine> closing;  // last replies of the thread, after any extension
  std::vector<int> avoid;      // people who never answer in this thread
  // The plan's index in plans_, which also seeds its random stream. Inserting a plan earlier in
  // the list renumbers every later plan and changes its draws.
  int order = 0;
};

// A realized message. parent, replies, file and plan index into msgs_, Files() and plans_. ts
// stays empty until Number runs.
struct Msg {
  int conv = 0;
  i64 sec = 0;
  int author = 0;
  std::string text;
  std::string subtype;
  // The thread parent's index in msgs_, or -1 for a top-level message.
  int parent = -1;
  std::vector<int> replies;
  bool is_parent = false;
  std::string mood;
  bool pinworthy = false;
  int bot_kind = -1;
  Rich rich;
  int file = -1;
  // The second of the edit, or 0 when the message was never edited.
  i64 edited = 0;
  // Each entry pairs a reaction name with the codes of the people who used it.
  std::vector<std::pair<std::string, std::vector<int>>> reactions;
  bool pinned = false;
  // The second and the person behind the pin; both are set only when the message is pinned.
  i64 pin_created = 0;
  int pin_by = 0;
  std::string ts;
  int plan = -1;
  int project = -1;  // conversation index of the project in play, -1: none
};

// A conversation: its authored spec, id, time window and thread quotas, plus the message indices
// that Number sorts into time order. parents and replies start as the authored counts. A negative
// authored parent count marks an archived conversation whose share MakeConvs computes.
struct Conv {
  const ChannelSpec* s = nullptr;
  // The position in the authored channel table. convs_ itself is ordered by creation day, so this
  // can differ from the conversation's index.
  int table = 0;
  std::string id;
  i64 created = 0;
  // Day numbers that bound the days on which scenes are placed; created and hard_end are in
  // seconds.
  i64 first_day = 0, last_day = 0;
  i64 hard_end = 0;  // every message comes before this second
  i64 archived = 0;  // archive second, 0 when live
  std::vector<int> members;
  std::map<int, i64> joined;  // members whose join is announced: first second they may post
  const ProjectInfo* proj = nullptr;
  // The project's page names, split from a list separated by |. Render's {page} and {page2} slots
  // draw from them.
  std::vector<std::string> pages;
  int parents = 0, replies = 0;
  std::vector<int> msgs;
  // The launch day number, or 0 for none. Only archived projects and one live project named in
  // MakeConvs get a launch day.
  i64 launch_day = 0;
  // Derived at the end.
  std::string topic, topic_creator, purpose, purpose_creator;
  i64 topic_set = 0, purpose_set = 0;
  // Private channels, direct messages and group conversations are not public. This decides whether
  // a file lists its conversation under channels or under groups.
  bool is_public() const {
    return s->cat == Cat::kCompany || s->cat == Cat::kCraft || s->cat == Cat::kClient ||
           s->cat == Cat::kShared || s->cat == Cat::kArchived;
  }
};

// A file and the message that carries it. poster is a person code. day is moved to a nearby
// weekday inside the channel's window. text becomes the message text and is rendered, so {contact}
// names the project's contact.
struct FileSpec {
  const char* channel;
  int poster;
  const char* type;
  const char* name;
  const char* title;
  const char* text;
  i64 size;
  const char* day;
};

// Built once, on first use. A file's position in this list is its identity, used by PLine::file,
// FileId and file_msg_, so reordering the list renumbers the files.
const std::vector<FileSpec>& Files() {
  static const std::vector<FileSpec> files = {
      {"design-crit", 8, "png", "fernbrook-home-v2.png", "Fernbrook home v2",
       "Fernbrook home page v2 for Thursday's crit. The biggest change is the pre-order banner; is "
       "it too loud?",
       1843212, "2025-10-21"},
      {"design-crit", 23, "png", "tidewater-exhibition-page.png", "Tidewater exhibition page",
       "Exhibition page layout for Tidewater, with the new timeline module. Feedback welcome.",
       2451877, "2025-09-16"},
      {"design-crit", 22, "png", "kestrel-bike-finder-step2.png", "Kestrel bike finder, step 2",
       "Step 2 of the Kestrel bike finder. Trying cards instead of a dropdown for riding style.",
       986340, "2025-11-13"},
      {"design-crit", 16, "png", "sable-stone-logo-directions.png", "Sable & Stone logo directions",
       "Three logo directions for Sable & Stone ahead of the client presentation. I have a "
       "favourite; curious whether you'll guess it.",
       3320105, "2025-12-04"},
      {"design-crit", 14, "png", "parkside-illustrations.png", "Parkside illustrations",
       "First pass at the Parkside spot illustrations. Friendly without being babyish is the goal.",
       1502233, "2025-04-08"},
      {"proj-fernbrook-bakery", 16, "png", "fernbrook-menu-page.png", "Menu page",
       "Menu page with the seasonal specials module. {contact} asked for bigger prices, done.",
       1288431, "2025-10-28"},
      {"proj-tidewater-museum", 23, "png", "tidewater-home-final.png", "Home page, final",
       "Final home page as approved by {contact}. Exported at 2x for the deck.", 4120998,
       "2025-10-07"},
      {"proj-kestrel-bikes", 22, "png", "kestrel-product-page.png", "Product page",
       "Product page with the size guide in a drawer and the service booking cross-sell.", 2077310,
       "2025-12-02"},
      {"proj-luma-yoga-app", 4, "png", "luma-schedule-mobile.png", "Schedule, mobile",
       "Class schedule on mobile: day tabs, then a list. Filters live behind the button at the "
       "top.",
       864202, "2025-11-20"},
      {"proj-luma-yoga-app", 4, "png", "luma-teacher-dashboard.png", "Teacher dashboard",
       "Teacher dashboard v1: today's classes, waitlists and a quick way to message attendees.",
       1731455, "2026-01-14"},
      {"proj-oakline-dental", 8, "png", "oakline-home-round1.png", "Home page, round 1",
       "Round 1 of the Oakline home page. Softer palette, bigger type, and the booking button "
       "everywhere.",
       1456120, "2025-12-09"},
      {"proj-northfield-library", 22, "png", "northfield-events-wireframe.png",
       "Events listing wireframe",
       "Events listing wireframe with filters for age group and branch.", 412877, "2026-02-03"},
      {"proj-mariner-credit-union", 23, "png", "mariner-rates-calculator.png", "Rates calculator",
       "Rates calculator design: sliders for amount and term, and the results update live.",
       1093564, "2026-01-08"},
      {"ext-brightwater-web", 23, "png", "brightwater-gear-collection.png", "Gear collection page",
       "Gear collection page with the new filters and the trip-guide promo slot.", 2684019,
       "2025-11-05"},
      {"ext-brightwater-spring", 16, "png", "trailhead-landing-hero.png", "Trailhead landing hero",
       "Two hero options for the Trailhead landing page: the lake and the trail.", 3897744,
       "2026-02-10"},
      {"dev-frontend", 5, "png", "lighthouse-before-after.png", "Lighthouse before and after",
       "Before and after Lighthouse scores on the Meridian project page after the image work.",
       301224, "2025-06-12"},
      {"accessibility", 15, "png", "contrast-audit-footer.png", "Footer contrast audit",
       "Screenshot from the Beacon Health audit: the footer links fail contrast by a long way.",
       228951, "2025-07-15"},
      {"proj-copperleaf-site", 16, "png", "copperleaf-case-study-template.png",
       "Case study template",
       "Case study template for our own site, with the big project image up top.", 2230118,
       "2025-03-05"},
      {"inspiration", 18, "png", "paris-shop-signs.png", "Paris shop signs",
       "Shop signs from my walk this weekend. The hand-painted ones are getting rarer.", 5420310,
       "2025-05-20"},
      {"proj-fernbrook-bakery", 7, "pdf", "fernbrook-kickoff-brief.pdf", "Kickoff brief",
       "Kickoff brief for Fernbrook, as sent to {contact}.", 1120455, "2025-09-17"},
      {"proj-tidewater-museum", 19, "pdf", "tidewater-sow-signed.pdf", "Signed SOW",
       "Countersigned SOW for Tidewater, for the record.", 389210, "2025-08-06"},
      {"proj-tidewater-museum", 15, "pdf", "tidewater-accessibility-report.pdf",
       "Accessibility report",
       "Pre-launch accessibility report for Tidewater. No serious issues left.", 2245087,
       "2026-01-27"},
      {"proj-kestrel-bikes", 26, "pdf", "kestrel-proposal.pdf", "Proposal",
       "The proposal Kestrel signed, for anyone joining the project.", 1766322, "2025-10-08"},
      {"proj-oakline-dental", 10, "pdf", "oakline-content-plan.pdf", "Content plan",
       "Content plan for Oakline: every page, its goal and who writes it.", 542810, "2025-12-01"},
      {"proj-luma-yoga-app", 6, "pdf", "luma-research-findings.pdf", "Research findings",
       "Research findings from the Luma studio interviews. Page 6 is the one to read.", 3012455,
       "2025-11-04"},
      {"proj-northfield-library", 6, "pdf", "northfield-discovery-readout.pdf", "Discovery readout",
       "The discovery readout we presented to the library board.", 4410237, "2026-01-12"},
      {"proj-sable-stone-rebrand", 16, "pdf", "sable-stone-brand-directions.pdf",
       "Brand directions", "The brand directions deck as presented to {contact}.", 9214750,
       "2025-12-11"},
      {"proj-greenhouse-coop", 19, "pdf", "greenhouse-kickoff-deck.pdf", "Kickoff deck",
       "Kickoff deck for the Greenhouse co-op.", 2561930, "2026-01-07"},
      {"proj-mariner-credit-union", 26, "pdf", "mariner-brand-guidelines.pdf", "Brand guidelines",
       "Mariner's brand guidelines. Note the rules about the wave mark.", 7345120, "2025-11-12"},
      {"proj-atlas-tile", 7, "pdf", "atlas-showroom-notes.pdf", "Showroom visit notes",
       "Notes and photos from the Atlas showroom visit.", 3688021, "2026-01-20"},
      {"ext-brightwater-web", 12, "pdf", "brightwater-project-plan.pdf", "Project plan",
       "Project plan and timeline, as agreed on the kickoff call.", 702345, "2025-10-15"},
      {"ext-brightwater-spring", 12, "pdf", "trailhead-campaign-brief.pdf", "Campaign brief",
       "Campaign brief for the Trailhead launch, from {contact}'s team.", 1344902, "2026-01-14"},
      {"announcements", 3, "pdf", "studio-handbook-2025.pdf", "Studio handbook 2025",
       "The 2025 studio handbook. Everything from time off to how we name files.", 2876543,
       "2025-02-03"},
      {"accessibility", 15, "pdf", "wcag-22-cheat-sheet.pdf", "WCAG 2.2 cheat sheet",
       "A one-page cheat sheet for the WCAG 2.2 criteria designers run into most.", 245019,
       "2025-03-04"},
      {"content-strategy", 10, "pdf", "voice-and-tone-v3.pdf", "Voice and tone v3",
       "PDF version of the voice and tone guide v3, for sharing with clients.", 1876002,
       "2025-04-22"},
      {"proj-kestrel-bikes", 31, "csv", "kestrel-bug-bash.csv", "Bug bash results",
       "Bug bash results from today: 31 issues, sorted by severity.", 14770, "2026-02-12"},
      {"proj-tidewater-museum", 13, "csv", "tidewater-redirects.csv", "Redirect map",
       "Redirect map for Tidewater: 412 old URLs, all mapped.", 38231, "2025-12-10"},
      {"ext-brightwater-web", 9, "csv", "brightwater-product-import.csv", "Product import",
       "Product import file for the test run on staging.", 1022817, "2025-12-03"},
      {"proj-greenhouse-coop", 6, "csv", "greenhouse-survey-responses.csv", "Survey responses",
       "Raw survey responses so far, anonymised.", 96442, "2026-02-17"},
      {"proj-mariner-credit-union", 21, "xlsx", "mariner-rates-table.xlsx", "Rates table",
       "Rates table from their team. The calculator reads from this.", 58760, "2026-02-05"},
      {"design-crit", 11, "mp4", "tidewater-ticketing-motion.mp4", "Ticketing flow motion",
       "Motion prototype for the Tidewater ticketing flow. Sound off, it's just clicks.", 14884210,
       "2025-10-30"},
      {"proj-luma-yoga-app", 5, "mp4", "luma-booking-walkthrough.mp4", "Booking walkthrough",
       "Screen recording of the booking flow, end to end on staging.", 9876120, "2026-02-19"},
      {"proj-sable-stone-rebrand", 32, "docx", "sable-stone-copy-deck.docx", "Copy deck",
       "Copy deck for the wine pages. The tasting notes are {contact}'s, the rest is mine.", 88210,
       "2026-01-21"},
      {"content-strategy", 32, "docx", "studio-word-list.docx", "Word list",
       "The studio word list as a document, for clients who don't use shared docs.", 45019,
       "2025-06-10"},
      {"proj-fernbrook-bakery", 33, "jpg", "fernbrook-shoot-select.jpg", "Shoot select",
       "A first select from the bakery shoot. More in the shared folder.", 6654302, "2025-10-16"},
      {"finance", 20, "xlsx", "budget-2026.xlsx", "2026 budget",
       "Draft 2026 budget. The revenue plan assumes two retainers.", 84502, "2025-12-05"},
      {"finance", 20, "pdf", "INV-2025-058-tidewater.pdf", "Invoice INV-2025-058",
       "Tidewater deposit invoice, for reference.", 122301, "2025-08-08"},
      {"finance", 20, "pdf", "q3-profit-and-loss.pdf", "Q3 profit and loss",
       "Q3 profit and loss from the accountant. Short version: a good quarter.", 310442,
       "2025-10-03"},
  };
  return files;
}

struct FileType {
  const char* type;
  const char* mimetype;
  const char* pretty;
};
// A linear search over the seven known types; an unknown type aborts.
const FileType& TypeOf(std::string_view t) {
  static const std::vector<FileType> types = {
      {"png", "image/png", "PNG"},
      {"pdf", "application/pdf", "PDF"},
      {"csv", "text/csv", "CSV"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "Excel Spreadsheet"},
      {"mp4", "video/mp4", "MPEG 4 Video"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "Word Document"},
      {"jpg", "image/jpeg", "JPEG"},
  };
  for (const FileType& f : types) {
    if (t == f.type) return f;
  }
  Fail("unknown file type");
}

// Render's {lunch} slot picks from this list.
const std::vector<std::string>& Lunches() {
  static const std::vector<std::string> v = {"The Lebanese place on Court Street", "Marlow's",
                                             "The noodle bar by the park", "Saltwater Deli",
                                             "The Greek place on Atlantic"};
  return v;
}
// Render's {room} slot picks from this list.
const std::vector<std::string>& Rooms() {
  static const std::vector<std::string> v = {"the Fern room", "the big room", "the phone booth",
                                             "the Moss room"};
  return v;
}

// Each deploy post picks one of these at random as its commit message.
const std::vector<std::string>& Commits() {
  static const std::vector<std::string> v = {"Fix mobile nav overlap on small screens",
                                             "Add responsive image sizes",
                                             "Tidy up CMS schema for events",
                                             "Fix focus order in the booking modal",
                                             "Add reduced-motion support to transitions",
                                             "Hook up the newsletter form",
                                             "Cache API responses for the schedule",
                                             "Fix Safari line-height on buttons",
                                             "Add redirect rules from the migration map",
                                             "Bump dependencies",
                                             "Lazy-load below-the-fold images",
                                             "Add structured data for events",
                                             "Fix double submit on slow connections",
                                             "Improve contrast on footer links",
                                             "Add size guide drawer",
                                             "Add skip link and landmark roles",
                                             "Preload the heading font",
                                             "Fix filter state on back navigation",
                                             "Add sitemap and robots rules",
                                             "Polish empty states"};
  return v;
}

struct Holiday {
  const char* day;
  const char* name;
};
// Must stay in date order. The holiday post takes the first entry after the posting day as the
// next closure and lists up to three upcoming entries.
const std::vector<Holiday>& Holidays() {
  static const std::vector<Holiday> v = {
      {"2024-12-24", "Winter break (Dec 24 to Jan 1)"},
      {"2025-01-20", "Martin Luther King Jr. Day"},
      {"2025-05-26", "Memorial Day"},
      {"2025-07-04", "Independence Day"},
      {"2025-09-01", "Labor Day"},
      {"2025-11-27", "Thanksgiving (Nov 27 and 28)"},
      {"2025-12-24", "Winter break (Dec 24 to Jan 1)"},
      {"2026-01-19", "Martin Luther King Jr. Day"},
      {"2026-05-25", "Memorial Day"},
      {"2026-07-03", "Independence Day (observed)"},
  };
  return v;
}

// ---------------------------------------------------------------- the builder
class World {
 public:
  // Runs the whole pipeline. Print and Problems only read the finished world.
  World();
  std::string Print();
  std::vector<std::string> Problems() const;

 private:
  // Set-up.
  void MakePeople();
  void MakeConvs();
  void MakeEvents();
  void FillConv(int c);
  void RealizeAll();
  void Realize(Plan& p, int plan_index);
  void Number();
  void Derive();
  void AssignFiles();
  void AssignBotShapes();
  void AssignEdits();
  void AssignReactions();
  void AssignPins();
  void VaryRepeats();

  // The events MakeEvents plans, one step per kind.
  void PlanOpening();
  void PlanJoins();
  void PlanWelcomes(const std::vector<int>& hires);
  void PlanOffers(const std::vector<int>& hires);
  void PlanFarewells();
  void PlanSignings();
  void PlanLaunches();
  void PlanStudioMoments();
  void PlanRandomMoments();
  void PlanTopics();
  void PlanAnnouncements();
  void PlanPinnedBasics();
  void PlanDnsSwitch();
  void PlanFilePosts();
  void PlanJoin(int conv, const char* day, int person);
  void PlanTopic(const char* name, const char* day, int person, const std::string& value,
                 bool purpose);
  // Staff who started after day one, in order of their first day.
  std::vector<int> LaterHires() const;
  PLine WelcomeThanks(int code, std::size_t n) const;
  Plan LaunchPost(int conv, i64 at, int launch_index) const;
  Plan WifiOutage(int general) const;

  // The records Print writes, one step per register or record.
  Doc UserRegister() const;
  Doc UserRecord(int code) const;
  Doc ProfileRecord(int code, const std::string& real) const;
  std::vector<Doc> FileRecords() const;
  Doc FileRegister(const std::vector<Doc>& file_docs) const;
  Doc MessageRecord(const Conv& c, const Msg& m, const std::vector<Doc>& file_docs, Doc* reactions,
                    Doc* pins) const;
  Doc BotProfile(int code) const;
  void SetThreadSummary(const Msg& m, Doc* d) const;
  Doc Reactions(const Conv& c, const Msg& m, Doc* reactions) const;
  std::string AddMemberships(const Conv& c, Rng& cr, Doc* memberships) const;
  Doc ChannelRecord(const Conv& c, const std::string& bot_read, Rng& cr) const;
  Doc BookmarkRegister() const;
  Doc ScheduledRegister() const;

  // Helpers.
  const Person& P(int code) const { return people_.at(code); }
  int ConvByName(std::string_view name) const;
  bool Available(const Conv& c, int code, i64 t) const;
  bool Matches(const Conv& c, int code, const std::string& role) const;
  int PickSpeaker(const Conv& c, const std::string& role, i64 t, const std::vector<int>& avoid,
                  Rng& r) const;
  int PickProject(int conv, i64 day, int author, Rng& r) const;
  std::vector<int> ActiveProjects(i64 day) const;
  i64 WorkTime(int code, i64 day, Rng& r, int lo_min = 9 * 60, int hi_min = 17 * 60 + 30) const;
  i64 LocalTime(Zone z, i64 day, int minutes) const;
  i64 Weekdayish(const Conv& c, i64 day) const;
  i64 DayForPos(const Conv& c, double pos) const;
  std::string Render(const std::string& tmpl, int conv, int author, std::map<char, int>& speakers,
                     std::map<std::string, int>& roles, int project, i64 day, Rng& r);
  Rich BotContent(int kind, int conv, int bot, i64 t, int project, Rng& r);
  std::string StandupUpdate(int conv, int author, i64 t, Rng& r);
  std::string LinkId(Rng& r, int len) const;
  void AddPlan(Plan p) {
    p.order = static_cast<int>(plans_.size());
    plans_.push_back(std::move(p));
  }
  std::vector<PLine> FromScene(const SceneT& s) const;

  // Keyed by person code. P() uses at(), so looking up a code missing from the table throws.
  std::map<int, Person> people_;
  std::vector<int> user_codes_;  // in id order
  // Ordered by creation day, then by table position. The C, D and G ids are numbered in this
  // order.
  std::vector<Conv> convs_;
  std::vector<Plan> plans_;
  // Stored in realization order, plan by plan, and not in time order; Conv::msgs holds each
  // conversation's time order.
  std::vector<Msg> msgs_;
  // Holds every second used by a message. Realize moves a colliding line forward, so no two
  // messages share a second and no two ts values collide.
  std::set<i64> used_secs_;
  // std::less<> allows lookups by string_view without building a string.
  std::map<std::string, int, std::less<>> conv_by_name_;
  std::vector<int> file_msg_;                     // file index -> message
  std::vector<std::pair<int, int>> pin_notices_;  // (pinned message plan index, notice plan index)
};

// The order matters. FillConv counts what the events already placed. Number must run before any
// pass that reads ts or Conv::msgs, which includes AssignReactions, VaryRepeats and Derive.
// AssignPins needs the notice pairs that Realize recorded.
World::World() {
  MakePeople();
  MakeConvs();
  MakeEvents();
  for (std::size_t c = 0; c < convs_.size(); ++c) FillConv(static_cast<int>(c));
  RealizeAll();
  Number();
  AssignFiles();
  AssignBotShapes();
  AssignEdits();
  AssignReactions();
  AssignPins();
  VaryRepeats();
  Derive();
}

// Turns each authored person into a Person with UTC second bounds: start at midnight of the first
// day, end at midnight after the last. An end date of 2025-06-30 therefore lets someone post until
// 2025-07-01 00:00 UTC.
void World::MakePeople() {
  for (const PersonSpec& s : People()) {
    Person p;
    p.s = &s;
    p.code = s.code;
    p.id = UserId(s.code);
    p.start = Day(s.start) * kDay;
    if (s.end) p.end = (Day(s.end) + 1) * kDay;
    people_[s.code] = p;
    user_codes_.push_back(s.code);
  }
  std::sort(user_codes_.begin(), user_codes_.end(),
            [&](int a, int b) { return UserId(a) < UserId(b); });
}

// Builds the conversations in creation order. Ids count up separately for direct (D), group (G)
// and other (C) conversations, so the third channel created gets C, the tag, then 0000003. It then
// sets each window, end bound, members and project pages, shares the archive's thread quotas and
// sets launch days.
void World::MakeConvs() {
  const auto& specs = Channels();
  std::vector<int> order(specs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // stable_sort keeps table order among conversations created on the same day.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return Day(specs[a].created) < Day(specs[b].created); });
  int nc = 0, nd = 0, ng = 0;
  Rng r = Rng::Named("channels");
  for (int i : order) {
    const ChannelSpec& s = specs[static_cast<std::size_t>(i)];
    Conv c;
    c.s = &s;
    c.table = i;
    if (s.cat == Cat::kDm) {
      c.id = std::string("D") + kTag + Pad(++nd, 7);
    } else if (s.cat == Cat::kGroup) {
      c.id = std::string("G") + kTag + Pad(++ng, 7);
    } else {
      c.id = std::string("C") + kTag + Pad(++nc, 7);
    }
    // Channels are made early in the working day, before anyone posts in them.
    c.created = Day(s.created) * kDay + 12 * 3600 + r.Range(0, 3000);
    // first_day and last_day are day numbers that bound scene placement, while created and
    // hard_end are seconds.
    c.first_day = Day(s.first);
    c.last_day = Day(s.last);
    if (s.archived) {
      // An archived conversation closes at 20:00 UTC on its archive day, plus up to 50 minutes,
      // and every message must come at least an hour before that.
      c.archived = Day(s.archived) * kDay + 20 * 3600 + r.Range(0, 3000);
      c.hard_end = c.archived - 3600;
    } else {
      // A live conversation runs until the second before the scenario clock.
      c.hard_end = kClock - 1;
    }
    c.members = s.members;
    if (s.project >= 0) {
      c.proj = &Projects()[static_cast<std::size_t>(s.project)];
      std::string pages = c.proj->pages;
      std::size_t start = 0;
      // Splits the page list at each bar: "home|menu|contact" gives three pages, and a list with
      // no bar gives one.
      while (true) {
        std::size_t bar = pages.find('|', start);
        c.pages.push_back(pages.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    }
    c.parents = s.parents;
    c.replies = s.replies;
    // The map holds the position in convs_, not the table index kept in Conv::table.
    conv_by_name_[s.name] = static_cast<int>(convs_.size());
    convs_.push_back(std::move(c));
  }
  // The archive's share of threads, by size.
  int pool_parents = kParents, pool_replies = kReplies;
  // Subtracts the authored counts. Conversations with a negative parent count are left to share
  // what remains.
  for (const Conv& c : convs_) {
    if (c.parents >= 0) {
      pool_parents -= c.parents;
      pool_replies -= c.replies;
    }
  }
  // Each share below gives at least one reply per parent, so the replies left must cover the
  // parents left.
  Require(pool_parents > 0 && pool_replies >= pool_parents, "archive thread pool");
  {
    // Largest-remainder shares by message count: first the parents, then the replies
    // beyond one per parent, among the channels that have threads.
    std::vector<int> arch;
    for (std::size_t i = 0; i < convs_.size(); ++i) {
      if (convs_[i].parents < 0) arch.push_back(static_cast<int>(i));
    }
    // Shares out by largest remainder. Each gets floor(total × messages / weight), then the units
    // still missing go to the largest remainders, with ties settled by position. For a total of 10
    // over message counts 30, 20 and 10, the floors are 5, 3 and 1 with remainders 0, 20 and 40,
    // so the missing unit goes to the third: 5, 3, 2.
    auto share = [&](int total, const std::vector<int>& who) {
      std::vector<int> out(who.size(), 0);
      i64 weight = 0;
      for (int w : who) weight += convs_[static_cast<std::size_t>(w)].s->messages;
      std::vector<std::pair<i64, int>> rest;
      int given = 0;
      for (std::size_t k = 0; k < who.size(); ++k) {
        i64 num = static_cast<i64>(total) * convs_[static_cast<std::size_t>(who[k])].s->messages;
        out[k] = static_cast<int>(num / weight);
        given += out[k];
        // The remainder is negated so that the ascending sort puts the largest remainder first.
        rest.push_back({-(num % weight), static_cast<int>(k)});
      }
      std::stable_sort(rest.begin(), rest.end());
      for (std::size_t k = 0; given < total; ++k, ++given)
        ++out[static_cast<std::size_t>(rest[k % rest.size()].second)];
      return out;
    };
    std::vector<int> ps = share(pool_parents, arch);
    std::vector<int> threaded;
    for (std::size_t k = 0; k < arch.size(); ++k) {
      convs_[static_cast<std::size_t>(arch[k])].parents = ps[k];
      // Each archived conversation starts with one reply per parent. Those given no parents get no
      // replies and drop out of the second share.
      convs_[static_cast<std::size_t>(arch[k])].replies = ps[k];
      if (ps[k] > 0) threaded.push_back(arch[k]);
    }
    // Only the replies beyond one per parent are shared, and only among the threaded
    // conversations. With 40 parents and 100 replies left, 60 are shared.
    std::vector<int> rs = share(pool_replies - pool_parents, threaded);
    for (std::size_t k = 0; k < threaded.size(); ++k)
      convs_[static_cast<std::size_t>(threaded[k])].replies += rs[k];
  }
  // Launch days of the projects.
  for (Conv& c : convs_) {
    if (!c.proj) continue;
    if (c.s->cat == Cat::kArchived) {
      i64 span = c.last_day - c.first_day;
      // An archived launch falls 93% of the way through the window and is moved off any weekend. A
      // 100-day window starting on day d launches on day d + 93 or a neighbouring weekday.
      c.launch_day = Weekdayish(c, c.first_day + span * 93 / 100);
    } else if (std::string_view(c.s->name) == "proj-tidewater-museum") {
      // The one live project given a launch has its date set here; every other live project keeps
      // launch_day 0.
      c.launch_day = Day("2026-02-10");
    }
  }
}

// Aborts on an unknown name, so a misspelt channel in an event table stops generation instead of
// posting somewhere else.
int World::ConvByName(std::string_view name) const {
  auto it = conv_by_name_.find(name);
  if (it == conv_by_name_.end()) Fail("no conversation " + std::string(name));
  return it->second;
}

// A person may speak in c at second t only when all of these hold: they are listed as a member,
// they are employed at t (start inclusive, end exclusive), and any announced join time has passed.
// A join planned at 09:05 keeps them silent there until 09:05.
bool World::Available(const Conv& c, int code, i64 t) const {
  if (std::find(c.members.begin(), c.members.end(), code) == c.members.end()) return false;
  const Person& p = P(code);
  if (t < p.start || t >= p.end) return false;
  auto j = c.joined.find(code);
  if (j != c.joined.end() && t < j->second) return false;
  return true;
}

// Decides whether a person fits a scene role. "u" plus digits names one person, so "u12" matches
// only code 12; it is tested before the bot check so that bots can be named. Bots fit no other
// role. "tail" fits every human, and "ext" and "client" fit outsiders. Outsiders fit the remaining
// roles only in direct or group conversations. The other roles test bits of the role mask, and an
// unknown role aborts.
bool World::Matches(const Conv& c, int code, const std::string& role) const {
  const Person& p = P(code);
  if (role.size() > 1 && role[0] == 'u') return code == std::atoi(role.c_str() + 1);
  if (p.bot()) return false;
  const unsigned r = p.s->roles;
  const bool direct = c.s->cat == Cat::kDm || c.s->cat == Cat::kGroup;
  if (role == "tail") return true;
  if (role == "ext") return p.ext();
  if (role == "client") return p.client_contact() || p.ext();
  if (p.ext() || p.client_contact()) return direct;
  if (role == "any") return true;
  if (role == "pm") return r & kPm;
  if (role == "des") return r & kDesign;
  if (role == "dev") return r & kDev;
  if (role == "qa") return r & kQa;
  if (role == "lead") return r & kLead;
  if (role == "cont") return r & kContent;
  if (role == "acct") return r & kAccount;
  if (role == "ops") return r & kOps;
  if (role == "research") return r & kResearch;
  if (role == "motion") return r & kMotion;
  if (role == "brand") return r & kBrand;
  if (role == "photo") return r & kPhoto;
  if (role == "founder") return r & kFounder;
  if (role == "td") return r & kTechDir;
  if (role == "sm") return r & kStudioMgr;
  if (role == "fin") return r & kFinance;
  Fail("unknown role " + role);
}

int World::PickSpeaker(const Conv& c, const std::string& role_in, i64 t,
                       const std::vector<int>& avoid, Rng& r) const {
  // Each role falls back to the roles listed here, in order, and then to any member.
  static const std::map<std::string, std::vector<std::string>, std::less<>> kFallback = {
      {"motion", {"des"}},   {"brand", {"des"}},      {"research", {"des"}},    {"photo", {"des"}},
      {"qa", {"dev"}},       {"cont", {"pm"}},        {"acct", {"lead", "pm"}}, {"fin", {"lead"}},
      {"founder", {"lead"}}, {"td", {"lead", "dev"}}, {"sm", {"lead", "pm"}},   {"lead", {"pm"}},
      {"ops", {"lead"}},     {"client", {"any"}},     {"ext", {"any"}},
  };
  // A trailing ! marks a role that the scene requires; FillConv acts on it, and it is dropped
  // here. For example, "qa" in a channel with no QA member tries qa, then dev, then any.
  std::string role = role_in;
  if (!role.empty() && role.back() == '!') role.pop_back();
  std::vector<std::string> chain = {role};
  auto fb = kFallback.find(role);
  if (fb != kFallback.end()) chain.insert(chain.end(), fb->second.begin(), fb->second.end());
  // A role that names one person gets no "any" fallback. If that person is away, the final pick
  // below takes any human who is around.
  if (chain.back() != "any" && role[0] != 'u') chain.push_back("any");
  // The first pass skips everyone in avoid and the second accepts them, so avoid is a preference,
  // not a rule.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& ro : chain) {
      std::vector<int> cand;
      for (int m : c.members) {
        if (!Available(c, m, t) || !Matches(c, m, ro)) continue;
        if (pass == 0 && std::find(avoid.begin(), avoid.end(), m) != avoid.end()) continue;
        cand.push_back(m);
      }
      // The pick depends on the order of c.members, so reordering a member list changes later
      // draws.
      if (!cand.empty()) return r.Pick(cand);
    }
  }
  // Nobody fits at that moment: take any human member who is around at all.
  std::vector<int> cand;
  // When no role fits, any available human is taken, and 0 means nobody can speak at t.
  for (int m : c.members) {
    if (P(m).human() && Available(c, m, t)) cand.push_back(m);
  }
  if (cand.empty()) return 0;
  return r.Pick(cand);
}

// The project conversations whose window contains the day, in convs_ order.
std::vector<int> World::ActiveProjects(i64 day) const {
  std::vector<int> v;
  for (std::size_t i = 0; i < convs_.size(); ++i) {
    const Conv& c = convs_[i];
    if (c.proj && day >= c.first_day && day <= c.last_day) v.push_back(static_cast<int>(i));
  }
  return v;
}

// Decides which project a message is about. A project channel is about itself. Elsewhere it is an
// active client project the author belongs to, else any active client project, else the client
// project that starts earliest. The studio's own site never counts, and -1 results only when no
// client project exists.
int World::PickProject(int conv, i64 day, int author, Rng& r) const {
  if (convs_[static_cast<std::size_t>(conv)].proj) return conv;
  // The studio's own site is nobody's client: talk elsewhere is about real clients.
  std::vector<int> active = ActiveProjects(day);
  std::erase_if(active, [&](int a) {
    return std::string_view(convs_[static_cast<std::size_t>(a)].proj->client) == kTeamName;
  });
  std::vector<int> mine;
  for (int a : active) {
    const Conv& c = convs_[static_cast<std::size_t>(a)];
    if (std::find(c.members.begin(), c.members.end(), author) != c.members.end()) mine.push_back(a);
  }
  if (!mine.empty()) return r.Pick(mine);
  if (!active.empty()) return r.Pick(active);
  // Before the first project: the earliest one.
  int best = -1;
  for (std::size_t i = 0; i < convs_.size(); ++i) {
    if (convs_[i].proj && std::string_view(convs_[i].proj->client) != kTeamName &&
        (best < 0 || convs_[i].first_day < convs_[static_cast<std::size_t>(best)].first_day))
      best = static_cast<int>(i);
  }
  return best;
}

// Gives the UTC second of a local wall-clock minute, using the offset in force that day. On a New
// York winter day (offset −18000), 12:00 gives day × 86400 + 43200 + 18000, which is 17:00 UTC.
i64 World::LocalTime(Zone z, i64 day, int minutes) const {
  return day * kDay + static_cast<i64>(minutes) * 60 - OffsetOn(z, day);
}

// A random minute of the person's working day in their own zone, 9:00 to 17:30 by default, plus 0
// to 59 seconds.
i64 World::WorkTime(int code, i64 day, Rng& r, int lo_min, int hi_min) const {
  int minutes = static_cast<int>(r.Range(lo_min, hi_min));
  return LocalTime(P(code).s->zone, day, minutes) + r.Range(0, 59);
}

// Moves a weekend day to a weekday: Saturday to Friday and Sunday to Monday, or to Monday and
// Friday when the first choice leaves the window. The final clamp can still return a weekend day
// when the window is too short for either move.
i64 World::Weekdayish(const Conv& c, i64 day) const {
  int w = Weekday(day);
  i64 d = day;
  if (w == 6) d = day - 1;
  if (w == 0) d = day + 1;
  if (d < c.first_day) d = day + (w == 6 ? 2 : 1);
  if (d > c.last_day) d = day - (w == 0 ? 2 : 1);
  return std::clamp(d, c.first_day, c.last_day);
}

// Maps a fraction of the window to a weekday inside it. In a 100-day window, pos 0.25 gives the
// first day + 25, then Weekdayish; pos 1.0 is clamped to the last day.
i64 World::DayForPos(const Conv& c, double pos) const {
  i64 span = c.last_day - c.first_day + 1;
  i64 d = c.first_day + static_cast<i64>(pos * static_cast<double>(span));
  return Weekdayish(c, std::clamp(d, c.first_day, c.last_day));
}

// The alphabet leaves out the look-alikes l, I, O, 0 and 1 and holds 57 characters; subtracting
// one from sizeof excludes the terminating NUL.
std::string World::LinkId(Rng& r, int len) const {
  static const char kChars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string s;
  for (int i = 0; i < len; ++i) s.push_back(kChars[r.Below(sizeof kChars - 1)]);
  return s;
}

// Converts an authored scene to plan lines. In a thread scene every line after the first is a
// reply, and only the opening line keeps the scene's mood and pin flag. The first reply comes 3 to
// 90 minutes after the opening, and later replies 1 to 40 minutes apart.
std::vector<PLine> World::FromScene(const SceneT& s) const {
  std::vector<PLine> lines;
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    PLine l;
    l.who = s.lines[i].who;
    l.text = s.lines[i].text;
    l.reply = (s.flags & kThread) && i > 0;
    l.mood = i == 0 ? s.mood : "info";
    l.pin = i == 0 && (s.flags & kPin);
    if (l.reply) {
      l.gap_lo = i == 1 ? 3 : 1;
      l.gap_hi = i == 1 ? 90 : 40;
    }
    lines.push_back(l);
  }
  return lines;
}

// Splits on commas and keeps empty pieces. "pm,des" gives {"pm", "des"}, "" gives {""}, and
// "pm,,dev" keeps an empty middle entry, which role_of reads as any.
std::vector<std::string> SplitRoles(const char* roles) {
  std::vector<std::string> v;
  std::string cur;
  for (const char* p = roles; *p; ++p) {
    if (*p == ',') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  v.push_back(cur);
  return v;
}

// ---------------------------------------------------------------- events
// A job title as it reads mid-sentence: words lower-cased, acronyms such as UX kept.
std::string LowerTitle(const std::string& t) {
  // Lower-cases the first character of each word that holds exactly one capital. "Senior UX
  // Designer" becomes "senior UX designer", because UX has two capitals.
  std::string title, word;
  for (char ch : t + " ") {
    if (ch != ' ') {
      word.push_back(ch);
      continue;
    }
    int upper = 0;
    for (char w : word) upper += std::isupper(static_cast<unsigned char>(w)) != 0;
    if (upper == 1) word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    if (!title.empty()) title.push_back(' ');
    title += word;
    word.clear();
  }
  return title;
}

// A plan of one line by a fixed person on a fixed day.
Plan Single(int conv, const char* day, int person, std::string text, std::string mood,
            std::string subtype = "", bool pin = false) {
  // A line by a set person: who stays 0, so the speaker comes from person and no role lookup takes
  // place.
  Plan p;
  p.conv = conv;
  p.day = Day(day);
  PLine l;
  l.who = 0;
  l.person = person;
  l.text = std::move(text);
  l.mood = std::move(mood);
  l.subtype = std::move(subtype);
  l.pin = pin;
  p.lines.push_back(l);
  return p;
}

// Replaces every occurrence of `from` in *text, searching again from the start after each.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text->find(from)) != std::string::npos;)
    text->replace(at, from.size(), to);
}

// The job a new hire is announced with.
std::string HireTitle(const PersonSpec& s) {
  // Code 30 is announced with a set title; everyone else gets their table title, lower-cased for
  // use mid-sentence.
  return s.code == 30 ? std::string("summer design intern") : LowerTitle(s.title);
}

// The notice that follows a pin, a minute or a few later.
PLine PinNotice(int person, int gap_hi) {
  // AssignPins pairs each pinned_item notice with the message realized just before it. The notice
  // must therefore directly follow the pinned line in the same plan.
  PLine n;
  n.who = 0;
  n.person = person;
  n.text = Mention(person) + " pinned a message to this channel.";
  n.subtype = "pinned_item";
  n.gap_lo = 1;
  n.gap_hi = gap_hi;
  return n;
}

struct Farewell {
  // The person leaving, the person posting, and the text whose {@N} becomes the leaver's mention.
  int code;
  int poster;
  const char* text;
};
const Farewell kFarewells[] = {
    {28, 2,
     "Today is {@N}'s last day. Kyle built half of our first sites and taught us all to love a "
     "good commit message. Lunch is at 12:30, everyone's invited."},
    {29, 1,
     "It's {@N}'s last day with us. Bianca was one of our very first hires and shaped how we run "
     "crit. We'll miss you, and the studio playlist will never be the same."},
    {30, 4,
     "Ravi's internship ends today. {@N}, thank you for a brilliant summer; the Fieldnote box "
     "customiser is yours forever."},
};

struct Announce {
  const char* day;
  int person;
  const char* text;
  const char* mood;
  const char* tail;                                  // empty: not a thread
  std::vector<std::pair<int, const char*>> replies;  // 0: anyone
};
// Announcements are one-offs, each on its own day.
const std::vector<Announce>& Announcements() {
  // Each entry becomes one announcement on its day. A non-empty tail makes it a thread: the listed
  // replies come first, and FillConv's partition sizes the rest.
  static const std::vector<Announce> news = {
      {"2024-12-16",
       1,
       "Holiday party is Friday the 20th at 6, upstairs at the wine bar on Court Street. "
       "Partners welcome :sparkles:",
       "celebrate",
       "agree",
       {{0, "Can't wait!"},
        {0, "Is there a vegetarian option?"},
        {3, "Yes, most of the menu is vegetarian."}}},
      {"2025-01-06",
       1,
       "Happy new year! Our 2025 plan in one line: fewer, bigger projects and a proper home for "
       "the studio. Details at Thursday's all-hands.",
       "celebrate",
       "",
       {}},
      {"2025-02-24",
       2,
       "Security update: every laptop now needs disk encryption and a screen lock after five "
       "minutes. I'll check in with each of you this week.",
       "info",
       "ack",
       {{0, "Does that include the test devices?"},
        {2, "Yes, the phones too. I'll do those myself."}}},
      {"2025-03-17",
       20,
       "New expense tool goes live on Monday. Photograph a receipt, done. Training video: {loom}",
       "info",
       "thanks",
       {{0, "Does it handle receipts in euros? I have a few from the Berlin trip."},
        {20, "Yes, it converts at the day's rate automatically."}}},
      {"2025-04-14",
       1,
       "We've been shortlisted for a regional design award for our own site! The ceremony is "
       "next month and the whole studio is invited.",
       "celebrate",
       "congrats",
       {{0, "Amazing news!"}, {0, "Well deserved, the case studies are so good."}}},
      {"2025-05-05",
       3,
       "Summer hours start in June: from June to August the studio closes at 1pm on Fridays.",
       "celebrate",
       "agree",
       {{0, "The best policy we have."}, {0, ":sunny: :sunny: :sunny:"}}},
      {"2025-05-19",
       1,
       "We've signed a three-year lease on the second floor. More room, more light, and a proper "
       "kitchen. We move in at the end of June :seedling:",
       "celebrate",
       "",
       {}},
      {"2025-06-12",
       3,
       "Health insurance renewal: premiums stay the same and the studio now covers 100% of the "
       "employee premium.",
       "thanks",
       "",
       {}},
      {"2025-06-23",
       3,
       "Moving day is Friday! Pack your desk by Thursday evening; boxes are by the kitchen. "
       "We're in the new space on Monday.",
       "info",
       "ack",
       {{0, "Do we label the boxes by desk number?"},
        {3, "By name, please. The movers have the floor plan."}}},
      {"2025-07-01",
       3,
       "Parental leave policy is updated: 16 weeks fully paid for every parent. Details in the "
       "handbook.",
       "celebrate",
       "",
       {}},
      {"2025-07-28",
       3,
       "Our remote work policy is live in {doc:Studio handbook}: two anchor days in the studio "
       "(Tuesday and Thursday), the rest is up to you and your project.",
       "info",
       "",
       {}},
      {"2025-09-01",
       20,
       "Payroll moves to the 25th of each month from October. If the 25th is a weekend, it's the "
       "Friday before.",
       "info",
       "",
       {}},
      {"2025-09-26",
       1,
       "We're officially a B Corp candidate. The assessment is long, the work is worth it. "
       "Thanks to {@sm} for pushing it.",
       "celebrate",
       "",
       {}},
      {"2025-10-20",
       2,
       "We're moving from the old file server to the shared drive on Saturday. Anything left on "
       "the server after Friday at 6pm gets archived.",
       "info",
       "ack",
       {{0, "Is the old {client} folder coming across too?"},
        {2, "Yes, every client folder moves. Only personal folders need checking."}}},
      {"2025-11-17",
       3,
       "Thanksgiving: the studio is closed on Thursday and Friday next week. Enjoy the long "
       "weekend!",
       "celebrate",
       "",
       {}},
      {"2025-12-01",
       3,
       "Holiday party is on Friday the 19th at 6, same place as last year. RSVP in the thread, "
       "please.",
       "celebrate",
       "agree",
       {{0, "In!"}, {0, "Plus one for me, please."}}},
      {"2026-01-05",
       3,
       "Learning budget is now $1,500 per person per year: courses, books, conferences. Ask your "
       "lead, then submit receipts as usual.",
       "celebrate",
       "",
       {}},
      {"2026-01-26",
       3,
       "Reminder: the studio is closed next Friday for the offsite. Client channels have been "
       "told; PMs, please double-check.",
       "info",
       "",
       {}},
  };
  return news;
}

struct PinEvent {
  const char* channel;
  const char* day;
  int person;
  const char* text;
};
// Each entry is pinned in its channel on its day and is followed by a pinned_item notice from the
// same person.
const PinEvent kPinEvents[] = {
    {"proj-fernbrook-bakery", "2025-09-16", 7,
     "Project basics for Fernbrook: {deliv}. {contact} is our main contact, check-ins are "
     "Tuesdays at 10, and everything lives in {doc:Fernbrook project hub}. Launch target is "
     "March 20."},
    {"proj-tidewater-museum", "2026-01-29", 19,
     "Launch checklist for Tidewater: {doc:Tidewater launch checklist}. DNS moves on February 10 "
     "at 7am; the museum's comms go out at 10. Owners are next to each line."},
    {"dev-frontend", "2025-02-12", 2,
     "How we review code: small pull requests, a screenshot for anything visual, the ticket "
     "linked, and a first review within one working day. Approve when you'd be happy to own it."},
    {"ext-brightwater-web", "2025-10-16", 12,
     "Project links for everyone on both sides: plan {doc:Brightwater project plan}, designs "
     "{figma:Brightwater designs}, staging {staging}. Weekly check-in is Wednesdays at 1pm ET."},
};

// The events are planned in this order, which fixes their plan numbers.
void World::MakeEvents() {
  // Every event plan is added before any conversation is filled, because FillConv subtracts the
  // events' messages and threads from each conversation's quotas.
  PlanOpening();
  PlanJoins();
  const std::vector<int> hires = LaterHires();
  PlanWelcomes(hires);
  PlanOffers(hires);
  PlanFarewells();
  PlanSignings();
  PlanLaunches();
  PlanStudioMoments();
  PlanRandomMoments();
  PlanTopics();
  PlanAnnouncements();
  PlanPinnedBasics();
  PlanDnsSwitch();
  PlanFilePosts();
}

// Plans a join line and records its second in Conv::joined, so Available keeps the person out of
// the conversation until then. Bots join at 8:30 New York time plus up to 10 minutes. People join
// at 9:00 in their own zone plus up to 20 minutes, which in a zone at UTC+1 in winter is 08:00 to
// 08:20 UTC.
void World::PlanJoin(int conv, const char* day, int person) {
  Conv& c = convs_[static_cast<std::size_t>(conv)];
  Plan p = Single(conv, day, person, Mention(person) + " has joined the channel", "welcome",
                  "channel_join");
  // Bots join first thing; people at the start of their day.
  const Person& who = P(person);
  // A stream per conversation and person, so adding a join changes no other join's time.
  Rng jr = Rng::Named(std::string("join:") + c.id + who.id);
  i64 d = Day(day);
  p.at = who.bot() ? LocalTime(Zone::kNewYork, d, 8 * 60 + 30) + jr.Range(0, 600)
                   : LocalTime(who.s->zone, d, 9 * 60) + jr.Range(0, 1200);
  c.joined[person] = p.at;
  AddPlan(p);
}

// Plans a topic or purpose change as a message. Derive later strips the same "<mention> set the
// channel topic: " prefix to recover the value, so the two wordings must match.
void World::PlanTopic(const char* name, const char* day, int person, const std::string& value,
                      bool purpose) {
  int conv = ConvByName(name);
  AddPlan(Single(conv, day, person,
                 Mention(person) +
                     (purpose ? " set the channel purpose: " : " set the channel topic: ") + value,
                 "info", purpose ? "channel_purpose" : "channel_topic"));
}

// The first words and day one.
void World::PlanOpening() {
  // The workspace's first message, posted before opening day, followed by the day-one post.
  const int general = ConvByName("general");
  AddPlan(Single(
      general, "2024-11-29", 1,
      "Hello, world :wave: This is the studio's home on Slack. Doors officially open on Monday, "
      "December 2. Desks are built, the coffee machine works, and the sign goes up tomorrow.",
      "celebrate"));
  Plan p =
      Single(general, "2024-12-02", 1,
             "Day one of Copperleaf Studio :seedling: Welcome, everyone. Coffee is on, desks are "
             "labelled and the Wi-Fi password is on the whiteboard. So glad you're all here.",
             "celebrate");
  // The day-one post opens a welcome thread whose length FillConv's reply partition decides.
  p.thread = true;
  p.tail = "welcome";
  AddPlan(p);
}

// Joins announced in their channels.
void World::PlanJoins() {
  // Announces the joins of the three bots, of five people who join general on their start day, and
  // of others added to single channels later.
  const int general = ConvByName("general");
  PlanJoin(ConvByName("standup"), "2024-12-02", kBot1);
  PlanJoin(ConvByName("dev-frontend"), "2025-01-15", kBot2);
  PlanJoin(ConvByName("finance"), "2025-01-27", kBot3);
  for (int code : {22, 24, 25, 26, 27}) PlanJoin(general, P(code).s->start, code);
  PlanJoin(ConvByName("dev-frontend"), "2025-04-01", 31);
  PlanJoin(ConvByName("content-strategy"), "2025-02-24", 32);
  PlanJoin(ConvByName("proj-fernbrook-bakery"), "2025-09-22", 33);
  PlanJoin(ConvByName("proj-oakline-dental"), "2025-11-19", 34);
  PlanJoin(ConvByName("proj-sable-stone-rebrand"), "2025-11-05", 35);
  PlanJoin(ConvByName("proj-northfield-library"), "2025-12-10", 36);
  PlanJoin(ConvByName("proj-mariner-credit-union"), "2025-11-17", 21);
  PlanJoin(ConvByName("ext-brightwater-spring"), "2026-01-26", 9);
  PlanJoin(ConvByName("proj-greenhouse-coop"), "2026-01-12", 14);
}

// Local people (codes up to 30) who started after 2024-12-02, sorted by start day. The sort looks
// each person up at index code − 1, so it relies on the people table listing code n at position n
// − 1.
std::vector<int> World::LaterHires() const {
  std::vector<int> hires;
  for (const PersonSpec& s : People()) {
    if (s.code <= 30 && Day(s.start) > Day("2024-12-02")) hires.push_back(s.code);
  }
  std::sort(hires.begin(), hires.end(), [](int a, int b) {
    return Day(People()[static_cast<std::size_t>(a - 1)].start) <
           Day(People()[static_cast<std::size_t>(b - 1)].start);
  });
  return hires;
}

// Welcomes for everyone who started after day one; every other one is a thread.
void World::PlanWelcomes(const std::vector<int>& hires) {
  // Hire i takes template i % 3, background i % 6 and interest (i × 5) % 6. The interest index
  // walks 0, 5, 4, 3, 2, 1, so six consecutive hires never share a background or an interest.
  static const char* const kWelcome[] = {
      "Please welcome {@N}, who joins us today as our new {title}! {first} comes to us from "
      "{prev}. Say hi :wave:",
      "Big welcome to {@N}, our new {title} :seedling: {first} starts today, sits by the window, "
      "and loves {likes}.",
      "Today we welcome {@N} as {title}. {first}, we're so happy you're here. Everyone, come say "
      "hello.",
  };
  static const char* const kPrev[] = {
      "a product team at a bank",       "a large agency in Chicago",
      "freelancing for five years",     "an in-house design team at a publisher",
      "a startup in the climate space", "a small studio in Philadelphia"};
  static const char* const kLikes[] = {"very good bread",          "bouldering",
                                       "old type specimens",       "board games",
                                       "long walks with a camera", "synth music"};
  const int general = ConvByName("general");
  for (std::size_t i = 0; i < hires.size(); ++i) {
    int code = hires[i];
    const PersonSpec& s = *P(code).s;
    std::string text = kWelcome[i % 3];
    ReplaceAll(&text, "{@N}", Mention(code));
    ReplaceAll(&text, "{title}", HireTitle(s));
    ReplaceAll(&text, "{first}", s.first);
    ReplaceAll(&text, "{prev}", kPrev[i % 6]);
    ReplaceAll(&text, "{likes}", kLikes[(i * 5) % 6]);
    // Person 2 welcomes developers, person 3 PMs and person 1 everyone else. The tests run in that
    // order, so a developer who is also a PM is welcomed by person 2.
    int poster = (s.roles & kDev) ? 2 : (s.roles & kPm) ? 3 : 1;
    Plan p = Single(general, s.start, poster, text, "welcome");
    // Even-numbered hires get a welcome thread. The new hire is kept out of the free replies and
    // answers last with thanks, except code 30. i / 2 numbers these threads so the thanks texts
    // rotate.
    if (i % 2 == 0) {
      p.thread = true;
      p.tail = "welcome";
      p.avoid = {code};
      if (code != 30) p.closing.push_back(WelcomeThanks(code, i / 2));
    }
    AddPlan(p);
  }
}

// The new hire's own reply closing the n-th welcome thread.
PLine World::WelcomeThanks(int code, std::size_t n) const {
  static const char* const kThanks[] = {"Thank you, everyone! Excited to be here :seedling:",
                                        "Thanks all! Looking forward to meeting everyone properly.",
                                        "Thank you for the warm welcome!"};
  // The thanks comes 20 to 120 minutes after the previous reply and is appended after any
  // extension replies.
  PLine t;
  t.who = 0;
  t.person = code;
  t.text = kThanks[n % 3];
  t.reply = true;
  t.mood = "thanks";
  t.gap_lo = 20;
  t.gap_hi = 120;
  return t;
}

// Offers accepted, three weeks before each start, in the hiring channel.
void World::PlanOffers(const std::vector<int>& hires) {
  // An offer is posted 21 days before the start day, moved back to the Friday when that lands on a
  // weekend, and skipped when it falls before the hiring channel's window. A start on Monday
  // 2025-06-02 gives an offer on Monday 2025-05-12.
  static const char* const kOffer[] = {
      "Offer accepted :tada: {name} joins us on {date} as our new {title}.",
      "{name} said yes! Starting {date} as {title}. Thank you to everyone who interviewed.",
      "Signed offer back from {name}: {title}, starting {date}. I'll sort the laptop and the "
      "welcome lunch.",
  };
  const int hiring = ConvByName("hiring");
  int n = 0;
  for (int code : hires) {
    const PersonSpec& s = *P(code).s;
    const i64 start = Day(s.start);
    i64 offer = start - 21;
    while (Weekday(offer) == 0 || Weekday(offer) == 6) --offer;
    if (offer < convs_[static_cast<std::size_t>(hiring)].first_day) continue;
    // n counts only the offers actually posted, so a skipped hire does not break the rotation of
    // templates.
    std::string text = kOffer[n++ % 3];
    ReplaceAll(&text, "{name}", std::string(s.first) + " " + s.last);
    ReplaceAll(&text, "{date}", MonthDay(start));
    ReplaceAll(&text, "{title}", HireTitle(s));
    Plan p = Single(hiring, "2025-01-01", 3, text, "celebrate");
    p.day = offer;
    AddPlan(p);
  }
}

// Each farewell is posted on the leaver's end day and opens a thread. The leaver can still speak
// that day, because their end bound is the midnight after it.
void World::PlanFarewells() {
  const int general = ConvByName("general");
  for (const Farewell& f : kFarewells) {
    std::string text = f.text;
    // Each farewell text holds a single {@N}, replaced once here.
    std::size_t at = text.find("{@N}");
    text.replace(at, 4, Mention(f.code));
    Plan p = Single(general, P(f.code).s->end, f.poster, text, "farewell");
    p.thread = true;
    p.tail = "farewell";
    AddPlan(p);
  }
}

// New clients, announced in general on the day their channel opens.
void World::PlanSignings() {
  // Announces each live project in general on its channel's creation day, in convs_ order.
  // Archived projects and one shared channel named below get no announcement.
  static const char* const kSigned[] = {
      "We just signed {client}! {deliv_cap}. Kickoff is this week; the channel is {#}.",
      "New project :seedling: {client} have signed on for {deliv}. {#} is open, come say hi.",
      "Signed and sealed: {client}. {deliv_cap}. Details in {#}.",
  };
  const int general = ConvByName("general");
  int signed_index = 0;
  for (std::size_t i = 0; i < convs_.size(); ++i) {
    Conv& c = convs_[i];
    if (!c.proj || c.s->cat == Cat::kArchived) continue;
    if (std::string_view(c.s->name) == "ext-brightwater-spring") continue;
    std::string text = kSigned[signed_index % 3];
    std::string deliv = c.proj->deliverable;
    std::string cap = deliv;
    // The deliverable's first letter is upper-cased for the sentence-opening form, so a
    // deliverable must not be empty.
    cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    ReplaceAll(&text, "{client}", c.proj->client);
    ReplaceAll(&text, "{deliv_cap}", cap);
    ReplaceAll(&text, "{deliv}", deliv);
    // A channel link in chat markup: <#id|name>.
    ReplaceAll(&text, "{#}", "<#" + c.id + "|" + c.s->name + ">");
    // Person 12 posts the even-numbered signings. The odd-numbered ones go to person 24 when the
    // channel was created on or after 2025-05-12, and otherwise also to person 12.
    int poster = (signed_index % 2 == 0) ? 12 : (Day(c.s->created) >= Day("2025-05-12") ? 24 : 12);
    Plan p = Single(general, c.s->created, poster, text, "celebrate");
    p.project = static_cast<int>(i);
    AddPlan(p);
    ++signed_index;
  }
}

// Launches in general, in launch order, some after a production deploy.
void World::PlanLaunches() {
  // Launch posts go to general in launch-day order, at 10:30 New York time plus up to 15 minutes.
  // A production deploy post by the second bot comes 25 minutes earlier for the named live
  // project, and for launches 1, 4, 7 and so on, with at most nine of those. Deploys run only for
  // launches from 2025-01-15 on.
  Rng r = Rng::Named("events");
  const int general = ConvByName("general");
  int launch_index = 0;
  int prod_deploys = 0;
  std::vector<int> launches;
  for (std::size_t i = 0; i < convs_.size(); ++i) {
    if (convs_[i].launch_day) launches.push_back(static_cast<int>(i));
  }
  std::sort(launches.begin(), launches.end(), [&](int a, int b) {
    return convs_[static_cast<std::size_t>(a)].launch_day <
           convs_[static_cast<std::size_t>(b)].launch_day;
  });
  for (int li : launches) {
    const Conv& c = convs_[static_cast<std::size_t>(li)];
    const bool tidewater = std::string_view(c.s->name) == "proj-tidewater-museum";
    i64 at = LocalTime(Zone::kNewYork, c.launch_day, 10 * 60 + 30) + r.Range(0, 900);
    const bool deploy = c.launch_day >= Day("2025-01-15") &&
                        (tidewater || (launch_index % 3 == 1 && prod_deploys < 9));
    if (deploy) {
      Plan b;
      b.conv = general;
      b.at = at - 1500;
      b.project = li;
      PLine l;
      l.who = 0;
      l.person = kBot2;
      l.bot_kind = kProdDeploy;
      l.mood = "ship";
      b.lines.push_back(l);
      AddPlan(b);
      // The named project's deploy does not count toward the nine.
      if (!tidewater) ++prod_deploys;
    }
    AddPlan(LaunchPost(li, at, launch_index));
    ++launch_index;
  }
}

// The project's PM announces the launch; the first of every three, and Tidewater, draw a thread.
Plan World::LaunchPost(int conv, i64 at, int launch_index) const {
  // Picks the poster and the text for one launch post in general.
  static const char* const kLive[] = {
      "{client} is live! :rocket: {site} Huge thanks to everyone who worked on it.",
      "And we're live: {site} is the new {client} site :tada: Go have a look.",
      "{client} launched this morning: {site}. {contact} says thank you to all of you.",
      "It's live! {client}: {site}. What a project.",
  };
  const Conv& c = convs_[static_cast<std::size_t>(conv)];
  const bool tidewater = std::string_view(c.s->name) == "proj-tidewater-museum";
  int pm = 0;
  for (int m : c.members) {
    // The post is signed by the project's first human member who is a PM but not a lead, or by the
    // channel creator when there is none.
    if (P(m).human() && (P(m).s->roles & kPm) && !(P(m).s->roles & kLead)) {
      pm = m;
      break;
    }
  }
  if (!pm) pm = c.s->creator;
  Plan p;
  p.conv = ConvByName("general");
  p.at = at;
  p.project = conv;
  PLine l;
  l.who = 0;
  l.person = pm;
  l.text = tidewater ? "Tidewater is LIVE :ship: {site} Timed ticketing, the new exhibitions and "
                       "the collections search, all in one go. {contact} and the museum team are "
                       "thrilled. Thank you, every single one of you."
                     : kLive[launch_index % 4];
  l.mood = "celebrate";
  p.lines.push_back(l);
  // Launches 0, 3, 6 and so on open a congratulations thread. The named live project always does,
  // with exactly 20 replies.
  if (tidewater || launch_index % 3 == 0) {
    p.thread = true;
    p.tail = "congrats";
    if (tidewater) p.want_replies = 20;
  }
  return p;
}

// In general: the first birthday, a Wi-Fi outage, the holiday schedule and the topic.
void World::PlanStudioMoments() {
  const int general = ConvByName("general");
  Plan birthday = Single(general, "2025-12-02", 1,
                         "One year of Copperleaf today :seedling: 40 projects, 30 of us, one very "
                         "tired coffee machine. Thank you for trusting me with your work and for "
                         "making this place what it is. Cake at 3.",
                         "celebrate");
  birthday.thread = true;
  birthday.tail = "congrats";
  // A set reply count of 11 keeps this thread out of the partition's sizing.
  birthday.want_replies = 11;
  AddPlan(birthday);
  AddPlan(WifiOutage(general));
  // The holiday schedule, pinned.
  Plan holidays = Single(general, "2025-12-15", 3,
                         "Holiday schedule :christmas_tree: The studio is closed from December 24 "
                         "to January 1. Client channels have been told; on-call for launches is "
                         "Marcus the week of the 29th. Enjoy the break!",
                         "info", "", true);
  // The notice follows one to three minutes after the pinned schedule and comes from the person
  // who posted it.
  holidays.lines.push_back(PinNotice(3, 3));
  AddPlan(holidays);
  // The value is the channel's authored topic, so Derive recovers the same text that the spec
  // holds.
  PlanTopic("general", "2025-01-06", 1, convs_[static_cast<std::size_t>(general)].s->topic, false);
}

// A Wi-Fi outage, resolved in the thread and sent back to the channel.
Plan World::WifiOutage(int general) const {
  // The plan lists no roles, so the question's speaker B is picked as "any". The answer comes 40
  // to 90 minutes later and is broadcast to the channel. want_replies = 2 keeps exactly these two
  // replies, with no extension.
  Plan p = Single(general, "2025-03-12", 3,
                  "The Wi-Fi is down on the second floor. The provider is on it; use the guest "
                  "network in the meantime.",
                  "info");
  p.thread = true;
  PLine a;
  a.who = 'B';
  a.text = "Is the guest network ok for video calls? I have a client call at 11.";
  a.reply = true;
  PLine b;
  b.who = 0;
  b.person = 3;
  b.text = "It's back up on both floors. Thanks for your patience, everyone!";
  b.reply = true;
  b.subtype = "thread_broadcast";
  b.gap_lo = 40;
  b.gap_hi = 90;
  p.lines.push_back(a);
  p.lines.push_back(b);
  p.want_replies = 2;
  return p;
}

// Random: me-messages, the topic, and a Saturday post.
void World::PlanRandomMoments() {
  int random = ConvByName("random");
  AddPlan(Single(random, "2025-04-17", 8,
                 "is making a coffee run, orders in the next five minutes :coffee:", "coffee",
                 "me_message"));
  AddPlan(Single(random, "2025-10-09", 17, "is off to the bakery. Cardamom buns, anyone?", "fun",
                 "me_message"));
  PlanTopic("random", "2025-02-14", 3, convs_[static_cast<std::size_t>(random)].s->topic, false);
  Plan sat =
      Single(random, "2026-02-28", 8,
             "Saturday bake-off results are in: the lemon bars win again :lemon: Photos on Monday.",
             "fun");
  // Setting the second directly bypasses Weekdayish, so this post lands on a Saturday as written.
  sat.at = LocalTime(Zone::kNewYork, Day("2026-02-28"), 15 * 60 + 10) + 17;
  AddPlan(sat);
}

// Topics and purposes set by their owners.
void World::PlanTopics() {
  // One project's topic is set twice, first to an interim value and later to its authored topic.
  // Derive walks messages in time order and keeps the last value.
  auto topic_of = [&](const char* name) -> std::string {
    return convs_[static_cast<std::size_t>(ConvByName(name))].s->topic;
  };
  auto purpose_of = [&](const char* name) -> std::string {
    return convs_[static_cast<std::size_t>(ConvByName(name))].s->purpose;
  };
  PlanTopic("standup", "2024-12-09", 7, topic_of("standup"), false);
  PlanTopic("design-crit", "2025-03-04", 4, topic_of("design-crit"), false);
  PlanTopic("dev-frontend", "2025-04-23", 2, topic_of("dev-frontend"), false);
  PlanTopic("proj-tidewater-museum", "2025-12-15", 19, "Build · launch target February 10", false);
  PlanTopic("proj-tidewater-museum", "2026-02-11", 19, topic_of("proj-tidewater-museum"), false);
  PlanTopic("proj-kestrel-bikes", "2026-02-02", 26, topic_of("proj-kestrel-bikes"), false);
  PlanTopic("ext-brightwater-web", "2025-12-17", 12, topic_of("ext-brightwater-web"), false);
  PlanTopic("announcements", "2024-12-02", 1, purpose_of("announcements"), true);
  PlanTopic("accessibility", "2025-02-10", 15, purpose_of("accessibility"), true);
  PlanTopic("proj-luma-yoga-app", "2025-10-21", 19,
            "Luma Yoga: a class booking web app with memberships and a teacher dashboard. Sprint "
            "notes in the canvas.",
            true);
}

// The studio manager's informational announcements are pinned.
void World::PlanAnnouncements() {
  // Only person 3's announcements with mood info are pinned.
  const int conv = ConvByName("announcements");
  for (const Announce& a : Announcements()) {
    Plan p = Single(conv, a.day, a.person, a.text, a.mood, "",
                    a.person == 3 && a.mood == std::string("info"));
    // An empty tail string means the announcement is not a thread.
    if (a.tail[0]) {
      p.thread = true;
      p.tail = a.tail;
      for (std::size_t k = 0; k < a.replies.size(); ++k) {
        PLine l;
        // A listed reply with person 0 gets the letter 'B' + k % 3, where k is its position among
        // all listed replies. Replies {0, 0, 3} therefore become B, C and person 3.
        l.who = a.replies[k].first ? 0 : static_cast<char>('B' + k % 3);
        l.person = a.replies[k].first;
        l.text = a.replies[k].second;
        l.reply = true;
        l.gap_lo = 5;
        l.gap_hi = 60;
        p.lines.push_back(l);
      }
    }
    AddPlan(p);
  }
}

// Project basics and house rules, pinned with a notice in the channel.
void World::PlanPinnedBasics() {
  // Each notice follows its pinned message within one to four minutes.
  for (const PinEvent& e : kPinEvents) {
    int conv = ConvByName(e.channel);
    Plan p = Single(conv, e.day, e.person, e.text, "info", "", true);
    p.lines.push_back(PinNotice(e.person, 4));
    AddPlan(p);
  }
}

// A thread in the Tidewater launch plan, answered back to the channel.
void World::PlanDnsSwitch() {
  int conv = ConvByName("proj-tidewater-museum");
  Plan p;
  p.conv = conv;
  // The switch thread starts at 6:40 New York time plus 31 seconds on launch day, before the 10:30
  // launch post. Persons 5 and 13 speak, and the closing reply is broadcast to the channel.
  p.at = LocalTime(Zone::kNewYork, Day("2026-02-10"), 6 * 60 + 40) + 31;
  p.thread = true;
  p.want_replies = 2;
  PLine a;
  a.who = 0;
  a.person = 5;
  a.text = "Morning! Starting the DNS switch for {host} now. I'll post here when it's done.";
  a.mood = "ship";
  PLine b;
  b.who = 0;
  b.person = 13;
  b.text = "I'm watching the logs. Ping me if the certificate takes a while.";
  b.reply = true;
  b.gap_lo = 5;
  b.gap_hi = 10;
  PLine c;
  c.who = 0;
  c.person = 5;
  c.text = "Done: DNS is switched, the certificate is live and {site} serves the new site :rocket:";
  c.reply = true;
  c.subtype = "thread_broadcast";
  c.gap_lo = 20;
  c.gap_hi = 30;
  p.lines = {a, b, c};
  AddPlan(p);
}

// Files, each carried by one message of its poster.
void World::PlanFilePosts() {
  // Each file gets a one-line plan on a weekday near its day. Images, video and photos take the
  // design mood, and PDFs are marked to be pinned. AssignFiles later requires every file to end up
  // on a message.
  for (std::size_t i = 0; i < Files().size(); ++i) {
    const FileSpec& f = Files()[i];
    int conv = ConvByName(f.channel);
    const std::string_view type = f.type;
    Plan p = Single(conv, f.day, f.poster, f.text,
                    type == "png" || type == "mp4" || type == "jpg" ? "design" : "info");
    p.day = Weekdayish(convs_[static_cast<std::size_t>(conv)], Day(f.day));
    p.lines[0].file = static_cast<int>(i);
    p.lines[0].pin = type == "pdf";
    AddPlan(p);
  }
}

// ---------------------------------------------------------------- filling
int BotIndexFor(int code) { return code - kBot1; }

// A link pasted with a line about it.
std::string InspoPost(const InspoLink& link) {
  std::string comment = link.comment;
  const char last = comment.back();
  const bool punct = last == '!' || last == '?' || last == '.';
  return comment + (punct ? " " : ": ") + "<https://" + link.host + link.path + ">";
}

// Chooses the kind of a bot post. The second bot opens threads with build failures and otherwise
// posts deploys, production ones only in general. The third bot posts invoices, payroll or
// timesheets by theme. Any other bot picks by theme; in an archived project its first post is the
// wrap-up checklist and the rest are status reports.
int BotKindFor(const Conv& c, int bot, bool parent, int nth) {
  const std::string_view theme = c.s->theme;
  if (bot == kBot2)
    return parent ? kBuildFailed : (theme == "general" ? kProdDeploy : kStagingDeploy);
  if (bot == kBot3) {
    if (theme == "finance") return kInvoice;
    if (theme == "announcements") return kPayroll;
    return kTimesheet;
  }
  if (theme == "standup") return kStandupPrompt;
  if (theme == "general") return kWeekAhead;
  if (theme == "random") return kCoffee;
  if (theme == "announcements") return kHoliday;
  if (theme == "kudos") return kKudosRoundup;
  if (theme == "crit") return kCritSchedule;
  if (theme == "a11y") return kA11yReminder;
  if (theme == "content") return kContentReminder;
  if (theme == "inspo") return kLinkDigest;
  if (theme == "dm_bot") return kDmReminder;
  if (theme == "group") return kGroupReminder;
  if (c.s->cat == Cat::kArchived && nth == 0) return kWrapChecklist;
  return kProjectStatus;
}

// Splits `total` replies over threads: fixed counts stay, the others start at one.
// Threads that grow freely (celebrations, polls) draw more of the rest the longer they
// get; the others mostly fill up to their natural length.
std::vector<int> Partition(int total, const std::vector<int>& fixed, const std::vector<int>& caps,
                           const std::vector<int>& natural, const std::vector<bool>& grows,
                           Rng& r) {
  // Every thread gets its natural length when the total allows it, so no question is
  // left without its answer.
  std::vector<int> k(fixed.size());
  // Example: a total of 12 over two free threads of natural length 2 and 3 with caps 4 and 3, plus
  // one thread set at 5. The natural sum is 10, so they start at 2, 3 and 5. The two extra replies
  // can go only to the first thread, since the second is at its cap, giving 4, 3, 5. When the
  // natural sum exceeds the total, free threads start at one reply.
  int sum = 0, natural_sum = 0;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    natural_sum += fixed[i] > 0 ? fixed[i] : std::min(natural[i], caps[i]);
  }
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    k[i] = fixed[i] > 0 ? fixed[i] : (natural_sum <= total ? std::min(natural[i], caps[i]) : 1);
    sum += k[i];
  }
  int extra = total - sum;
  // The set counts and starting lengths already exceed the total, so the quotas cannot be met.
  if (extra < 0) Fail("reply partition: too few replies");
  while (extra > 0) {
    i64 weight = 0;
    // Weights: threads that are set or full weigh 0. Growing threads weigh k + 2, so a thread at 6
    // replies is twice as likely to grow as one at 2. Other threads weigh 4 while below their
    // natural length and 1 after.
    auto w = [&](std::size_t i) -> i64 {
      if (fixed[i] > 0 || k[i] >= caps[i]) return 0;
      if (grows[i]) return k[i] + 2;
      return k[i] < natural[i] ? 4 : 1;
    };
    for (std::size_t i = 0; i < k.size(); ++i) weight += w(i);
    if (weight == 0) Fail("reply partition: caps too tight");
    // Walks the weights to find the thread whose share of the total weight contains the draw.
    i64 x = static_cast<i64>(r.Below(static_cast<std::uint64_t>(weight)));
    for (std::size_t i = 0; i < k.size(); ++i) {
      if (w(i) == 0) continue;
      x -= w(i);
      if (x < 0) {
        ++k[i];
        break;
      }
    }
    --extra;
  }
  return k;
}

// Fills one conversation up to its authored message count. It counts what the events already hold
// and adds bot posts up to each bot's quota. It then adds human thread scenes until the parent
// quota is met and top-level scenes until the top-level count is met. Finally it splits the
// remaining replies over every open thread.
void World::FillConv(int ci) {
  Conv& c = convs_[static_cast<std::size_t>(ci)];
  // A stream per conversation name, so changing one conversation's scenes leaves the other
  // conversations' draws alone.
  Rng r = Rng::Named(std::string("fill:") + c.s->name);
  const std::string theme = c.s->theme;
  // What the events already hold.
  int top = 0, parents = 0, replies = 0;
  int bots[3] = {0, 0, 0};
  for (const Plan& p : plans_) {
    if (p.conv != ci) continue;
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
      const PLine& l = p.lines[i];
      if (l.reply) {
        // Threads without a fixed length are sized below with the others.
        if (!(p.thread && p.want_replies < 0)) ++replies;
      } else {
        ++top;
      }
      // Only bot lines without a subtype count toward the bot quotas, so join announcements do not
      // use them up.
      if (l.person >= kBot1 && l.person < 201 && l.subtype.empty()) ++bots[BotIndexFor(l.person)];
    }
    if (p.thread) ++parents;
  }
  // Every message that is not a reply is top-level, so the top-level target is messages minus
  // replies.
  const int want_top = c.s->messages - c.replies;
  std::vector<int> thread_plans;  // plans of this conversation whose replies are still open
  for (std::size_t i = 0; i < plans_.size(); ++i) {
    if (plans_[i].conv == ci && plans_[i].thread && plans_[i].want_replies < 0)
      thread_plans.push_back(static_cast<int>(i));
    // Threads of set length receive their missing replies in Realize. They are counted now so that
    // the partition splits only the rest; want 20 with none written adds 20.
    if (plans_[i].conv == ci && plans_[i].thread && plans_[i].want_replies >= 0) {
      int have = 0;
      for (const PLine& l : plans_[i].lines) have += l.reply;
      replies += plans_[i].want_replies - have;
    }
  }
  // Bot messages.
  std::map<int, std::set<i64>> used_days;
  for (int b = 0; b < 3; ++b) {
    const int code = kBot1 + b;
    // Bot posts that the events already placed come off the quota, and the first bot_parents of
    // the remainder open threads.
    int left = c.s->bot_msgs[b] - bots[b];
    int left_parents = c.s->bot_parents[b];
    Require(left >= 0, std::string("bot quota in ") + c.s->name);
    for (int n = 0; n < left; ++n) {
      Plan p;
      p.conv = ci;
      const bool parent = n < left_parents;
      const int kind = BotKindFor(c, code, parent, n);
      PLine l;
      l.who = 0;
      l.person = code;
      l.bot_kind = kind;
      l.mood = kind == kStagingDeploy || kind == kProdDeploy     ? "ship"
               : kind == kBuildFailed                            ? "question"
               : kind == kCoffee                                 ? "coffee"
               : kind == kKudosRoundup || kind == kWrapChecklist ? "celebrate"
                                                                 : "info";
      p.lines.push_back(l);
      // Spread evenly through the window, with a little jitter; deploys start with the build.
      double base = (n + 0.5) / left;
      // Posts spread over equal slots: with 4 posts the slot centres are 0.125, 0.375, 0.625 and
      // 0.875, and jitter moves each by up to half a slot.
      double jitter = (static_cast<double>(r.Below(1000)) / 1000.0 - 0.5) / left;
      double lo = 0.0;
      // Deploys start at 0.55, where row 4 of kRanges begins; that row ends at 0.85. Dividing by
      // 0.85, or by 1.0 on the next line, matches the rescaling that FillConv applies when the
      // last phase a project reached ends at that value.
      if (c.proj && code == kBot2) lo = c.s->cat == Cat::kArchived ? 0.55 : 0.55 / 0.85;
      if (c.proj && c.proj->reached == Phase::kLaunch && code == kBot2) lo = 0.55 / 1.0;
      p.pos = lo + (1.0 - lo) * std::clamp(base + jitter, 0.0, 0.999);
      // The wrap-up checklist always comes at the very end, 98.5% of the way through the window.
      if (kind == kWrapChecklist) p.pos = 0.985;
      // In archived projects, status reports spread from 30% to 80% of the window, without jitter.
      if (c.s->cat == Cat::kArchived && kind == kProjectStatus) p.pos = 0.3 + 0.5 * base;
      // One post of a kind per day (weekly posts: per week).
      const bool weekly = kind == kStandupPrompt || kind == kWeekAhead || kind == kCoffee;
      i64 d = DayForPos(c, p.pos);
      if (weekly) {
        // Weekly kinds move back to that week's Monday: from a Wednesday (3) the move is (3 + 6) %
        // 7 = 2 days. Timesheets move forward to Friday, which from a Wednesday is (5 − 3 + 7) % 7
        // = 2 days.
        d -= (Weekday(d) + 6) % 7;
        if (d < c.first_day) d += 7;
      } else if (kind == kTimesheet) {
        d += (5 - Weekday(d) + 7) % 7;
        if (d > c.last_day) d -= 7;
      }
      const i64 step = weekly || kind == kTimesheet ? 7 : 1;
      const i64 start_d = d;
      // Steps past days that this kind has already used, a week at a time for weekly kinds and
      // timesheets, and a day at a time otherwise, skipping weekends. Running past the end jumps
      // 64 steps before the starting day and searches forward again.
      while (used_days[kind].count(d) || (step == 1 && (Weekday(d) == 0 || Weekday(d) == 6))) {
        d += step;
        if (d > c.last_day) d = start_d - step * 64;
      }
      used_days[kind].insert(d);
      p.day = d;
      // Standup prompts, build failures and direct reminders get their own reply handling in
      // Realize.
      if (parent) {
        p.thread = true;
        if (kind == kStandupPrompt) p.standup = true;
        if (kind == kBuildFailed) p.bot_thread = 0;
        if (kind == kDmReminder) p.bot_thread = 1;
        thread_plans.push_back(static_cast<int>(plans_.size()));
      }
      top += 1;
      parents += parent;
      AddPlan(p);
    }
  }
  // Human threads.
  const int human_parents = c.parents - parents;
  // Bot threads count toward the parent quota first, and human scenes open the rest.
  Require(human_parents >= 0, std::string("parents quota in ") + c.s->name);
  // Candidate scenes.
  struct Cand {
    const SceneT* s;
    double lo, hi;  // window positions
  };
  std::vector<Cand> cands;
  std::vector<Cand> kickoff;
  if (c.proj) {
    // Position ranges for the eight phase rows, from kickoff to wrap-up, over a whole project's
    // life. They are divided by the end of the last row reached. A project that reached row 3 (end
    // 0.6) stretches row 1 from 0.05–0.25 to about 0.08–0.42 of its window.
    static const double kRanges[8][2] = {{0.0, 0.08},  {0.05, 0.25}, {0.2, 0.4},  {0.35, 0.6},
                                         {0.55, 0.85}, {0.8, 0.95},  {0.93, 1.0}, {0.97, 1.0}};
    const int reached = static_cast<int>(c.proj->reached);
    const double scale = kRanges[reached][1];
    if (c.s->cat == Cat::kShared) {
      for (const SceneT& s : Bank("shared")) cands.push_back({&s, 0.05, 1.0});
    }
    // In a channel the client reads, nobody talks about the client in the third person.
    bool client_reads = c.s->cat == Cat::kShared;
    // A client reads the channel when it is shared or has a client contact among its members.
    for (int m : c.members) client_reads = client_reads || P(m).client_contact();
    // Skips internal scenes wherever a client reads. In shared channels it also skips any scene
    // that names {contact}, since the contact is present.
    auto about_client = [&](const SceneT& s) {
      if (client_reads && (s.flags & kInternal)) return true;
      if (c.s->cat != Cat::kShared) return false;
      for (const LineT& l : s.lines) {
        if (std::string_view(l.text).find("{contact}") != std::string_view::npos) return true;
      }
      return false;
    };
    // A live project that has launched: the phases before the launch end on its day, and
    // the launch scenes sit around it (the DNS switch itself is an event of its own).
    const bool launched_live = c.launch_day && c.s->cat != Cat::kArchived;
    const double span = static_cast<double>(c.last_day - c.first_day + 1);
    // lp is the middle of the launch day, expressed as a fraction of the window.
    const double lp =
        launched_live ? (static_cast<double>(c.launch_day - c.first_day) + 0.5) / span : 0;
    for (int ph = 0; ph <= reached; ++ph) {
      // Shared channels use only the kickoff scenes and the scenes of the phase reached.
      if (c.s->cat == Cat::kShared && ph != 0 && ph != reached) continue;
      const std::vector<SceneT>& bank = ProjectBank(static_cast<Phase>(ph));
      for (std::size_t si = 0; si < bank.size(); ++si) {
        const SceneT& s = bank[si];
        if (about_client(s)) continue;
        Cand cd{&s, kRanges[ph][0] / scale, std::min(1.0, kRanges[ph][1] / scale)};
        if (launched_live && ph < static_cast<int>(Phase::kLaunch)) {
          // Phases before launch are compressed to end at the launch. Row 5 ends at 0.95, so a
          // scene at that end lands exactly at lp.
          cd.lo = kRanges[ph][0] * lp / 0.95;
          cd.hi = kRanges[ph][1] * lp / 0.95;
        } else if (launched_live) {
          // Launch scene 1 is skipped here; archived projects place it directly on their launch
          // day.
          if (si == 1) continue;
          static const double kAround[4][2] = {{-0.04, -0.01}, {0, 0}, {0, 0}, {1.0, 2.5}};
          // Scene 0 lands between 4% and 1% of the window before the launch, and scenes 1 and 2 on
          // it. Scene 3 lands 4 to 10 days after it, because its unit is four days as a fraction
          // of the window.
          const double unit = si == 3 ? 1.0 / span * 4 : 1.0;
          cd.lo = std::clamp(lp + kAround[si][0] * unit, 0.0, 0.999);
          cd.hi = std::clamp(lp + kAround[si][1] * unit, 0.0, 0.999);
        }
        if (ph == 0) {
          // Phase 0 scenes are kept apart so that one of them can open the project.
          kickoff.push_back(cd);
        } else {
          cands.push_back(cd);
        }
      }
    }
    for (const SceneT& s : ProjectAnytimeBank()) {
      bool ok = !about_client(s);
      for (const std::string& role : SplitRoles(s.roles)) {
        // A role ending in ! must be fillable by some member, so "dev!" needs a developer in the
        // channel; otherwise the scene is dropped.
        if (!role.empty() && role.back() == '!') {
          std::string want = role.substr(0, role.size() - 1);
          bool any = false;
          for (int m : c.members) any = any || Matches(c, m, want);
          ok = ok && any;
        }
      }
      if (ok) cands.push_back({&s, 0.1, 1.0});
    }
  } else if (theme != "inspo") {
    // Conversations outside projects draw from their theme's bank. Inspiration posts are composed
    // below instead.
    for (const SceneT& s : Bank(theme)) cands.push_back({&s, 0.0, 1.0});
  }
  std::vector<Cand> threads, others;
  // Thread scenes serve the parent quota and the others the top-level count; both pools are
  // shuffled by this conversation's stream.
  for (const Cand& cd : cands) ((cd.s->flags & kThread) ? threads : others).push_back(cd);
  r.Shuffle(threads);
  r.Shuffle(others);

  auto plan_from = [&](const Cand& cd) {
    Plan p;
    p.conv = ci;
    p.roles = SplitRoles(cd.s->roles);
    p.lines = FromScene(*cd.s);
    p.thread = (cd.s->flags & kThread) != 0;
    p.tail = cd.s->tail[0] ? cd.s->tail : "ack";
    // The position is drawn in thousandths between the candidate's bounds.
    p.pos = cd.lo + (cd.hi - cd.lo) * static_cast<double>(r.Below(1000)) / 1000.0;
    return p;
  };

  int made_parents = 0;
  // Projects open with a kickoff.
  if (c.proj && c.s->cat != Cat::kShared && !kickoff.empty()) {
    // Rotate through the openers so neighbouring projects don't start alike.
    std::vector<std::size_t> openers;
    for (std::size_t k = 0; k < kickoff.size(); ++k) {
      if ((kickoff[k].s->flags & kThread) && (kickoff[k].s->flags & kPin)) openers.push_back(k);
    }
    Require(!openers.empty(), "no kickoff openers");
    // Openers are the kickoff scenes that are both threads and pinned. The project's table index
    // rotates through them, so neighbouring projects start differently.
    const std::size_t pick = openers[static_cast<std::size_t>(c.s->project) % openers.size()];
    std::swap(kickoff[0], kickoff[pick]);
    Plan p = plan_from(kickoff[0]);
    p.pos = 0.0;
    // With no human thread quota, the opener is cut to its first line and loses its thread.
    if (human_parents == 0) {
      p.lines.resize(1);
      p.thread = false;
    } else {
      ++made_parents;
      thread_plans.push_back(static_cast<int>(plans_.size()));
    }
    top += 1;
    AddPlan(p);
    // The unused kickoff scenes join the pools like any other scene.
    for (std::size_t k = 1; k < kickoff.size(); ++k)
      ((kickoff[k].s->flags & kThread) ? threads : others).push_back(kickoff[k]);
  }
  // Archived projects end with a launch and a wrap-up.
  if (c.s->cat == Cat::kArchived) {
    // An archived project gets its launch scene on its launch day and the first wrap-up scene at
    // 99% of the window. Each is counted once at top level and removed from the pool so it cannot
    // be drawn again.
    const std::vector<SceneT>& launch = ProjectBank(Phase::kLaunch);
    const std::vector<SceneT>& wrap = ProjectBank(Phase::kWrap);
    Plan l = plan_from({&launch[1], 0.93, 0.93});
    l.day = c.launch_day;
    top += 1;
    AddPlan(l);
    Plan w = plan_from({&wrap[0], 0.99, 0.99});
    top += 1;
    AddPlan(w);
    std::erase_if(others, [&](const Cand& cd) { return cd.s == &launch[1] || cd.s == &wrap[0]; });
  }
  // Kudos and inspiration are composed.
  const std::size_t first_thread_plan = plans_.size();
  std::size_t ti = 0;
  // Inspiration threads are always composed, kudos threads alternate with scenes, and elsewhere
  // composed threads appear only when no thread scene exists. Scene threads cycle with ti % size,
  // so scenes repeat once all have been used.
  while (made_parents < human_parents) {
    Plan p;
    if (theme == "inspo" || (theme == "kudos" && ti % 2 == 1) || threads.empty()) {
      p.conv = ci;
      p.thread = true;
      PLine l;
      l.who = 'A';
      p.roles = {"any", "any"};
      if (theme == "inspo") {
        l.text = InspoPost(InspoLinks()[r.Below(InspoLinks().size())]);
        l.mood = "design";
        p.tail = "inspo";
        p.lines.push_back(l);
      } else if (theme == "kudos") {
        const KudosDeed& deed = KudosDeeds()[r.Below(KudosDeeds().size())];
        l.text = std::string("Huge thanks to {@B} for ") + deed.text + " :raised_hands:";
        l.mood = "thanks";
        p.tail = "kudos";
        // The thanked person B is chosen by the role the deed names.
        p.roles = {"any", deed.role};
        p.lines.push_back(l);
        PLine thanks;
        thanks.who = 'B';
        thanks.reply = true;
        // Render picks one of the three thanks.
        thanks.text =
            "{?Aw, thank you! :pray:|Thank you, that means a lot.|Happy to help, any time!}";
        thanks.gap_lo = 5;
        thanks.gap_hi = 60;
        p.lines.push_back(thanks);
      } else {
        // Without thread scenes, the parent is the first acknowledgement line, with an ack tail.
        l.text = Tail("ack")[0];
        p.tail = "ack";
        p.lines.push_back(l);
      }
      p.pos = static_cast<double>(r.Below(1000)) / 1000.0;
    } else {
      p = plan_from(threads[ti % threads.size()]);
    }
    ++ti;
    ++made_parents;
    top += 1;
    thread_plans.push_back(static_cast<int>(plans_.size()));
    AddPlan(p);
  }
  const std::size_t first_other_plan = plans_.size();
  // Top-level messages.
  std::size_t oi = 0;
  // A guard against a loop that can never reach the count.
  int guard = 0;
  while (top < want_top) {
    Require(++guard < 10000, std::string("cannot fill ") + c.s->name);
    const int left = want_top - top;
    Plan p;
    p.conv = ci;
    p.pos = static_cast<double>(r.Below(1000)) / 1000.0;
    // Inspiration posts are always composed single lines, and kudos lines are composed two times
    // in three. Other conversations compose a line only when no non-thread scene exists.
    if (theme == "inspo" || (theme == "kudos" && oi % 3 != 2) || others.empty()) {
      PLine l;
      l.who = 'A';
      p.roles = {"any", "any"};
      if (theme == "inspo") {
        l.text = InspoPost(InspoLinks()[oi % InspoLinks().size()]);
        l.mood = "design";
      } else if (theme == "kudos") {
        static const char* const kForms[] = {"Kudos to {@B} for ", "Big shout-out to {@B} for ",
                                             "Thank you {@B} for "};
        // Stepping through the deeds by 7 spreads consecutive shout-outs across the list.
        const KudosDeed& deed = KudosDeeds()[(oi * 7 + 3) % KudosDeeds().size()];
        l.text = std::string(kForms[oi % 3]) + deed.text + "!";
        l.mood = "thanks";
        p.roles = {"any", deed.role};
      } else {
        l.text = Tail("ack")[oi % Tail("ack").size()];
      }
      p.lines.push_back(l);
      ++oi;
      top += 1;
      AddPlan(p);
      continue;
    }
    // Prefer a scene that fits; fall back to any single line.
    const Cand* pick = nullptr;
    // Takes the first scene at or after position oi whose lines all fit in the remaining count,
    // and moves oi past it. Failing that it takes any single-line scene, and failing that a plain
    // acknowledgement.
    for (std::size_t k = 0; k < others.size(); ++k) {
      const Cand& cd = others[(oi + k) % others.size()];
      if (static_cast<int>(cd.s->lines.size()) <= left) {
        pick = &cd;
        oi = (oi + k + 1);
        break;
      }
    }
    if (!pick) {
      for (const Cand& cd : others) {
        if (cd.s->lines.size() == 1) {
          pick = &cd;
          break;
        }
      }
    }
    if (!pick) {
      PLine l;
      l.who = 'A';
      l.text = Tail("ack")[oi % Tail("ack").size()];
      p.roles = {"any"};
      p.lines.push_back(l);
      ++oi;
      top += 1;
      AddPlan(p);
      continue;
    }
    p = plan_from(*pick);
    // A non-thread scene puts every line at top level.
    top += static_cast<int>(p.lines.size());
    AddPlan(p);
  }
  // The top-level count must come out exact, because replies are sized against it.
  Require(top == want_top, std::string("top-level count in ") + c.s->name + ": " +
                               std::to_string(top) + " of " + std::to_string(want_top));
  // Outside projects, scenes come round again only after the rest of their bank: hand the
  // positions out in time order to the scenes in the order they were drawn.
  if (!c.proj) {
    // Covers the thread plans first and then the top-level plans.
    for (auto [from, to] : {std::pair{first_thread_plan, first_other_plan},
                            std::pair{first_other_plan, plans_.size()}}) {
      // The positions are sorted and handed back in plan order, so the first scene drawn gets the
      // earliest time.
      std::vector<double> pos;
      for (std::size_t i = from; i < to; ++i) pos.push_back(plans_[i].pos);
      std::sort(pos.begin(), pos.end());
      for (std::size_t i = from; i < to; ++i) plans_[i].pos = pos[i - from];
    }
  }
  // Reply counts for the open threads.
  // Threads that end in acknowledgements stay short; celebrations may run long.
  std::vector<int> fixed, caps, naturals;
  std::vector<bool> grows;
  for (int pi : thread_plans) {
    const Plan& p = plans_[static_cast<std::size_t>(pi)];
    int natural = static_cast<int>(p.closing.size());
    for (const PLine& l : p.lines) natural += l.reply;
    // Build-failure threads have three scripted replies and direct reminders two.
    if (p.bot_thread == 0) natural = 3;  // looking, the cause, fixed
    if (p.bot_thread == 1) natural = 2;
    // Caps are 20 by default, 12 for standups, 5 for build failures and 3 for reminders.
    // Acknowledgement-style tails are capped at their natural length and chatty ones at natural +
    // 5. A cap is never below the closing replies plus one.
    int cap = 20;
    if (p.standup)
      cap = 12;
    else if (p.bot_thread == 0)
      cap = 5;
    else if (p.bot_thread == 1)
      cap = 3;
    else if (p.tail == "ack" || p.tail == "thanks" || p.tail == "opinion")
      cap = std::max(natural, 1);
    else if (p.tail == "agree" || p.tail == "fun" || p.tail == "inspo" || p.tail == "kudos")
      cap = natural + 5;
    naturals.push_back(std::max(natural, 1));
    // Growing threads draw extra replies in proportion to their length in Partition.
    grows.push_back(p.standup || p.tail == "congrats" || p.tail == "welcome" ||
                    p.tail == "farewell" || p.tail == "agree" || p.tail == "fun" ||
                    p.tail == "inspo" || p.tail == "kudos");
    fixed.push_back(p.want_replies);
    caps.push_back(std::max(cap, static_cast<int>(p.closing.size()) + 1));
  }
  {
    int room = 0;
    // When the caps cannot hold the replies left, the first round raises growing threads to 20.
    // Each later round adds one to every cap below 20, for up to 40 rounds. Partition aborts if
    // there is still not enough room.
    for (std::size_t i = 0; i < caps.size(); ++i) room += fixed[i] > 0 ? fixed[i] : caps[i];
    // Not enough room: let the freely growing threads run long first, then the rest.
    for (int guard = 0; room < c.replies - replies && guard < 40; ++guard) {
      room = 0;
      for (std::size_t i = 0; i < caps.size(); ++i) {
        if (caps[i] < 20 && (guard == 0 ? static_cast<bool>(grows[i]) : true))
          caps[i] = guard == 0 ? 20 : caps[i] + 1;
        room += fixed[i] > 0 ? fixed[i] : caps[i];
      }
    }
  }
  const int open_replies = c.replies - replies;
  if (thread_plans.empty()) {
    // A conversation without open threads must have no replies left to place.
    Require(open_replies == 0, std::string("replies without threads in ") + c.s->name);
    return;
  }
  std::vector<int> k = Partition(open_replies, fixed, caps, naturals, grows, r);
  for (std::size_t i = 0; i < thread_plans.size(); ++i) {
    // Realize pads or trims each open thread to this count.
    plans_[static_cast<std::size_t>(thread_plans[i])].want_replies = k[i];
  }
}

// ---------------------------------------------------------------- realizing
void World::RealizeAll() {
  // Plans are realized in index order. used_secs_ is shared, so an earlier plan keeps a contested
  // second and a later one is moved forward.
  for (std::size_t i = 0; i < plans_.size(); ++i) Realize(plans_[i], static_cast<int>(i));
}

// Builds a standup reply from the tasks for the author's role. next is redrawn up to five times to
// differ from done, a blocker is added, and one of four forms is filled. The first letter is
// upper-cased because a task may begin in lower case. Render then fills any slots in the tasks,
// with the author as A.
std::string World::StandupUpdate(int conv, int author, i64 t, Rng& r) {
  const i64 day = t / kDay;
  const unsigned role = P(author).s->roles;
  int proj = PickProject(conv, day, author, r);
  const std::vector<const char*>& tasks = StandupTasks(role);
  std::string done = tasks[r.Below(tasks.size())];
  std::string next = tasks[r.Below(tasks.size())];
  for (int guard = 0; next == done && guard < 5; ++guard) next = tasks[r.Below(tasks.size())];
  std::string blocker = StandupBlockers()[r.Below(StandupBlockers().size())];
  static const char* const kForms[] = {
      "Last week: {done}. This week: {next}. Blockers: {blocker}.",
      "Done: {done}. Next: {next}. Blockers: {blocker}.",
      "Finished {done}. This week I'm on {next}. Blockers: {blocker}.",
      ":white_check_mark: {done}\n:arrow_right: {next}\n:no_entry: {blocker}",
  };
  std::string tmpl = kForms[r.Below(4)];
  auto rep = [&](const std::string& from, const std::string& to) {
    for (std::size_t at; (at = tmpl.find(from)) != std::string::npos;)
      tmpl.replace(at, from.size(), to);
  };
  rep("{done}", done);
  rep("{next}", next);
  rep("{blocker}", blocker);
  if (!tmpl.empty()) tmpl[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(tmpl[0])));
  std::map<char, int> speakers{{'A', author}};
  std::map<std::string, int> roles;
  return Render(tmpl, conv, author, speakers, roles, proj, day, r);
}

// Turns a plan into messages. It first trims or extends thread replies to want_replies, then sets
// the first line's day and second and spaces the other lines by their gaps. It then moves the
// scene inside the conversation's time, assigns speakers, renders text and links replies to their
// parent.
void World::Realize(Plan& p, int plan_index) {
  Conv& c = convs_[static_cast<std::size_t>(p.conv)];
  // Seeded by conversation id and plan order, so this plan's stream does not depend on plans
  // realized before it.
  Rng r = Rng::Named("plan:" + c.id + ":" + std::to_string(p.order));
  // Extend threads to their reply count.
  if (p.thread && p.want_replies >= 0) {
    int have = 0;
    for (const PLine& l : p.lines) have += l.reply;
    // Drops replies from the end, latest first, until no more than the target remain.
    while (have > p.want_replies) {
      for (std::size_t i = p.lines.size(); i-- > 0;) {
        if (p.lines[i].reply) {
          p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      --have;
    }
    static const char* const kBuildReplies[] = {
        "Looking into it.",
        "That's mine: the lockfile was out of date after the dependency bump. Fixing now.",
        "Green again :white_check_mark:"};
    static const char* const kDmReplies[] = {"Thanks, on it.",
                                             "Done :white_check_mark:", "Snoozed until tomorrow."};
    const std::vector<const char*>& tail = Tail(p.tail);
    std::vector<int> tail_order(tail.size());
    for (std::size_t i = 0; i < tail_order.size(); ++i) tail_order[i] = static_cast<int>(i);
    r.Shuffle(tail_order);
    int ti = 0;
    const int closing = static_cast<int>(p.closing.size());
    // Also leaves room for the closing replies appended below. With want 5, one closing line and
    // two scripted replies, two tail replies are added, then the closing, for 5.
    while (have > p.want_replies - closing && have > 0) {
      for (std::size_t i = p.lines.size(); i-- > 0;) {
        if (p.lines[i].reply) {
          p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      --have;
    }
    while (have < p.want_replies - closing) {
      PLine l;
      l.reply = true;
      l.who = 0;
      l.tail = true;
      // The first added reply waits 3 to 90 minutes and later ones 1 to 45. Standup updates use 4
      // to 35, though their times are redrawn below.
      l.gap_lo = have == 0 ? 3 : 1;
      l.gap_hi = have == 0 ? 90 : 45;
      if (p.standup) {
        l.standup_update = true;
        l.gap_lo = 4;
        l.gap_hi = 35;
      } else if (p.bot_thread == 0) {
        // Build failures get the three scripted replies in order and then tail replies; direct
        // reminders cycle through their three replies.
        l.text = have < 3 ? kBuildReplies[have]
                          : tail[static_cast<std::size_t>(
                                tail_order[static_cast<std::size_t>(ti++) % tail_order.size()])];
      } else if (p.bot_thread == 1) {
        l.text = kDmReplies[have % 3];
      } else {
        l.text = tail[static_cast<std::size_t>(
            tail_order[static_cast<std::size_t>(ti++) % tail_order.size()])];
      }
      p.lines.push_back(l);
      ++have;
    }
    for (const PLine& l : p.closing) p.lines.push_back(l);
  }
  // The day and the first second.
  i64 day = p.day >= 0 ? p.day : DayForPos(c, p.pos < 0 ? 0.5 : p.pos);
  std::map<char, int> speakers;
  std::map<std::string, int> role_picks;
  std::vector<int> used;
  // Letter A reads roles[0], B reads roles[1], and so on. A missing or empty entry means any.
  auto role_of = [&](char letter) -> std::string {
    std::size_t i = static_cast<std::size_t>(letter - 'A');
    return i < p.roles.size() && !p.roles[i].empty() ? p.roles[i] : "any";
  };
  i64 t0;
  const PLine& first = p.lines[0];
  int first_speaker = first.person;
  // The day was taken from p.day, else from the plan's position, or the middle of the window when
  // there is none. A set second is used as it is.
  if (p.at >= 0) {
    t0 = p.at;
    if (!first_speaker) first_speaker = PickSpeaker(c, role_of(first.who), t0, used, r);
  } else {
    // The speaker is picked at noon New York time on the day, and the real time then follows from
    // the bot kind or the speaker's working hours.
    i64 probe = LocalTime(Zone::kNewYork, day, 12 * 60);
    if (!first_speaker) first_speaker = PickSpeaker(c, role_of(first.who), probe, used, r);
    Require(first_speaker != 0, "no speaker in " + std::string(c.s->name));
    if (P(first_speaker).bot()) {
      int kind = first.bot_kind;
      // Standup prompts post at 9:30 New York time on the week's Monday, and week-ahead and coffee
      // posts at 9:00 Monday. Timesheets post at 15:00 Friday and other bot posts between 10:00
      // and 17:00, each plus up to 30 seconds.
      int minutes = kind == kStandupPrompt                  ? 9 * 60 + 30
                    : kind == kWeekAhead || kind == kCoffee ? 9 * 60
                    : kind == kTimesheet                    ? 15 * 60
                                         : static_cast<int>(r.Range(10 * 60, 17 * 60));
      i64 d = day;
      if (kind == kStandupPrompt || kind == kWeekAhead || kind == kCoffee) {
        d = day - ((Weekday(day) + 6) % 7);  // the Monday of that week
        if (d < c.first_day) d += 7;
      } else if (kind == kTimesheet) {
        d = day + (5 - Weekday(day) + 7) % 7;  // that week's Friday
        if (d > c.last_day) d -= 7;
      }
      day = d;
      t0 = LocalTime(Zone::kNewYork, day, minutes) + r.Range(0, 30);
    } else {
      t0 = WorkTime(first_speaker, day, r);
    }
  }
  // A first line at or before the channel's creation moves to 5 to 60 minutes after it.
  if (t0 <= c.created) t0 = c.created + r.Range(300, 3600);
  // Times for every line.
  std::vector<i64> times(p.lines.size());
  times[0] = t0;
  i64 prev = t0;
  for (std::size_t i = 1; i < p.lines.size(); ++i) {
    const PLine& l = p.lines[i];
    i64 gap = r.Range(l.gap_lo, l.gap_hi) * 60 + r.Range(0, 59);
    if (p.standup) {
      // Each standup update comes 10 to 200 minutes after the prompt, and the times are sorted
      // afterwards so updates keep time order.
      prev = t0 + r.Range(10, 200) * 60 + r.Range(0, 59);
      times[i] = prev;
      continue;
    }
    // Chance(70) is 70 per mille, so from the second reply on, 7% of replies come a day later.
    if (l.reply && i > 1 && r.Chance(70)) gap += kDay;  // someone answers the next day
    prev += gap;
    times[i] = prev;
  }
  if (p.standup) std::sort(times.begin() + 1, times.end());
  // Keep the whole scene inside the conversation's time.
  i64 last = *std::max_element(times.begin(), times.end());
  // Moves the whole scene back one day at a time until its last line comes before the hard end,
  // keeping the gaps between lines.
  while (last >= c.hard_end) {
    for (i64& t : times) t -= kDay;
    last -= kDay;
  }
  // Moving back must not push the scene to or before the creation second.
  Require(times[0] > c.created, "scene before creation in " + std::string(c.s->name));
  // Speakers.
  int parent_msg = -1;
  int prev_author = 0;
  std::vector<int> repliers;
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const PLine& l = p.lines[i];
    i64 t = times[i];
    while (used_secs_.count(t)) ++t;  // globally unique seconds
    times[i] = t;
    int author = l.person;
    // The first line uses the speaker chosen for timing. A lettered line reuses its letter's
    // speaker or picks someone for the role. A free line prefers someone who has not spoken yet.
    if (i == 0) {
      author = first_speaker;
    } else if (!author && l.who) {
      auto it = speakers.find(l.who);
      if (it != speakers.end()) {
        author = it->second;
      } else {
        author = PickSpeaker(c, role_of(l.who), t, used, r);
      }
    } else if (!author) {
      // A free pick: someone who hasn't spoken yet if possible, never the previous speaker.
      std::vector<int> avoid = used;
      // In a standup, only earlier repliers are avoided, so each update tends to come from a new
      // person.
      if (p.standup) avoid = repliers;
      avoid.insert(avoid.end(), p.avoid.begin(), p.avoid.end());
      author = PickSpeaker(c, "tail", t, avoid, r);
      // A free pick may never be the previous speaker or anyone on the plan's avoid list, so it is
      // redrawn when it lands on one of them.
      if (author == prev_author ||
          std::find(p.avoid.begin(), p.avoid.end(), author) != p.avoid.end()) {
        std::vector<int> not_these = p.avoid;
        not_these.push_back(prev_author);
        author = PickSpeaker(c, "tail", t, not_these, r);
      }
    }
    Require(author != 0, "no author in " + std::string(c.s->name));
    // A human named by person who is not available at t is replaced on later lines; the first line
    // keeps its speaker.
    if (!P(author).bot() && !Available(c, author, t)) {
      // A fixed speaker who is not around yet: let someone else say it.
      if (i != 0) author = PickSpeaker(c, l.who ? role_of(l.who) : "tail", t, used, r);
    }
    // A letter binds to its first speaker only, and later lines with that letter reuse the
    // binding.
    if (l.who && !speakers.count(l.who)) speakers[l.who] = author;
    if (std::find(used.begin(), used.end(), author) == used.end()) used.push_back(author);
    if (l.reply) repliers.push_back(author);
    prev_author = author;
    used_secs_.insert(t);

    Msg m;
    m.conv = p.conv;
    m.sec = t;
    m.author = author;
    m.subtype = l.subtype;
    m.mood = l.mood;
    m.pinworthy = l.pin;
    m.file = l.file;
    m.plan = plan_index;
    m.bot_kind = l.bot_kind;
    const i64 d = t / kDay;
    // One project in play for the whole scene, chosen by its first speaker.
    if (p.project < 0) p.project = PickProject(p.conv, d, author, r);
    // The scene's project was chosen by the first speaker on the first line and is kept in the
    // plan for every later line.
    const int project = p.project;
    m.project = project;
    // Bot lines get rich content, and its plain text becomes the message text.
    if (l.bot_kind >= 0) {
      m.rich = BotContent(l.bot_kind, p.conv, author, t, project, r);
      m.text = m.rich.text;
    } else if (l.standup_update) {
      m.text = StandupUpdate(p.conv, author, t, r);
    } else {
      // Speakers named in the text before they speak get their scene roles too.
      for (char letter = 'A'; letter <= 'D'; ++letter) {
        if (speakers.count(letter)) continue;
        const std::string at = std::string("{@") + letter + "}",
                          bare = std::string("{") + letter + "}";
        if (l.text.find(at) == std::string::npos && l.text.find(bare) == std::string::npos)
          continue;
        // The named person is neither the current author nor anyone who has already spoken. A line
        // by A that mentions {@B} therefore names someone else, who then speaks as B.
        std::vector<int> avoid = used;
        avoid.push_back(author);
        const int who = PickSpeaker(c, role_of(letter), t, avoid, r);
        if (who) speakers[letter] = who;
      }
      m.text = Render(l.text, p.conv, author, speakers, role_picks, project, d, r);
    }
    if (l.reply) {
      m.parent = parent_msg;
    }
    const int mi = static_cast<int>(msgs_.size());
    // The first line of a thread plan becomes the parent of every reply line after it.
    if (i == 0 && p.thread) {
      m.is_parent = true;
      parent_msg = mi;
    }
    if (l.reply) {
      Require(parent_msg >= 0, "reply without parent");
      msgs_[static_cast<std::size_t>(parent_msg)].replies.push_back(mi);
    }
    if (l.subtype == "pinned_item") pin_notices_.push_back({mi - 1, mi});
    msgs_.push_back(std::move(m));
  }
}

// Fills a template in two stages: each {?a|b|c} group is replaced by one option, then each {slot}
// by a name, link, number or word. People picked for roles are cached in roles, and letters in
// speakers. Both maps last for the whole plan, so {@pm} and {pm} name the same person throughout a
// scene.
std::string World::Render(const std::string& tmpl, int conv, int author,
                          std::map<char, int>& speakers, std::map<std::string, int>& roles,
                          int project, i64 day, Rng& r) {
  const Conv& c = convs_[static_cast<std::size_t>(conv)];
  const Conv* pc = project >= 0 ? &convs_[static_cast<std::size_t>(project)] : nullptr;
  const ProjectInfo* pi = pc ? pc->proj : nullptr;
  std::string page, page2;
  // Drawn only when a template uses {page} or {page2}. page2 differs from page when the project
  // has more than one page, after up to eight redraws.
  auto pages = [&]() {
    if (!page.empty() || !pc) return;
    page = pc->pages[r.Below(pc->pages.size())];
    page2 = page;
    for (int g = 0; g < 8 && page2 == page && pc->pages.size() > 1; ++g)
      page2 = pc->pages[r.Below(pc->pages.size())];
  };
  // People are looked up at noon New York time on the message's day.
  const i64 probe = LocalTime(Zone::kNewYork, day, 12 * 60);
  auto member_for = [&](const std::string& role) -> int {
    auto it = roles.find(role);
    if (it != roles.end()) return it->second;
    std::vector<int> avoid = {author};
    int who = PickSpeaker(c, role, probe, avoid, r);
    // With no fitting member, the author is used.
    if (!who) who = author;
    roles[role] = who;
    return who;
  };
  auto speaker = [&](char letter) -> int {
    auto it = speakers.find(letter);
    if (it != speakers.end()) return it->second;
    std::vector<int> avoid = {author};
    for (auto& kv : speakers) avoid.push_back(kv.second);
    // An unbound letter gets any member other than the author and the people already bound.
    int who = PickSpeaker(c, "any", probe, avoid, r);
    if (!who) who = author;
    speakers[letter] = who;
    return who;
  };
  // First choose among alternatives: {?one|two|three}, which may hold slots themselves.
  std::string text = tmpl;
  // Each group is found by brace depth, split at the bars at depth one, and replaced by one
  // option. The search restarts from the start, so groups inside the chosen option are resolved
  // too. "{?Hi {A}|Hello}" becomes "Hi {A}" or "Hello".
  for (std::size_t at; (at = text.find("{?")) != std::string::npos;) {
    int depth = 0;
    std::size_t end = at;
    std::vector<std::size_t> bars;
    for (std::size_t k = at; k < text.size(); ++k) {
      if (text[k] == '{') ++depth;
      if (text[k] == '}' && --depth == 0) {
        end = k;
        break;
      }
      if (text[k] == '|' && depth == 1) bars.push_back(k);
    }
    Require(end > at, "unclosed alternatives in " + tmpl);
    std::vector<std::string> options;
    std::size_t from = at + 2;
    for (std::size_t bar : bars) {
      options.push_back(text.substr(from, bar - from));
      from = bar + 1;
    }
    options.push_back(text.substr(from, end - from));
    text.replace(at, end - at + 1, options[r.Below(options.size())]);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string& tmpl = text;
    if (tmpl[i] != '{') {
      out.push_back(tmpl[i]);
      continue;
    }
    std::size_t close = tmpl.find('}', i);
    Require(close != std::string::npos, "unclosed slot in " + tmpl);
    std::string slot = tmpl.substr(i + 1, close - i - 1);
    i = close;
    std::string arg;
    // A slot may carry an argument after a colon: "{doc:Project hub}" is slot doc with argument
    // "Project hub".
    if (std::size_t colon = slot.find(':'); colon != std::string::npos) {
      arg = slot.substr(colon + 1);
      slot = slot.substr(0, colon);
    }
    const std::string repo = pi ? pi->repo : "studio-site";
    // {@A} to {@D} give a mention of the lettered speaker, and {A} to {D} their first name.
    // {@role} gives a mention of a member in that role, and {#name} or {#this} a channel link.
    if (slot.size() == 2 && slot[0] == '@' && slot[1] >= 'A' && slot[1] <= 'D') {
      out += Mention(speaker(slot[1]));
    } else if (slot.size() == 1 && slot[0] >= 'A' && slot[0] <= 'D') {
      out += P(speaker(slot[0])).s->first;
    } else if (!slot.empty() && slot[0] == '@') {
      out += Mention(member_for(slot.substr(1)));
    } else if (!slot.empty() && slot[0] == '#') {
      const Conv& target =
          slot == "#this" ? c : convs_[static_cast<std::size_t>(ConvByName(slot.substr(1)))];
      out += "<#" + target.id + "|" + target.s->name + ">";
    } else if (slot == "pm" || slot == "des" || slot == "dev" || slot == "qa" || slot == "lead" ||
               slot == "cont" || slot == "any" || slot == "acct") {
      out += P(member_for(slot)).s->first;
    } else if (slot == "client" || slot == "proj") {
      out += pi ? pi->client : "the client";
    } else if (slot == "past") {
      const Conv* best = nullptr;
      for (const Conv& o : convs_) {
        if (o.launch_day && o.launch_day < day && std::string_view(o.proj->client) != kTeamName &&
            (!best || o.launch_day > best->launch_day))
          best = &o;
      }
      out += best ? best->proj->client : "our own site";
    } else if (slot == "short") {
      out += pi ? pi->short_name : "the client";
    } else if (slot == "contact") {
      out += pi ? pi->contact : "the client";
    } else if (slot == "host") {
      // Outside a project, the studio's own host is used.
      out += pi ? pi->host : "copperleafstudio.example";
    } else if (slot == "deliv") {
      out += pi ? pi->deliverable : "the new site";
    } else if (slot == "repo") {
      out += repo;
    } else if (slot == "page") {
      pages();
      out += pc ? page : "home page";
    } else if (slot == "page2") {
      pages();
      out += pc ? page2 : "about page";
    } else if (slot == "site") {
      std::string host = pi ? pi->host : "copperleafstudio.example";
      out += "<https://" + host + "/|" + host + ">";
    } else if (slot == "staging") {
      std::string host = pi ? pi->host : "copperleafstudio.example";
      out += "<https://staging." + host + "/|staging." + host + ">";
    } else if (slot == "figma") {
      // Links get random ids from LinkId. The figma label uses the argument when there is one,
      // else a default.
      out += "<https://figma.example.com/file/" + LinkId(r, 22) + "/" + repo + "|" +
             (arg.empty() ? "Figma file" : arg) + ">";
    } else if (slot == "doc") {
      out += "<https://docs.example.com/document/d/" + LinkId(r, 24) + "/edit|" + arg + ">";
    } else if (slot == "sheet") {
      out += "<https://sheets.example.com/spreadsheets/d/" + LinkId(r, 24) + "/edit|" + arg + ">";
    } else if (slot == "loom") {
      out += "<https://video.example.com/share/" + LinkId(r, 20) + "|recording>";
    } else if (slot == "pr") {
      // Pull request numbers are drawn from 12 to 340.
      std::string n = std::to_string(r.Range(12, 340));
      out += "<https://github.example.com/copperleaf/" + repo + "/pull/" + n + "|PR #" + n + ">";
    } else if (slot == "day") {
      // A weekday one to four days ahead: a Friday plus one is a Saturday, which moves on to
      // Monday.
      i64 d = day + r.Range(1, 4);
      while (Weekday(d) == 0 || Weekday(d) == 6) ++d;
      out += WeekdayName(d);
    } else if (slot == "tomorrow") {
      i64 d = day + 1;
      while (Weekday(d) == 0 || Weekday(d) == 6) ++d;
      out += WeekdayName(d);
    } else if (slot == "date") {
      out += MonthDay(day);
    } else if (slot == "n") {
      // Small counts for templates: {n} gives 2 to 9, {n2} 12 to 38, {pct} 45 to 88, {round} 1 to
      // 3 and {mins} 5 to 15.
      out += std::to_string(r.Range(2, 9));
    } else if (slot == "n2") {
      out += std::to_string(r.Range(12, 38));
    } else if (slot == "pct") {
      out += std::to_string(r.Range(45, 88));
    } else if (slot == "round") {
      out += std::to_string(r.Range(1, 3));
    } else if (slot == "mins") {
      out += std::to_string(r.Range(5, 15));
    } else if (slot == "lunch") {
      out += r.Pick(Lunches());
    } else if (slot == "room") {
      out += r.Pick(Rooms());
    } else {
      // An unknown slot aborts and names the template.
      Fail("unknown slot {" + slot + "} in " + tmpl);
    }
  }
  return out;
}

// Builds one bot post of a given kind for a conversation at second t. Project details come from
// the project conversation when there is one, and studio defaults fill in otherwise. All numbers
// and names are drawn from r, the plan's stream.
Rich World::BotContent(int kind, int conv, int bot, i64 t, int project, Rng& r) {
  (void)bot;
  const Conv& c = convs_[static_cast<std::size_t>(conv)];
  const Conv* pc = project >= 0 ? &convs_[static_cast<std::size_t>(project)] : nullptr;
  const ProjectInfo* pi = pc ? pc->proj : nullptr;
  const i64 day = t / kDay;
  const std::string client = pi ? pi->client : "the studio";
  const std::string repo = pi ? pi->repo : "copperleaf-site";
  Rich x;
  x.block_a = LinkId(r, 5);
  x.block_b = LinkId(r, 5);
  // Returns the first names of up to n local people (codes 1 to 27) employed at t, in random
  // order. It returns "Nobody" when n is 0 or no one qualifies.
  auto names = [&](int n) {
    std::vector<int> pool;
    for (int code = 1; code <= 27; ++code) {
      if (P(code).start <= t && P(code).end > t) pool.push_back(code);
    }
    r.Shuffle(pool);
    std::string s;
    for (int i = 0; i < n && i < static_cast<int>(pool.size()); ++i) {
      if (i) s += ", ";
      s += P(pool[static_cast<std::size_t>(i)]).s->first;
    }
    return s.empty() ? std::string("Nobody") : s;
  };
  std::vector<int> active = ActiveProjects(day);
  std::vector<std::string> launching;
  for (int a : active) {
    const Conv& ac = convs_[static_cast<std::size_t>(a)];
    // The short names of active projects launching within the seven days starting today.
    if (ac.launch_day >= day && ac.launch_day < day + 7) launching.push_back(ac.proj->short_name);
  }
  std::string launch_list;
  for (std::size_t i = 0; i < launching.size(); ++i) launch_list += (i ? ", " : "") + launching[i];
  if (launch_list.empty()) launch_list = "None";
  const std::string date = MonthDay(day);
  switch (kind) {
    case kStandupPrompt:
      x.text = "Weekly stand-up for the week of " + date + ": reply in the thread";
      x.section =
          "*Good morning! Time for the weekly stand-up* :sunrise:\nReply in this thread with what "
          "you finished last week, what's on this week and anything blocking you.";
      x.context = "Stand-up for the week of " + date + " · replies by noon, please";
      x.color = "e8a33d";
      x.title = "This week at the studio";
      x.body = std::to_string(active.size()) +
               " projects in flight. Launching this week: " + launch_list + ".";
      x.fields = {{"In flight", std::to_string(active.size()) + " projects"},
                  {"Launching", launch_list},
                  {"Out this week", names(static_cast<int>(r.Range(0, 2)))}};
      x.fallback = "Weekly stand-up prompt";
      break;
    case kWeekAhead: {
      x.text = "The week ahead: " + date;
      std::string items;
      std::vector<int> a = active;
      r.Shuffle(a);
      static const char* const kWhat[] = {"design review",         "weekly check-in",
                                          "content workshop",      "demo",
                                          "feedback round closes", "sprint planning"};
      // Lists up to three active projects, each with an event on a random day of the next five.
      for (std::size_t i = 0; i < a.size() && i < 3; ++i) {
        i64 d = day + r.Range(0, 4);
        items += "\n• " + std::string(convs_[static_cast<std::size_t>(a[i])].proj->short_name) +
                 " " + kWhat[r.Below(6)] + " on " + WeekdayName(d);
      }
      if (items.empty()) items = "\n• A quiet week. Good time for the studio site backlog.";
      x.section = "*The week ahead* :calendar:" + items;
      const int meetings = static_cast<int>(r.Range(4, 14));
      x.context =
          "From the studio calendar · " + std::to_string(meetings) + " client meetings this week";
      x.color = "3aa3e3";
      x.title = "Studio calendar";
      x.body = "Crit is Thursday at 2pm. Launches this week: " + launch_list + ".";
      x.fields = {{"Client meetings", std::to_string(meetings)},
                  {"Launches", launch_list},
                  {"Out of office", names(static_cast<int>(r.Range(0, 3)))}};
      x.fallback = "The week ahead";
      break;
    }
    case kTimesheet: {
      const int missing = static_cast<int>(r.Range(2, 11));
      const int pct = static_cast<int>(r.Range(58, 91));
      x.text = "Reminder: timesheets for this week are due today at 5pm";
      x.section = ":stopwatch: *Timesheets are due today at 5pm*\n" + std::to_string(missing) +
                  " people still have hours to log for this week.";
      x.context = "Tally · week ending " + date;
      x.color = "f2c744";
      x.title = "Week ending " + date;
      x.body = "Logged so far: " + std::to_string(pct) + "% of expected hours.";
      x.fields = {{"Logged", std::to_string(pct) + "%"},
                  {"Missing", std::to_string(missing) + " people"}};
      x.fallback = "Timesheets are due today";
      break;
    }
    case kCoffee: {
      std::vector<int> pool;
      for (int m : c.members) {
        if (P(m).human() && Available(c, m, t)) pool.push_back(m);
      }
      r.Shuffle(pool);
      std::string pairs;
      // Pairs the first six shuffled available humans, so there are at most three pairs and an odd
      // one out stays unpaired.
      for (std::size_t i = 0; i + 1 < pool.size() && i < 6; i += 2)
        pairs += "\n• " + Mention(pool[i]) + " + " + Mention(pool[i + 1]);
      x.text = "Coffee roulette pairings for this week";
      x.section = ":coffee: *Coffee roulette* This week's pairings:" + pairs;
      x.context = "Meet for 20 minutes, in person or on video · opt out with /copperbot coffee off";
      x.color = "8b5a2b";
      x.title = "How it works";
      x.body = "Pairs are random, and nobody gets the same person twice in a row.";
      x.fields = {{"Pairs", std::to_string(std::min<std::size_t>(3, pool.size() / 2))},
                  {"Round", "#" + std::to_string(r.Range(3, 40))}};
      x.fallback = "Coffee roulette pairings";
      break;
    }
    case kHoliday: {
      const Holiday* next = nullptr;
      // The next closure is the first holiday after the day, which relies on the list's date
      // order.
      for (const Holiday& h : Holidays()) {
        if (Day(h.day) > day) {
          next = &h;
          break;
        }
      }
      std::string list;
      int n = 0;
      for (const Holiday& h : Holidays()) {
        if (Day(h.day) > day && n < 3) {
          list += "\n• " + MonthDay(Day(h.day)) + ": " + h.name;
          ++n;
        }
      }
      x.text = "Upcoming studio holidays";
      x.section = ":palm_tree: *Upcoming studio holidays*" + list;
      x.context =
          "From the studio calendar · client channels should hear about closures two weeks ahead";
      x.color = "2eb67d";
      x.title = "Plan ahead";
      x.body = "Book time off around these dates early; launches don't land on closure days.";
      x.fields = {{"Next closure", next ? next->name : "None planned"},
                  {"Date", next ? MonthDay(Day(next->day)) : "-"}};
      x.fallback = "Upcoming studio holidays";
      break;
    }
    case kPayroll:
      x.text = "Payroll runs on the 25th. Expense claims submitted by the 20th are included.";
      x.section =
          ":moneybag: *Payroll reminder*\nPayroll runs on the 25th. Expense claims submitted by "
          "the 20th are included in this month's run.";
      x.context = "Tally · payroll calendar";
      x.color = "f2c744";
      x.title = "This month";
      x.body = "Claims after the 20th roll into next month.";
      x.fields = {{"Expense cut-off", "The 20th"}, {"Pay date", "The 25th"}};
      x.fallback = "Payroll reminder";
      break;
    case kKudosRoundup: {
      const int n = static_cast<int>(r.Range(6, 19));
      int y, mo, d;
      // The roundup reports the month of 20 days earlier, so a post on March 5 counts February.
      CivilFromDays(day - 20, &y, &mo, &d);
      static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
      const std::string month = kMonths[mo - 1];
      x.text = "Kudos roundup for " + month + ": " + std::to_string(n) + " shout-outs";
      x.section = "*Kudos roundup for " + month + "* :sparkles:\n" + std::to_string(n) +
                  " shout-outs this month. Thank you for noticing each other.";
      x.context = "Counted from this channel";
      x.color = "e01e5a";
      x.title = "Most thanked for";
      static const char* const kFor[] = {"Calm under launch pressure", "Great design QA notes",
                                         "Covering for teammates", "Client calls"};
      x.body = kFor[r.Below(4)];
      x.fields = {{"Shout-outs", std::to_string(n)},
                  {"People thanked", std::to_string(r.Range(4, 12))}};
      x.fallback = "Kudos roundup";
      break;
    }
    case kCritSchedule: {
      std::vector<int> pool;
      for (int m : c.members) {
        if (P(m).human() && (P(m).s->roles & kDesign) && Available(c, m, t)) pool.push_back(m);
      }
      r.Shuffle(pool);
      std::string who =
          pool.size() >= 2 ? Mention(pool[0]) + " and " + Mention(pool[1]) : "Open slots";
      x.text = "Crit this Thursday at 2pm";
      x.section = ":art: *Crit this Thursday at 2pm*\nPresenting: " + who +
                  ". Post your work here by noon so people can look first.";
      x.context = "The big room and the usual video link";
      x.color = "4a154b";
      x.title = "Format";
      x.body = "20 minutes each: 5 to present, 15 for feedback.";
      x.fields = {{"Slots", "2 of 3 taken"}, {"Room", "The big room"}};
      x.fallback = "Crit schedule";
      break;
    }
    case kA11yReminder: {
      const int n = static_cast<int>(r.Range(2, 5));
      x.text = "Monthly accessibility check: " + std::to_string(n) + " projects due for an audit";
      x.section = ":mag: *Monthly accessibility check*\n" + std::to_string(n) +
                  " active projects are due for an audit pass this month, starting with " + client +
                  ".";
      x.context = "Checklist: keyboard, screen reader, contrast, zoom, motion";
      x.color = "1264a3";
      x.title = "Due this month";
      x.body = client + " and " + std::to_string(n - 1) + " more.";
      x.fields = {{"Projects due", std::to_string(n)}, {"Owner", "Isaac"}};
      x.fallback = "Monthly accessibility check";
      break;
    }
    case kContentReminder:
      x.text = "Style guide reminder: the word list has new entries";
      x.section =
          ":pencil2: *Style guide reminder*\nThe word list has new entries this month, including "
          "sign-up, log in and email.";
      x.context = "Voice and tone guide v3";
      x.color = "2eb67d";
      x.title = "New this month";
      x.body = "Three new entries and one changed rule on headings.";
      x.fields = {{"New entries", "3"}, {"Changed rules", "1"}};
      x.fallback = "Style guide reminder";
      break;
    case kLinkDigest: {
      std::string items;
      for (int i = 0; i < 3; ++i) {
        const InspoLink& l = InspoLinks()[r.Below(InspoLinks().size())];
        items += "\n• <https://" + std::string(l.host) + l.path + "|" + l.label + ">";
      }
      x.text = "Inspiration digest: the week's most-saved links";
      x.section = ":sparkles: *This week's most-saved links*" + items;
      x.context = "Saved with the bookmark reaction in this channel";
      x.color = "ecb22e";
      x.title = "Saved this week";
      x.body = std::to_string(r.Range(5, 14)) + " links saved by " + std::to_string(r.Range(3, 8)) +
               " people.";
      x.fields = {{"Links", std::to_string(r.Range(5, 14))}, {"Top saver", names(1)}};
      x.fallback = "Inspiration digest";
      break;
    }
    case kProjectStatus: {
      static const char* const kPhase[] = {"Kickoff", "Discovery", "Wireframes", "Design",
                                           "Build",   "QA",        "Launch",     "Wrap-up"};
      int phase = 0;
      if (pc) {
        double pos = pc->last_day > pc->first_day
                         ? static_cast<double>(day - pc->first_day) /
                               static_cast<double>(pc->last_day - pc->first_day)
                         : 0.0;
        // The phase is the position in the window scaled by the number of phases reached. Halfway
        // through a project that reached phase 4, 0.5 × 5 = 2.5 gives phase 2, Wireframes. On the
        // last day the result is capped at the phase reached.
        phase = std::min(static_cast<int>(pos * (static_cast<int>(pi->reached) + 1)),
                         static_cast<int>(pi->reached));
      }
      const int pct = static_cast<int>(r.Range(15, 85));
      const int open = static_cast<int>(r.Range(3, 24));
      // A project under 75% of its budget is on track; any other is on track half the time.
      const bool ok = pct < 75 || r.Chance(500);
      x.text = "Weekly status for " + client;
      x.section = "*Weekly status: " + client + "*\nPhase: " + kPhase[phase] + " · " +
                  (ok ? "On track :large_green_circle:" : "Watch the budget :large_yellow_circle:");
      x.context = "Generated from the project board · " + date;
      x.color = ok ? "2eb886" : "daa038";
      x.title = "Budget and schedule";
      x.body =
          std::to_string(pct) + "% of the budget used, " + std::to_string(open) + " open tasks.";
      x.fields = {{"Phase", kPhase[phase]},
                  {"Budget used", std::to_string(pct) + "%"},
                  {"Open tasks", std::to_string(open)},
                  {"Next check-in", WeekdayName(day + r.Range(1, 4))}};
      x.fallback = "Weekly status for " + client;
      break;
    }
    case kWrapChecklist:
      x.text = "Wrap-up checklist for " + client;
      x.section = ":checkered_flag: *Wrap-up checklist for " + client +
                  "*\n• Final invoice sent\n• Handover doc shared\n• Case study notes collected\n• "
                  "Channel archived after the retro";
      x.context = "Copperbot · project wrap-up";
      x.color = "2eb886";
      x.title = "Before we archive";
      x.body = "Three of four done. The retro is the last step.";
      x.fields = {{"Done", "3 of 4"}, {"Retro", WeekdayName(day + 2)}};
      x.fallback = "Wrap-up checklist";
      break;
    case kStagingDeploy:
    case kProdDeploy: {
      const bool prod = kind == kProdDeploy;
      const std::string env = prod ? "production" : "staging";
      const std::string commit = r.Pick(Commits());
      const std::string sha = LinkId(r, 7);
      const int build = static_cast<int>(r.Range(40, 980));
      const int secs = static_cast<int>(r.Range(48, 260));
      // The duration in minutes and seconds: 125 seconds gives "2m 5s".
      const std::string dur = std::to_string(secs / 60) + "m " + std::to_string(secs % 60) + "s";
      x.text = "Deployed " + repo + " to " + env + ": " + commit;
      x.section = ":white_check_mark: *" + repo + "* deployed to *" + env + "*\n" + commit;
      const std::string host =
          std::string(prod ? "" : "staging.") + (pi ? pi->host : "copperleafstudio.example");
      x.context = "Build #" + std::to_string(build) + " · " + dur + " · <https://" + host + "/|" +
                  host + ">";
      x.color = "2eb886";
      x.title = repo + " @ " + sha;
      x.body = commit;
      x.fields = {{"Environment", env}, {"Branch", "main"}, {"Duration", dur}};
      x.fallback = "Deployed " + repo + " to " + env;
      break;
    }
    case kBuildFailed: {
      const std::string sha = LinkId(r, 7);
      x.text = "Build failed for " + repo;
      x.section = ":x: *Build failed for " + repo +
                  "*\nThe install step failed: the lockfile doesn't match package.json.";
      x.context = "Build #" + std::to_string(r.Range(40, 980)) + " · main @ " + sha;
      x.color = "d50200";
      x.title = repo + " @ " + sha;
      x.body = "npm ci can only install packages when your package.json and lockfile are in sync.";
      x.fields = {{"Environment", "staging"}, {"Step", "install"}, {"Branch", "main"}};
      x.fallback = "Build failed for " + repo;
      break;
    }
    case kInvoice: {
      const bool paid = r.Chance(450);
      // Amounts are multiples of 250 from 4,500 to 40,000.
      const i64 amount = r.Range(18, 160) * 250;
      // Numbered through the year, so later invoices carry higher numbers.
      int y, mo, dd;
      CivilFromDays(day, &y, &mo, &dd);
      const i64 day_of_year = day - DaysFromCivil(y, 1, 1);
      // The invoice number comes from the day of the year divided by 4, plus one, padded to three
      // digits. January 1 gives 001 and the day 100 days in gives 026, so a later day never gets a
      // lower number within a year.
      const std::string num = "INV-" + std::to_string(y) + "-" + Pad(day_of_year / 4 + 1, 3);
      x.text = std::string("Invoice ") + num + (paid ? " paid by " : " sent to ") + client + ": " +
               Dollars(amount);
      x.section =
          std::string(paid ? ":tada: *Payment received*\n" : ":outbox_tray: *Invoice sent*\n") +
          num + " · " + client + " · " + Dollars(amount);
      x.context = std::string("Tally · ") + (paid ? "paid on " : "sent on ") + date;
      x.color = paid ? "2eb886" : "3aa3e3";
      x.title = num;
      x.body = paid ? "Paid in full." : "Net 30, due " + MonthDay(day + 30) + ".";
      x.fields = {{"Amount", Dollars(amount)},
                  {"Status", paid ? "Paid" : "Sent"},
                  {"Due", MonthDay(day + 30)}};
      x.fallback = x.text;
      break;
    }
    case kDmReminder: {
      int other = 0;
      for (int m : c.members) {
        // The last human in the member list decides which reminder is shown.
        if (P(m).human()) other = m;
      }
      const int n = static_cast<int>(r.Range(2, 6));
      if (other == 1) {
        x.text = "You have " + std::to_string(n) + " items waiting for your approval";
        x.section = ":inbox_tray: *You have " + std::to_string(n) +
                    " items waiting for your approval*\nMostly design sign-offs, including " +
                    client + ".";
      } else if (other == 3) {
        x.text = std::to_string(n) + " time-off requests need your review";
        x.section = ":calendar: *" + std::to_string(n) +
                    " time-off requests need your review*\nThe oldest is from last week.";
      } else if (other == 7) {
        x.text = "The feedback round for " + client + " closes " + WeekdayName(day + 2);
        x.section = ":hourglass_flowing_sand: *Feedback round for " + client + " closes " +
                    WeekdayName(day + 2) + "*\n" + std::to_string(n) +
                    " comments are still unresolved.";
      } else {
        x.text = std::to_string(n) + " invoices are ready to send";
        x.section = ":receipt: *" + std::to_string(n) +
                    " invoices are ready to send*\nDrafts are in the invoicing tool, " + client +
                    " included.";
      }
      x.context = "Copperbot reminders · reply here or snooze with /copperbot snooze";
      x.color = "4a154b";
      x.title = "Waiting on you";
      x.body = "I'll remind you again tomorrow at 9.";
      x.fields = {{"Items", std::to_string(n)},
                  {"Oldest", std::to_string(r.Range(1, 6)) + " days"}};
      x.fallback = x.text;
      break;
    }
    case kGroupReminder:
      x.text = "PM sync starts in 15 minutes";
      x.section =
          ":alarm_clock: *PM sync starts in 15 minutes*\nAgenda: resourcing for next week, "
          "launches, anything on fire.";
      x.context = "Every other Monday at 11 · the phone booth";
      x.color = "e8a33d";
      x.title = "Agenda";
      x.body = "Resourcing, launches, risks.";
      x.fields = {{"When", "11:00"}, {"Where", "The phone booth"}};
      x.fallback = "PM sync reminder";
      break;
    default:
      // Every BotKind value has a case above, so reaching here means a value outside the enum.
      Fail("unknown bot kind");
  }
  return x;
}

// ---------------------------------------------------------------- numbering and attributes
void World::Number() {
  // Sorts each conversation's messages by second and gives each a ts: the second, a dot, then its
  // 1-based position in the conversation padded to six digits. The seventh message, at second
  // 1735000000, gets 1735000000.000007.
  for (Conv& c : convs_) c.msgs.clear();
  for (std::size_t i = 0; i < msgs_.size(); ++i) {
    convs_[static_cast<std::size_t>(msgs_[i].conv)].msgs.push_back(static_cast<int>(i));
  }
  for (Conv& c : convs_) {
    std::sort(c.msgs.begin(), c.msgs.end(), [&](int a, int b) {
      return msgs_[static_cast<std::size_t>(a)].sec < msgs_[static_cast<std::size_t>(b)].sec;
    });
    for (std::size_t k = 0; k < c.msgs.size(); ++k) {
      Msg& m = msgs_[static_cast<std::size_t>(c.msgs[k])];
      m.ts = std::to_string(m.sec) + "." + Pad(static_cast<i64>(k) + 1, 6);
    }
  }
}

// Maps each file to the message that carries it; every file must have one.
void World::AssignFiles() {
  file_msg_.assign(Files().size(), -1);
  for (std::size_t i = 0; i < msgs_.size(); ++i) {
    if (msgs_[i].file >= 0)
      file_msg_[static_cast<std::size_t>(msgs_[i].file)] = static_cast<int>(i);
  }
  for (int m : file_msg_) Require(m >= 0, "file without message");
}

// Shuffles the rich posts, then stable-sorts the plain reminder kinds first, so the 62 posts
// without fields come from those kinds in random order. The 10 posts without a context line are
// the first coffee, payroll or timesheet posts in that same order.
void World::AssignBotShapes() {
  std::vector<int> rich;
  for (std::size_t i = 0; i < msgs_.size(); ++i) {
    if (msgs_[i].bot_kind >= 0) rich.push_back(static_cast<int>(i));
  }
  Require(static_cast<int>(rich.size()) == kRichBot,
          "rich bot messages: " + std::to_string(rich.size()));
  // Short reminders go out without fields or the context line first.
  auto plain = [&](int kind) {
    return kind == kCoffee || kind == kPayroll || kind == kContentReminder ||
           kind == kGroupReminder || kind == kHoliday || kind == kCritSchedule ||
           kind == kDmReminder || kind == kLinkDigest;
  };
  Rng r = Rng::Named("bot-shapes");
  std::vector<int> order = rich;
  r.Shuffle(order);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return plain(msgs_[static_cast<std::size_t>(a)].bot_kind) >
           plain(msgs_[static_cast<std::size_t>(b)].bot_kind);
  });
  const int no_fields = kRichBot - kRichWithFields;
  for (int i = 0; i < no_fields; ++i)
    msgs_[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])].rich.with_fields = false;
  const int no_context = kRichBot - kRichWithContext;
  int dropped = 0;
  for (int m : order) {
    Msg& msg = msgs_[static_cast<std::size_t>(m)];
    if (dropped < no_context &&
        (msg.bot_kind == kCoffee || msg.bot_kind == kPayroll || msg.bot_kind == kTimesheet)) {
      msg.rich.with_context = false;
      ++dropped;
    }
  }
  Require(dropped == no_context, "context quota");
}

// Marks 42 random human messages, each without a subtype and longer than 60 characters, as edited.
// The edit comes 40 to 1500 seconds after posting, or 5 seconds after when the later time would
// cross the conversation's end.
void World::AssignEdits() {
  Rng r = Rng::Named("edits");
  std::vector<int> cand;
  for (std::size_t i = 0; i < msgs_.size(); ++i) {
    const Msg& m = msgs_[i];
    if (m.bot_kind < 0 && m.subtype.empty() && !P(m.author).bot() && m.text.size() > 60)
      cand.push_back(static_cast<int>(i));
  }
  r.Shuffle(cand);
  Require(static_cast<int>(cand.size()) >= kEdits, "edit candidates");
  for (int i = 0; i < kEdits; ++i) {
    Msg& m = msgs_[static_cast<std::size_t>(cand[static_cast<std::size_t>(i)])];
    const Conv& c = convs_[static_cast<std::size_t>(m.conv)];
    i64 e = m.sec + r.Range(40, 1500);
    if (e >= c.hard_end) e = m.sec + 5;
    m.edited = e;
  }
}

// Spends each reaction name's quota. Three big celebrations in general and one post in a private
// channel get set reactions first. Names then go to messages with no reactions yet, scarcest name
// first, preferring messages whose mood suits the name. The number of reacted messages must then
// match exactly.
void World::AssignReactions() {
  Rng r = Rng::Named("reactions");
  std::map<std::string, int> quota;
  for (const auto& [name, n] : kReactionQuota) quota[name] = n;
  // Reactors are human members other than the author who are around an hour after the message, or
  // at the conversation's end when that comes sooner.
  auto eligible_users = [&](const Msg& m) {
    const Conv& c = convs_[static_cast<std::size_t>(m.conv)];
    std::vector<int> v;
    const i64 t = std::min(m.sec + 3600, c.hard_end);
    for (int code : c.members) {
      if (code != m.author && P(code).human() && Available(c, code, t)) v.push_back(code);
    }
    r.Shuffle(v);
    return v;
  };
  auto add = [&](int mi, const std::string& name, int count) {
    Msg& m = msgs_[static_cast<std::size_t>(mi)];
    std::vector<int> users = eligible_users(m);
    // The count is limited to the people available. Each call spends one record of the name's
    // quota, whatever the count.
    count = std::max(1, std::min<int>(count, static_cast<int>(users.size())));
    users.resize(static_cast<std::size_t>(count));
    m.reactions.push_back({name, users});
    --quota[name];
  };
  // Celebrations, welcomes and farewells draw between 2 and max(3, min(12, members / 2)) people.
  // Other messages draw 1 or 2, and a quarter of the time up to 4.
  auto size_for = [&](const Msg& m) {
    const Conv& c = convs_[static_cast<std::size_t>(m.conv)];
    const int humans = static_cast<int>(c.members.size());
    if (m.mood == "celebrate" || m.mood == "welcome" || m.mood == "farewell")
      return static_cast<int>(r.Range(2, std::max<i64>(3, std::min(12, humans / 2))));
    return static_cast<int>(r.Range(1, r.Chance(250) ? 4 : 2));
  };
  // The Tidewater launch, the first birthday and one more launch carry two names each.
  const int general = ConvByName("general");
  // Collects the celebration parents in general, which are then sorted largest thread first.
  std::vector<int> big;
  for (int mi : convs_[static_cast<std::size_t>(general)].msgs) {
    const Msg& m = msgs_[static_cast<std::size_t>(mi)];
    if (m.is_parent && m.mood == "celebrate") big.push_back(mi);
  }
  std::sort(big.begin(), big.end(), [&](int a, int b) {
    return msgs_[static_cast<std::size_t>(a)].replies.size() >
           msgs_[static_cast<std::size_t>(b)].replies.size();
  });
  Require(big.size() >= 3, "celebrations in general");
  add(big[0], "tada", 14);
  add(big[0], "raised_hands", 9);
  add(big[1], "tada", 11);
  add(big[1], "heart", 8);
  add(big[2], "rocket", 6);
  add(big[2], "fire", 4);
  // The largest reaction needs 14 eligible people, so a smaller general channel would stop here.
  Require(msgs_[static_cast<std::size_t>(big[0])].reactions[0].second.size() == 14,
          "the biggest reaction");
  // One in a private channel, where the default caller is not a member.
  {
    const int lead = ConvByName("leadership");
    for (int mi : convs_[static_cast<std::size_t>(lead)].msgs) {
      Msg& m = msgs_[static_cast<std::size_t>(mi)];
      // Reacts to the first celebration without a subtype in this conversation's time order.
      if (m.subtype.empty() && m.mood == "celebrate") {
        add(mi, "tada", 3);
        break;
      }
    }
  }
  // Fill the rest, narrowest names first.
  std::vector<std::string> names;
  for (const auto& [name, n] : kReactionQuota) names.push_back(name);
  // Reversing the quota table puts the scarcest names first, so they claim fitting messages before
  // the common ones do.
  std::reverse(names.begin(), names.end());
  std::vector<int> all;
  for (std::size_t i = 0; i < msgs_.size(); ++i) all.push_back(static_cast<int>(i));
  r.Shuffle(all);
  for (const std::string& name : names) {
    // The first pass takes only messages whose mood lists the name, at 70% for celebrations and
    // welcomes and 16% for others. The second pass takes any eligible message.
    for (int pass = 0; pass < 2 && quota[name] > 0; ++pass) {
      for (int mi : all) {
        if (quota[name] == 0) break;
        Msg& m = msgs_[static_cast<std::size_t>(mi)];
        if (!m.reactions.empty()) continue;
        if (m.subtype == "channel_topic" || m.subtype == "channel_purpose" ||
            m.subtype == "pinned_item")
          continue;
        // Join messages only ever get a wave.
        if (m.subtype == "channel_join" && name != "wave") continue;
        if (eligible_users(m).empty()) continue;
        auto mood = kMoodReactions.find(m.mood);
        bool fits = mood != kMoodReactions.end() &&
                    std::find(mood->second.begin(), mood->second.end(), name) != mood->second.end();
        if (pass == 0 && !fits) continue;
        if (pass == 0 && !r.Chance(m.mood == "celebrate" || m.mood == "welcome" ? 700 : 160))
          continue;
        add(mi, name, size_for(m));
      }
    }
    // Every name must spend its whole quota.
    Require(quota[name] == 0, "reaction quota for " + name);
  }
  int reacted = 0;
  for (const Msg& m : msgs_) reacted += !m.reactions.empty();
  Require(reacted == kReactedMessages, "reacted messages: " + std::to_string(reacted));
}

// Pins the five messages that have notices, at their notice's second and by its author. Then it
// pins pinworthy messages until there are 45. The per-conversation limit rises from 1 to 3 over
// the rounds, so pins spread across conversations before any conversation gets a second or third.
void World::AssignPins() {
  Rng r = Rng::Named("pins");
  int pins = 0;
  auto pin = [&](int mi, i64 at, int by) {
    Msg& m = msgs_[static_cast<std::size_t>(mi)];
    m.pinned = true;
    m.pin_created = at;
    m.pin_by = by;
    ++pins;
  };
  for (const auto& [target, notice] : pin_notices_) {
    const Msg& n = msgs_[static_cast<std::size_t>(notice)];
    pin(target, n.sec, n.author);
  }
  Require(pins == kPinnedItems, "pinned-item notices");
  // Then the messages written to be pinned, at most two per conversation.
  std::vector<int> cand;
  for (std::size_t i = 0; i < msgs_.size(); ++i) {
    if (msgs_[i].pinworthy && !msgs_[i].pinned) cand.push_back(static_cast<int>(i));
  }
  r.Shuffle(cand);
  std::map<int, int> per_conv;
  for (const auto& [target, notice] : pin_notices_)
    ++per_conv[msgs_[static_cast<std::size_t>(target)].conv];
  for (int limit = 1; limit <= 3 && pins < kPins; ++limit) {
    for (int mi : cand) {
      if (pins == kPins) break;
      Msg& m = msgs_[static_cast<std::size_t>(mi)];
      if (m.pinned || per_conv[m.conv] >= limit) continue;
      const Conv& c = convs_[static_cast<std::size_t>(m.conv)];
      // The pin comes 2 minutes to 2 days after the message, or one minute after when the later
      // time would pass the end.
      i64 at = m.sec + r.Range(120, 2 * 86400);
      if (at >= c.hard_end) at = m.sec + 60;
      while (used_secs_.count(at)) ++at;
      int by = m.author;
      // A bot's message, or one whose author is away at that time, is pinned by the channel's
      // creator.
      if (P(by).bot() || !Available(c, by, at)) by = c.s->creator;
      pin(mi, at, by);
      ++per_conv[m.conv];
    }
  }
  Require(pins == kPins, "pins: " + std::to_string(pins));
}

// People repeat themselves, but a workspace where the same sentence turns up
// in eight threads reads as generated. Scenes are shared between channels, so
// after realising them each repeated text of a person is varied in the way
// people vary what they say in chat: addressed to the one they answer, or
// closed with an emoji. Short acknowledgements may
// come up twice. The choices come from a hash of the message, not from the
// world's generator, so everything else stays as it was drawn. Messages that
// name a project outside its channel link the channel, as people do.
void World::VaryRepeats() {
  // Time order decides which copy of a repeated text stays unchanged: the earliest one.
  std::vector<int> order(msgs_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return msgs_[static_cast<std::size_t>(a)].sec < msgs_[static_cast<std::size_t>(b)].sec;
  });
  auto plain = [&](const Msg& m) {
    return m.bot_kind < 0 && m.subtype.empty() && m.file < 0 && !P(m.author).bot();
  };
  std::map<std::string, int> seen;
  for (int mi : order) {
    const Msg& m = msgs_[static_cast<std::size_t>(mi)];
    // seen counts every text before any variation, so a varied form never copies a text that
    // appears unvaried elsewhere.
    if (plain(m)) ++seen[m.text];
  }
  // Closing emoji, one set for statements and one for questions.
  static const std::vector<const char*> kSaid = {" :+1:",
                                                 " :slightly_smiling_face:",
                                                 " :pray:",
                                                 " :sparkles:",
                                                 " :raised_hands:",
                                                 " :muscle:",
                                                 " :100:",
                                                 " :eyes:",
                                                 " :white_check_mark:",
                                                 " :bulb:"};
  static const std::vector<const char*> kAsked = {
      " :thinking_face:", " :eyes:", " :pray:", " :sweat_smile:", " :bulb:"};
  auto cat_of = [&](const Msg& m) { return convs_[static_cast<std::size_t>(m.conv)].s->cat; };
  auto link = [&](const Conv& c) { return "<#" + c.id + "|" + c.s->name + ">"; };
  std::map<std::string, int> used;
  int links = 0;
  for (int mi : order) {
    Msg& m = msgs_[static_cast<std::size_t>(mi)];
    if (!plain(m)) continue;
    const Conv& here = convs_[static_cast<std::size_t>(m.conv)];
    const Conv* proj = m.project >= 0 ? &convs_[static_cast<std::size_t>(m.project)] : nullptr;
    const bool chat = cat_of(m) != Cat::kDm && cat_of(m) != Cat::kGroup;
    // A project named in another channel's talk links its channel.
    if (chat && proj && proj != &here && proj->proj && m.text.find("<#") == std::string::npos &&
        proj->s->cat != Cat::kArchived && m.text.size() > 40 &&
        m.text.find(proj->proj->short_name) != std::string::npos) {
      // A link is added only after a sentence end, and a question gets it in parentheses.
      const char last = m.text.back();
      if (last == '.' || last == '!') {
        m.text += " Notes are in " + link(*proj) + ".";
        ++links;
      } else if (last == '?') {
        m.text += " (Context in " + link(*proj) + ".)";
        ++links;
      }
    }
    const bool short_ack = m.text.size() <= 24;
    int& n = used[m.text];
    // The first use of a text stays as it is, and a short line of at most 24 characters may appear
    // twice.
    if (n == 0 || (short_ack && n == 1)) {
      ++n;
      continue;
    }
    std::vector<std::string> forms;
    const std::string base = m.text;
    // Whom the line answers: the thread's parent, else the scene's previous
    // speaker. A scene's opening line answers nobody.
    int answered = 0;
    if (m.parent >= 0) answered = msgs_[static_cast<std::size_t>(m.parent)].author;
    if (answered == m.author) answered = 0;
    // Otherwise walks back in time to the previous line of the same plan by a different human.
    if (answered == 0 && m.plan >= 0) {
      auto at = std::find(order.begin(), order.end(), mi);
      while (at != order.begin()) {
        const Msg& prev = msgs_[static_cast<std::size_t>(*--at)];
        if (prev.plan != m.plan) continue;
        if (prev.author != m.author && !P(prev.author).bot()) {
          answered = prev.author;
          break;
        }
      }
    }
    // A line that already opens with a mention is not addressed again.
    const bool addressed = base.rfind("<@", 0) == 0;
    if (chat && answered && !addressed) forms.push_back(Mention(answered) + " " + base);
    const std::vector<const char*>& closers = base.back() == '?' ? kAsked : kSaid;
    // The first emoji tried comes from a hash of the message's ts and conversation id, not from a
    // stream, so no other draw moves.
    const std::size_t e = static_cast<std::size_t>(Fnv64(m.ts + here.id) % closers.size());
    std::vector<std::string> tries = forms;
    // Tries the mention form first. Then, for each emoji from that starting point, it tries the
    // mention form and the bare text with the emoji. The first text neither used nor seen wins; if
    // all are taken, the text stays as it was.
    for (std::size_t k = 0; k < closers.size(); ++k) {
      const char* emoji = closers[(e + k) % closers.size()];
      for (const std::string& f : forms) tries.push_back(f + emoji);
      tries.push_back(base + emoji);
    }
    for (const std::string& t : tries) {
      if (used.count(t) || seen.count(t)) continue;
      m.text = t;
      break;
    }
    ++used[m.text];
  }
  // At least 30 project links must have been added.
  Require(links >= 30, "too few channel links: " + std::to_string(links));
}

// Sets each conversation's final topic and purpose. Project channels without a purpose get client
// and deliverable. Archived channels without a topic get a launch line such as "Launched March 3,
// 2025 :tada: · archived". Direct and group conversations get neither.
void World::Derive() {
  // Topics and purposes: the latest change wins; otherwise the creator set them at creation.
  Rng r = Rng::Named("derive");
  for (Conv& c : convs_) {
    const bool direct = c.s->cat == Cat::kDm || c.s->cat == Cat::kGroup;
    c.topic = c.s->topic;
    c.purpose = c.s->purpose;
    if (c.proj && c.purpose.empty()) {
      std::string d = c.proj->deliverable;
      c.purpose = std::string(c.proj->client) + ": " + d + ".";
    }
    if (c.s->cat == Cat::kArchived && c.topic.empty()) {
      int y, m, d;
      CivilFromDays(c.launch_day, &y, &m, &d);
      c.topic =
          "Launched " + MonthDay(c.launch_day) + ", " + std::to_string(y) + " :tada: · archived";
    }
    if (direct) {
      c.topic.clear();
      c.purpose.clear();
      continue;
    }
    c.topic_creator = c.purpose_creator = UserId(c.s->creator);
    // By default the creator sets both 5 to 120 seconds after creation.
    c.topic_set = c.purpose_set = c.created + r.Range(5, 120);
    for (int mi : c.msgs) {
      const Msg& m = msgs_[static_cast<std::size_t>(mi)];
      const std::string prefix_t = Mention(m.author) + " set the channel topic: ";
      const std::string prefix_p = Mention(m.author) + " set the channel purpose: ";
      if (m.subtype == "channel_topic") {
        // The prefix is rebuilt from the author's mention so that the value can be cut out of the
        // message text.
        c.topic = m.text.substr(prefix_t.size());
        c.topic_creator = UserId(m.author);
        c.topic_set = m.sec;
      } else if (m.subtype == "channel_purpose") {
        c.purpose = m.text.substr(prefix_p.size());
        c.purpose_creator = UserId(m.author);
        c.purpose_set = m.sec;
      }
    }
  }
}

// ---------------------------------------------------------------- printing
// The team register: the one workspace.
Doc TeamRegister() {
  // The register holds the one team, keyed by its id.
  Doc team = Doc::Object();
  team.Set("id", kTeamId);
  team.Set("name", kTeamName);
  team.Set("domain", kTeamDomain);
  team.Set("email_domain", kEmailDomain);
  team.Set("url", std::string("https://") + kWorkspaceHost + "/");
  team.Set("avatar_base_url", kAvatarBaseUrl);
  Doc icon = Doc::Object();
  icon.Set("image_default", true);
  team.Set("icon", icon);
  team.Set("is_verified", false);
  Doc reg = Doc::Object();
  reg.Set(kTeamId, team);
  return reg;
}

// A bot message's blocks: its section, then its context line when it has one.
Doc RichBlocks(const Rich& rich) {
  Doc blocks = Doc::Array();
  Doc sec = Doc::Object();
  sec.Set("type", "section");
  sec.Set("block_id", rich.block_a);
  Doc st = Doc::Object();
  st.Set("type", "mrkdwn");
  st.Set("text", rich.section);
  st.Set("verbatim", false);
  sec.Set("text", st);
  blocks.Push(sec);
  // A post whose context line AssignBotShapes removed carries only the section block.
  if (rich.with_context) {
    Doc ctx = Doc::Object();
    ctx.Set("type", "context");
    ctx.Set("block_id", rich.block_b);
    Doc el = Doc::Object();
    el.Set("type", "mrkdwn");
    el.Set("text", rich.context);
    el.Set("verbatim", false);
    ctx.Set("elements", Doc::Array({el}));
    blocks.Push(ctx);
  }
  return blocks;
}

// A bot message's one attachment, with its short fields when it has them.
Doc RichAttachment(const Rich& rich) {
  Doc att = Doc::Object();
  att.Set("color", rich.color);
  att.Set("fallback", rich.fallback);
  att.Set("text", rich.body);
  att.Set("title", rich.title);
  // Without fields, the attachment keeps its color, fallback, text and title.
  if (rich.with_fields) {
    Doc fields = Doc::Array();
    for (const auto& [title, value] : rich.fields) {
      Doc f = Doc::Object();
      f.Set("short", true);
      f.Set("title", title);
      f.Set("value", value);
      fields.Push(f);
    }
    att.Set("fields", fields);
  }
  return att;
}

struct Mark {
  std::string title, link, emoji;
};

// Working channels with three bookmarks; channels with none; the fixed bookmarks by channel.
const std::set<std::string, std::less<>> kThreeMarks = {"general",
                                                        "design-crit",
                                                        "dev-frontend",
                                                        "proj-fernbrook-bakery",
                                                        "proj-tidewater-museum",
                                                        "proj-kestrel-bikes",
                                                        "proj-oakline-dental",
                                                        "proj-luma-yoga-app",
                                                        "proj-northfield-library",
                                                        "proj-sable-stone-rebrand",
                                                        "proj-mariner-credit-union",
                                                        "ext-brightwater-web"};
// These project channels get no bookmarks at all.
const std::set<std::string, std::less<>> kNoMarks = {
    "proj-cobalt-robotics", "proj-golden-hour-photo", "proj-polaris-creamery",
    "proj-tandem-cycling-club"};
const std::map<std::string, std::vector<Mark>, std::less<>> kFixedMarks = {
    {"general",
     {{"Studio handbook", "https://docs.example.com/document/d/copperleaf-handbook/edit",
       ":books:"},
      {"Studio calendar", "https://calendar.example.com/copperleaf-studio", ":calendar:"},
      {"Brand assets", "https://drive.example.com/copperleaf/brand-assets", ":art:"}}},
    {"design-crit",
     {{"Studio component library",
       "https://figma.example.com/file/studio-components/component-library", ":jigsaw:"},
      {"Crit guidelines", "https://docs.example.com/document/d/crit-guidelines/edit",
       ":speech_balloon:"},
      {"Design principles", "https://docs.example.com/document/d/design-principles/edit",
       ":compass:"}}},
    {"dev-frontend",
     {{"Studio GitHub", "https://github.example.com/copperleaf", ":octopus:"},
      {"Starter templates", "https://github.example.com/copperleaf/starters", ":package:"},
      {"Deploy dashboard", "https://deploys.example.com/copperleaf", ":rocket:"}}},
    {"random",
     {{"Studio playlist", "https://music.example.com/playlist/copperleaf-studio", ":headphones:"}}},
    {"announcements",
     {{"Studio handbook", "https://docs.example.com/document/d/copperleaf-handbook/edit",
       ":books:"}}},
    {"standup",
     {{"How we run stand-up", "https://docs.example.com/document/d/standup-format/edit",
       ":sunrise:"}}},
    {"kudos", {{"Kudos wall", "https://boards.example.com/copperleaf/kudos", ":sparkles:"}}},
    {"accessibility", {{"WCAG 2.2 quick reference", "https://wcag.example.org/quickref", ":mag:"}}},
    {"content-strategy",
     {{"Voice and tone guide", "https://docs.example.com/document/d/voice-and-tone-v3/edit",
       ":pencil2:"}}},
    {"inspiration",
     {{"Inspiration board", "https://boards.example.com/copperleaf/inspiration", ":sparkles:"}}},
    {"leadership",
     {{"Quarterly update", "https://docs.example.com/document/d/quarterly-update/edit",
       ":chart_with_upwards_trend:"}}},
    {"finance",
     {{"2026 budget", "https://sheets.example.com/spreadsheets/d/budget-2026/edit", ":moneybag:"}}},
    {"hiring",
     {{"Hiring tracker", "https://sheets.example.com/spreadsheets/d/hiring-tracker/edit",
       ":busts_in_silhouette:"}}},
    {"resourcing",
     {{"Allocation sheet", "https://sheets.example.com/spreadsheets/d/allocation/edit",
       ":spiral_calendar_pad:"}}},
};

// The bookmarks of a channel: its fixed ones, else those its project implies.
std::vector<Mark> MarksFor(const Conv& c) {
  // Set bookmarks win. Otherwise archived projects get a handover doc, the busiest project
  // channels a design file, staging and hub, and other project channels just the hub. Other
  // channels get none here, so BookmarkRegister requires them to have set bookmarks.
  const std::string name = c.s->name;
  auto fixed = kFixedMarks.find(name);
  if (fixed != kFixedMarks.end()) return fixed->second;
  if (!c.proj) return {};
  const std::string repo = c.proj->repo;
  if (c.s->cat == Cat::kArchived) {
    return {{"Handover doc", "https://docs.example.com/document/d/" + repo + "-handover/edit",
             ":package:"}};
  }
  if (kThreeMarks.count(name)) {
    return {
        {"Figma file", "https://figma.example.com/file/" + repo + "/design", ":art:"},
        {"Staging", "https://staging." + std::string(c.proj->host) + "/", ":construction:"},
        {"Project hub", "https://docs.example.com/document/d/" + repo + "-hub/edit", ":books:"}};
  }
  return {{"Project hub", "https://docs.example.com/document/d/" + repo + "-hub/edit", ":books:"}};
}

// Files are numbered from 1 by list position: file 0 gets F, the tag, then 0000001.
std::string FileId(std::size_t i) {
  return std::string("F") + kTag + Pad(static_cast<i64>(i) + 1, 7);
}

// Bookmarks are numbered from 1.
std::string BookmarkId(int n) { return std::string("Bk") + kTag + Pad(n, 6); }

// Bookmark n, added to channel c by `by`.
Doc BookmarkRecord(int n, const Conv& c, const Mark& mk, i64 when, int by) {
  const std::string id = BookmarkId(n);
  std::string host = mk.link.substr(8, mk.link.find('/', 8) - 8);
  Doc b = Doc::Object();
  b.Set("id", id);
  b.Set("channel_id", c.id);
  b.Set("title", mk.title);
  b.Set("link", mk.link);
  b.Set("icon_url", "https://" + host + "/favicon.ico");
  b.Set("emoji", mk.emoji);
  b.Set("type", "link");
  b.Set("rank", "g");
  b.Set("date_created", when);
  b.Set("date_updated", 0);
  b.Set("last_updated_by_team_id", kTeamId);
  b.Set("last_updated_by_user_id", UserId(by));
  b.Set("app_action_id", nullptr);
  b.Set("app_id", nullptr);
  b.Set("entity_id", nullptr);
  b.Set("shortcut_id", nullptr);
  return b;
}

// Assembles the document. Messages go conversation by conversation in time order, filling the
// reaction and pin registers as they go. Memberships are built before each channel record, because
// its last_read needs the first bot's; both draw from the channel's read stream, in that order.
// PrettyPrint sorts keys, so only the order of random draws here affects the output.
std::string World::Print() {
  Doc seed = Doc::Object();
  seed.Set("state_team", TeamRegister());
  seed.Set("state_user", UserRegister());
  const std::vector<Doc> file_docs = FileRecords();
  seed.Set("state_file", FileRegister(file_docs));
  Doc messages = Doc::Object();
  Doc reactions = Doc::Object();
  Doc pins = Doc::Object();
  for (const Conv& c : convs_) {
    for (int mi : c.msgs) {
      const Msg& m = msgs_[static_cast<std::size_t>(mi)];
      messages.Set(c.id + ":" + m.ts, MessageRecord(c, m, file_docs, &reactions, &pins));
    }
  }
  Doc channels = Doc::Object();
  Doc memberships = Doc::Object();
  for (const Conv& c : convs_) {
    Rng cr = Rng::Named("read:" + c.id);
    const std::string bot_read = AddMemberships(c, cr, &memberships);
    channels.Set(c.id, ChannelRecord(c, bot_read, cr));
  }
  seed.Set("state_channel", channels);
  seed.Set("state_membership", memberships);
  seed.Set("state_message", messages);
  seed.Set("state_pin", pins);
  seed.Set("state_reaction", reactions);
  seed.Set("state_bookmark", BookmarkRegister());
  seed.Set("state_scheduled_message", ScheduledRegister());

  Doc doc = Doc::Object();
  doc.Set("clock", "2026-03-01T00:00:00Z");
  doc.Set("name", "design_studio");
  doc.Set("seed", seed);
  doc.Set("summary",
          "Copperleaf Studio, a small web design studio's workspace about a year after it opened: "
          "five company channels, five craft channels, ten live client projects, two channels "
          "shared with clients' workspaces, four private channels, five direct conversations, one "
          "group direct conversation and twenty-eight archived projects, holding 2,959 messages "
          "from a cast of 43 (36 staff, freelancers and client guests, four people at a client's "
          "company and three bots); its records answer the questions a client asks.");
  std::string out;
  PrettyPrint(doc, &out);
  return out;
}

// Every user by id, plus the records the default caller ("member") and the second
// actor ("actor_b") resolve to.
Doc World::UserRegister() const {
  // member and actor_b are copies of the records of the first bot and person 3.
  Doc users = Doc::Object();
  std::map<int, Doc> user_docs;
  for (int code : user_codes_) {
    Doc u = UserRecord(code);
    user_docs[code] = u;
    users.Set(P(code).id, u);
  }
  users.Set("member", user_docs.at(kBot1));
  users.Set("actor_b", user_docs.at(3));
  return users;
}

// Builds a user's record. Persons 1 to 3 are admins and person 1 is the owner. Restricted and
// ultra-restricted follow the person's code range, and tz_offset is the offset on the scenario
// clock's day.
Doc World::UserRecord(int code) const {
  const Person& p = P(code);
  const PersonSpec& s = *p.s;
  Doc u = Doc::Object();
  const std::string real = s.last[0] ? std::string(s.first) + " " + s.last : std::string(s.first);
  u.Set("id", p.id);
  u.Set("team_id", p.ext() ? kExtTeamId : kTeamId);
  u.Set("name", s.handle);
  u.Set("real_name", real);
  u.Set("deleted", p.deleted());
  u.Set("color", s.color);
  const ZoneInfo& z = Info(s.zone);
  u.Set("tz", z.tz);
  u.Set("tz_label", z.label);
  u.Set("tz_offset", OffsetOn(s.zone, kClock / kDay));
  u.Set("is_admin", code == 1 || code == 2 || code == 3);
  u.Set("is_owner", code == 1);
  u.Set("is_primary_owner", code == 1);
  u.Set("is_restricted", p.restricted());
  u.Set("is_ultra_restricted", p.client_contact());
  u.Set("is_bot", p.bot());
  u.Set("is_app_user", false);
  u.Set("is_email_confirmed", !p.bot());
  u.Set("has_2fa", code == 1 || code == 2 || code == 3 || code == 5 || code == 20);
  u.Set("presence", s.active ? "active" : "away");
  u.Set("updated", kUserUpdated);
  if (p.bot()) {
    u.Set("bot_id", BotId(code));
    u.Set("app_id", AppId(code));
    u.Set("api_app_id", AppId(code));
  }
  u.Set("profile", ProfileRecord(code, real));
  // Two people get a nine-hour do-not-disturb window.
  if (code == 23 || code == 31) {
    // Do-not-disturb overnight in their own zones.
    Doc dnd = Doc::Object();
    dnd.Set("dnd_enabled", true);
    dnd.Set("snooze_enabled", false);
    i64 start = code == 23 ? 1772398800 : 1772373600;
    dnd.Set("next_dnd_start_ts", start);
    dnd.Set("next_dnd_end_ts", start + 9 * 3600);
    u.Set("dnd", dnd);
  }
  return u;
}

Doc World::ProfileRecord(int code, const std::string& real) const {
  const Person& p = P(code);
  const PersonSpec& s = *p.s;
  const std::string real_norm = s.real_normalized ? s.real_normalized : real;
  Doc prof = Doc::Object();
  {
    // The avatar hash is g followed by 11 hex digits of the FNV hash of "avatar:" plus the user
    // id, lowest nibble first.
    std::uint64_t h = Fnv64(std::string("avatar:") + p.id);
    static const char kHex[] = "0123456789abcdef";
    std::string hash = "g";
    for (int i = 0; i < 11; ++i) hash.push_back(kHex[(h >> (i * 4)) & 15]);
    prof.Set("avatar_hash", hash);
  }
  std::string display = s.display;
  std::string display_norm = display;
  // Two first names get an unaccented display name for the normalized field.
  if (std::string_view(s.first) == "Ana Sofía") display_norm = "Ana Sofia";
  if (std::string_view(s.first) == "Zoë") display_norm = "Zoe";
  prof.Set("display_name", display);
  prof.Set("display_name_normalized", display_norm);
  if (p.bot()) {
    prof.Set("email", nullptr);
  } else {
    // People without an authored email get their handle at the email domain; bots get null.
    prof.Set("email", s.email ? std::string(s.email) : std::string(s.handle) + "@" + kEmailDomain);
  }
  prof.Set("first_name", p.bot() ? std::string() : std::string(s.first));
  prof.Set("last_name", s.last);
  prof.Set("phone", "");
  prof.Set("real_name", real);
  prof.Set("real_name_normalized", real_norm);
  prof.Set("status_emoji", s.status_emoji);
  prof.Set("status_text", s.status_text);
  prof.Set("team", p.ext() ? kExtTeamId : kTeamId);
  prof.Set("title", s.title);
  if (p.bot()) {
    prof.Set("always_active", true);
    prof.Set("api_app_id", AppId(code));
    prof.Set("bot_id", BotId(code));
  }
  return prof;
}

// Each file as a message carries it: without its shares.
std::vector<Doc> World::FileRecords() const {
  std::vector<Doc> file_docs(Files().size());
  for (std::size_t i = 0; i < Files().size(); ++i) {
    const FileSpec& f = Files()[i];
    const Msg& m = msgs_[static_cast<std::size_t>(file_msg_[i])];
    const Conv& c = convs_[static_cast<std::size_t>(m.conv)];
    const FileType& ft = TypeOf(f.type);
    const std::string id = FileId(i);
    // Files in public conversations list the conversation under channels and all others under
    // groups; ims stays empty.
    const bool pub = c.is_public();
    Doc d = Doc::Object();
    d.Set("id", id);
    d.Set("created", m.sec);
    d.Set("timestamp", m.sec);
    d.Set("name", f.name);
    d.Set("title", f.title);
    d.Set("mimetype", ft.mimetype);
    d.Set("filetype", ft.type);
    d.Set("pretty_type", ft.pretty);
    d.Set("user", UserId(m.author));
    d.Set("mode", "hosted");
    d.Set("is_external", false);
    d.Set("is_public", pub);
    d.Set("public_url_shared", false);
    d.Set("size", f.size);
    d.Set("comments_count", 0);
    d.Set("url_private",
          std::string("https://") + kFileHost + "/files-pri/" + kTeamId + "-" + id + "/" + f.name);
    d.Set("url_private_download", std::string("https://") + kFileHost + "/files-pri/" + kTeamId +
                                      "-" + id + "/download/" + f.name);
    d.Set("permalink", std::string("https://") + kWorkspaceHost + "/files/" + UserId(m.author) +
                           "/" + id + "/" + f.name);
    d.Set("channels", pub ? Doc::StringArray({c.id}) : Doc::Array());
    d.Set("groups", pub ? Doc::Array() : Doc::StringArray({c.id}));
    d.Set("ims", Doc::Array());
    file_docs[i] = d;
  }
  return file_docs;
}

// The file register: each file's record with where it was shared.
Doc World::FileRegister(const std::vector<Doc>& file_docs) const {
  Doc files = Doc::Object();
  for (std::size_t i = 0; i < Files().size(); ++i) {
    const Msg& m = msgs_[static_cast<std::size_t>(file_msg_[i])];
    const Conv& c = convs_[static_cast<std::size_t>(m.conv)];
    Doc entry = Doc::Object();
    entry.Set("channel_name", c.s->name);
    entry.Set("team_id", kTeamId);
    entry.Set("ts", m.ts);
    Doc where = Doc::Object();
    where.Set(c.id, Doc::Array({entry}));
    Doc shares = Doc::Object();
    shares.Set(c.is_public() ? "public" : "private", where);
    // A copy of the record gains shares, in the form {"public" or "private": {channel id:
    // [{channel_name, team_id, ts}]}}, so the copy inside the message stays without them.
    Doc full = file_docs[i];
    full.Set("shares", shares);
    files.Set(FileId(i), full);
  }
  return files;
}

// A message of conversation c; its reactions and pin also go into their registers.
Doc World::MessageRecord(const Conv& c, const Msg& m, const std::vector<Doc>& file_docs,
                         Doc* reactions, Doc* pins) const {
  // Builds the message record. Bot posts add a bot profile, blocks and one attachment. Parents add
  // a thread summary, and replies add the parent's ts and author. Edits, files, reactions and pins
  // are added when present.
  const Person& a = P(m.author);
  Doc d = Doc::Object();
  d.Set("channel", c.id);
  d.Set("team", kTeamId);
  d.Set("text", m.text);
  d.Set("ts", m.ts);
  d.Set("type", "message");
  d.Set("user", a.id);
  if (!m.subtype.empty()) d.Set("subtype", m.subtype);
  if (a.bot()) {
    d.Set("bot_id", BotId(m.author));
    d.Set("app_id", AppId(m.author));
  }
  if (m.bot_kind >= 0) {
    d.Set("bot_profile", BotProfile(m.author));
    d.Set("blocks", RichBlocks(m.rich));
    d.Set("attachments", Doc::Array({RichAttachment(m.rich)}));
  }
  if (m.is_parent) SetThreadSummary(m, &d);
  if (m.parent >= 0) {
    const Msg& parent = msgs_[static_cast<std::size_t>(m.parent)];
    d.Set("thread_ts", parent.ts);
    d.Set("parent_user_id", UserId(parent.author));
  }
  if (m.edited) {
    Doc e = Doc::Object();
    // An edit carries a whole second with six zero decimals.
    e.Set("ts", std::to_string(m.edited) + ".000000");
    e.Set("user", a.id);
    d.Set("edited", e);
  }
  if (m.file >= 0) d.Set("files", Doc::Array({file_docs[static_cast<std::size_t>(m.file)]}));
  if (!m.reactions.empty()) d.Set("reactions", Reactions(c, m, reactions));
  if (m.pinned) {
    d.Set("pinned_to", Doc::StringArray({c.id}));
    Doc pin = Doc::Object();
    pin.Set("channel", c.id);
    pin.Set("created", m.pin_created);
    pin.Set("created_by", UserId(m.pin_by));
    pin.Set("ts", m.ts);
    pin.Set("type", "message");
    // Pins are keyed by channel id and ts.
    pins->Set(c.id + ":" + m.ts, pin);
  }
  return d;
}

Doc World::BotProfile(int code) const {
  Doc bp = Doc::Object();
  bp.Set("app_id", AppId(code));
  bp.Set("deleted", false);
  bp.Set("id", BotId(code));
  bp.Set("name", P(code).s->first);
  bp.Set("team_id", kTeamId);
  bp.Set("updated", kBotProfileUpdated);
  return bp;
}

// A thread parent's summary of its replies, in the order they were posted.
void World::SetThreadSummary(const Msg& m, Doc* d) const {
  // reply_users lists each replier once, in the order of their first reply; latest_reply is the
  // last reply by time.
  d->Set("thread_ts", m.ts);
  d->Set("reply_count", static_cast<i64>(m.replies.size()));
  std::vector<int> order = m.replies;
  std::sort(order.begin(), order.end(), [&](int x, int y) {
    return msgs_[static_cast<std::size_t>(x)].sec < msgs_[static_cast<std::size_t>(y)].sec;
  });
  std::vector<std::string> ru;
  for (int ri : order) {
    std::string uid = UserId(msgs_[static_cast<std::size_t>(ri)].author);
    if (std::find(ru.begin(), ru.end(), uid) == ru.end()) ru.push_back(uid);
  }
  d->Set("reply_users", Doc::StringArray(ru));
  d->Set("reply_users_count", static_cast<i64>(ru.size()));
  d->Set("latest_reply", msgs_[static_cast<std::size_t>(order.back())].ts);
  d->Set("subscribed", false);
}

// The message's reactions as it lists them; each also goes into the reaction register.
Doc World::Reactions(const Conv& c, const Msg& m, Doc* reactions) const {
  Doc list = Doc::Array();
  for (const auto& [name, who] : m.reactions) {
    std::vector<std::string> ids;
    for (int u : who) ids.push_back(UserId(u));
    Doc e = Doc::Object();
    e.Set("count", static_cast<i64>(ids.size()));
    e.Set("name", name);
    e.Set("users", Doc::StringArray(ids));
    list.Push(e);
    Doc rec = Doc::Object();
    rec.Set("channel", c.id);
    rec.Set("timestamp", m.ts);
    rec.Set("name", name);
    rec.Set("count", static_cast<i64>(ids.size()));
    rec.Set("users", Doc::StringArray(ids));
    // Each reaction record is keyed by channel id, ts and name.
    reactions->Set(c.id + ":" + m.ts + ":" + name, rec);
  }
  return list;
}

// The memberships of c, most read up to the latest message and some people a few behind.
// Returns the first bot's last read message.
std::string World::AddMemberships(const Conv& c, Rng& cr, Doc* memberships) const {
  // Every member has read the latest message, with one exception. In conversations with more than
  // three messages, 28% of humans are between 1 and min(8, messages − 1) messages behind.
  const std::string latest = msgs_[static_cast<std::size_t>(c.msgs.back())].ts;
  std::string bot_read = latest;
  for (int code : c.members) {
    std::string last_read = latest;
    if (!P(code).bot() && cr.Chance(280) && c.msgs.size() > 3) {
      std::size_t back = static_cast<std::size_t>(
          cr.Range(1, std::min<i64>(8, static_cast<i64>(c.msgs.size()) - 1)));
      last_read = msgs_[static_cast<std::size_t>(c.msgs[c.msgs.size() - 1 - back])].ts;
    }
    if (code == kBot1) bot_read = last_read;
    Doc mem = Doc::Object();
    mem.Set("channel", c.id);
    mem.Set("user", UserId(code));
    mem.Set("last_read", last_read);
    memberships->Set(c.id + ":" + UserId(code), mem);
  }
  return bot_read;
}

// The conversation's record, as the first bot (the default caller) sees it.
Doc World::ChannelRecord(const Conv& c, const std::string& bot_read, Rng& cr) const {
  // The record as the first bot sees it: is_member and last_read depend on whether the bot
  // belongs.
  const std::string latest = msgs_[static_cast<std::size_t>(c.msgs.back())].ts;
  const bool bot1 = std::find(c.members.begin(), c.members.end(), kBot1) != c.members.end();
  const Cat cat = c.s->cat;
  const bool dm = cat == Cat::kDm, group = cat == Cat::kGroup;
  const bool shared = cat == Cat::kShared;
  Doc d = Doc::Object();
  d.Set("id", c.id);
  d.Set("name", c.s->name);
  d.Set("name_normalized", c.s->name);
  d.Set("created", c.created);
  d.Set("creator", UserId(c.s->creator));
  d.Set("context_team_id", kTeamId);
  d.Set("is_archived", c.archived != 0);
  d.Set("is_channel", !dm && !group);
  d.Set("is_group", group);
  d.Set("is_im", dm);
  d.Set("is_mpim", group);
  d.Set("is_private", cat == Cat::kPrivate || dm || group);
  d.Set("is_general", std::string_view(c.s->name) == "general");
  d.Set("is_shared", shared);
  d.Set("is_ext_shared", shared);
  d.Set("is_org_shared", false);
  d.Set("is_pending_ext_shared", false);
  d.Set("is_member", bot1);
  d.Set("num_members", static_cast<i64>(c.members.size()));
  d.Set("last_read", bot1 ? bot_read : latest);
  d.Set("parent_conversation", nullptr);
  d.Set("pending_connected_team_ids", Doc::Array());
  d.Set("pending_shared", Doc::Array());
  d.Set("previous_names", Doc::Array());
  d.Set("priority", 0);
  d.Set("unlinked", 0);
  d.Set("shared_team_ids",
        shared ? Doc::StringArray({kTeamId, kExtTeamId}) : Doc::StringArray({kTeamId}));
  Doc topic = Doc::Object();
  topic.Set("value", c.topic);
  topic.Set("creator", c.topic_creator);
  topic.Set("last_set", c.topic_set);
  Doc purpose = Doc::Object();
  purpose.Set("value", c.purpose);
  purpose.Set("creator", c.purpose_creator);
  purpose.Set("last_set", c.purpose_set);
  d.Set("topic", topic);
  d.Set("purpose", purpose);
  i64 updated = std::max({c.created, c.topic_set, c.purpose_set});
  if (c.archived) updated = c.archived;
  // updated is in milliseconds: the archive second for archived conversations, else the latest of
  // creation, topic and purpose, plus 0 to 999 ms.
  d.Set("updated", updated * 1000 + cr.Range(0, 999));
  if (dm) d.Set("user", UserId(c.s->dm_user));
  return d;
}

// Bookmarks: three in the busiest working channels, one in most others.
Doc World::BookmarkRegister() const {
  // Bookmarks go to every conversation except direct and group ones and those on the no-bookmark
  // list. Each is dated 10 minutes to 6 days after creation and added by the creator, and the
  // total must be 74.
  Rng r = Rng::Named("print");
  Doc bookmarks = Doc::Object();
  int n = 0;
  for (const Conv& c : convs_) {
    const std::string name = c.s->name;
    if (c.s->cat == Cat::kDm || c.s->cat == Cat::kGroup || kNoMarks.count(name)) continue;
    const std::vector<Mark> marks = MarksFor(c);
    Require(marks.size() == (kThreeMarks.count(name) ? 3u : 1u), "bookmarks in " + name);
    for (const Mark& mk : marks) {
      i64 when = c.created + r.Range(600, 6 * 86400);
      if (when >= c.hard_end) when = c.created + 600;
      ++n;
      bookmarks.Set(BookmarkId(n), BookmarkRecord(n, c, mk, when, c.s->creator));
    }
  }
  Require(n == 74, "bookmarks: " + std::to_string(n));
  return bookmarks;
}

// Scheduled messages, queued by the default caller.
Doc World::ScheduledRegister() const {
  struct Sched {
    const char* channel;
    i64 post_at;
    const char* text;
  };
  static const Sched kSched[] = {
      {"standup", 1772460000,
       "Good morning! Weekly stand-up time: reply in the thread with last week, this week and "
       "blockers."},
      {"proj-kestrel-bikes", 1772550000,
       "Reminder: final bug bash today at 2pm ET before the March 10 launch. The tracker is in "
       "the channel bookmarks."},
      {"general", 1772571600,
       "Studio social tonight at 6 in the back room at the usual place. First round is on the "
       "studio :tada:"},
      {"proj-tidewater-museum", 1772629200,
       "Post-launch check-in with Alan is at 11 today. Agenda: analytics, two content fixes and "
       "the end of the support period."},
  };
  Doc queue = Doc::Object();
  // Ids run from Q, the tag, then 000001 up to 000004.
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string id = std::string("Q") + kTag + Pad(static_cast<i64>(i) + 1, 6);
    Doc q = Doc::Object();
    q.Set("id", id);
    q.Set("channel_id", convs_[static_cast<std::size_t>(ConvByName(kSched[i].channel))].id);
    q.Set("text", kSched[i].text);
    q.Set("post_at", kSched[i].post_at);
    q.Set("date_created", static_cast<i64>(1772319600));
    queue.Set(id, q);
  }
  return queue;
}

// Collects every mismatch instead of stopping at the first. It checks per-conversation message,
// parent and reply counts, the workspace totals, and the message totals for private, direct and
// group conversations.
std::vector<std::string> World::Problems() const {
  std::vector<std::string> p;
  auto expect = [&](const char* what, i64 got, i64 want) {
    if (got != want)
      p.push_back(std::string(what) + ": " + std::to_string(got) + ", want " +
                  std::to_string(want));
  };
  i64 parents = 0, replies = 0, memberships = 0, edited = 0, reacted = 0, pinned = 0, rich = 0;
  i64 by_cat[8] = {};
  for (const Msg& m : msgs_) {
    parents += m.is_parent;
    replies += m.parent >= 0;
    edited += m.edited != 0;
    reacted += !m.reactions.empty();
    pinned += m.pinned;
    rich += m.bot_kind >= 0;
  }
  for (const Conv& c : convs_) {
    memberships += static_cast<i64>(c.members.size());
    by_cat[static_cast<int>(c.s->cat)] += static_cast<i64>(c.msgs.size());
    expect(c.s->name, static_cast<i64>(c.msgs.size()), c.s->messages);
    i64 cp = 0, cr = 0;
    for (int mi : c.msgs) {
      cp += msgs_[static_cast<std::size_t>(mi)].is_parent;
      cr += msgs_[static_cast<std::size_t>(mi)].parent >= 0;
    }
    expect((std::string(c.s->name) + " parents").c_str(), cp, c.parents);
    expect((std::string(c.s->name) + " replies").c_str(), cr, c.replies);
  }
  expect("messages", static_cast<i64>(msgs_.size()), kMessages);
  expect("thread parents", parents, kParents);
  expect("replies", replies, kReplies);
  expect("memberships", memberships, kMemberships);
  expect("edited", edited, kEdits);
  expect("reacted", reacted, kReactedMessages);
  expect("pinned", pinned, kPins);
  expect("rich bot messages", rich, kRichBot);
  expect("private messages", by_cat[static_cast<int>(Cat::kPrivate)], 149);
  expect("direct messages", by_cat[static_cast<int>(Cat::kDm)], 31);
  expect("group messages", by_cat[static_cast<int>(Cat::kGroup)], 8);
  return p;
}

}  // namespace

// Builds the world and returns its quota mismatches without printing it.
std::vector<std::string> QuotaProblems() {
  World w;
  return w.Problems();
}

// Builds the world; if there are mismatches it prints each one and aborts, else it returns the
// document.
std::string GenerateDesignStudio() {
  World w;
  std::vector<std::string> problems = w.Problems();
  if (!problems.empty()) {
    for (const std::string& s : problems) std::fprintf(stderr, "worldgen: %s\n", s.c_str());
    std::abort();
  }
  return w.Print();
}

}  // namespace worldgen
