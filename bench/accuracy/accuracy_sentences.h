/*
 * Holds the fixed text of the accuracy benchmark as two lists of spoken items: a general list
 * across five groups, and a short list of time announcements for voices that can only say the
 * time. Each list is built once, on first call, as a function-local static and returned by const
 * reference. Callers can therefore keep pointers to its items for the whole run. Callers use an
 * item's position to decide its role: odd positions are held back for the reported figures, and
 * positions divisible by four form the search subset. Inserting, removing or reordering an item
 * therefore moves every later item between halves.
 */
#pragma once

// The sentences of the accuracy benchmark, written for it, in US spelling (the model's dictionary). Numbers,
// times and dates are written as they are spoken (the recognizer writes words, not digits). An item's parts
// are spoken with a pause between them (each pause ends an utterance), so "between sentences" commands are
// their own utterance.

#include <array>
#include <initializer_list>
#include <vector>

namespace quorlin::bench {

// The benchmark keys its per-group tallies by this enum in a std::map, so per-group figures print
// in declaration order. Its group-name switch returns "?" for any enumerator it has no case for.
enum class SentenceGroup { everyday, numbers, names, runOn, commands };

// One entry in either list. The benchmark synthesises each part separately and joins the audio
// with 1.2 s of silence. The reference text is the parts joined with single spaces, so the split
// only changes the audio, not the words scored.
struct SpokenItem {
    // Chooses the per-group tally an item's errors land in. It also picks the decoder task the
    // item runs on, since each voice and group pair is decoded on its own fresh decoder.
    SentenceGroup group;
    // Pointers to string literals, which have static storage, so they stay valid as long as the
    // list. A single part is one continuous utterance. Several parts put each one, such as a lone
    // "new paragraph", into its own utterance.
    std::vector<const char*> parts;
};

// The static is initialised once, even when first called from several threads, and is never
// changed afterwards. The benchmark stores &items[i] in each sample and reads the parts from
// worker threads, which relies on the vector never being reallocated.
inline const std::vector<SpokenItem>& accuracySentences() {
    using G = SentenceGroup;
    // Positions run across the whole vector, not per group, so group sizes shift the halves. With
    // 25 everyday items at 0 to 24, the first numbers item sits at 25 and is held back. The first
    // everyday item, at 0, is in the tuning half and the search subset.
    static const std::vector<SpokenItem> items = {
        // everyday dictation
        {G::everyday, {"pick up eggs butter and a bag of oranges on the way home"}},
        {G::everyday, {"remind me to water the plants before we leave for the weekend"}},
        {G::everyday, {"the children need new shoes for school this autumn"}},
        {G::everyday, {"i think we should paint the kitchen a lighter color"}},
        {G::everyday, {"can you bring the blue folder to the office tomorrow"}},
        {G::everyday, {"the train was late again so i missed the start of the talk"}},
        {G::everyday, {"book a table for dinner on saturday evening"}},
        {G::everyday, {"my sister called to say she is feeling much better"}},
        {G::everyday, {"we ran out of coffee and the milk has gone sour"}},
        {G::everyday, {"please check whether the heating is still switched on"}},
        {G::everyday, {"the dog needs a walk before it gets dark"}},
        {G::everyday, {"i left my keys in the car by mistake"}},
        {G::everyday, {"ask the neighbors if they can feed the cat"}},
        {G::everyday, {"the printer on the second floor is out of paper"}},
        {G::everyday, {"send a thank you card to everyone who came to the party"}},
        {G::everyday, {"the doctor said i should drink more water and sleep longer"}},
        {G::everyday, {"buy a birthday present for my brother"}},
        {G::everyday, {"the garden looks wonderful after all the rain"}},
        {G::everyday, {"we should clean out the garage this summer"}},
        {G::everyday, {"remember to cancel the newspaper while we are away"}},
        {G::everyday, {"the new chairs arrived but one of them is broken"}},
        {G::everyday, {"i want to read more books and watch less television"}},
        {G::everyday, {"the bread from the corner shop is always fresh"}},
        {G::everyday, {"take the trash out before the truck comes"}},
        {G::everyday, {"my phone battery dies every afternoon"}},
        // numbers and times
        {G::numbers, {"the meeting moved to half past three on thursday"}},
        {G::numbers, {"we need twelve chairs and four tables for the event"}},
        {G::numbers, {"the invoice comes to two hundred and forty dollars"}},
        {G::numbers, {"call me back at a quarter to nine tomorrow morning"}},
        {G::numbers, {"the flight leaves at seven fifteen in the evening"}},
        {G::numbers, {"there are thirty six people on the waiting list"}},
        {G::numbers, {"the rent goes up by five percent next year"}},
        {G::numbers, {"my appointment is on the third of march at ten"}},
        {G::numbers, {"the report has ninety pages and eleven charts"}},
        {G::numbers, {"set an alarm for six thirty every weekday"}},
        {G::numbers, {"the parcel weighs about three kilos"}},
        {G::numbers, {"we sold one thousand two hundred tickets in the first week"}},
        {G::numbers, {"the bus comes every twenty minutes after eight"}},
        {G::numbers, {"the second floor has fourteen rooms"}},
        {G::numbers, {"i paid fifty pounds for the two of us"}},
        {G::numbers, {"the deadline is friday the twenty first of june"}},
        {G::numbers, {"the temperature dropped to minus four last night"}},
        {G::numbers, {"page eighty seven has the answer to question nine"}},
        {G::numbers, {"the shop opens at nine and closes at half past five"}},
        {G::numbers, {"our team grew from six people to nineteen this year"}},
        // names and places
        {G::names, {"sarah and michael are flying to london on monday"}},
        {G::names, {"the conference in chicago starts next week"}},
        {G::names, {"ask david whether the office in boston is open"}},
        {G::names, {"we spent a week in paris and two days in rome"}},
        {G::names, {"jennifer sent the contract to the lawyers in new york"}},
        {G::names, {"peter works for a bank in frankfurt"}},
        {G::names, {"the train from edinburgh to manchester was full"}},
        {G::names, {"thomas is moving to california in the spring"}},
        {G::names, {"emily and robert will host the party in seattle"}},
        {G::names, {"our supplier in texas raised their prices"}},
        {G::names, {"the museum in amsterdam was closed on sunday"}},
        {G::names, {"richard asked if maria could join the call"}},
        {G::names, {"we drove from denver to salt lake city"}},
        {G::names, {"the new office in toronto opens in april"}},
        {G::names, {"james met the team from berlin at the airport"}},
        {G::names, {"laura wants to visit her family in ireland"}},
        {G::names, {"the package from japan arrived this morning"}},
        {G::names, {"kevin and susan live near the river in london"}},
        {G::names, {"the hotel in madrid was cheaper than the one in lisbon"}},
        {G::names, {"daniel called from the station in philadelphia"}},
        // long run-on sentences
        {G::runOn,
         {"so i went to the market this morning and they had no apples left so i bought pears instead and then "
          "i realized i had forgotten my bag so i had to carry everything home in my arms"}},
        {G::runOn,
         {"the project is going well but we are behind on testing and the client wants a demo next week so we "
          "need to decide what to show them and who will give the talk"}},
        {G::runOn,
         {"if the weather is good on saturday we could drive to the coast and have lunch by the sea and then "
          "walk along the cliffs before we come back in the evening"}},
        {G::runOn,
         {"my manager asked me to write a short summary of the meeting and send it to the whole team before the "
          "end of the day but i still have two other reports to finish"}},
        {G::runOn,
         {"we talked about the budget for a long time and in the end everyone agreed that we should spend less "
          "on travel and more on training for the new people"}},
        {G::runOn,
         {"the kids were tired after school so we stayed in and made pizza and watched a film and everyone was "
          "asleep by nine which never happens"}},
        {G::runOn,
         {"i keep meaning to call the bank about the card that stopped working but every time i remember it is "
          "after five and the branch is already closed"}},
        {G::runOn,
         {"the plan is to finish the design this week start building next week and have something we can show "
          "to the customers by the end of the month"}},
        {G::runOn,
         {"when i got to the station the train had already left and the next one was not for an hour so i sat "
          "in the cafe and read the paper"}},
        {G::runOn,
         {"she said the house needs a new roof and the windows are old and the boiler makes a strange noise so "
          "they will probably sell it next year"}},
        {G::runOn,
         {"we should ask everyone to bring something to eat and someone needs to organize the music and we "
          "still have to find a place that is big enough"}},
        {G::runOn,
         {"after the talk a lot of people came up with questions and most of them wanted to know when the "
          "product would be ready and how much it would cost"}},
        {G::runOn,
         {"the software update broke the printer again and nobody knows how to fix it so we will have to call "
          "the support line in the morning"}},
        {G::runOn,
         {"i tried to book the tickets online but the website kept crashing so in the end i phoned them and a "
          "very helpful woman sorted it out for me"}},
        {G::runOn,
         {"our neighbors are building an extension and the noise starts at seven every morning and goes on "
          "until late in the afternoon"}},
        // command phrases inside and between sentences
        {G::commands, {"call the plumber about the leak new paragraph then pay the gas bill"}},
        {G::commands, {"the review went well", "new paragraph", "next we need a plan for the launch"}},
        {G::commands, {"new task book the car in for a service end task"}},
        {G::commands, {"new task", "send the slides to the whole team", "end task"}},
        {G::commands, {"new meeting weekly planning with the design team end meeting"}},
        {G::commands, {"new meeting", "we agreed to ship the update on friday", "end meeting"}},
        {G::commands, {"ideas for the garden", "new note", "the car needs new tires"}},
        {G::commands, {"that is all for the shopping list new note the school trip is on tuesday"}},
        {G::commands, {"write a short summary of this article send this to claude"}},
        {G::commands, {"draft a polite reply to the landlord", "send this to claude"}},
        {G::commands, {"first line of the address new line second line of the address"}},
        {G::commands, {"the kitchen needs painting next paragraph the bathroom needs new tiles"}},
        {G::commands, {"create a task renew the passport before the trip end task"}},
        {G::commands, {"we need to build and test the new feature", "end meeting"}},
        {G::commands, {"new meeting budget review with finance", "the numbers look good this quarter",
                       "end meeting"}},
        {G::commands, {"stop dictation"}},
        {G::commands, {"lunch with the team on friday", "new note", "call the dentist", "end note"}},
        {G::commands, {"new task ask the landlord about the heating end task new task pay the rent end task"}},
        {G::commands, {"the meaning of the letter was not clear", "new paragraph", "i plan to reply tomorrow"}},
        {G::commands, {"please summarize the notes from today send it to claude"}},
        {G::commands, {"dear all press enter thank you for coming"}},
        {G::commands, {"new meeting", "sales call with the team in boston", "end meeting", "new note",
                       "buy stamps"}},
        {G::commands, {"the plan ends in march and the task is simple", "new paragraph", "end task"}},
        {G::commands, {"start listening"}},
        {G::commands, {"new task", "fix the gate", "end task", "new task", "order more paper", "end task"}},
    };
    // Every call returns the same object, so a pointer taken from one call stays valid for later
    // ones.
    return items;
}

} // namespace quorlin::bench

