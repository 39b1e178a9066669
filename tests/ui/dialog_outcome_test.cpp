// What the dialogs store and say after the user's action: the user name and
// collection a feed editor keeps, the radio button of an unknown feed type,
// the image folder rule beyond existence, the report of a cache clean and the
// text after a request that was cancelled or timed out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/strings.h"
#include "ui/dialog_logic.h"
#include "ui/resource.h"
#include "ui/ui_strings.h"

namespace {

// Builds one listed collection. Ids are strings, and the expectations compare feed.CollId with
// them as text, so "16" must match exactly.
CLumoraCollection Coll(const char* id, const char* label) {
    CLumoraCollection c;
    c.Id = id;
    c.Label = label;
    return c;
}

// A type 1 feed with its user, collection id and label. The tests expect a CollectionOwner built
// from such a feed to keep this collection while the trimmed user name still equals this one.
CLumoraFeed CollectionFeed(const char* user, const char* id, const char* label) {
    CLumoraFeed f;
    f.Type = 1;
    f.Username = user;
    f.CollId = id;
    f.CollName = label;
    return f;
}

// Only the user name loses its surrounding blanks and tab when the fields are stored. Query and
// the minimum resolution are stored byte for byte as typed.
TEST(FeedFields, UserNameIsStoredTrimmedOtherTextsAsTyped) {
    CLumoraFeed f;
    ui::FeedFields fields = ui::FieldsFromFeed(f);
    fields.type = 1;
    fields.username = "  demo\t";
    fields.query = " sea ";
    fields.atleast = " 1920x1080 ";
    ui::StoreFields(fields, f);
    EXPECT_EQ(f.Username, "demo");
    EXPECT_EQ(f.Query, " sea ");
    EXPECT_EQ(f.Atleast, " 1920x1080 ");
}

// One editor session: the feed it opened with, then user actions in order.
struct Action {
    // Kind picks which of text and index count. Type sets the user name box. Load replaces the
    // listed collections and tells the owner which user they belong to. Select sets the combo
    // selection, where -1 means none. Ok stores and checks.
    enum Kind { Type, Load, Select, Ok } kind;
    std::string text;  // Type: the user name as typed; Load: the user Load listed
    int index;         // Select: the combo item; Load: number of collections listed (0 = failed or none)
    // Ok: what the read-back stores and whether a collection was dropped.
    const char* collId;
    // Expected return of Store. When true, validation must answer IDS_USER_CHANGED rather than
    // IDS_NEED_COLLECTION.
    bool dropped;
};

// Each case replays one editor session against a single CollectionOwner, from the feed as opened
// up to each OK.
TEST(CollectionOwner, AChangedUserNeedsACollectionOfThatUser) {
    // What a Load lists for user demo, and below for any other name. The action's index says how
    // many of them are listed, so Load "other" with 1 lists Cities (90) only.
    const CCollectionArray demoColls = [] {
        CCollectionArray a;
        a.Add(Coll("15", "Default"));
        a.Add(Coll("16", "Forests"));
        return a;
    }();
    const CCollectionArray otherColls = [] {
        CCollectionArray a;
        a.Add(Coll("90", "Cities"));
        return a;
    }();
    // Cases run in order, and each case's actions depend on the state the earlier actions of that
    // case left.
    struct Case {
        const char* name;
        CLumoraFeed opened;
        std::vector<Action> actions;
    } cases[] = {
        {"unchanged user keeps its collection",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Type, " demo ", 0, nullptr, false}, {Action::Ok, "", 0, "27", false}}},
        {"stored name with blanks still owns its collection",
         CollectionFeed(" demo", "27", "Nature"),
         {{Action::Ok, "", 0, "27", false}}},
        {"another user without Load drops the collection",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Type, "other", 0, nullptr, false}, {Action::Ok, "", 0, "", true}}},
        {"another user loaded and chosen",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Type, "other", 0, nullptr, false},
          {Action::Load, "other", 1, nullptr, false},
          {Action::Select, "", 0, nullptr, false},
          {Action::Ok, "", 0, "90", false}}},
        {"loaded for another user, then the name typed back",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Load, "other", 1, nullptr, false},
          {Action::Select, "", 0, nullptr, false},
          {Action::Type, "demo", 0, nullptr, false},
          {Action::Ok, "", 0, "", true}}},
        {"failed Load for the same user keeps the collection",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Load, "demo", 0, nullptr, false},
          {Action::Select, "", -1, nullptr, false},
          {Action::Ok, "", 0, "27", false}}},
        {"failed Load for another user drops it",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Type, "nobody", 0, nullptr, false},
          {Action::Load, "nobody", 0, nullptr, false},
          {Action::Select, "", -1, nullptr, false},
          {Action::Ok, "", 0, "", true}}},
        {"new feed: Load, choose, OK",
         CLumoraFeed(),
         {{Action::Type, "  demo\t", 0, nullptr, false},
          {Action::Load, "demo", 2, nullptr, false},
          {Action::Select, "", 1, nullptr, false},
          {Action::Ok, "", 0, "16", false}}},
        {"new feed without Load has nothing to drop",
         CLumoraFeed(),
         {{Action::Type, "demo", 0, nullptr, false}, {Action::Ok, "", 0, "", false}}},
        // The combo box still offers demo's collection: typing demo again takes it.
        {"the former user typed back after a refused OK",
         CollectionFeed("demo", "27", "Nature"),
         {{Action::Type, "other", 0, nullptr, false},
          {Action::Ok, "", 0, "", true},
          {Action::Type, "demo", 0, nullptr, false},
          {Action::Ok, "", 0, "27", false}}},
    };
    for (const Case& c : cases) {
        CLumoraFeed feed = c.opened;
        // Forces the collection type, so StoreFields and Store treat every case as a collection
        // feed, new feeds included.
        if (feed.Type != 1) feed.Type = 1;
        // The owner is built from the feed as opened, before any typing, so Store can tell whether
        // the user now typed is the one the stored collection belongs to.
        ui::CollectionOwner owner(c.opened);
        ui::FeedFields fields = ui::FieldsFromFeed(feed);
        fields.type = 1;
        CCollectionArray listed;
        // The combo starts with only the opened feed's collection, selected at 0, or empty with
        // selection -1 for a new feed. This is how "unchanged user keeps its collection" finds 27
        // without any Load.
        if (!c.opened.CollId.empty()) listed.Add(Coll(c.opened.CollId.c_str(), c.opened.CollName.c_str()));
        int selected = listed.GetSize() > 0 ? 0 : -1;
        for (const Action& a : c.actions) {
            switch (a.kind) {
                case Action::Type:
                    fields.username = a.text;
                    break;
                case Action::Load:
                    // A Load replaces the list, with index 0 modelling a failed or empty answer.
                    // It reports the user the list is for and clears the selection, so an OK
                    // without a later Select takes nothing from the new list.
                    listed.RemoveAll();
                    for (int i = 0; i < a.index; ++i)
                        listed.Add((a.text == "demo" ? demoColls : otherColls)[i]);
                    owner.Listed(a.text);
                    selected = -1;
                    break;
                case Action::Select:
                    selected = a.index;
                    break;
                // Trace of "new feed: Load, choose, OK": Load demo with 2 lists 15 and 16, and
                // Select 1 picks 16. Store then sets CollId "16" and returns false, and
                // ValidateFeed answers 0. In "loaded for another user, then the name typed back",
                // Cities belongs to other while the box says demo, so nothing is stored and a drop
                // is reported.
                case Action::Ok: {
                    ui::StoreFields(fields, feed);
                    // Store gets the selection and list as the combo holds them, after StoreFields
                    // has put the trimmed user name into the feed.
                    bool dropped = owner.Store(selected, listed, feed);
                    EXPECT_EQ(feed.CollId, a.collId) << c.name;
                    EXPECT_EQ(dropped, a.dropped) << c.name;
                    ui::RuleResult r = ui::ValidateFeed(fields, feed, dropped);
                    // A dropped collection outranks an empty one, and a stored collection passes
                    // with 0. For example, "new feed without Load has nothing to drop" expects
                    // IDS_NEED_COLLECTION.
                    const unsigned expected = a.dropped                       ? IDS_USER_CHANGED
                                              : std::string(a.collId).empty() ? IDS_NEED_COLLECTION
                                                                              : 0u;
                    EXPECT_EQ(r.messageId, expected) << c.name;
                    // Every refusal, for a changed user or a missing collection, sends focus to
                    // the user name box.
                    if (!r.ok()) {
                        EXPECT_EQ(r.focusControl, IDC_USERNAME) << c.name;
                    }
                    break;
                }
            }
        }
    }
}

