#include "tools/worldgen/cast.h"

#include <algorithm>

namespace worldgen {

namespace {

constexpr Zone NY = Zone::kNewYork;

std::vector<PersonSpec> MakePeople() {
  return {
      // Workspace users. 1 is the founder and primary owner; 2 and 3 are the other admins.
      {1, "Maya", "Okafor", nullptr, "maya", "Maya", "Founder & Creative Director", NY,
       kLead | kDesign | kFounder, "2024-11-29", nullptr, true, nullptr, "9f69e7", "", ""},
      {2, "Theo", "Lindqvist", nullptr, "theo", "Theo", "Technical Director", NY,
       kLead | kDev | kTechDir, "2024-11-29", nullptr, true, nullptr, "4bbe2e", "", ""},
      {3, "Jordan", "Pike", nullptr, "jordan", "Jordan", "Studio Manager", NY,
       kLead | kOps | kPm | kStudioMgr, "2024-12-02", nullptr, true, nullptr, "e7392d", "", ""},
      {4, "Ana Sofía", "Ruiz", "Ana Sofia Ruiz", "ana", "Ana Sofía", "Senior Product Designer", NY,
       kDesign, "2024-12-02", nullptr, true, nullptr, "3c989f", "", ""},
      {5, "Marcus", "Bell", nullptr, "marcus", "Marcus", "Lead Front-end Developer", NY, kDev,
       "2024-12-02", nullptr, true, nullptr, "674b1b", "", ""},
      {6, "Hannah", "Cho", nullptr, "hannah", "Hannah", "UX Researcher", NY, kDesign | kResearch,
       "2025-01-06", nullptr, false, nullptr, "e96699", ":microphone:",
       "Running user interviews"},
      {7, "Sam", "Whitaker", nullptr, "sam", "Sam", "Senior Project Manager", NY, kPm,
       "2024-12-02", nullptr, true, nullptr, "e0a729", "", ""},
      {8, "Leila", "Haddad", nullptr, "leila", "Leila", "Visual Designer", NY, kDesign,
       "2024-12-02", nullptr, true, nullptr, "684b6c", "", ""},
      {9, "Owen", "Gallagher", nullptr, "owen", "Owen", "Front-end Developer", NY, kDev,
       "2025-01-13", nullptr, true, nullptr, "5b89d5", "", ""},
      {10, "Priya", "Nair", nullptr, "priya", "Priya", "Content Strategist", NY, kContent,
       "2025-02-03", nullptr, true, nullptr, "53b759", "", ""},
      {11, "Diego", "Morales", nullptr, "diego", "Diego", "Motion Designer", Zone::kLosAngeles,
       kDesign | kMotion, "2025-02-17", nullptr, false, nullptr, "2b6836", ":palm_tree:",
       "Out until March 9"},
      {12, "Grace", "Kim", nullptr, "grace", "Grace", "Account Director", NY, kLead | kAccount,
       "2024-12-02", nullptr, true, nullptr, "99d04a", "", ""},
      {13, "Ben", "Adeyemi", nullptr, "ben", "Ben", "Back-end Developer", Zone::kDenver, kDev,
       "2025-01-06", nullptr, true, nullptr, "dd8527", ":hammer_and_wrench:",
       "Heads down on the Luma API"},
      {14, "Chloe", "Martin", nullptr, "chloe", "Chloe", "Junior Designer", NY, kDesign,
       "2025-03-03", nullptr, false, nullptr, "bb86b7", "", ""},
      {15, "Isaac", "Levine", nullptr, "isaac", "Isaac", "Accessibility & QA Lead", NY,
       kDev | kQa, "2025-02-10", nullptr, true, nullptr, "e06b56", "", ""},
      {16, "Nora", "Fitzgerald", nullptr, "nora", "Nora", "Brand Designer", NY, kDesign | kBrand,
       "2025-01-20", nullptr, false, nullptr, "8f4a2b", "", ""},
      {17, "Ethan", "Brooks", nullptr, "ethan", "Ethan", "Web Developer", NY, kDev, "2025-03-10",
       nullptr, true, nullptr, "4ec0d6", "", ""},
      {18, "Zoë", "Papadopoulos", "Zoe Papadopoulos", "zoe", "Zoë", "Illustrator", Zone::kParis,
       kDesign | kBrand, "2025-03-17", nullptr, false, nullptr, "e23f99", "", ""},
      {19, "Kwame", "Mensah", nullptr, "kwame", "Kwame", "Project Manager", NY, kPm,
       "2025-03-24", nullptr, true, nullptr, "de5f24", "", ""},
      {20, "Rachel", "Stein", nullptr, "rachel", "Rachel", "Finance & Operations Manager", NY,
       kOps | kFinance, "2024-12-02", nullptr, true, nullptr, "a63024", "", ""},
      {21, "Luis", "Ortega", nullptr, "luis", "Luis", "Developer", NY, kDev, "2025-04-14",
       nullptr, false, nullptr, "235e5b", "", ""},
      {22, "Mei", "Tanaka", nullptr, "mei", "Mei", "Product Designer", NY, kDesign, "2025-04-07",
       nullptr, true, nullptr, "385a86", "", ""},
      {23, "Felix", "Wagner", nullptr, "felix", "Felix", "Senior UI Designer", Zone::kBerlin,
       kDesign, "2025-05-05", nullptr, false, nullptr, "d55aef", "", ""},
      {24, "Aisha", "Bello", nullptr, "aisha", "Aisha", "Marketing & New Business Lead", NY,
       kAccount | kContent, "2025-05-12", nullptr, true, nullptr, "73769d", "", ""},
      {25, "Tom", "Harlow", nullptr, "tom", "Tom", "Developer", NY, kDev, "2025-07-07", nullptr,
       true, nullptr, "8d4b84", "", ""},
      {26, "Jess", "Moreno", nullptr, "jess", "Jess", "Producer", NY, kPm, "2025-09-08", nullptr,
       true, nullptr, "9b3b45", "", ""},
      {27, "Nick", "Sato", nullptr, "nick", "Nick", "Junior Developer", NY, kDev, "2025-11-03",
       nullptr, false, nullptr, "d1707d", "", ""},
      // Former staff: deactivated accounts.
      {28, "Kyle", "Sutton", nullptr, "kyle", "Kyle", "Junior Developer", NY, kDev, "2024-12-02",
       "2025-06-27", false, nullptr, "902d59", "", ""},
      {29, "Bianca", "Rossi", nullptr, "bianca", "Bianca", "Designer", NY, kDesign, "2024-12-02",
       "2025-08-15", false, nullptr, "c386df", "", ""},
      {30, "Ravi", "Shah", nullptr, "ravi", "Ravi", "Design Intern", NY, kDesign, "2025-06-02",
       "2025-08-22", false, nullptr, "2a4059", "", ""},
      // Multi-channel guests: freelancers.
      {31, "Paolo", "Santos", nullptr, "paolo.santos", "Paolo", "Contract QA Engineer",
       Zone::kManila, kQa | kDev | kGuest, "2025-04-01", nullptr, true, "paolo@santosqa.example",
       "db3150", "", ""},
      {32, "Ruth", "Ellison", nullptr, "ruth.ellison", "Ruth (copy)", "Freelance Copywriter", NY,
       kContent | kGuest, "2025-02-24", nullptr, false, "ruth@ellisoncopy.example", "50a0cf", "",
       ""},
      {33, "Viktor", "Hale", nullptr, "viktor.hale", "Viktor", "Freelance Photographer", NY,
       kPhoto | kGuest, "2025-09-22", nullptr, false, "studio@viktorhale.example", "e85d72", "",
       ""},
      // Single-channel guests: client contacts.
      {34, "Dana", "Whitfield", nullptr, "dana.whitfield", "Dana (Oakline)", "Practice Manager, Oakline Dental", NY,
       kGuest, "2025-11-19", nullptr, true, "dana.whitfield@oaklinedental.example", "3c8c69",
       "", ""},
      {35, "Marco", "Bianchi", nullptr, "marco.bianchi", "Marco (Sable & Stone)",
       "Brand Lead, Sable & Stone", NY, kGuest, "2025-11-05", nullptr, false,
       "marco@sableandstone.example", "7d414c", "", ""},
      {36, "Lauren", "Price", nullptr, "lauren.price", "Lauren (Northfield)",
       "Communications Manager, Northfield Public Library", NY, kGuest, "2025-12-10", nullptr,
       false, "lprice@northfieldlibrary.example", "e475df", "", ""},
      // Bots.
      {kBot1, "Copperbot", "", nullptr, "copperbot", "Copperbot", "", Zone::kLosAngeles, kBotRole,
       "2024-12-02", nullptr, true, nullptr, "d58247", "", ""},
      {kBot2, "Shipyard", "", nullptr, "shipyard", "Shipyard", "", Zone::kLosAngeles, kBotRole,
       "2025-01-15", nullptr, true, nullptr, "5870dd", "", ""},
      {kBot3, "Tally", "", nullptr, "tally", "Tally", "", Zone::kLosAngeles, kBotRole,
       "2025-01-27", nullptr, true, nullptr, "bd9336", "", ""},
      // The client's people, on the external team.
      {201, "Claire", "Donnelly", nullptr, "claire.donnelly", "Claire Donnelly",
       "Head of Digital, Brightwater Outdoors", Zone::kLosAngeles, kExt, "2025-10-13", nullptr,
       true, "claire.donnelly@brightwater.example", "c4a35a", "", ""},
      {202, "Raj", "Patel", nullptr, "raj.patel", "Raj Patel", "E-commerce Manager, Brightwater Outdoors",
       Zone::kLosAngeles, kExt, "2025-10-13", nullptr, true, "raj.patel@brightwater.example",
       "619a4f", "", ""},
      {203, "Megan", "O'Brien", nullptr, "megan.obrien", "Megan O'Brien",
       "Brand Marketing Manager, Brightwater Outdoors", Zone::kLosAngeles, kExt, "2026-01-12",
       nullptr, true, "megan.obrien@brightwater.example", "a72f79", "", ""},
      {204, "Tyler", "Grant", nullptr, "tyler.grant", "Tyler Grant",
       "Marketing Coordinator, Brightwater Outdoors", Zone::kLosAngeles, kExt, "2026-01-12",
       nullptr, false, "tyler.grant@brightwater.example", "827327", "", ""},
  };
}

std::vector<ProjectInfo> MakeProjects() {
  return {
      // Live projects (0-9), the shared client (10-11), then the archive (12-39).
      {"Fernbrook Bakery", "Fernbrook", "fernbrookbakery.example", "fernbrook-site",
       "a new marketing site with online pre-orders for its three shops",
       "home page|menu|pre-order flow|locations page|catering page|our story page", "Hazel",
       Phase::kBuild},
      {"Tidewater Maritime Museum", "Tidewater", "tidewatermuseum.example", "tidewater-web",
       "a redesigned museum website with exhibitions, events and timed ticketing",
       "home page|exhibitions index|exhibition page|events calendar|ticketing flow|visit page|membership page",
       "Alan", Phase::kLaunch},
      {"Kestrel Bikes", "Kestrel", "kestrelbikes.example", "kestrel-shop",
       "a rebuilt online shop with a bike finder and service booking",
       "home page|bike finder|product page|collection page|cart|checkout|service booking", "Nadia",
       Phase::kQa},
      {"Oakline Dental", "Oakline", "oaklinedental.example", "oakline-site",
       "a calmer practice website with online appointment requests",
       "home page|services page|new patients page|insurance page|team page|appointment form", "Dana",
       Phase::kDesign},
      {"Luma Yoga", "Luma", "lumayoga.example", "luma-booking",
       "a class booking web app with memberships and a teacher dashboard",
       "class schedule|class detail|checkout|memberships page|account area|teacher dashboard",
       "Sunita", Phase::kBuild},
      {"Northfield Public Library", "Northfield", "northfieldlibrary.example", "northfield-web",
       "an accessible site redesign centred on events, services and the catalog",
       "home page|events listing|event page|services page|locations page|kids and teens page",
       "Lauren", Phase::kDesign},
      {"Sable & Stone Winery", "Sable & Stone", "sableandstone.example", "sable-stone-site",
       "a rebrand and a new site for the winery and its tasting room",
       "home page|wines index|wine page|visit page|wine club page|events page", "Marco",
       Phase::kDesign},
      {"Greenhouse Food Co-op", "Greenhouse", "greenhousecoop.example", "greenhouse-portal",
       "a member portal for work shifts, bulk orders and votes",
       "member dashboard|shift sign-up|bulk orders|votes page|onboarding flow", "Deb",
       Phase::kDiscovery},
      {"Mariner Credit Union", "Mariner", "marinercu.example", "mariner-landing",
       "campaign landing pages and a loan rates calculator",
       "auto loans landing page|mortgage landing page|rates calculator|branch finder|apply flow",
       "Greg", Phase::kBuild},
      {"Atlas Tile Works", "Atlas", "atlastile.example", "atlas-catalog",
       "a catalog site with a tile visualizer for trade customers",
       "home page|collections page|tile page|visualizer|trade program page|showrooms page", "Omar",
       Phase::kDiscovery},
      {"Brightwater Outdoors", "Brightwater", "brightwateroutdoors.example", "brightwater-web",
       "a redesigned storefront with trip-planning guides",
       "home page|gear collections|product page|trip guides|store locator|cart", "Claire",
       Phase::kBuild},
      {"Brightwater Outdoors", "Brightwater", "brightwateroutdoors.example", "brightwater-trailhead",
       "a spring campaign microsite for the Trailhead collection",
       "campaign landing page|lookbook|gear checklist|giveaway page", "Megan", Phase::kDesign},
      {"Harbor Light Coffee", "Harbor Light", "harborlightcoffee.example", "harbor-light-site",
       "a café website with menus and catering orders",
       "home page|menu|locations page|catering form|wholesale page", "Mira", Phase::kWrap},
      {"Blue Heron Books", "Blue Heron", "blueheronbooks.example", "blue-heron-web",
       "a bookstore site with events and staff picks",
       "home page|events page|staff picks|book clubs page|visit page", "Walt", Phase::kWrap},
      {"Summit Legal Group", "Summit Legal", "summitlegal.example", "summit-legal-site",
       "a law firm site with practice areas and attorney profiles",
       "home page|practice areas|attorney index|attorney profile|insights page|contact page",
       "Patricia", Phase::kWrap},
      {"Cobalt Robotics", "Cobalt", "cobaltrobotics.example", "cobalt-launch",
       "a product launch landing page for their warehouse robot",
       "landing page|specs section|demo request form|press kit page", "Jun", Phase::kWrap},
      {"Willow & Wren Florist", "Willow & Wren", "willowandwren.example", "willow-wren-shop",
       "a Shopify store for bouquets and weekly flower subscriptions",
       "home page|shop page|product page|subscriptions page|weddings page", "Rosa", Phase::kWrap},
      {"Copperleaf Studio", "studio site", "copperleafstudio.example", "copperleaf-site",
       "the studio's own website and its first case studies",
       "home page|work index|case study template|services page|about page|contact page", "Maya",
       Phase::kWrap},
      {"Riverbend Brewing Co.", "Riverbend", "riverbendbrewing.example", "riverbend-web",
       "a brewery site with a live taproom menu and events",
       "home page|taproom menu|beers page|events page|visit page", "Cal", Phase::kWrap},
      {"Lighthouse Learning", "Lighthouse", "lighthouselearning.example", "lighthouse-site",
       "a nonprofit tutoring site with volunteer sign-up and donations",
       "home page|programs page|volunteer form|donate flow|impact report page", "Denise",
       Phase::kWrap},
      {"Quill Journal", "Quill", "quilljournal.example", "quill-web",
       "a literary magazine redesign with issues, essays and subscriptions",
       "home page|issue page|essay template|archive|subscribe flow|submissions page", "Eleanor",
       Phase::kWrap},
      {"Parkside Pediatrics", "Parkside", "parksidepediatrics.example", "parkside-site",
       "a pediatric practice site with new-patient forms and FAQs",
       "home page|new patients page|doctors page|after-hours page|FAQ page", "Imani", Phase::kWrap},
      {"Ironwood Fitness", "Ironwood", "ironwoodfitness.example", "ironwood-web",
       "a gym site with class schedules and trial sign-ups",
       "home page|classes page|schedule|coaches page|membership page|free trial form", "Derek",
       Phase::kWrap},
      {"Meridian Architects", "Meridian", "meridianarchitects.example", "meridian-portfolio",
       "a portfolio site for an architecture practice",
       "home page|projects index|project page|studio page|journal|contact page", "Ingrid",
       Phase::kWrap},
      {"Nimbus Analytics", "Nimbus", "nimbusanalytics.example", "nimbus-marketing",
       "a SaaS marketing site with pricing and docs landing pages",
       "home page|product page|pricing page|customers page|docs landing page|signup flow", "Kevin",
       Phase::kWrap},
      {"Golden Hour Photography", "Golden Hour", "goldenhourphoto.example", "golden-hour-portfolio",
       "a photographer's portfolio with private client galleries",
       "home page|portfolio|weddings page|client galleries|pricing page", "Lena", Phase::kWrap},
      {"Fieldnote Farms", "Fieldnote", "fieldnotefarms.example", "fieldnote-csa",
       "a CSA subscription site with weekly box customisation",
       "home page|boxes page|box customiser|pickup points map|farm journal", "Beth", Phase::kWrap},
      {"Orchard Street Market", "Orchard Street", "orchardstreetmarket.example",
       "orchard-street-web", "a farmers market site with a vendor directory and market map",
       "home page|vendor directory|vendor page|market map|events page", "Frank", Phase::kWrap},
      {"Beacon Health Clinic", "Beacon Health", "beaconhealth.example", "beacon-audit",
       "an accessibility audit and remediation plan for the patient portal",
       "login screen|appointments screen|messages screen|billing screen|intake forms", "Shirin",
       Phase::kWrap},
      {"Verdant Landscaping", "Verdant", "verdantlandscaping.example", "verdant-site",
       "a landscaping company site with a project gallery and quote form",
       "home page|services page|gallery|quote form|about page", "Hector", Phase::kWrap},
      {"Polaris Creamery", "Polaris", "polariscreamery.example", "polaris-summer",
       "a summer flavours campaign microsite",
       "landing page|flavours page|scoop map|contest form", "Jenna", Phase::kWrap},
      {"Halcyon Spa", "Halcyon", "halcyonspa.example", "halcyon-booking",
       "a spa site with treatment menus and online booking",
       "home page|treatments page|booking flow|gift cards page|memberships page", "Simone",
       Phase::kWrap},
      {"Tandem Cycling Club", "Tandem", "tandemcycling.example", "tandem-club",
       "a community site with ride calendars and member sign-up",
       "home page|ride calendar|ride page|join form|routes library", "Gus", Phase::kWrap},
      {"Keystone Realty", "Keystone", "keystonerealty.example", "keystone-listings",
       "a listings site with map search and agent pages",
       "home page|map search|listing page|agents page|sell page", "Barbara", Phase::kWrap},
      {"Lantern Theatre Company", "Lantern", "lanterntheatre.example", "lantern-season",
       "a season microsite with show pages and ticket links",
       "season page|show page|tickets page|plan your visit page|donate page", "Rupert",
       Phase::kWrap},
      {"Crescent Moon Tea", "Crescent Moon", "crescentmoontea.example", "crescent-shop",
       "a tea shop e-commerce site with subscriptions",
       "home page|teas index|tea page|subscriptions page|brewing guide|cart", "Aiko",
       Phase::kWrap},
      {"Evergreen Trail Alliance", "Evergreen", "evergreentrails.example", "evergreen-maps",
       "a nonprofit site with interactive trail maps and volunteer days",
       "home page|trail map|trail page|volunteer days page|donate flow", "Marisol", Phase::kWrap},
      {"Sunday Supply Co.", "Sunday Supply", "sundaysupply.example", "sunday-lookbook",
       "a brand refresh and a fall lookbook", "lookbook|collection page|about page|stockists page",
       "Wes", Phase::kWrap},
      {"Pinecrest Veterinary", "Pinecrest", "pinecrestvet.example", "pinecrest-site",
       "a veterinary clinic site with appointment requests and pet care guides",
       "home page|services page|appointment form|pet care guides|team page", "Moss",
       Phase::kWrap},
      {"Mosaic Arts Festival", "Mosaic", "mosaicartsfest.example", "mosaic-fest",
       "a festival microsite with the lineup, schedule and site map",
       "home page|lineup|artist page|schedule|site map|tickets page", "Yusuf", Phase::kWrap},
  };
}

std::vector<int> Range(int lo, int hi) {
  std::vector<int> v;
  for (int i = lo; i <= hi; ++i) v.push_back(i);
  return v;
}

std::vector<int> Without(std::vector<int> v, std::vector<int> drop) {
  std::erase_if(v, [&](int x) { return std::find(drop.begin(), drop.end(), x) != drop.end(); });
  return v;
}

std::vector<int> With(std::vector<int> v, std::vector<int> add) {
  v.insert(v.end(), add.begin(), add.end());
  return v;
}

struct Archived {
  const char* name;
  const char* first;
  const char* last;
  const char* archived;
  int creator;
  std::vector<int> team;
  int messages;
  int bot1;
};

std::vector<ChannelSpec> MakeChannels() {
  const std::vector<int> staff = Range(1, 27);
  std::vector<ChannelSpec> c = {
      // Company channels.
      {"general", Cat::kCompany, "general", "2024-10-27", 1, "2024-12-02", "2026-02-27", nullptr,
       With(staff, {kBot1, kBot2, kBot3}), 733, 40, 185, {40, 10, 10}, {0, 0, 0},
       "Studio-wide news, questions and launches :seedling:",
       "The whole studio in one place: news, questions, launches and the occasional cake.", -1, 0},
      {"random", Cat::kCompany, "random", "2024-10-27", 1, "2024-12-02", "2026-02-28", nullptr,
       With(Without(staff, {15, 21, 23, 27}), {kBot1}), 200, 15, 45, {8, 0, 0}, {0, 0, 0},
       "Lunch plans, pets, playlists",
       "Everything that isn't work. Pet and lunch photos strongly encouraged.", -1, 0},
      {"leadership", Cat::kPrivate, "leadership", "2024-10-27", 1, "2024-12-04", "2026-02-26",
       nullptr, {1, 2, 3, 12, 20}, 40, 3, 8, {0, 0, 0}, {0, 0, 0}, "Pipeline, pricing, people",
       "Studio leadership: pipeline, pricing, hiring plans and the numbers.", -1, 0},
      {"announcements", Cat::kCompany, "announcements", "2024-10-28", 1, "2024-12-02",
       "2026-02-26", nullptr, With(staff, {kBot1, kBot3}), 45, 8, 18, {4, 0, 3}, {0, 0, 0},
       "Leads post, everyone reacts",
       "Official studio announcements: policies, holidays, benefits and big news. Please reply in "
       "threads.",
       -1, 0},
      {"finance", Cat::kPrivate, "finance", "2024-11-04", 1, "2024-12-06", "2026-02-26", nullptr,
       {20, 1, 3, 12, kBot3}, 45, 4, 9, {0, 0, 14}, {0, 0, 0}, "Invoices out by the 5th",
       "Invoicing, payments, budgets and expenses. Tally posts invoice events here.", -1, 0},
      {"standup", Cat::kCompany, "standup", "2024-12-02", 7, "2024-12-02", "2026-02-27", nullptr,
       {4, 5, 7, 8, 9, 11, 13, 14, 15, 16, 17, 19, 21, 22, 25, 26, 27, kBot1, kBot3}, 210, 45,
       125, {45, 0, 5}, {45, 0, 0}, "Weekly stand-up: reply to Copperbot's Monday prompt by noon",
       "Weekly async stand-up. Last week, this week, blockers: in the thread under Copperbot's Monday prompt.",
       -1, 0},
      {"design-crit", Cat::kCraft, "crit", "2024-12-02", 4, "2024-12-03", "2026-02-27", nullptr,
       {1, 4, 5, 6, 8, 10, 11, 14, 16, 18, 22, 23, 32, kBot1}, 120, 14, 30, {6, 0, 0}, {0, 0, 0},
       "Crit: Tuesdays & Thursdays 2pm · post work by noon",
       "Share work in progress and get honest, kind feedback from the design team.", -1, 0},
      {"dm-copperbot-maya", Cat::kDm, "dm_bot", "2024-12-02", 1, "2024-12-09", "2026-02-23",
       nullptr, {kBot1, 1}, 5, 1, 2, {3, 0, 0}, {1, 0, 0}, "", "", -1, 1},
      {"dm-copperbot-jordan", Cat::kDm, "dm_bot", "2024-12-02", 3, "2024-12-10", "2026-02-24",
       nullptr, {kBot1, 3}, 5, 0, 0, {3, 0, 0}, {0, 0, 0}, "", "", -1, 3},
      {"dev-frontend", Cat::kCraft, "dev", "2024-12-03", 2, "2024-12-03", "2026-02-27", nullptr,
       {2, 5, 9, 13, 15, 17, 21, 25, 27, 31, 4, kBot1, kBot2}, 130, 12, 24, {0, 30, 0},
       {0, 4, 0}, "Node 22 · Astro and Next · reviews within a day",
       "Front-end engineering: code review, tooling, performance and deploys.", -1, 0},
      {"dm-copperbot-sam", Cat::kDm, "dm_bot", "2024-12-03", 7, "2024-12-11", "2026-02-25",
       nullptr, {kBot1, 7}, 5, 0, 0, {3, 0, 0}, {0, 0, 0}, "", "", -1, 7},
      {"inspiration", Cat::kCraft, "inspo", "2024-12-04", 8, "2024-12-04", "2026-02-26", nullptr,
       {1, 4, 8, 9, 11, 14, 16, 18, 22, 23, 33, kBot1}, 60, 3, 6, {4, 0, 0}, {0, 0, 0},
       "Links worth stealing from",
       "Sites, type, motion and articles that made you stop scrolling.", -1, 0},
      {"kudos", Cat::kCompany, "kudos", "2025-01-06", 3, "2025-01-06", "2026-02-27", nullptr,
       With(Without(staff, {2, 13, 17, 20, 21, 23, 25, 27}), {kBot1}), 70, 6, 16, {6, 0, 0},
       {0, 0, 0}, "Say thanks out loud",
       "Shout-outs for colleagues who went above and beyond.", -1, 0},
      {"hiring", Cat::kPrivate, "hiring", "2025-01-08", 3, "2025-01-08", "2026-02-25", nullptr,
       {1, 2, 3, 4, 5, 7}, 35, 3, 8, {0, 0, 0}, {0, 0, 0}, "Open role: Senior Developer",
       "Hiring pipeline, interview loops and candidate feedback. Keep it confidential.", -1, 0},
      {"dm-copperbot-rachel", Cat::kDm, "dm_bot", "2025-01-27", 20, "2025-01-28", "2026-02-26",
       nullptr, {kBot1, 20}, 4, 0, 0, {2, 0, 0}, {0, 0, 0}, "", "", -1, 20},
      {"content-strategy", Cat::kCraft, "content", "2025-02-03", 10, "2025-02-03", "2026-02-26",
       nullptr, {10, 32, 1, 6, 7, 24, 12, kBot1}, 40, 4, 7, {2, 0, 0}, {0, 0, 0},
       "Voice and tone guide v3 is pinned", "Content strategy, UX writing, copy decks and SEO.",
       -1, 0},
      {"accessibility", Cat::kCraft, "a11y", "2025-02-10", 15, "2025-02-10", "2026-02-26",
       nullptr, {15, 5, 6, 9, 4, 22, 10, 17, 31, kBot1}, 45, 4, 7, {3, 0, 0}, {0, 0, 0},
       "WCAG 2.2 AA is the floor, not the ceiling",
       "Accessibility questions, audits, tooling and findings from testing with assistive tech.",
       -1, 0},
      {"dm-ana-marcus", Cat::kDm, "dm_pair", "2025-02-11", 4, "2025-02-11", "2026-02-20", nullptr,
       {4, 5}, 12, 1, 3, {0, 0, 0}, {0, 0, 0}, "", "", -1, 5},
      {"resourcing", Cat::kPrivate, "resourcing", "2025-04-01", 7, "2025-04-01", "2026-02-26",
       nullptr, {3, 7, 19, 26, 12}, 29, 2, 5, {0, 0, 0}, {0, 0, 0},
       "The allocation sheet is the source of truth",
       "Who is on what, next week and next month. PMs and studio management.", -1, 0},
      {"mpdm-sam--kwame--jess--copperbot-1", Cat::kGroup, "group", "2025-09-15", 7, "2025-09-15",
       "2026-02-20", nullptr, {7, 19, 26, kBot1}, 8, 1, 3, {1, 0, 0}, {0, 0, 0}, "", "", -1, 0},
  };

  // Live client projects and the channels shared with the client's workspace.
  struct Live {
    const char* name;
    Cat cat;
    const char* created;
    int creator;
    std::vector<int> team;
    int messages, parents, replies, bot1, bot2;
    const char* topic;
  };
  const std::vector<Live> live = {
      {"proj-fernbrook-bakery", Cat::kClient, "2025-09-15", 7,
       {7, 8, 16, 17, 9, 10, 33, kBot1, kBot2}, 80, 5, 14, 6, 10,
       "Build · staging is up · launch target March 20"},
      {"proj-tidewater-museum", Cat::kClient, "2025-08-04", 19,
       {19, 23, 4, 5, 13, 15, 32, 11, 1, kBot1, kBot2}, 95, 6, 16, 7, 14,
       "Launched Feb 10 :tada: · post-launch support until March 13"},
      {"proj-kestrel-bikes", Cat::kClient, "2025-10-06", 26,
       {26, 22, 14, 21, 25, 31, 33, kBot1, kBot2}, 75, 5, 13, 6, 12,
       "QA · bug bash Thursdays · launch March 10"},
      {"proj-oakline-dental", Cat::kClient, "2025-11-17", 7, {7, 8, 27, 10, 12, 34, kBot1}, 50, 3,
       7, 4, 0, "Design round 2 · Dana reviews on Fridays"},
      {"proj-luma-yoga-app", Cat::kClient, "2025-10-20", 19,
       {19, 4, 6, 5, 13, 9, 31, kBot1, kBot2}, 85, 5, 12, 6, 12,
       "Build · sprint 6 · beta with two studios in March"},
      {"proj-northfield-library", Cat::kClient, "2025-12-08", 26, {26, 6, 22, 15, 10, 36, kBot1},
       55, 4, 12, 4, 0, "Design · board review March 12"},
      {"proj-sable-stone-rebrand", Cat::kClient, "2025-11-03", 7,
       {7, 16, 18, 1, 11, 35, 32, kBot1}, 45, 3, 9, 4, 0,
       "Brand direction B approved · site design next"},
      {"proj-greenhouse-coop", Cat::kClient, "2026-01-05", 19, {19, 6, 14, 13, 24, kBot1}, 40, 3,
       8, 3, 0, "Discovery · member survey closes March 6"},
      {"proj-mariner-credit-union", Cat::kClient, "2025-11-10", 26,
       {26, 23, 17, 21, 27, 12, 15, kBot1}, 60, 4, 10, 5, 0,
       "Build · compliance review of rates copy in progress"},
      {"proj-atlas-tile", Cat::kClient, "2026-01-16", 7, {7, 8, 25, 24, kBot1}, 35, 2, 5, 2, 0,
       "Discovery · showroom visit notes in the canvas"},
      {"ext-brightwater-web", Cat::kShared, "2025-10-13", 12, {12, 19, 23, 5, 9, 201, 202, kBot1},
       55, 5, 10, 4, 0, "Build · weekly check-in Wednesdays 1pm ET / 10am PT"},
      {"ext-brightwater-spring", Cat::kShared, "2026-01-12", 12, {12, 26, 16, 11, 9, 203, 204, kBot1},
       40, 3, 7, 3, 0, "Trailhead campaign · design review March 5"},
  };
  for (std::size_t i = 0; i < live.size(); ++i) {
    const Live& l = live[i];
    c.push_back({l.name, l.cat, "project", l.created, l.creator, l.created, "2026-02-27", nullptr,
                 l.team, l.messages, l.parents, l.replies, {l.bot1, l.bot2, 0}, {0, 0, 0},
                 l.topic, "", static_cast<int>(i), 0});
  }

  const std::vector<Archived> archived = {
      {"proj-harbor-light-coffee", "2024-12-03", "2025-01-24", "2025-02-03", 7, {7, 8, 28}, 16, 2},
      {"proj-blue-heron-books", "2024-12-09", "2025-02-14", "2025-02-21", 7, {7, 4, 29, 28}, 20, 3},
      {"proj-summit-legal", "2025-01-06", "2025-03-07", "2025-03-14", 3, {3, 29, 9, 12}, 14, 2},
      {"proj-cobalt-robotics", "2025-01-13", "2025-02-28", "2025-03-07", 7, {7, 4, 13}, 12, 2},
      {"proj-willow-wren-shop", "2025-01-20", "2025-03-21", "2025-03-28", 7, {7, 16, 28, 9}, 14, 2},
      {"proj-copperleaf-site", "2025-02-03", "2025-04-11", "2025-04-18", 1, {1, 16, 5, 10, 11}, 26, 3},
      {"proj-riverbend-brewing", "2025-02-10", "2025-04-18", "2025-04-25", 7, {7, 8, 13}, 13, 2},
      {"proj-lighthouse-learning", "2025-02-24", "2025-05-02", "2025-05-09", 3, {3, 29, 15, 32}, 13, 2},
      {"proj-quill-journal", "2025-03-10", "2025-05-23", "2025-05-30", 7, {7, 4, 18, 17}, 16, 3},
      {"proj-parkside-pediatrics", "2025-03-31", "2025-06-06", "2025-06-13", 19, {19, 14, 28, 15}, 13, 2},
      {"proj-ironwood-fitness", "2025-04-14", "2025-06-13", "2025-06-20", 7, {7, 22, 21, 9}, 14, 2},
      {"proj-meridian-architects", "2025-05-05", "2025-07-11", "2025-07-18", 19, {19, 23, 5, 11}, 13, 2},
      {"proj-nimbus-analytics", "2025-05-12", "2025-07-18", "2025-07-25", 7, {7, 29, 13, 17, 10}, 20, 3},
      {"proj-golden-hour-photo", "2025-05-19", "2025-06-27", "2025-07-03", 19, {19, 8, 30, 21}, 10, 2},
      {"proj-fieldnote-farms", "2025-06-02", "2025-08-08", "2025-08-15", 7, {7, 22, 30, 17}, 15, 3},
      {"proj-orchard-street-market", "2025-06-09", "2025-07-25", "2025-08-01", 19, {19, 14, 29, 9}, 12, 2},
      {"proj-beacon-health-audit", "2025-06-16", "2025-07-31", "2025-08-08", 15, {15, 6, 3, 31}, 14, 2},
      {"proj-verdant-landscaping", "2025-07-07", "2025-08-29", "2025-09-05", 7, {7, 18, 25, 29}, 13, 2},
      {"proj-polaris-creamery", "2025-07-14", "2025-08-22", "2025-08-29", 19, {19, 11, 30, 21}, 12, 2},
      {"proj-halcyon-spa", "2025-07-28", "2025-09-26", "2025-10-03", 7, {7, 8, 13, 32}, 14, 2},
      {"proj-tandem-cycling-club", "2025-08-11", "2025-10-03", "2025-10-10", 19, {19, 22, 25, 9}, 12, 2},
      {"proj-keystone-realty", "2025-09-08", "2025-10-31", "2025-11-07", 26, {26, 4, 17, 21}, 16, 3},
      {"proj-lantern-theatre", "2025-09-01", "2025-10-17", "2025-10-24", 7, {7, 18, 11, 5}, 15, 3},
      {"proj-crescent-moon-tea", "2025-09-15", "2025-11-14", "2025-11-21", 19, {19, 14, 25, 31}, 13, 2},
      {"proj-evergreen-trails", "2025-09-29", "2025-11-21", "2025-12-05", 26, {26, 6, 22, 15}, 15, 3},
      {"proj-sunday-supply-lookbook", "2025-10-13", "2025-11-26", "2025-12-05", 7, {7, 16, 18, 33}, 12, 2},
      {"proj-pinecrest-vet", "2025-10-20", "2025-12-12", "2025-12-19", 26, {26, 8, 21, 27}, 13, 2},
      {"proj-mosaic-arts-festival", "2025-11-03", "2025-12-19", "2026-01-09", 19, {19, 14, 11, 27}, 13, 2},
  };
  for (std::size_t i = 0; i < archived.size(); ++i) {
    const Archived& a = archived[i];
    c.push_back({a.name, Cat::kArchived, "project", a.first, a.creator, a.first, a.last,
                 a.archived, With(a.team, {kBot1}), a.messages, -1, -1, {a.bot1, 0, 0}, {0, 0, 0},
                 "", "", static_cast<int>(live.size() + i), 0});
  }
  return c;
}

}  // namespace

const std::vector<PersonSpec>& People() {
  static const std::vector<PersonSpec> people = MakePeople();
  return people;
}

const std::vector<ProjectInfo>& Projects() {
  static const std::vector<ProjectInfo> projects = MakeProjects();
  return projects;
}

const std::vector<ChannelSpec>& Channels() {
  static const std::vector<ChannelSpec> channels = MakeChannels();
  return channels;
}

}  // namespace worldgen
