#include "tools/worldgen/banks.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace worldgen {

namespace {

using S = SceneT;
constexpr int T = kThread;
constexpr int TP = kThread | kPin;
constexpr int P = kPin;

// ---------------------------------------------------------------- general
std::vector<SceneT> General() {
  return {
      {"sm", "info", 0, "", {{'A', "Reminder: all-hands is at 4 today in the big room and on the usual video link. Add questions to {doc:All-hands Q&A} beforehand."}}},
      {"any", "fun", 0, "", {{'A', "Whoever left the sourdough starter in the fridge: it has achieved sentience. Please collect :bread:"}}},
      {"sm", "info", 0, "", {{'A', "The printer upstairs is jammed again. I've put a note on it, please use the one by the kitchen for now."}}},
      {"sm", "info", 0, "", {{'A', "Heads up: building maintenance is testing the fire alarm on {day} between 10 and 11. It will be loud, it will be brief."}}},
      {"sm", "fun", 0, "", {{'A', "New plants arrived for the window ledge :seedling: They need water on Mondays and Thursdays, sign-up sheet is on the fridge."}}},
      {"fin", "info", 0, "", {{'A', "Quick reminder to log last week's hours before noon. The month closes today."}}},
      {"any", "info", 0, "", {{'A', "At the dentist until 11, reachable on my phone if anything is on fire."}}},
      {"any", "info", 0, "", {{'A', "Working from home today, waiting for a plumber. Online all day, just not in the office."}}},
      {"sm", "thanks", 0, "", {{'A', "Friendly reminder that the dishwasher runs at 6pm. Anything left in the sink after that is yours to wash :pray:"}}},
      {"any", "question", 0, "", {{'A', "If you borrowed the good HDMI adapter from {room}, please bring it back. The 3pm client call needs it."}}},
      {"pm", "celebrate", 0, "", {{'A', "{client} just signed off on the {page} :tada: Thanks to everyone who pushed on it this week."}}},
      {"pm", "fun", 0, "", {{'A', "{past} sent a thank-you card and a box of cookies. The cookies are in the kitchen, the card is on the fridge."}}},
      {"lead", "info", 0, "", {{'A', "Lunch-and-learn on {day}: {@dev} walks us through what we learned building {client}. Lunch is on the studio."}}},
      {"founder", "info", 0, "", {{'A', "Office hours are back: Fridays 3 to 4pm, grab a slot on my calendar if you want to talk about anything at all."}}},
      {"fin", "info", 0, "", {{'A', "Expenses for last month need receipts attached by Friday, otherwise they roll into next month."}}},
      {"any", "question", 0, "", {{'A', "Has anyone seen a blue notebook with the {client} workshop notes in it? I think I left it in {room}."}}},
      {"any", "coffee", 0, "", {{'A', "The coffee machine's descaling light is on. I'll do it after lunch unless someone beats me to it :coffee:"}}},
      {"acct", "celebrate", 0, "", {{'A', "Our write-up on the {past} project is live on the studio journal: <https://copperleafstudio.example/journal|copperleafstudio.example/journal>. Share it around!"}}},
      {"any", "thanks", 0, "", {{'A', "Huge thanks to whoever restocked the oat milk :heart:"}}},
      {"sm", "info", 0, "", {{'A', "The studio calendar now shows everyone's time off. If yours is missing, add it in the HR tool and it syncs overnight."}}},
      {"pm", "info", 0, "", {{'A', "Client visit tomorrow at 10: the {client} team are coming in for a workshop. Please keep {room} free and the kitchen tidy-ish."}}},
      {"sm", "info", 0, "", {{'A', "Monthly retro is on Friday. Add your notes to {doc:Studio retro}, anonymous is fine."}}},
      {"td", "info", 0, "", {{'A', "New laptop setup guide is in {doc:Studio handbook}, section 4. It covers the password manager, backups and the VPN."}}},
      {"any", "fun", 0, "", {{'A', "Please stop feeding Pepper. She is on a strict diet and has a very convincing face :dog:"}}},
      {"sm", "info", 0, "", {{'A', "Power cut on our block from 1 to 2pm on Saturday. Nothing to do for us, but the fridge might be sad."}}},
      {"acct", "celebrate", 0, "", {{'A', "Proposal for a new project went out this morning, a regional museum this time. Fingers crossed :crossed_fingers:"}}},
      {"des", "idea", 0, "", {{'A', "Tip: links to a specific Figma frame unfurl nicely here now. Paste them straight into the client channels instead of screenshots."}}},
      {"td", "info", 0, "", {{'A', "Please don't keep client files in personal drives. Everything goes in the shared project folder so the team can find it when you're out."}}},
      {"any", "fun", 0, "", {{'A', "Anyone up for a walk to the park at 3? I need to look at something that isn't a grid."}}},
      {"sm", "celebrate", 0, "", {{'A', "Cake in the kitchen for {@any}'s birthday :birthday: Card is going round, sign it before 4."}}},
      {"any", "info", 0, "", {{'A', "Running 15 minutes late, the F train is doing F train things."}}},
      {"lead", "info", 0, "", {{'A', "Case study drafts are due at the end of the month. If you worked on {client}, {@cont} will reach out for a quick interview."}}},
      {"sm", "info", 0, "", {{'A', "The big room's screen now takes AirPlay and USB-C. Instructions are taped to the side of the TV."}}},
      {"any", "idea", 0, "", {{'A', "Great read on pricing small-business websites, very relevant to us: <https://articles.example.com/pricing-small-sites|articles.example.com>"}}},
      {"pm", "info", 0, "", {{'A', "{client} asked for a demo of progress next {day}. {@des} and {@dev}, I'll grab 20 minutes from each of you to prep."}}},
      {"any", "fun", 0, "", {{'A', "It is snowing sideways. Working from the kitchen table today, send help and soup."}}},
      {"sm", "info", 0, "", {{'A', "The cleaners come on Thursday evening this week instead of Friday, so please clear your desks a day early."}}},
      {"founder", "celebrate", 0, "", {{'A', "A client just told me we're the first agency that answered every email within a day. That's all of you. Thank you :seedling:"}}},
      {"any", "info", 0, "", {{'A', "Out for a couple of hours this afternoon for a doctor's appointment, back by 4."}}},
      {"td", "info", 0, "", {{'A', "Password manager reminder: shared client logins live in the project vaults, never in docs or Slack. Ping me if you need access."}}},
      {"any", "coffee", 0, "", {{'A', "New bag of beans from the roaster down the street on the counter. Tasting notes say 'stone fruit', I say 'coffee' :coffee:"}}},
      {"sm", "info", 0, "", {{'A', "We have two spare monitors in the storage room if anyone wants a second screen at their desk."}}},
      {"any", "question", 0, "", {{'A', "Who's the best person to ask about the {client} hosting setup? I need to check where the DNS lives."}}},
      {"pm", "done", 0, "", {{'A', "The {client} feedback round is wrapped, thanks for turning it around so fast. Next milestone is the {page2}."}}},
      {"acct", "info", 0, "", {{'A', "I'll be at a networking breakfast tomorrow morning, back online around 11. If {client} calls, {@pm} has the context."}}},

      {"any,any", "question", 0, "", {{'A', "Is anyone in {room}? The calendar says booked but it looks empty."}, {'B', "That's me at 11:30, all yours until then."}}},
      {"any,any,any", "question", 0, "", {{'A', "Does anyone have a spare USB-C charger? Mine died halfway through a call."}, {'B', "Top drawer of my desk, help yourself."}, {'A', "Lifesaver, thank you."}}},
      {"pm,any,any", "question", 0, "", {{'A', "Who's in the office tomorrow? Thinking of ordering lunch for a working session."}, {'B', "I'll be in from 10."}, {'C', "Me too, all day."}}},
      {"any,lead", "question", 0, "", {{'A', "Can someone with admin rights add me to the {client} Figma team? I only have view access."}, {'B', "Done, you should have an invite in your inbox."}}},
      {"any,fin", "question", 0, "", {{'A', "The {client} team asked which address to send remittances to. Still accounts@?"}, {'B', "Yes, accounts@copperleaf.example. I'll drop them a note too."}}},
      {"any,sm", "question", 0, "", {{'A', "What's the guest Wi-Fi password again? I have a client arriving in five."}, {'B', "It's on the whiteboard by the door, changed on Monday."}}},
      {"acct,any,any", "question", 0, "", {{'A', "Recommendation needed: a lunch spot near the studio for a client lunch, not too loud."}, {'B', "{lunch} is quiet at noon."}, {'C', "Seconding that, and they take reservations."}}},
      {"pm,qa,pm", "question", 0, "", {{'A', "Who has capacity next week for half a day of QA on {client}?"}, {'B', "I can take Wednesday morning."}, {'A', "Great, booking it in the resourcing sheet."}}},
      {"any,pm", "question", 0, "", {{'A', "Are the {client} logo files in the shared drive somewhere?"}, {'B', "Brand folder, then {client}, then Logos. Use the SVGs."}}},
      {"any,any", "fun", 0, "", {{'A', "The kitchen smells incredible. Who's making what?"}, {'B', "Leftover curry from the weekend, there's plenty if you want some."}}},
      {"dev,td", "question", 0, "", {{'A', "Is there a studio license for the icon library, or do we buy per project?"}, {'B', "Studio license, it's in the password manager under Design tools."}}},
      {"any,sm,any", "question", 0, "", {{'A', "The heating on the window side is off again, it's freezing over here."}, {'B', "Called the landlord, someone is coming at 2."}, {'A', "Thank you! Wearing my coat until then."}}},

      {"sm", "info", T, "agree", {{'A', "We're ordering new chairs. If you have back trouble or a strong preference, tell me here by Wednesday."}, {'B', "Anything with adjustable arms, please."}, {'C', "Anything that isn't the wobbly one by the window :sweat_smile:"}, {'D', "A standing desk converter, if the budget stretches?"}, {'A', "All noted. I'm pricing two options and will share them Friday."}}},
      {"any,research,any", "question", T, "ack", {{'A', "Has anyone used an unmoderated testing tool they liked? Trying to pick one for {client}."}, {'B', "We used Lyssna on two projects. Cheap for small panels and the reports are fine."}, {'C', "Agree, it was painless. Recruiting from their panel took a day."}, {'A', "Perfect, going with that."}}},
      {"td,any,any,td", "info", T, "ack", {{'A', "PSA: please turn on two-factor auth for Figma and GitHub by Friday. Shout here if you get stuck."}, {'B', "Done :white_check_mark:"}, {'C', "Stuck on GitHub, the authenticator won't scan the code."}, {'A', "{@C} try entering the setup key by hand, that usually works."}, {'C', "That did it, thanks!"}}},
      {"pm,any,any", "celebrate", T, "congrats", {{'A', "The {client} team loved yesterday's prototype walkthrough. {contact} said it was the first time their board got it in one meeting."}, {'B', "Love to hear that."}, {'C', "Huge! The prototype was so good."}}},
      {"any,any,any", "fun", T, "agree", {{'A', "Book club pick for next month: 'The Shape of Design' or 'Thinking with Type' (again)? Vote in the thread."}, {'B', "Shape of Design, I've never read it."}, {'C', "Thinking with Type, I need the refresher honestly."}, {'B', "Tie-breaker needed :eyes:"}}},
      {"acct,founder,any", "celebrate", T, "agree", {{'A', "We're speaking at Creative Mornings next month! {@founder} and I are putting together a talk on designing for small businesses. Ideas welcome."}, {'B', "I want to tell the story of the bakery pre-order flow. Small change, big effect."}, {'C', "Please include the before and after Lighthouse scores, people love those."}}},
      {"any,any,any", "question", T, "opinion", {{'A', "Recommendations for a mechanical keyboard that isn't too loud for the office?"}, {'B', "Anything with silent switches. I have one with brown switches and nobody has complained. Yet."}, {'C', "The low-profile ones are quieter and easier on the wrists."}}},
      {"lead,des,pm,lead", "question", T, "opinion", {{'A', "Thinking of moving crit to Thursdays only, since Tuesday keeps clashing with client calls. Thoughts?"}, {'B', "Thursday only works if we make it a bit longer."}, {'C', "Works for the PMs, Tuesdays are our heaviest client day."}, {'A', "OK, Thursdays 2 to 3:30 from next week. I'll update the invite."}}},
      {"sm,any", "info", T, "ack", {{'A', "Heads up: the landlord is repainting the stairwell next week, so the back entrance is closed Monday to Wednesday."}, {'B', "Thanks for the heads up. Is the bike storage still reachable?"}, {'A', "Yes, through the courtyard gate. Code is the same."}}},
      {"fin,any,fin", "info", T, "thanks", {{'A', "Benefits enrolment closes on the 30th. If you want to change your plan, the form is in {doc:Benefits guide}."}, {'B', "Does the dental plan cover orthodontics?"}, {'A', "It does, up to a yearly limit. Details are on page 3, happy to walk through it."}}},
      {"any,any,any", "fun", T, "fun", {{'A', "The office playlist has been the same 40 songs for three weeks. Add to <https://music.example.com/playlist/copperleaf-studio|the studio playlist> please, I'm begging."}, {'B', "Added an hour of Brazilian jazz, you're welcome."}, {'C', "Added one song. It's a good one. You'll know it when you hear it."}}},
      {"sm,any,any,sm", "question", T, "agree", {{'A', "Planning a studio trip to the Cooper Hewitt on a Friday afternoon next month. Who's interested?"}, {'B', "Yes please!"}, {'C', "In, as long as it's not the week of the {client} launch."}, {'A', "Noted, I'll avoid that week. Poll for dates coming."}}},
      {"pm,dev,pm", "question", T, "ack", {{'A', "Does anyone know why the {client} staging site asks for a password now?"}, {'B', "I turned on basic auth after their competitor found it in search results. Password is in the project vault."}, {'A', "Ah, good call. Thanks!"}}},
      {"any,td,any", "question", T, "ack", {{'A', "My laptop has been making a worrying fan noise since the update. Anyone else?"}, {'B', "Bring it by my desk, it's probably the indexing after the update. If not, it goes in for repair."}, {'A', "It calmed down overnight, false alarm :sweat_smile:"}}},
      {"founder,any,any", "idea", T, "agree", {{'A', "Idea: every Friday, one person shows one thing they made that week, client work or not. Five minutes, no slides. Yes or no?"}, {'B', "Yes! Low effort, high joy."}, {'C', "Love it. Can it include half-finished things?"}, {'A', "Especially half-finished things."}}},
      {"acct,pm,acct", "celebrate", T, "congrats", {{'A', "{past} just referred another business to us, our third referral this quarter :seedling:"}, {'B', "That's the best kind of new business."}, {'A', "I'll set up an intro call next week."}}},
      {"any,any", "question", T, "ack", {{'A', "Does anyone have a tripod I can borrow for a quick product shot tomorrow?"}, {'B', "There's one in the storage room, second shelf, behind the banner stands."}}},
      {"sm,any,any", "info", T, "thanks", {{'A', "Snow day protocol: the office is closed tomorrow, everyone works from home. Client calls go ahead as normal."}, {'B', "Thanks for calling it early."}, {'C', "Time to test whether my home Wi-Fi can handle a design review."}}},
      {"sm", "info", 0, "", {{'A', "The lift is out until Thursday. Deliveries go to the front desk on the ground floor for now."}}},
      {"pm", "info", 0, "", {{'A', "Reminder that the {client} team are in the studio on {day} afternoon. Please say hi, they're lovely."}}},
      {"lead", "info", 0, "", {{'A', "We're trying no-meeting Wednesday mornings from next week. Protect your focus time; client calls are the only exception."}}},
      {"fin", "info", 0, "", {{'A', "Mileage for client visits can be claimed at the standard rate. Add it to your expenses with the date and the client."}}},
      {"td", "info", 0, "", {{'A', "The studio VPN has a new address. Update your settings with {doc:VPN setup}; the old one stops working on Friday."}}},
      {"any", "fun", 0, "", {{'A', "I've left a stack of old design annuals on the shelf by the kitchen. Free to a good home."}}},
      {"sm", "info", 0, "", {{'A', "The bike rack is full again. If you have a second bike living here, please take it home :bike:"}}},
      {"acct", "question", 0, "", {{'A', "We have a table at the small business expo on {day}. Looking for two volunteers to help for a couple of hours."}}},
      {"founder", "celebrate", 0, "", {{'A', "Client survey results are in: 9.1 out of 10 on average, and the most common word was 'calm'. Proud of us."}}},
      {"pm", "info", 0, "", {{'A', "If you're blocked on anything for {client}, shout here or in the project channel. We're a week from the next milestone."}}},
      {"any", "info", 0, "", {{'A', "Fridge clean-out is Friday at 4. Anything without a name on it goes to compost."}}},
      {"sm", "info", 0, "", {{'A', "The desk booking tool is live: book a desk for the days you're in so we know how much coffee to buy."}}},
      {"lead", "info", 0, "", {{'A', "Portfolio review day is next month. Pick one project you're proud of and one you'd do differently."}}},
      {"td", "info", 0, "", {{'A', "We now have a test device shelf: two iPhones, two Androids and an iPad. Sign them out in the sheet on the shelf."}}},
      {"any", "question", 0, "", {{'A', "Is it just me, or is the Wi-Fi slow today? Uploads are crawling."}}},
      {"dev", "info", 0, "", {{'A', "The staging servers are down for maintenance tonight from 9 to 10pm. Nothing client-facing."}}},
      {"acct", "question", 0, "", {{'A', "A prospect asked for three references. If you have a client who'd say nice things, let me know."}}},
      {"sm", "info", 0, "", {{'A', "We're hosting the local design meetup next {day}. We'll need the big room from 5pm, and some help with chairs."}}},
      {"any", "fun", 0, "", {{'A', "Lost: one black umbrella, extremely ordinary. If you see it by the door, it's mine."}}},
      {"founder", "thanks", 0, "", {{'A', "Reminder that you can always bring me a problem without a solution. We'll figure it out together."}}},
      {"fin", "info", 0, "", {{'A', "The accountant is in on {day} for the quarterly review. No action needed, just a heads-up if you see a stranger with a laptop."}}},
      {"sm", "info", 0, "", {{'A', "The first aid kit is restocked. It's under the kitchen sink, next to the fire blanket."}}},
      {"any", "thanks", 0, "", {{'A', "Thank you to whoever fixed the squeaky door. I didn't know silence could sound this good."}}},
      {"pm", "info", 0, "", {{'A', "The {client} team asked us to pause emails on {day}; they're at a trade show. Slack is fine for anything urgent."}}},
      {"lead", "info", 0, "", {{'A', "I'm at a conference {day} and {tomorrow}, so I'll be slow to reply. {@pm} has the decisions on anything urgent."}}},
      {"des", "info", 0, "", {{'A', "The studio Figma library has the updated icon set. Please pull the latest before starting new files."}}},
      {"dev", "info", 0, "", {{'A', "PSA: please don't send staging passwords to clients by email. Use the password manager's share link."}}},
      {"any", "fun", 0, "", {{'A', "Anyone want to split a bulk order of notebooks? The dot-grid ones we like are half price this week."}}},
      {"acct", "celebrate", 0, "", {{'A', "Our case study for {past} is up on the site. Thanks to everyone who dug out screenshots."}}},
      {"founder", "thanks", 0, "", {{'A', "A quick thank-you: this was our busiest month yet and nobody missed a deadline. Take it easy this weekend."}}},
      {"pm", "info", 0, "", {{'A', "{past} sent over their first month of analytics: bounce rate down by a third, and online orders up. Sharing in the project folder."}}},
      {"any", "info", 0, "", {{'A', "Heads-up: roadworks on our street all week, so the front door is the only way in."}}},
      {"sm", "info", 0, "", {{'A', "Quarterly all-hands is next {day} at 4. Agenda: the numbers, new clients, and a short demo from {@des}."}}},
      {"any", "idea", 0, "", {{'A', "Good talk from last night's meetup on pricing design work: <https://talks.example.com/pricing-design|talks.example.com>. Worth 30 minutes."}}},
      {"any,any", "question", 0, "", {{'A', "Is anyone driving to the {client} workshop on {day}? Looking for a lift."}, {'B', "I am, leaving the studio at 8:30. There's room for two."}}},
      {"dev,sm", "question", 0, "", {{'A', "Who knows the password for the meeting room TV? It's asking again."}, {'B', "It's on a sticky note behind the TV. Yes, really."}}},
      {"any,lead", "question", 0, "", {{'A', "Do we have a studio account for stock photos?"}, {'B', "Yes, in the password manager under Design tools. Check the licence before using anything on client work."}}},
      {"pm,acct,pm", "question", 0, "", {{'A', "Can someone sanity-check an email to {client} before I send it? It's a delicate one."}, {'B', "Send it over, happy to look."}, {'A', "Thank you!"}}},
      {"any,any,any", "question", 0, "", {{'A', "Who's going to the design meetup on Thursday?"}, {'B', "Me!"}, {'C', "I'll come for the first talk."}}},
      {"any,fin", "question", 0, "", {{'A', "Does anyone know a good accountant for freelancers? Asking for a friend, genuinely."}, {'B', "I'll DM you two names."}}},
      {"founder,any,any,any", "idea", T, "agree", {{'A', "What's one thing we should stop doing next year? Honest answers welcome."}, {'B', "Status meetings that could be a message."}, {'C', "Starting work before the SOW is signed."}, {'D', "Naming files final-final-v3."}}},
      {"sm,any,any,any", "fun", T, "agree", {{'A', "Studio lunch on Friday to celebrate a great quarter. Pizza or tacos? Vote in the thread."}, {'B', "Tacos."}, {'C', "Tacos, obviously."}, {'D', "Pizza, but I know I'll be outvoted."}}},
      {"td,any,td", "info", T, "ack", {{'A', "We're retiring the old shared drive next month. If you have anything that only lives there, move it now."}, {'B', "Does that include the old pitch decks?"}, {'A', "Yes, they're already copied into the Sales folder."}}},
      {"lead,dev,des", "question", T, "agree", {{'A', "Question for everyone using the studio starter kit: what's missing? Collecting ideas for the next version."}, {'B', "A better default for forms."}, {'C', "A print stylesheet. Clients keep asking."}}},
  };
}

// ---------------------------------------------------------------- random
std::vector<SceneT> Random() {
  return {
      {"any", "fun", 0, "", {{'A', "Pepper has claimed the beanbag in the corner. The beanbag is hers now. We live in Pepper's office."}}},
      {"any", "fun", 0, "", {{'A', "Taco truck is back on the corner :taco: Going at 12:30 if anyone wants to join."}}},
      {"any", "fun", 0, "", {{'A', "My cat walked across the keyboard during a client call and unmuted me mid-sneeze. Professional as always."}}},
      {"any", "coffee", 0, "", {{'A', "Pour-over experiment of the day: 1:16 ratio, 94 degrees. Results: still coffee. Still great."}}},
      {"any", "fun", 0, "", {{'A', "Weekend report: finally finished the 1,000-piece puzzle. It was a picture of a sky. Never again."}}},
      {"any", "fun", 0, "", {{'A', "Whoever put the googly eyes on the fire extinguisher: thank you, it has brightened my week."}}},
      {"any", "fun", 0, "", {{'A', "Found a 1998 web design book at a stoop sale. Chapter 3 is about spacer GIFs. I'm framing it."}}},
      {"any", "fun", 0, "", {{'A', "PSA: the bakery on the corner has started doing cardamom buns on Thursdays. Plan accordingly."}}},
      {"any", "fun", 0, "", {{'A', "My plant survived the weekend. Small wins."}}},
      {"any", "fun", 0, "", {{'A', "Hot take: the best kerning is done at 4pm on a Friday with snacks."}}},
      {"any", "fun", 0, "", {{'A', "Current mood: a Figma file with 400 pages named 'Page 1 copy copy'."}}},
      {"any", "fun", 0, "", {{'A', "If anyone wants sourdough starter, I have far too much and it keeps growing. Jars available."}}},
      {"any", "fun", 0, "", {{'A', "Saw a ferry ad using our client's brand green and got irrationally excited."}}},
      {"any", "coffee", 0, "", {{'A', "Coffee run at 3, taking orders in the thread."}}},
      {"any", "fun", 0, "", {{'A', "The pigeon on the window ledge has been watching me work for an hour. I think he's a UX researcher."}}},
      {"any", "fun", 0, "", {{'A', "Finished a 10k this morning and my legs have filed a formal complaint."}}},
      {"any", "fun", 0, "", {{'A', "Does anyone else's dog bark exclusively at delivery drivers and never at actual threats?"}}},
      {"any", "fun", 0, "", {{'A', "Rainy day playlist recommendations welcome. I've exhausted lo-fi beats to design to."}}},
      {"any,any", "fun", 0, "", {{'A', "Anyone want the last slice of the birthday cake? Going, going..."}, {'B', "Gone. Thank you :pray:"}}},
      {"any,any,any", "fun", 0, "", {{'A', "Lunch order from the Thai place at 12, who's in?"}, {'B', "Pad see ew for me please."}, {'C', "Green curry, medium, thank you!"}}},
      {"any,any", "fun", 0, "", {{'A', "Does anyone know a good bike repair shop near the studio?"}, {'B', "The one on Smith Street is great and fast. Tell them you're from the studio, they know us."}}},
      {"any,any", "fun", 0, "", {{'A', "The vending machine ate my dollar again."}, {'B', "You have to whisper to it. And hit the left side. Gently."}}},
      {"any,any,any", "fun", 0, "", {{'A', "Movie night at mine on Saturday, we're watching the typography documentary. Yes, really."}, {'B', "I'll bring popcorn."}, {'C', "I'll bring my opinions about Helvetica."}}},
      {"any,any", "fun", 0, "", {{'A', "Which of you is playing the Tetris theme on loop in the kitchen?"}, {'B', "It helps me load the dishwasher efficiently."}}},
      {"any,any,any", "fun", T, "fun", {{'A', "Pet photo Friday. Rules: one pet, one photo, no humans. Go."}, {'B', "Presenting Biscuit, who has never done anything wrong in her life :dog:"}, {'C', "Miso, judging me from the bookshelf."}, {'D', "My neighbour's cat, who I have adopted emotionally."}}},
      {"any,any,any", "fun", T, "fun", {{'A', "Weekend plans? I'm going apple picking and will come back with far too many apples."}, {'B', "Painting my kitchen. Going with the colour we made for the bakery project, it's perfect."}, {'C', "Absolutely nothing, and I'm very excited about it."}}},
      {"any,any,any", "fun", T, "fun", {{'A', "What's everyone reading at the moment?"}, {'B', "A history of the New York subway map. It's more dramatic than you'd think."}, {'C', "Re-reading Station Eleven for the third time."}, {'A', "Adding both to my list."}}},
      {"any,any", "fun", T, "fun", {{'A', "Ranking the studio's snacks, a thread. 1: the ginger biscuits. 2: the ginger biscuits. 3: anything but the rice cakes."}, {'B', "The rice cakes are a palate cleanser and I will defend them."}}},
      {"any,any,any", "fun", T, "agree", {{'A', "Studio softball team? The league near the park has a Thursday evening slot."}, {'B', "I haven't held a bat in 15 years. I'm in."}, {'C', "I'll be the cheering section, with snacks."}}},
      {"any,any", "coffee", T, "fun", {{'A', "Ordering a new kettle for the kitchen. Gooseneck or normal? This matters."}, {'B', "Gooseneck. For the pour-over people. We are many."}}},
      {"any,any,any", "fun", T, "fun", {{'A', "Share the worst font you've seen in the wild this week."}, {'B', "A dentist's sign in a blackletter face. Why."}, {'C', "A vegan cafe using a font that looks like dripping blood."}}},
      {"any,any", "fun", T, "fun", {{'A', "Made a tiny zine about the studio's first year, copies on the kitchen table."}, {'B', "This is adorable, the drawing of the coffee machine is perfect."}}},
      {"any", "fun", 0, "", {{'A', "Found the perfect bench in the park for lunch. Sun, shade and only one suspicious squirrel."}}},
      {"any", "coffee", 0, "", {{'A', "I've started rating the studio's coffee mugs. The blue one with the chip is a 9/10."}}},
      {"any", "fun", 0, "", {{'A', "Just saw a dog in a raincoat on the way in. Day made."}}},
      {"any", "fun", 0, "", {{'A', "The new cafe on the corner does a lavender latte. Reviews are mixed. I loved it."}}},
      {"any", "fun", 0, "", {{'A', "Made the mistake of tidying my desktop. Now I can't find anything, but it looks great."}}},
      {"any", "idea", 0, "", {{'A', "Hot tip: the library round the corner has a risograph printer you can book for free."}}},
      {"any", "fun", 0, "", {{'A', "My niece asked what I do and I said I make websites look nice. She said 'so... Minecraft?' Close enough."}}},
      {"any", "fun", 0, "", {{'A', "The farmers market on the square is back on Saturdays. The peaches are ridiculous."}}},
      {"any", "fun", 0, "", {{'A', "If you hear singing from the phone booth, it's me rehearsing for karaoke night. Sorry in advance."}}},
      {"any", "fun", 0, "", {{'A', "Long weekend plans: nothing. Gloriously nothing."}}},
      {"any", "fun", 0, "", {{'A', "I've set up a chess board in the kitchen. Make a move when you pass; white to play."}}},
      {"any", "fun", 0, "", {{'A', "Spotted one of our sites on a stranger's laptop on the subway. Tried very hard to be cool about it."}}},
      {"any", "fun", 0, "", {{'A', "Whoever brought in the lemon cake: it's gone, and we are grateful."}}},
      {"any", "fun", 0, "", {{'A', "Today's soundtrack is rain on the skylight and someone's mechanical keyboard. Very cosy."}}},
      {"any,any", "fun", 0, "", {{'A', "Anyone have a charger for an older Android?"}, {'B', "I do, come and grab it."}}},
      {"any,any", "fun", 0, "", {{'A', "Is the good bakery open today?"}, {'B', "Closed on Mondays. Tragic."}}},
      {"any,any,any", "fun", 0, "", {{'A', "Karaoke night on Thursday? The place on Smith Street has a private room."}, {'B', "Only if someone else goes first."}, {'C', "I'll go first. I have no shame."}}},
      {"any,any", "coffee", 0, "", {{'A', "Who finished the oat milk and didn't open a new one? No judgement. Some judgement."}, {'B', "Guilty. New one is in the fridge now."}}},
  };
}

// ---------------------------------------------------------------- announcements
std::vector<SceneT> Announcements() {
  return {
      {"sm", "info", P, "", {{'A', "Our new remote work policy is live in {doc:Studio handbook}: two anchor days in the studio (Tuesday and Thursday), the rest is up to you and your project."}}},
      {"founder", "celebrate", 0, "", {{'A', "We've signed a three-year lease on the second floor. More room, more light, and a proper kitchen. Move-in is at the start of next month :seedling:"}}},
      {"fin", "info", 0, "", {{'A', "Payroll moves to the 25th of each month from next month. If the 25th is a weekend, it's the Friday before."}}},
      {"sm", "info", 0, "", {{'A', "Learning budget is now $1,500 per person per year: courses, books, conferences. Ask your lead, then submit receipts as usual."}}},
      {"founder", "info", 0, "", {{'A', "Studio values workshop results are in {doc:Studio values}. Thank you for the honest input; we'll revisit these every year."}}},
      {"td", "info", 0, "", {{'A', "Security update: every laptop now needs disk encryption and a screen lock after five minutes. I'll check in with each of you this week."}}},
      {"sm", "info", 0, "", {{'A', "Parental leave policy is updated: 16 weeks fully paid for every parent. Details in the handbook."}}},
      {"founder", "celebrate", 0, "", {{'A', "We're now officially a B Corp candidate. The assessment is long, the work is worth it. Thanks to {@sm} for pushing it."}}},
      {"sm", "info", 0, "", {{'A', "Reminder: the office is closed next Friday for the studio offsite. Client channels should know by now; PMs, please double-check."}}},
      {"fin,any,fin", "info", T, "thanks", {{'A', "New expense tool goes live on Monday. Photograph a receipt, done. Training video: {loom}"}, {'B', "Does it handle receipts in euros? I have a few from the Berlin trip."}, {'A', "Yes, it converts at the day's rate automatically."}}},
      {"founder,any,any", "celebrate", T, "congrats", {{'A', "We've been shortlisted for a regional design award for our own site. Ceremony is next month, the whole studio is invited."}, {'B', "Amazing news!"}, {'C', "Well deserved, the case studies are so good."}}},
      {"sm,any,sm", "info", T, "ack", {{'A', "Health insurance renewal: premiums stay the same and the studio now covers 100% of the employee premium."}, {'B', "That's a lovely surprise, thank you."}, {'A', "Questions go to {@fin} or me, any time."}}},
      {"td,any,td", "info", T, "ack", {{'A', "We're moving from the old file server to the shared drive on Saturday. Anything left on the server after Friday 6pm gets archived."}, {'B', "Is the old {client} folder coming across too?"}, {'A', "Yes, every client folder moves. Only personal folders need checking."}}},
      {"sm,any,any", "info", T, "agree", {{'A', "Summer hours are back: from June to August the studio closes at 1pm on Fridays."}, {'B', "The best policy we have."}, {'C', ":sunny: :sunny: :sunny:"}}},
  };
}

// ---------------------------------------------------------------- design-crit
std::vector<SceneT> Crit() {
  return {
      {"des,des,lead,des", "review", T, "opinion", {{'A', "Crit request: {client} {page}, round {round}. Looking for feedback on hierarchy and whether the main call to action is too quiet. {figma}"}, {'B', "Hierarchy reads well. The CTA could be a touch bigger, or take the accent colour."}, {'C', "Agree on the CTA. Also, the three columns below feel equal in weight. Lead with one."}, {'A', "Both make sense. Updating for Thursday."}}},
      {"des,des,des", "design", T, "opinion", {{'A', "Two options for the {client} illustration style: flat with a grain texture, or line only. Which feels more like them? {figma:Illustration options}"}, {'B', "Texture. It's warmer, and they're a warm brand."}, {'C', "Line only feels more premium, but texture fits them better."}}},
      {"lead", "info", 0, "", {{'A', "Crit today at 2: {@des} on {client}, then the new icon set. 20 minutes each, bring questions, not apologies."}}},
      {"des,qa", "question", 0, "", {{'A', "Gut check on this colour pair for body text: #2E5E4E on #F4EFE6?"}, {'B', "That's about 6.9:1, comfortably AA for body text."}}},
      {"motion,des,lead", "design", T, "opinion", {{'A', "Motion crit: loading states for {client}. Skeleton screens or a subtle shimmer? {loom}"}, {'B', "Skeletons, but slower. The shimmer feels anxious."}, {'C', "Agree with skeletons. And honour reduced motion, please."}}},
      {"des", "idea", 0, "", {{'A', "Sharing the type pairing I keep coming back to: a soft serif for headings and a plain grotesk for everything else. It's become our default, which means we should question it."}}},
      {"research,des,research", "review", T, "ack", {{'A', "Usability clips from {client} are in {loom}. Watch minute four: nobody noticed the filter button."}, {'B', "Ouch. It's a ghost button on a busy photo, that's on me."}, {'A', "Easy fix though. Solid button and a label, and we re-test."}}},
      {"des,des,des", "review", T, "opinion", {{'A', "Mobile nav exploration for {client}: bottom bar vs. a hamburger with the two key actions pulled out. {figma:Navigation}"}, {'B', "Bottom bar for an app, hamburger for a content site. This one is a content site."}, {'C', "Agree, and keep the search visible, that's what their analytics say people use."}}},
      {"des", "review", 0, "", {{'A', "Updated the {client} {page} after Tuesday's crit: one clear CTA, quieter secondary links, bigger photography. Thanks all."}}},
      {"lead,des", "design", 0, "", {{'A', "The grid on the {client} {page} is lovely. That's the standard for the rest of the templates."}, {'B', "Thank you! It's a 12-column grid with an 8px baseline, documented on the first page of the file."}}},
      {"des,des,des", "design", T, "opinion", {{'A', "Dark mode palette for {client}: do we invert the brand green or pick a desaturated version? {figma:Dark mode}"}, {'B', "Desaturated. Pure brand green on near-black vibrates."}, {'C', "And check the focus ring colour in dark mode, it disappears on the current palette."}}},
      {"brand,des,lead", "design", T, "opinion", {{'A', "Logo lockups for {client} are ready: horizontal, stacked and the monogram. Which one leads on the site header? {figma:Logo lockups}"}, {'B', "Horizontal on desktop, monogram on mobile."}, {'C', "Agreed. The stacked one is for merch."}}},
      {"des", "info", 0, "", {{'A', "Posting for Thursday's crit: {client} {page2}, first pass. Rough, but I want eyes on the layout before I go further."}}},
      {"des,des", "review", 0, "", {{'A', "Is it just me, or is our default button radius getting rounder every project?"}, {'B', "It's not just you. 4px, 6px, 8px, now 12px. Next stop: pill."}}},
      {"lead,des,des", "info", T, "agree", {{'A', "Proposal: a shared component library in Figma for the studio, so every project starts from the same primitives. Who wants to own it?"}, {'B', "I'll take buttons, inputs and type."}, {'C', "I can do icons and the grid."}}},
      {"des,lead", "design", T, "ack", {{'A', "Photography direction for {client}: natural light, real customers, no stock. Moodboard: {figma:Photo direction}"}, {'B', "Perfect. Let's budget for a half-day shoot."}}},
      {"des", "design", 0, "", {{'A', "Quick exploration of card layouts for {client}. Not ready for crit, just curious which direction you'd push. {figma:Card explorations}"}}},
      {"lead", "info", 0, "", {{'A', "Reminder: bring the problem you're solving to crit, not just the screen. It makes the feedback ten times better."}}},
      {"lead", "celebrate", 0, "", {{'A', "Lovely work in crit today, everyone. The {client} {page} went from good to great in twenty minutes."}}},
      {"des", "question", 0, "", {{'A', "How do you like to present responsive designs to clients? Side by side, or breakpoint by breakpoint?"}}},
      {"des", "info", 0, "", {{'A', "Updated our crit template: {doc:Crit template}. Context, the question you want answered, and what's out of scope."}}},
      {"des", "design", 0, "", {{'A', "The grid for {client} is finally behaving: 12 columns, 24px gutters and a 4px baseline I refuse to break."}}},
      {"motion", "design", 0, "", {{'A', "Added three easing curves to the studio library: standard, emphasised and a gentle one for large surfaces. Use them instead of guessing."}}},
      {"research", "review", 0, "", {{'A', "Heads-up for the designers on {client}: in testing, people kept reading the {page2} headline as a button. Worth a look."}}},
      {"des", "design", 0, "", {{'A', "Posting the {client} {page} for Thursday. I went bolder with the type this time; tell me if it's too much."}}},
      {"des,des", "question", 0, "", {{'A', "Is anyone else struggling with how small Figma comments are on the big screen?"}, {'B', "Zoom to 125% in the app settings. Life-changing."}}},
      {"des,lead", "question", 0, "", {{'A', "Can I present twice at crit this week? {client} has a deadline."}, {'B', "Sure, take the first slot both days."}}},
      {"des,des", "review", 0, "", {{'A', "Would love a second pair of eyes on the {client} colour palette before it goes to the client. {figma:Palette}"}, {'B', "The secondary green and the link blue are fighting a bit. I'd warm up the blue."}}},
  };
}

// ---------------------------------------------------------------- dev-frontend
std::vector<SceneT> Dev() {
  return {
      {"td,dev,dev", "info", TP, "agree", {{'A', "Review etiquette, for the record: small pull requests, a screenshot for anything visual, link the ticket, and a review within one working day."}, {'B', "Can we add 'explain the why' to that list?"}, {'C', "+1, and a note on how to test it."}}},
      {"dev,dev,dev", "question", T, "ack", {{'A', "Anyone else seeing the build time out on {repo}? Started after the Node upgrade."}, {'B', "It's the image optimisation step. Cache the processed images between builds."}, {'A', "Caching fixed it, builds are down to three minutes. Thanks!"}}},
      {"td", "info", 0, "", {{'A', "We're standardising on Astro for marketing sites and Next for apps. Starter templates are in the studio GitHub, with CI and linting set up."}}},
      {"dev,dev,dev,dev", "idea", T, "opinion", {{'A', "Hot take: we should drop Sass for plain CSS now that nesting works everywhere."}, {'B', "Mostly agree. Our type scale mixins are handy, though."}, {'C', "Custom properties and clamp() cover most of that."}, {'D', "Let's try it on the next new project and see what hurts."}}},
      {"dev", "idea", 0, "", {{'A', "TIL: `content-visibility: auto` on the long sections cut the {client} {page} render time roughly in half."}}},
      {"dev,td", "question", 0, "", {{'A', "Who owns the shared ESLint config? I'd like to turn on the accessibility plugin by default."}, {'B', "Me. Go ahead and open a pull request."}}},
      {"td", "info", 0, "", {{'A', "Reminder: we rotate the staging API keys on Friday. Checklist in {doc:Secrets rotation}."}}},
      {"dev,dev,dev", "question", T, "opinion", {{'A', "Is anyone using view transitions in production yet? Thinking of trying them on {client}."}, {'B', "On one small site. Works well, degrades gracefully in browsers without support."}, {'C', "Just keep them short and respect reduced motion."}}},
      {"dev", "review", 0, "", {{'A', "{pr} is up for the {client} {page}. Small one, could use a second pair of eyes on the CMS query."}}},
      {"dev,dev", "question", 0, "", {{'A', "What's our go-to for form validation now? Still native with a sprinkle of JS?"}, {'B', "Native constraints plus our small helper for the messages. It's in the starter."}}},
      {"dev,td,dev", "question", T, "ack", {{'A', "The {client} CMS webhooks are firing twice on publish. Has anyone seen that?"}, {'B', "It sends one event for the draft and one for the published version. Filter on the type."}, {'A', "That was it, fixed in {pr}."}}},
      {"qa", "info", 0, "", {{'A', "Added a visual regression check to the starter template. It compares screenshots of the key templates on every pull request."}}},
      {"dev,dev", "fun", 0, "", {{'A', "Today I spent two hours debugging a layout issue that turned out to be a stray non-breaking space."}, {'B', "A rite of passage."}}},
      {"dev", "idea", 0, "", {{'A', "Wrote up how we set up image CDNs for client sites: {doc:Image pipeline notes}. Short version: AVIF first, sizes attribute always."}}},
      {"td,dev,dev", "info", T, "agree", {{'A', "Proposal: every client site ships with a performance budget in CI. 200KB of JS, LCP under 2.5s on a mid-range phone."}, {'B', "Yes. It gives us something to point at when a client wants a fourth tracking script."}, {'C', "Agreed, and let's put the budget in the SOW too."}}},
      {"dev,dev", "question", 0, "", {{'A', "Is the shared staging server still on the old PHP version? The {client} plugin needs 8.2."}, {'B', "Upgraded last week, you're good."}}},
      {"dev", "done", 0, "", {{'A', "Upgraded every active project to Node 22. Only {repo} needed a dependency bump."}}},
      {"dev", "info", 0, "", {{'A', "Reminder to run the accessibility checks locally before opening a pull request: `npm run a11y` in the starter."}}},
      {"dev", "info", 0, "", {{'A', "The shared Prettier config now formats Astro files too. Pull the latest starter if you see noisy diffs."}}},
      {"dev", "review", 0, "", {{'A', "{pr} updates the image component for {client}. It now warns when alt text is missing."}}},
      {"td", "info", 0, "", {{'A', "Dependency update day is Friday. Each project owner bumps, tests and ships before lunch."}}},
      {"dev", "info", 0, "", {{'A', "Heads-up: the {client} staging database gets reset tonight with fresh content from production."}}},
      {"dev", "idea", 0, "", {{'A', "If you need local HTTPS, mkcert is in the dev setup guide now. Two commands and you're done."}}},
      {"dev", "idea", 0, "", {{'A', "Wrote a small script that crawls a site and reports broken links before launch. It's in the studio tools repo."}}},
      {"dev", "idea", 0, "", {{'A', "Container queries just saved me about forty lines of CSS on the {client} cards."}}},
      {"qa", "info", 0, "", {{'A', "Browser matrix for this quarter: the latest two versions of Chrome, Safari, Firefox and Edge, plus iOS Safari 17 and 18."}}},
      {"dev", "done", 0, "", {{'A', "The {client} {page} now scores 98 on mobile Lighthouse. Mostly font loading and one very large SVG."}}},
      {"dev,dev", "question", 0, "", {{'A', "Does anyone have a good pattern for loading skeletons in Astro islands?"}, {'B', "I have one in the Luma code, I'll pull it out into the starter."}}},
      {"dev,td", "question", 0, "", {{'A', "Can I get access to the DNS provider for {client}? Launch prep."}, {'B', "Added you, you'll get an email."}}},
      {"dev,dev,dev", "review", 0, "", {{'A', "Who's reviewing {pr}? It's been open for two days."}, {'B', "Sorry, on it now."}, {'A', "Thanks!"}}},
      {"dev,qa", "question", 0, "", {{'A', "Is there a quick way to test the {client} forms with a screen reader on Windows?"}, {'B', "NVDA on the test laptop. I'll leave it on your desk."}}},
  };
}

// ---------------------------------------------------------------- accessibility
std::vector<SceneT> A11y() {
  return {
      {"qa,any,qa", "info", T, "agree", {{'A', "Screen reader session tomorrow at 11: we'll go through the {client} {page} with VoiceOver and NVDA. Everyone welcome, no experience needed."}, {'B', "I'll come, I've never used NVDA."}, {'A', "Perfect, that's exactly who it's for."}}},
      {"qa", "info", 0, "", {{'A', "Reminder: alt text is content, not decoration. If an image is purely decorative, use an empty alt and move on."}}},
      {"des,qa", "question", T, "ack", {{'A', "Does a focus ring need to show on mouse clicks too, or only for keyboard?"}, {'B', "Keyboard only is fine with :focus-visible. Just never remove it entirely."}}},
      {"qa", "info", P, "", {{'A', "Cheat sheet for designers on the newer success criteria: {doc:WCAG 2.2 cheat sheet}. The 24px target size is the one we trip over most."}}},
      {"dev,qa", "question", 0, "", {{'A', "Is `aria-label` on a link with visible text ever a good idea?"}, {'B', "Almost never. The accessible name should contain the visible text, otherwise voice control users can't say it."}}},
      {"qa,dev,qa", "review", T, "ack", {{'A', "Audit of the {client} {page}: 14 issues, 3 serious. Carousel without a pause button, unlabeled icon buttons, and a keyboard trap in the modal."}, {'B', "The modal one is mine, fixing it today."}, {'A', "Thanks. I'll re-test tomorrow morning."}}},
      {"research", "info", 0, "", {{'A', "We ran two sessions with screen reader users on {client} this week. Biggest insight: our heading structure is doing a lot of work, and they noticed."}}},
      {"qa", "idea", 0, "", {{'A', "Great talk on accessible data visualisation: <https://talks.example.com/accessible-charts|talks.example.com>. Worth it for anyone doing the dashboard work."}}},
      {"cont,qa", "question", 0, "", {{'A', "How long is too long for link text?"}, {'B', "If it makes sense out of context, it's fine. 'Read more' is the real enemy."}}},
      {"qa", "done", 0, "", {{'A', "Our automated checks now run on every pull request in the starter template. They catch about a third of the issues; the rest still needs people."}}},
      {"qa", "info", 0, "", {{'A', "Quick one: placeholder text is not a label. Every input needs a real label, even if it's visually hidden."}}},
      {"qa", "idea", 0, "", {{'A', "Testing tip: turn your screen off and use the {client} {page} with VoiceOver for ten minutes. You'll learn more than any checker tells you."}}},
      {"des", "info", 0, "", {{'A', "Added focus states to the studio component library. Please use those instead of rolling your own."}}},
      {"qa", "info", 0, "", {{'A', "Reminder that 'click here' links fail out of context. Describe where the link goes."}}},
      {"qa", "done", 0, "", {{'A', "Monthly audit summary: the new {client} templates passed with two minor issues. Nice work, everyone."}}},
      {"qa", "info", 0, "", {{'A', "Captions for the {client} videos are in. Please check that the transcript link is next to every embed."}}},
      {"dev,qa", "question", 0, "", {{'A', "Should a modal trap focus even when it's just a cookie banner?"}, {'B', "If it blocks the page, yes. If it doesn't block the page, it shouldn't be a modal."}}},
      {"des,qa", "question", 0, "", {{'A', "Is 16px the smallest body size we're comfortable with?"}, {'B', "For body text, yes. And let it scale with the reader's settings."}}},
  };
}

// ---------------------------------------------------------------- content-strategy
std::vector<SceneT> Content() {
  return {
      {"cont,any,cont", "info", TP, "agree", {{'A', "Voice and tone guide v3 is live: {doc:Voice and tone guide}. Biggest change: fewer exclamation marks, more verbs."}, {'B', "The before and after examples are so useful."}, {'A', "Thanks! Suggestions welcome, it's a living document."}}},
      {"cont", "review", 0, "", {{'A', "Copy deck for the {client} {page} is ready for review: {doc:Copy deck}. Comments in the doc, please."}}},
      {"any,cont", "question", 0, "", {{'A', "Is it 'sign up' or 'sign-up'?"}, {'B', "Verb: sign up. Noun: sign-up. The style guide has a whole table of these."}}},
      {"cont,pm,cont", "review", T, "ack", {{'A', "SEO check for {client}: every title tag is 'Home | {client}'. I've drafted new ones in {sheet:Title tags}."}, {'B', "Can we get these in before launch?"}, {'A', "Yes, they're a CMS field now. Five minutes to paste in."}}},
      {"cont", "idea", 0, "", {{'A', "Reading list for anyone writing interface copy: <https://articles.example.com/microcopy|articles.example.com/microcopy>. Short, practical, no fluff."}}},
      {"cont,des", "question", 0, "", {{'A', "What's the character limit for the {client} hero headline at the smallest breakpoint?"}, {'B', "About 40 before it wraps to three lines. 30 is the sweet spot."}}},
      {"cont,cont", "review", T, "ack", {{'A', "First draft of the {client} about page. I leaned into their founding story; too much?"}, {'B', "Not too much, but I'd move the mission statement up. Readers decide in the first paragraph."}}},
      {"cont", "info", 0, "", {{'A', "Content modelling template for the CMS work is in {doc:Content model template}. Start every project with it, it saves a week later."}}},
      {"cont", "idea", 0, "", {{'A', "Tip: write the link text and button labels first, then the page. It's the fastest way to find out what a page is for."}}},
      {"cont", "info", 0, "", {{'A', "Added a section on error messages to the voice guide. Short version: say what happened and what to do next."}}},
      {"cont", "idea", 0, "", {{'A', "SEO tip of the week: one clear H1 per page, and make it the thing people searched for."}}},
      {"cont", "celebrate", 0, "", {{'A', "The content workshop with {client} went well. They've agreed to write their own service pages with our templates."}}},
      {"any,cont", "question", 0, "", {{'A', "Is it 'email' or 'e-mail' in our style guide?"}, {'B', "'Email', no hyphen."}}},
      {"pm,cont", "question", 0, "", {{'A', "Can you look at the {client} FAQ before it goes to the client?"}, {'B', "Yes, comments by the end of the day."}}},
      {"cont,des", "question", 0, "", {{'A', "Can we make room for a short intro paragraph on the {page}? It's doing a lot of work with no words."}, {'B', "Yes, I'll add a text block above the grid."}}},
  };
}

// ---------------------------------------------------------------- leadership
std::vector<SceneT> Leadership() {
  return {
      {"founder,td,acct", "info", T, "opinion", {{'A', "Pipeline check: three proposals out and two warm leads. If we land two, we need another developer by April."}, {'B', "Agreed. I'd rather hire early than burn the team out."}, {'C', "One decision is due on the 20th, I'll chase on the 17th."}, {'A', "Let's decide on the hire at the end of the month, then."}}},
      {"fin", "info", 0, "", {{'A', "Utilisation last month: 78% billable across the studio, designers at 84%, developers at 71%."}}},
      {"sm,founder,td,sm", "idea", T, "opinion", {{'A', "Proposal: trial a four-day week in August, with a rota for client coverage."}, {'B', "I like it. Let's measure it properly: utilisation, client satisfaction, and how people feel."}, {'C', "Fine by me as long as launches don't land on the off day."}, {'A', "I'll write up the rota and share it next week."}}},
      {"founder", "info", 0, "", {{'A', "Rate card update: day rates go up 8% for new clients from January. Existing clients stay where they are until renewal."}}},
      {"acct,founder,acct", "question", T, "opinion", {{'A', "{client} want a fixed price for phase two. I'm inclined to say yes with a tight scope."}, {'B', "Yes, with a change request process spelled out in the SOW."}, {'A', "Agreed, drafting it this afternoon."}}},
      {"td,fin", "question", 0, "", {{'A', "We should budget for a proper device lab. The test phones are from 2019."}, {'B', "Put a number on it and I'll see where it fits this quarter."}}},
      {"founder", "info", 0, "", {{'A', "The quarterly update is in {doc:Quarterly update}. Please read it before Thursday's meeting."}}},
      {"acct,founder", "celebrate", 0, "", {{'A', "Good call with {client} today: they want to talk about a retainer once the site is live."}, {'B', "Brilliant. That's the kind of stability we want this year."}}},
      {"sm,fin,sm", "question", T, "ack", {{'A', "Can we afford to send three people to the conference in May?"}, {'B', "Yes if we book flights this month. I'll set aside the budget."}, {'A', "Great, I'll ask who wants to go."}}},
      {"founder", "info", 0, "", {{'A', "Client survey: 9.1 out of 10 on average. The lowest score was for 'invoicing clarity'. Fair."}}},
      {"td", "idea", 0, "", {{'A', "Proposal for next quarter: a studio week to refresh the starter kit and our own site. No client work that week."}}},
      {"acct", "info", 0, "", {{'A', "New inquiries this month: seven. Two good fits, three too small, two outside what we do."}}},
      {"sm", "info", 0, "", {{'A', "Proposed timeline for the salary review: conversations in March, changes from April 1."}}},
      {"founder,sm", "question", 0, "", {{'A', "Can we talk about how we handle scope creep before the all-hands?"}, {'B', "Yes, I'll bring the three recent examples."}}},
  };
}

// ---------------------------------------------------------------- finance
std::vector<SceneT> Finance() {
  return {
      {"fin", "info", 0, "", {{'A', "All invoices for last month are out. {client} still owes the previous one, chasing today."}}},
      {"fin,sm,fin", "info", T, "ack", {{'A', "Expense policy update: anything over $200 needs a quick ok from Jordan first."}, {'B', "And software subscriptions go through me, even small ones."}, {'A', "Added both to the policy doc."}}},
      {"founder,fin", "question", 0, "", {{'A', "How are we looking on cash for the quarter?"}, {'B', "Comfortable. About four months of runway without new work, more once {client} pays."}}},
      {"fin", "done", 0, "", {{'A', "Software audit done: three tools nobody uses are cancelled, which saves about $140 a month."}}},
      {"fin,founder,acct", "question", T, "agree", {{'A', "{client} asked to split the final invoice into two payments. OK with everyone?"}, {'B', "Fine by me."}, {'C', "Yes, they've always paid on time."}, {'A', "Great, I'll let them know today."}}},
      {"fin", "info", 0, "", {{'A', "Quarterly tax payment goes out on Monday. Nothing needed from anyone, just flagging the dip in the balance."}}},
      {"acct,fin", "question", 0, "", {{'A', "Can we invoice {client} for the extra content work as a separate line?"}, {'B', "Yes, send me the hours and I'll add it to this month's invoice."}}},
      {"fin,founder", "info", T, "ack", {{'A', "Budget vs actuals for the year are in {sheet:Budget vs actuals}. We're 6% ahead on revenue and 3% over on software."}, {'B', "Good news overall. Let's look at the software line together."}, {'A', "Booked us for Thursday morning."}}},
      {"fin", "info", 0, "", {{'A', "Reminder: client deposits sit in the savings account until the project starts. I move them on kickoff day."}}},
      {"fin", "info", 0, "", {{'A', "The new card for software subscriptions is live. Please move recurring charges off personal cards by the end of the month."}}},
      {"fin", "celebrate", 0, "", {{'A', "Month end is done. Revenue is up 12% on last month, mostly the {client} milestone."}}},
      {"fin", "info", 0, "", {{'A', "Insurance renewal is due next month. Professional liability stays the same; cyber goes up a little."}}},
      {"fin,sm", "question", 0, "", {{'A', "Can you approve the {client} refund for the cancelled workshop?"}, {'B', "Approved. Thanks for handling it."}}},
  };
}

// ---------------------------------------------------------------- hiring
std::vector<SceneT> Hiring() {
  return {
      {"sm,any,sm", "info", T, "ack", {{'A', "The senior developer role is live: <https://copperleafstudio.example/careers/senior-developer|job post>. Please share it with anyone good."}, {'B', "Shared in two community Slacks I'm in."}, {'A', "Thank you! Referrals get the usual bonus."}, {'C', "Posted it on the accessibility jobs board too."}}},
      {"td", "info", 0, "", {{'A', "The take-home for the developer role is too long. Cutting it to two hours, max."}}},
      {"des,founder,des", "review", T, "opinion", {{'A', "Portfolio review for the product designer role: four strong, two maybes. Notes in {doc:Candidate notes}."}, {'B', "Let's do first calls with all four strong ones."}, {'A', "Booking them for next week."}, {'C', "I can join two of them."}}},
      {"sm,founder", "celebrate", 0, "", {{'A', "Offer accepted :tada: Start date is in three weeks."}, {'B', "Brilliant news. I'll plan their first week."}}},
      {"dev,td,dev", "review", T, "ack", {{'A', "Second interview debrief: strong on CSS and accessibility, lighter on back-end. Good fit for us, I'd say."}, {'B', "Agree. Back-end we can pair on; the front-end instincts are the hard part."}, {'A', "I'll write up the recommendation."}}},
      {"sm", "info", 0, "", {{'A', "Interview loop for every role is now: 30-minute intro, portfolio or code walkthrough, team chat. No more than three conversations."}}},
      {"pm,sm", "question", 0, "", {{'A', "Are we hiring a PM this year, or stretching the three of us?"}, {'B', "Not before the summer. Let's revisit in May with the pipeline."}}},
      {"sm", "info", 0, "", {{'A', "Reminder: interview feedback within 24 hours, in the tracker, before you talk to anyone else about the candidate."}}},
      {"des", "info", 0, "", {{'A', "The shortlist for the designer role is in {sheet:Designer shortlist}. Please add your notes before Friday."}}},
      {"sm", "info", 0, "", {{'A', "140 applications for the developer role so far. Screening calls are booked for next week."}}},
      {"td", "info", 0, "", {{'A', "Updated the developer interview rubric. It now scores accessibility and communication separately."}}},
      {"any,sm", "question", 0, "", {{'A', "Do we have dates for the next round of interviews?"}, {'B', "Tuesday and Wednesday next week; invites go out today."}}},
  };
}

// ---------------------------------------------------------------- resourcing
std::vector<SceneT> Resourcing() {
  return {
      {"pm", "info", 0, "", {{'A', "Next week: {@des} is three days on {client} and two on crit prep; {@dev} is full-time on {client}."}}},
      {"pm,sm,pm", "question", T, "opinion", {{'A', "We're short a developer for two weeks in March. Options: push {client} by a week, or bring in a contractor."}, {'B', "Contractor. {client} have a hard date."}, {'A', "OK, I'll reach out to the two we used last year."}, {'C', "Paolo mentioned he has a gap in March, worth asking him first."}}},
      {"pm,pm", "question", 0, "", {{'A', "Can I borrow {@des} for two days next week for the {client} icons?"}, {'B', "Yes, Wednesday and Thursday. I'll update the sheet."}}},
      {"sm", "info", 0, "", {{'A', "Allocation sheet is updated through the end of next month: {sheet:Allocation}. Shout if something looks wrong."}}},
      {"pm,pm,sm", "question", T, "ack", {{'A', "Holiday coverage: who's around the week of the 22nd?"}, {'B', "I'm in until the 23rd."}, {'C', "I'll cover the 24th and 26th remotely."}}},
      {"pm", "info", 0, "", {{'A', "Heads up: {client} moved their review to next week, so {@dev} has two free days on Thursday and Friday."}}},
      {"pm", "info", 0, "", {{'A', "{@des} is out next week, so the {client} design review moves to the week after."}}},
      {"pm", "info", 0, "", {{'A', "Spare capacity: {@dev} has three free days next week if anyone needs help."}}},
      {"sm", "info", 0, "", {{'A', "Reminder: summer time-off requests go in by the end of April so we can plan launches around them."}}},
      {"pm,pm", "question", 0, "", {{'A', "Swap? You take the {client} check-in on Thursday and I'll cover yours on Friday."}, {'B', "Deal."}}},
  };
}

// ---------------------------------------------------------------- shared channels
std::vector<SceneT> Shared() {
  return {
      {"ext,pm", "question", 0, "", {{'A', "Morning all! Can we move {day}'s check-in to 11am Pacific? I have a conflict."}, {'B', "No problem, I've updated the invite."}}},
      {"ext,pm,ext", "info", T, "ack", {{'A', "Our merchandising team shared the spring product list: {sheet:Spring products}. Can these go into the gear collections before launch?"}, {'B', "Yes, we'll add them to the import. Are the product photos final?"}, {'A', "Photos land Friday, I'll drop the folder here."}}},
      {"pm,ext,dev", "review", T, "ack", {{'A', "Staging link for the {page}: {staging}. We'd love your feedback by {day}."}, {'B', "Looks amazing. One thing: can the filters remember their state when I go back?"}, {'C', "Yes, we'll keep them in the URL. It'll be on staging tomorrow."}}},
      {"ext", "celebrate", 0, "", {{'A', "Sharing this with our exec team today. They're going to love it."}}},
      {"des", "review", 0, "", {{'A', "Updated the {page} with your feedback: bigger product photos and the size guide link above the fold. {figma}"}}},
      {"ext,pm", "question", 0, "", {{'A', "Do you need anything else from us for the trip guides?"}, {'B', "Just the final route descriptions and the hero photos. A shared folder works."}}},
      {"ext,des", "question", T, "ack", {{'A', "Our legal team wants the terms linked from the footer of the landing page. Is that ok design-wise?"}, {'B', "Totally fine, we'll add it next to the privacy link."}}},
      {"pm", "info", 0, "", {{'A', "Weekly summary: {page} is done, {page2} is in progress, and we're waiting on copy for two trip guides. Next check-in {day}."}}},
      {"ext,dev,ext", "question", T, "ack", {{'A', "Quick one: will the new site keep our current product URLs? Our ads team is nervous."}, {'B', "Yes. Product URLs stay the same and the old collection URLs redirect. The redirect map is in {sheet:Redirect map}."}, {'A', "Perfect, forwarding to them now."}}},
      {"ext,pm", "thanks", 0, "", {{'A', "Thanks for the walkthrough yesterday, it really helped our team understand the new structure."}, {'B', "Our pleasure! The recording is in the shared folder if anyone missed it."}}},
      {"acct,ext", "info", 0, "", {{'A', "Sharing the updated timeline: {doc:Project timeline}. Launch stays on track; the guides move a week later."}, {'B', "Works for us, thank you for flagging it early."}}},
      {"ext,des,ext", "design", T, "opinion", {{'A', "We love both hero options. The team leans toward the mountain photo, but the lake one tests better with our customers. Thoughts?"}, {'B', "Go with the lake. The mountain works beautifully for the trip guides instead."}, {'A', "Great compromise, let's do that."}}},
  };
}

// ---------------------------------------------------------------- direct conversations
std::vector<SceneT> DmBot() {
  return {
      {"any", "thanks", 0, "", {{'A', "Thanks, done :white_check_mark:"}}},
      {"any", "info", 0, "", {{'A', "Snooze this until Monday please."}}},
      {"any", "info", 0, "", {{'A', "Submitted. Thanks for the nudge."}}},
      {"any", "info", 0, "", {{'A', "Done, sorry for the delay."}}},
  };
}

std::vector<SceneT> DmPair() {
  return {
      {"u4,u5", "question", 0, "", {{'A', "Hey, do you have ten minutes to look at the schedule component before crit?"}, {'B', "Sure, after lunch? Around 1:30."}}},
      {"u4,u5,u4,u5", "question", T, "ack", {{'A', "Is the date picker in the starter accessible enough for the booking flow, or should we build our own?"}, {'B', "It's fine for keyboard, but the screen reader announcements are rough. I'd wrap it."}, {'A', "OK. Can we pair on it Thursday?"}, {'B', "Thursday at 10 works."}}},
      {"u5,u4", "review", 0, "", {{'A', "Pushed the card component to staging. The hover state is a bit different from the file, tell me if it bugs you."}, {'B', "It bugs me a tiny bit :sweat_smile: I'll send a screenshot."}}},
      {"u4,u5", "thanks", 0, "", {{'A', "Thanks for covering the demo today, I owe you a coffee."}, {'B', "Two coffees. It ran long."}}},
      {"u5,u4", "question", 0, "", {{'A', "Do you know where the latest icon export is? The one in the drive is from November."}, {'B', "In the design file, Exports page. I'll put a zip in the drive too."}}},
  };
}

std::vector<SceneT> Group() {
  return {
      {"u7,u19,u26", "question", 0, "", {{'A', "Can one of you cover my check-in with {client} on Thursday? I'm at the dentist."}, {'B', "I can, send me your notes."}, {'C', "Thanks both, and good luck at the dentist."}}},
      {"u26,u7,u19,u26", "idea", T, "agree", {{'A', "Shall we standardise the weekly client update? Every one of us writes it differently."}, {'B', "Yes. Three headings: done, next, needs from you."}, {'C', "And a traffic light for budget."}, {'A', "Drafting a template in {doc:Client update template}."}}},
      {"u19,u26", "info", 0, "", {{'A', "PM lunch on Friday? Our treat to ourselves for surviving this month."}, {'B', "Absolutely. {lunch}?"}}},
  };
}

// ---------------------------------------------------------------- projects
std::vector<SceneT> Kickoff() {
  return {
      {"pm,des,dev", "info", TP, "ack", {{'A', "Welcome to the {client} channel! Kickoff is {day} at 10. Brief, scope and timeline are in {doc:Kickoff brief}, please read it before the call."}, {'B', "Read it, lots of good stuff in the brand section. Do we have access to their analytics yet?"}, {'A', "Requested this morning, {contact} is sorting it."}, {'C', "{?Thanks! Kickoff is in my calendar.|In my calendar, see you there.|Thanks, I'll bring the competitor notes.|Accepted the invite :+1:}"}}},
      {"pm", "info", P, "", {{'A', "Project basics for {client}: {deliv}. Main contact is {contact}. Weekly check-in on {day}s. Everything lives in {doc:Project hub}."}}},
      {"pm,des,pm,dev", "info", TP, "ack", {{'A', "Hi all, this is the home of {client}: {deliv}. Start with the proposal in {doc:Proposal}; kickoff with {contact} is {day}."}, {'B', "Thanks! Is there a brand guide, or are we starting from their current site?"}, {'A', "They have a guide from 2019. {contact} is sending it over; treat it as a starting point."}, {'C', "Do we know where the site is hosted now?"}}},
      {"pm,dev,pm,des", "info", TP, "ack", {{'A', "Channel for {client} is open :seedling: Scope: {deliv}. Timeline and budget are in {doc:Project plan}."}, {'B', "Who owns their domain and DNS? Good to know early."}, {'A', "{contact}'s IT contractor. I'll get us an intro this week."}, {'C', "Looking forward to this one."}}},
      {"pm,des,pm", "info", TP, "ack", {{'A', "Kicking off {client} today! Quick summary: {deliv}. {contact} is the decision-maker; notes from the sales calls are in {doc:Sales call notes}."}, {'B', "Great notes. Do they have photography we can use, or is that on us?"}, {'A', "Some, but it's old. Let's assume we need a shoot and price it in."}}},
      {"pm,research,pm", "info", TP, "ack", {{'A', "Welcome to {client}! First up is discovery: stakeholder interviews next week and a short customer survey. Plan: {doc:Discovery plan}"}, {'B', "I'll draft the interview guide today. Can we get six to eight people from their side?"}, {'A', "{contact} promised six. I'll confirm the names by Friday."}}},
      {"des,pm", "design", 0, "", {{'A', "Pulled together a moodboard from the kickoff notes: {figma:Moodboard}"}, {'B', "{?Great start. {contact} said they don't want anything too techy, so the warmer directions feel right.|Love the second row. It's the closest to what {contact} described in the kickoff.|Lovely. Let's take three of these to {contact} and see which one they react to.}"}}},
      {"pm,dev,pm,dev", "info", T, "ack", {{'A', "Kickoff recap: {contact} wants the new {page} to do most of the selling. Top goals: clearer navigation, faster pages, easier updates for their team."}, {'B', "Easier updates means a proper CMS. Any preference on their side?"}, {'A', "They've used WordPress and didn't love it. Open to suggestions."}, {'B', "I'll put together a short comparison for {day}."}}},
      {"acct", "celebrate", 0, "", {{'A', "The {client} SOW is countersigned :white_check_mark: We're officially go."}}},
      {"pm,any,any", "question", 0, "", {{'A', "Can everyone add their availability for a discovery workshop with {contact} next week?"}, {'B', "{?Tuesday or Thursday afternoon works for me.|Any morning except Monday.|Thursday afternoon, please.}"}, {'C', "{?Thursday is best, I'm in crit on Tuesday.|Thursday works for me too.|I can do either.}"}}},
  };
}

std::vector<SceneT> Discovery() {
  return {
      {"research,des,pm", "review", T, "ack", {{'A', "Stakeholder interviews for {client} are done: six people, notes in {doc:Interview notes}. Biggest theme: nobody can find the {page} on mobile."}, {'B', "That matches the analytics. Mobile bounce on the home page is brutal."}, {'C', "Let's make it the headline of the discovery readout."}}},
      {"des", "review", 0, "", {{'A', "Competitor audit for {client} is in {figma:Competitor audit}. Three of the five competitors use the same template, which is an opportunity."}}},
      {"dev,pm,dev", "review", T, "ack", {{'A', "Ran Lighthouse on the current {host} site: performance 34 on mobile, mostly a 4MB hero image and three analytics scripts."}, {'B', "Great ammunition for the readout. Can you screenshot the report?"}, {'A', "Added to the discovery deck, slide 9."}}},
      {"cont", "info", 0, "", {{'A', "Content inventory for {client} is done: {sheet:Content inventory}. About half the pages haven't been touched in years."}}},
      {"pm,dev", "question", 0, "", {{'A', "{contact} asked whether we can keep their current URLs for search. Thoughts?"}, {'B', "{?Most of them, yes, and we redirect the rest. I'll draft a redirect map once the sitemap settles.|Yes. Anything that changes gets a redirect; I'll keep the map in the project sheet.|Mostly. Their blog URLs have dates in them, so those will need redirects.}"}}},
      {"pm,any,any", "celebrate", T, "agree", {{'A', "Discovery readout went well. {contact} agreed to cut the blog from phase one, which buys us two weeks."}, {'B', "Best news all week."}, {'C', "That makes the build plan much saner."}}},
      {"research", "info", 0, "", {{'A', "The {client} customer survey closes Friday. {n2}0 responses so far; the top request is a clearer {page}."}}},
      {"pm,des", "info", 0, "", {{'A', "Sitemap draft for {client}: {figma:Sitemap}. {n} top-level sections, down from eleven."}, {'B', "{?Much better. The old structure mirrored their org chart, not their customers.|So much clearer. Can we test the labels before we lock it?|Love it. I'd merge the last two sections, they overlap.}"}}},
  };
}

std::vector<SceneT> Wire() {
  return {
      {"des,pm,research,des", "review", T, "ack", {{'A', "Wireframes for the {page} and {page2} are ready for review: {figma:Wireframes}. Looking for feedback on the navigation especially."}, {'B', "The nav is much clearer. Can we check the labels with a quick tree test?"}, {'C', "I can set one up today, results by {day}."}, {'A', "Perfect, I'll hold the other templates until then."}}},
      {"des", "review", 0, "", {{'A', "Mobile wireframes are in the same file, on the Mobile page. The sticky call to action on the {page} is the big change."}}},
      {"dev,des", "question", 0, "", {{'A', "Question on the wires: is the filter panel on the {page2} a drawer on mobile or inline?"}, {'B', "{?A drawer. I'll annotate it so it's clear.|Inline, but collapsed by default. I'll add a note in the file.|A drawer, same as the menu. Good catch, it wasn't annotated.}"}}},
      {"research,des,pm", "celebrate", T, "congrats", {{'A', "Tree test results: {pct}% found the {page} on the first try with the new labels, up from 41%."}, {'B', "Huge improvement :tada:"}, {'C', "Putting this in the next client update."}}},
      {"pm", "info", 0, "", {{'A', "Wireframe review with {contact} is {day} at 2. I'll share the file ahead so they can leave comments."}}},
      {"pm,des", "review", 0, "", {{'A', "{contact}'s comments on the wireframes are in. Mostly about the order of sections on the {page}."}, {'B', "{?All fair. I'll move testimonials up and the map down.|Makes sense. I'll rework the order today and share it tomorrow.|Good notes. Most of them are quick; the hero change needs a chat.}"}}},
  };
}

std::vector<SceneT> Design() {
  return {
      {"des,lead,pm,des", "design", T, "opinion", {{'A', "First visual direction for {client} is up: {figma:Visual design}. Two type options on the {page}; I lean toward the serif."}, {'B', "The serif, no question. It feels like them."}, {'C', "Agreed. Can we see it with real content before we show {contact}?"}, {'A', "Yes, swapping in the real copy today."}}},
      {"pm,des,des,pm", "review", T, "ack", {{'A', "Feedback round {round} from {contact}: {doc:Feedback round}. Mostly small things; the big one is the hero photography."}, {'B', "Fair. The stock image was a placeholder anyway."}, {'C', "Could we get a half-day shoot on location? It'd be so much better than stock."}, {'A', "I'll ask. I think they'll go for it."}}},
      {"des", "review", 0, "", {{'A', "Updated the {page} based on the feedback. Changes are marked in purple in {figma}."}}},
      {"dev,des", "question", 0, "", {{'A', "Can we get the spacing and colour tokens exported from the design file before the build starts?"}, {'B', "{?Yes, they're on the Tokens page. I'll export the JSON today.|Yes. They're named the same as in the starter, so it should drop straight in.}"}}},
      {"des,any,any", "design", T, "agree", {{'A', "Icon set for {client} is done: {n2} icons, 2px stroke, rounded caps. {figma:Icons}"}, {'B', "These are lovely."}, {'C', "The little map pin is perfect."}}},
      {"lead", "review", 0, "", {{'A', "Reviewed the {client} designs with {@des} this morning. The {page} is in great shape; let's push the {page2} one more round."}}},
      {"pm,des,dev", "done", T, "congrats", {{'A', "{contact} approved the design for the {page} :white_check_mark: Waiting on their team for the {page2}."}, {'B', "Woo! Thanks for chasing."}, {'C', "I'll start building the components on Monday then."}}},
      {"motion", "design", 0, "", {{'A', "Prototyped the menu transition for {client}: {loom}. 240ms, ease-out, nothing fancy."}}},
      {"des,cont", "question", 0, "", {{'A', "Do we have final copy for the {page2}? I'm designing around lorem ipsum and it's lying to me."}, {'B', "Draft is in {doc:Copy deck}. Headlines are final, body copy is close."}}},
      {"pm", "info", 0, "", {{'A', "Design presentation for {client} is {day} at 3. Run-through tomorrow at 11 in {room}."}}},
  };
}

std::vector<SceneT> Build() {
  return {
      {"dev,pm,dev", "ship", T, "ack", {{'A', "Staging is up for {client}: {staging}. The home page, {page} and {page2} are in; the rest are stubs."}, {'B', "Amazing. Can I share the link with {contact}, or is it too early?"}, {'A', "Give me until {day}, I want to fix the mobile nav first."}}},
      {"dev", "review", 0, "", {{'A', "Opened {pr} for the {page} template. Needs a review from someone who knows the CMS schema."}}},
      {"dev,dev,dev", "question", 0, "", {{'A', "The CMS preview is broken for draft pages on staging, looking into it."}, {'B', "It's the preview secret, it wasn't set on the new environment. Fixed in the environment variables."}, {'A', "{?That was it, thanks.|Yep, working now. Thank you!|Fixed. Adding it to the setup checklist.}"}}},
      {"pm,dev,pm", "question", T, "ack", {{'A', "Where are we on the {page2}? {contact} is asking for a demo on {day}."}, {'B', "{?Layout is done, the forms get wired up tomorrow.|Nearly there: the content is in, styling tomorrow morning.|Done on staging, just waiting on the final images.}"}, {'A', "Great, I'll book the demo for the afternoon."}}},
      {"dev", "done", 0, "", {{'A', "Content migration ran: {n2}4 pages imported, {n} need manual fixes. The list is in {sheet:Migration fixes}."}}},
      {"des,dev,des", "review", T, "ack", {{'A', "Design QA pass on staging: mostly spacing on the {page}, and buttons in Safari sit 2px low. Notes in {doc:Design QA}."}, {'B', "Thanks! The Safari one is the line-height bug again."}, {'A', "Our old friend."}}},
      {"dev", "celebrate", 0, "", {{'A', "Image pipeline is in: AVIF with a WebP fallback and responsive sizes. The {page} went from 3.1MB to 480KB."}}},
      {"pm,cont", "info", 0, "", {{'A', "Reminder: content freeze for {client} is {day}. After that, changes go through me."}, {'B', "{?The copy deck is final on our side.|Two pages still need sign-off from {contact}; chasing today.|All copy is in the CMS already.}"}}},
      {"dev,qa", "question", 0, "", {{'A', "Is anyone testing the {page2} on real Android devices yet? The emulator looks fine, I don't trust it."}, {'B', "{?I'll run it on the test phones this afternoon.|Not yet. I'll grab the Pixel from the shelf after lunch.|I tested on my own phone yesterday and it was fine; I'll do the older ones today.}"}}},
      {"dev", "info", 0, "", {{'A', "The {client} CMS is set up with roles: editors can publish, contributors can only draft. {contact}'s team gets training next week."}}},
  };
}

std::vector<SceneT> Qa() {
  return {
      {"qa,any,any", "info", T, "agree", {{'A', "Bug bash for {client} is {day} at 2. Bring a phone you don't usually test on, and log everything in {sheet:Bug tracker}."}, {'B', "I'll bring the old Android."}, {'C', "I can join for the first hour."}}},
      {"qa", "review", 0, "", {{'A', "Accessibility pass on the {page}: keyboard navigation is solid, two contrast issues on the footer links, and the carousel needs a pause button."}}},
      {"qa,dev,qa", "question", T, "ack", {{'A', "Found a nasty one: the {page2} form submits twice on slow connections. Steps to reproduce are in the tracker."}, {'B', "Nice catch. Disabling the button on submit should fix it, pull request shortly."}, {'A', "Verified on staging, fixed :white_check_mark:"}}},
      {"pm", "done", P, "", {{'A', "We're down to {n} open bugs for {client}, none blocking. Launch checklist: {doc:Launch checklist}"}}},
      {"qa,pm", "done", 0, "", {{'A', "Tested the {page2} on iOS 17 and 18 and the last two Android versions. All good."}, {'B', "Thanks {A}!"}}},
      {"qa,dev", "question", 0, "", {{'A', "Safari on the iPad shows a horizontal scrollbar on the {page}. Something is 1px too wide."}, {'B', "{?Found it, the full-bleed image uses 100vw. Switching it to 100%.|It's the table on the {page}. Making it scroll inside its own container.|Found it: a long word in the heading. Adding overflow-wrap.}"}}},
  };
}

std::vector<SceneT> Launch() {
  return {
      {"pm,dev,qa", "info", TP, "ack", {{'A', "Launch plan for {client}: DNS switch on {day} at 7am, smoke tests by 8, client announcement at 10. Runbook: {doc:Launch runbook}"}, {'B', "I'll be online from 6:30."}, {'C', "The smoke test checklist is ready."}}},
      {"dev", "ship", 0, "", {{'A', "DNS is switched and the certificate is live. {site} is serving the new site :rocket:"}}},
      {"pm,any,any", "celebrate", T, "congrats", {{'A', "{client} is live! {contact} just called to say thank you. Amazing work, everyone."}, {'B', "What a team :raised_hands:"}, {'C', "So proud of this one."}}},
      {"dev", "done", 0, "", {{'A', "Post-launch check: no errors in the logs overnight and Core Web Vitals are green on the {page}."}}},
  };
}

std::vector<SceneT> Wrap() {
  return {
      {"pm", "done", 0, "", {{'A', "Final invoice for {client} is out and the handover doc is in {doc:Handover}. Archiving this channel next week."}}},
      {"pm,any,any", "info", T, "agree", {{'A', "Retro for {client} on {day}: what went well, what didn't. Add notes to {doc:Retro notes} beforehand."}, {'B', "The discovery workshop was the best one we've run."}, {'C', "Our estimates for the CMS work were way off, let's talk about that."}}},
      {"lead", "celebrate", 0, "", {{'A', "Thanks all for {client}. It's going in the portfolio."}}},
      {"pm,dev", "info", 0, "", {{'A', "Support period for {client} ends Friday. Anything after that becomes a change request."}, {'B', "I've fixed the last two small issues they sent over."}}},
  };
}

// Scenes that fit any phase of a project. Roles ending in "!" must be present.
std::vector<SceneT> Anytime() {
  return {
      {"pm", "info", 0, "", {{'A', "{?Weekly check-in with {contact} moves to {day} this week.|{contact} had to cancel today's check-in; we'll catch up on {day} instead.|Reminder: the check-in with {contact} is at 10 tomorrow. Agenda is in the project hub.}"}}},
      {"any,pm", "question", 0, "", {{'A', "{?Does anyone have {contact}'s phone number? Their email is bouncing.|Who has {contact}'s direct line? I need a quick answer on the {page}.}"}, {'B', "{?Sent it to you in a DM.|It's in the project hub, under contacts.|DMing you now.}"}}},
      {"pm", "info", 0, "", {{'A', "Budget check: we're at {pct}% of the {client} budget with the {page2} still to go. Fine, but let's keep an eye on it."}}},
      {"des,pm", "question", 0, "", {{'A', "Is the {client} logo in the brand folder the latest one? The green looks different."}, {'B', "{?They refreshed it last year, use the one in 'Logos 2025'.|That's the old one. The new files came in last week, I'll move them into the folder.|Yes, it's the latest. The green looks different because it's the print version; use the RGB file.}"}}},
      {"pm", "info", 0, "", {{'A', "Notes from today's check-in with {contact} are in {doc:Check-in notes}. Two action items for us, both small."}}},
      {"client!,pm", "question", 0, "", {{'A', "Hi all! Quick question: when will we see the next version of the {page}?"}, {'B', "Hi {A}! {day} afternoon, I'll post it here."}}},
      {"client!,des,client!", "review", T, "ack", {{'A', "We looked at the designs as a team. We love the colours, but the {page} feels a little busy for some of our older customers."}, {'B', "Great feedback, thank you. We'll simplify the layout and bump up the text size."}, {'A', "Thank you, that sounds perfect."}}},
      {"client!", "thanks", 0, "", {{'A', "Thank you for walking us through everything today. The whole team is really excited."}}},
      {"pm,client!", "info", 0, "", {{'A', "{@client} the updated {page} is in {figma}. Comments directly in the file are perfect."}, {'B', "Thanks! I'll go through it with the team tomorrow."}}},
      {"client!,pm", "question", 0, "", {{'A', "Our board meets on the 12th. Could we have something to show them by then?"}, {'B', "Yes, we'll have the {page} ready by the 10th so you have time to look first."}}},
      {"pm,dev", "question", 0, "", {{'A', "{contact} asked if we can add a small {page2} change before the next milestone. Is it quick?"}, {'B', "{?About half a day. Fine if it replaces the footer tweak.|A couple of hours. I'll fit it in tomorrow.|Quick, yes. I'll do it after the current ticket.|Not quick, sadly: it touches the CMS model. Let's scope it properly.}"}}},
  };
}

std::map<std::string, std::vector<SceneT>, std::less<>> MakeBanks() {
  std::map<std::string, std::vector<SceneT>, std::less<>> m;
  m["general"] = General();
  m["random"] = Random();
  m["announcements"] = Announcements();
  m["crit"] = Crit();
  m["dev"] = Dev();
  m["a11y"] = A11y();
  m["content"] = Content();
  m["leadership"] = Leadership();
  m["finance"] = Finance();
  m["hiring"] = Hiring();
  m["resourcing"] = Resourcing();
  m["shared"] = Shared();
  m["dm_bot"] = DmBot();
  m["dm_pair"] = DmPair();
  m["group"] = Group();
  // Themes whose messages are composed rather than drawn from scenes.
  m["inspo"] = {};
  m["kudos"] = {
      {"any,any,any", "thanks", T, "kudos", {{'A', "Kudos to {@B} for staying late to get the {client} demo working. The client had no idea how close it was."}, {'B', "Team effort! {@C} found the bug."}, {'C', "I just pointed. You fixed it."}}},
      {"pm,any", "thanks", T, "kudos", {{'A', "Shout-out to {@B} for the calmest client call I've ever seen. {contact} came in frustrated and left delighted."}, {'B', "Thank you :pray: Mostly listening, honestly."}}},
      {"any,any", "thanks", T, "kudos", {{'A', "Thank you {@B} for reorganising the shared drive. I found a file in under a minute for the first time in months."}, {'B', "It was bugging me too!"}}},
  };
  m["standup"] = {
      {"any", "info", 0, "", {{'A', "Out today, back tomorrow. Nothing urgent pending."}}},
      {"any", "info", 0, "", {{'A', "Running late this morning, I'll post my update by 11."}}},
      {"any", "info", 0, "", {{'A', "Heads down on {short} today, so I'll be slow on Slack until 3."}}},
      {"any", "info", 0, "", {{'A', "Working from home today, online as usual."}}},
      {"any", "info", 0, "", {{'A', "At the {short} workshop all morning. Update after lunch."}}},
      {"any", "info", 0, "", {{'A', "At a doctor's appointment until 11, update after that."}}},
      {"any", "info", 0, "", {{'A', "Quick note: I'm out on Thursday and Friday this week."}}},
      {"any", "info", 0, "", {{'A', "Travelling to the {short} workshop today, slow on Slack."}}},
      {"any", "info", 0, "", {{'A', "Pairing with {@dev} most of the day; reach us both in the project channel."}}},
      {"any", "info", 0, "", {{'A', "Blocked on access to the {short} hosting. If anyone has it, please shout."}}},
      {"any", "info", 0, "", {{'A', "Half day today, back online at 2."}}},
  };
  return m;
}

}  // namespace