// A type 0 feed keeps CollId and CollName even with another user name and nothing listed. Store
// returns false and clears neither.
TEST(CollectionOwner, SearchFeedsAreNotTouched) {
    CLumoraFeed f = CollectionFeed("demo", "27", "Nature");
    ui::CollectionOwner owner(f);
    f.Type = 0;
    f.Username = "other";
    CCollectionArray none;
    EXPECT_FALSE(owner.Store(-1, none, f));
    EXPECT_EQ(f.CollId, "27");
    EXPECT_EQ(f.CollName, "Nature");
}

// Only a stored 1 opens as 1. Zero, 2, negative and large values all open as 0, the search type.
TEST(EditorFeedType, UnknownTypesOpenAsSearch) {
    const struct {
        int stored;
        int shown;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {-1, 0}, {7, 0}, {1000000, 0}};
    for (const auto& c : cases) EXPECT_EQ(ui::EditorFeedType(c.stored), c.shown) << c.stored;
}

// Read row by row: an empty name is refused before any fact counts. With the first flag false, the
// last value chooses between missing (3) and unusable (5). First flag true but second false means
// not a folder. Both true with a nonzero third value is not writable, whether that value is 5 or
// 112. Only both true with zeros passes.
TEST(ImageFolder, MustBeAFolderFilesCanBeCreatedIn) {
    const struct {
        const char* folder;
        ui::FolderFacts facts;
        unsigned message;
    } cases[] = {
        {"", {false, false, 0, 0}, IDS_FOLDER_EMPTY},
        {"C:\\none", {false, false, 0, 3}, IDS_FOLDER_MISSING},
        {"C:\\denied", {false, false, 0, 5}, IDS_FOLDER_UNUSABLE},
        {"C:\\a.txt", {true, false, 0, 0}, IDS_FOLDER_NOT_FOLDER},
        {"C:\\ro", {true, true, 5, 0}, IDS_FOLDER_NOT_WRITABLE},
        {"C:\\full", {true, true, 112, 0}, IDS_FOLDER_NOT_WRITABLE},
        {"C:\\pics", {true, true, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        ui::RuleResult r = ui::CheckUsableFolder(c.folder, c.facts);
        EXPECT_EQ(r.messageId, c.message) << c.folder;
        // Focus goes to the folder box on every refusal and to no control (0) on success.
        EXPECT_EQ(r.focusControl, r.ok() ? 0 : IDC_FOLDER) << c.folder;
    }
}

// The system as the rule sees it: which typed names have which narrow form.
plat::NarrowForm FakeNarrowOf(const std::u16string& wide, std::string* narrow) {
    // Answers for exactly two names. One is already in the code page and comes back as is with
    // kSame. The other has a letter outside it and comes back in short-name form with kShortNames.
    // Every other name gets kNone, with *narrow left untouched.
    if (wide == u"C:\\Walls") {
        *narrow = "C:\\Walls";
        return plat::NarrowForm::kSame;
    }
    if (wide == u"C:\\Users\\\u0141ukasz\\Pictures") {
        *narrow = "C:\\Users\\UKASZ~1\\Pictures";
        return plat::NarrowForm::kShortNames;
    }
    return plat::NarrowForm::kNone;
}

// OK takes the box's UTF-16 text: stored as the narrow form that names the
// folder, refused (never stored with "?" for letters) where none does.
TEST(ImageFolder, NameTakenInAFormThatNamesTheFolder) {
    // exists lets TakeFolderName choose, for the same unconvertible name, between
    // IDS_FOLDER_NAME_UNUSABLE (the folder is there) and IDS_FOLDER_MISSING (it is not).
    const struct {
        const char* what;
        std::u16string typed;
        bool exists;
        unsigned message;
        std::string stored;
    } cases[] = {
        {"empty: the usable-folder rule speaks", u"", false, 0, ""},
        {"in the code page", u"C:\\Walls", true, 0, "C:\\Walls"},
        {"short names for the letters the code page lacks", u"C:\\Users\\\u0141ukasz\\Pictures", true, 0,
         "C:\\Users\\UKASZ~1\\Pictures"},
        {"no short names on its drive", u"D:\\\u58C1\u7EB8", true, IDS_FOLDER_NAME_UNUSABLE, "(unchanged)"},
        {"not there at all", u"D:\\\u58C1\u7EB8", false, IDS_FOLDER_MISSING, "(unchanged)"},
    };
    for (const auto& c : cases) {
        // Starts as "(unchanged)", so a row expecting that text proves a refused name was never
        // written. The empty row expects "", because an empty box is taken as it is and left to
        // CheckUsableFolder.
        std::string stored = "(unchanged)";
        const ui::RuleResult r = ui::TakeFolderName(c.typed, &FakeNarrowOf, c.exists, &stored);
        EXPECT_EQ(r.messageId, c.message) << c.what;
        EXPECT_EQ(r.focusControl, r.ok() ? 0 : IDC_FOLDER) << c.what;
        EXPECT_EQ(stored, c.stored) << c.what;
    }
    // The refusal names the cause and what to do.
    std::string stored;
    // The refused text equals the resource text itself, so nothing the error-number callback
    // returns shows in it.
    const ui::RuleResult refused = ui::TakeFolderName(u"D:\\\u58C1", &FakeNarrowOf, true, &stored);
    const std::string text = ui::FolderRuleText(refused, ui::FolderFacts{false, false, 0, 0},
                                                [](int) { return std::string("system text"); });
    EXPECT_EQ(text, IDS_FOLDER_NAME_UNUSABLE_T);
    EXPECT_NE(text.find("short name"), std::string::npos);
}

// Outcome values are positional. With the first flag false, the report is the no-folder text. With
// it true and zero counts, it is the nothing text. A deleted count alone gives the plain sentence
// with that count. The sixth value true reports the list file's path and reason and says nothing
// was deleted. A nonzero stayed count gives both counts, the first path that stayed and its
// reason.
TEST(CleanReport, SaysWhatWasDone) {
    const struct {
        ui::CleanOutcome outcome;
        std::string text;
    } cases[] = {
        {{false, 0, 0, "", "", false, 0, ""}, IDS_CLEAN_NO_FOLDER_T},
        {{true, 0, 0, "", "", false, 0, "C:\\p"}, IDS_CLEAN_NOTHING_T},
        {{true, 3, 0, "", "", false, 0, "C:\\p"}, "All cached files have been deleted. Files deleted: 3."},
        {{true, 0, 0, "C:\\p\\vdt_vd_files.lst", "it cannot be read", true, 0, "C:\\p"},
         "Nothing was deleted: Lumora could not use its list of cached files, C:\\p\\vdt_vd_files.lst (it "
         "cannot be "
         "read).\r\n\r\nMake sure you may change the folder and that the disk is not full, then clean "
         "again."},
        {{true, 1, 2, "C:\\p\\sfw\\a.jpg", "The process cannot access the file (error 32)", false, 32,
          "C:\\p"},
         "Not every cached file could be deleted. Files deleted: 1. Files that stayed: 2.\r\n\r\nThe first "
         "one: "
         "C:\\p\\sfw\\a.jpg\r\n"
         "Reason: The process cannot access the file (error 32)\r\n\r\nClose programs that may be showing "
         "these "
         "files, make sure you may change the folder, then clean again."},
        {{true, 0, 1, "C:\\p\\nsfw\\b.png", "Access is denied (error 5)", false, 5, "C:\\p"},
         "Not every cached file could be deleted. Files deleted: 0. Files that stayed: 1.\r\n\r\nThe first "
         "one: "
         "C:\\p\\nsfw\\b.png\r\n"
         "Reason: Access is denied (error 5)\r\n\r\nClose programs that may be showing these files, make "
         "sure you "
         "may change the folder, then clean again."},
    };
    // Compared whole, with the line breaks as \r\n pairs.
    for (const auto& c : cases) EXPECT_EQ(ui::CleanReport(c.outcome), c.text) << c.text;
}

// Only a finished request shows the client's own text. Cancelled and timed-out requests ignore it.
// The last argument is the deadline in seconds: 20 appears in the sentence as "within 20 seconds".
TEST(RequestOutcome, CancelAndTimeOutSayWhatHappened) {
    const struct {
        ui::RequestEnd end;
        const char* clientText;
        std::string shown;
    } cases[] = {
        {ui::RequestEnd::Finished, "QueryServer: HTTP Error 404", "QueryServer: HTTP Error 404"},
        {ui::RequestEnd::Cancelled, "QueryServer: Generic Error 12017", IDS_REQUEST_CANCELLED_T},
        {ui::RequestEnd::TimedOut, "QueryServer: Generic Error 12002",
         "The service did not answer within 20 seconds. Check the connection to the internet and try again "
         "later."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::RequestFailureText(c.end, c.clientText, 20), c.shown) << c.clientText;
}

}  // namespace