namespace quorlin::bench {

// A limited-domain clock voice (flite's "*_time" voices) can only say the time, in its own phrasing; it
// speaks these instead of the sentences above (numbers and times group).
inline const std::vector<SpokenItem>& clockSentences() {
    using G = SentenceGroup;
    // Spoken instead of accuracySentences() by voices whose name ends in "_time". Positions
    // restart at 0 here: items 1, 3, 5 and 7 are held back, and 0 and 4 are searched. Every item
    // is in the numbers group, so these voices add only to that group's tally and their own voice
    // tally.
    static const std::vector<SpokenItem> items = {
        {G::numbers, {"the time is now exactly ten o'clock in the morning"}},
        {G::numbers, {"the time is now a little after quarter past three in the afternoon"}},
        {G::numbers, {"the time is now just after half past seven in the evening"}},
        {G::numbers, {"the time is now almost twenty to nine at night"}},
        {G::numbers, {"the time is now exactly five past eleven in the morning"}},
        {G::numbers, {"the time is now a little after ten to two in the afternoon"}},
        {G::numbers, {"the time is now just after midnight"}},
        {G::numbers, {"the time is now almost quarter to six in the evening"}},
    };
    // Same lifetime as the general list: built once, never changed, shared by reference.
    return items;
}

} // namespace quorlin::bench