const std::vector<SceneT>& Bank(std::string_view theme) {
  static const auto banks = MakeBanks();
  auto it = banks.find(theme);
  if (it == banks.end()) {
    std::fprintf(stderr, "worldgen: unknown theme %.*s\n", static_cast<int>(theme.size()),
                 theme.data());
    std::abort();
  }
  return it->second;
}

const std::vector<SceneT>& ProjectBank(Phase phase) {
  static const std::vector<std::vector<SceneT>> banks = {Kickoff(), Discovery(), Wire(), Design(),
                                                         Build(),   Qa(),        Launch(), Wrap()};
  return banks[static_cast<std::size_t>(phase)];
}

const std::vector<SceneT>& ProjectAnytimeBank() {
  static const std::vector<SceneT> bank = Anytime();
  return bank;
}

const std::vector<const char*>& Tail(std::string_view name) {
  static const std::map<std::string, std::vector<const char*>, std::less<>> tails = {
      {"ack",
       {"Thanks!", "Got it, thanks.", "Perfect.", "Sounds good.", "Noted :+1:", "Great, thank you.",
        "On it.", "Makes sense.", "Will do.", "Thanks for the context.", "Good to know."}},
      {"agree",
       {"+1", "Same here.", "Agreed.", "Yes please.", "Count me in.", "Works for me.",
        "Seconding this.", "100% this.", "Yes!", "Very much in favour."}},
      {"congrats",
       {"Congrats everyone! :tada:", "So well deserved.", "Amazing work, team.", "This is huge.",
        "Incredible job.", "What a launch :rocket:", "Proud of this one.", "Beautiful work.",
        "Woohoo!", "The {page} looks so good live.", "Massive congrats.",
        "Chills. Great work, all.", "Champagne is in the fridge :champagne:", "Nice one :raised_hands:",
        "Well done, all!", "Such a good result.", "Well earned :clap:", "Bravo!",
        "Loved watching this come together.", "Sending it to my mum.", "Best one yet."}},
      {"welcome",
       {"Welcome aboard!", "Welcome! :wave:", "So glad you're here.",
        "Welcome! Shout if you want a tour of the codebase.", "Hi and welcome!",
        "Welcome to the team :tada:", "Welcome! Coffee this week?", "Yay, welcome!",
        "Welcome! The good snacks are in the left cupboard.", "Hello and welcome :seedling:",
        "Welcome! Ask me anything about the CMS setups.", "Great to have you with us."}},
      {"thanks",
       {"Thank you!", "Appreciate it.", "Thanks for sorting this.", "You're the best.",
        "Thanks so much.", "Thank you for flagging it."}},
      {"fun",
       {"Ha!", ":joy:", "This is the content I'm here for.", "Amazing.", "I need this.",
        "Adorable.", "10/10.", "Love this.", "Incredible."}},
      {"farewell",
       {"We'll miss you!", "Thank you for everything.", "Stay in touch!",
        "It won't be the same without you.", "Good luck with the next chapter!",
        "Come back and visit.", "Thank you for all the help this year."}},
      {"kudos",
       {"+1, so well deserved.", "Seconding this!", ":clap: :clap: :clap:", "Absolutely.",
        "Couldn't agree more.", "Yes! Thank you {B}.", "This is so true.", "The best."}},
      {"inspo",
       {"Saving this.", "Oh, that's lovely.", "The type!", "Stealing this for the next pitch.",
        "Bookmarked.", "How did I not know about this?", "The details on this are wild."}},
      {"opinion",
       {"I'd go with the first option.", "Second one for me.", "Either works, honestly.",
        "The simpler one.", "Agree with the above.", "I'd test both with a couple of people.",
        "No strong feelings, both are good."}},
  };
  auto it = tails.find(name);
  if (it == tails.end()) {
    std::fprintf(stderr, "worldgen: unknown tail %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return it->second;
}

const std::vector<const char*>& StandupTasks(unsigned role) {
  static const std::vector<const char*> design = {
      "the {page} comps for {short}", "the mobile layouts for {short}",
      "feedback changes on the {short} {page}", "the {short} icon set",
      "design QA on {short} staging", "the {short} component library",
      "a moodboard for {short}", "wireframes for the {short} {page}",
      "prep for the {short} design review", "the {short} style guide page"};
  static const std::vector<const char*> dev = {
      "the {short} {page} template", "CMS fields for {short}",
      "the {short} image pipeline", "bug fixes on {short} staging",
      "the {short} form handling", "code review for {short}",
      "the {short} redirect map", "performance work on the {short} {page}",
      "the {short} search component", "the {short} deploy pipeline"};
  static const std::vector<const char*> pm = {
      "the {short} weekly update", "the {short} timeline",
      "the {short} budget check", "scoping the {short} change request",
      "the {short} feedback round", "prep for the {short} check-in",
      "the {short} launch plan", "the {short} resourcing for next week"};
  static const std::vector<const char*> qa = {
      "regression testing on {short}", "the {short} accessibility audit",
      "device testing for {short}", "the {short} bug bash prep",
      "retesting fixes on {short}"};
  static const std::vector<const char*> other = {
      "the {short} copy deck", "the {short} content model", "the {short} motion studies",
      "notes from the {short} workshop"};
  if (role & kQa) return qa;
  if (role & kDesign) return design;
  if (role & kDev) return dev;
  if (role & kPm) return pm;
  return other;
}

const std::vector<const char*>& StandupBlockers() {
  static const std::vector<const char*> blockers = {
      "none", "none", "none", "none", "nothing", "none so far",
      "waiting on {contact} for final copy", "need the {short} analytics access",
      "waiting on photography from {short}", "need a review on my open pull request",
      "staging is slow today", "need a decision on the {page} layout"};
  return blockers;
}

const std::vector<KudosDeed>& KudosDeeds() {
  static const std::vector<KudosDeed> deeds = {
      {"dev", "jumping on the {client} bug at 6pm and fixing it before dinner"},
      {"pm", "the calmest client call of the year with {contact}"},
      {"cont", "rewriting the {client} {page} copy overnight when the brief changed"},
      {"dev", "pairing with me on the CMS schema for {client}"},
      {"des", "the best design QA notes I've ever received"},
      {"any", "covering my check-ins while I was out"},
      {"dev", "making the {client} demo look effortless"},
      {"qa", "finding the accessibility issue nobody else saw on the {page}"},
      {"sm", "organising the studio offsite down to the snacks"},
      {"des", "turning around the {client} feedback round in a day"},
      {"des", "the beautiful illustrations for {client}"},
      {"dev", "teaching me how the deploy pipeline actually works"},
      {"any", "the new onboarding doc, it made my first week so much easier"},
      {"cont", "catching the typo on the {client} launch email before it went out"},
      {"pm", "the most thorough handover doc I've seen"},
      {"dev", "keeping the {client} launch calm when DNS took forever"},
      {"qa", "running the screen reader session, it changed how I design"},
      {"pm", "making the {client} budget work without cutting the good parts"},
      {"des", "the {client} moodboard that won the pitch"},
      {"research", "the {client} interview synthesis, so clear the client quoted it back to us"},
      {"motion", "the little loading animation on {client} that everyone keeps replaying"},
      {"fin", "sorting out my expenses mess without a single sigh"},
      {"td", "fixing my laptop five minutes before a client demo"},
      {"any", "the banana bread on Friday"},
  };
  return deeds;
}

const std::vector<InspoLink>& InspoLinks() {
  static const std::vector<InspoLink> links = {
      {"inspiration.example.com", "/scroll-museum", "scroll museum",
       "This scroll-driven timeline on a museum site is unreal"},
      {"foundry.example.com", "/specimens/grotesk", "specimen",
       "New type foundry alert. The grotesk is gorgeous"},
      {"inspiration.example.com", "/bakery-menu", "bakery menu",
       "A bakery menu that is just beautifully set type and one photo. Restraint!"},
      {"articles.example.com", "/brutalism-revisited", "article",
       "Good read on why brutalist sites keep coming back"},
      {"motion.example.com", "/micro-interactions", "micro-interactions",
       "Collection of tiny interactions done right. The toggle one made me smile"},
      {"inspiration.example.com", "/variable-fonts", "variable fonts",
       "Variable font playground that's worth ten minutes of your day"},
      {"gallery.example.net", "/colour-systems", "colour systems",
       "Someone documented their whole colour system with reasons. More of this"},
      {"inspiration.example.com", "/wine-labels", "wine labels",
       "Wine labels as a design system, relevant for Sable & Stone"},
      {"articles.example.com", "/nav-patterns-2025", "nav patterns",
       "A survey of navigation patterns on 200 small-business sites"},
      {"gallery.example.net", "/risograph-posters", "riso posters",
       "Risograph posters from a festival in Lisbon. The texture!"},
      {"motion.example.com", "/page-transitions", "page transitions",
       "Page transitions that actually help you understand where you went"},
      {"inspiration.example.com", "/library-wayfinding", "wayfinding",
       "A library wayfinding system, physical and digital in one language"},
      {"articles.example.com", "/designing-for-slow", "article",
       "Designing for slow connections, with real numbers"},
      {"foundry.example.com", "/specimens/serif-display", "display serif",
       "Display serif with the loveliest italics I've seen this year"},
      {"gallery.example.net", "/museum-identities", "museum identities",
       "Ten museum identities side by side, useful for Tidewater nostalgia"},
      {"inspiration.example.com", "/outdoor-brands", "outdoor brands",
       "Outdoor brand sites that don't use a mountain photo. All three of them"},
      {"articles.example.com", "/form-design-checklist", "checklist",
       "A form design checklist I'm going to print and tape to my monitor"},
      {"motion.example.com", "/loading-states", "loading states",
       "Loading states that feel fast even when they aren't"},
      {"gallery.example.net", "/hand-lettering", "hand lettering",
       "Hand lettering on shop windows around the city, a lovely archive"},
      {"inspiration.example.com", "/dark-mode-done-right", "dark mode",
       "Dark mode done right: desaturated accents, no pure black"},
  };
  return links;
}

}  // namespace worldgen
