// The protocol of each drop-down item and the user union list.
#include "app/UserListing.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The argument is the position in the protocol box, whose items read Local, NamedPipe, SPX, TCP.
// Reordering either side alone would connect with the wrong protocol.
TEST(ProtocolItem, ItemsMapInTheDropDownsOrder) {
    EXPECT_EQ(ProtocolOfItem(0), TProtocol::Local);
    EXPECT_EQ(ProtocolOfItem(1), TProtocol::NamedPipe);
    EXPECT_EQ(ProtocolOfItem(2), TProtocol::SPX);
    EXPECT_EQ(ProtocolOfItem(3), TProtocol::TCP);
}

// In the fourth case BOB is kept, bob and Bob are dropped as repeats, and carol and ann are new.
// Sorting without regard to case then gives ann, BOB, carol.
TEST(UserUnion, KeepsNamesSortedIgnoringCaseInTheirFirstSpelling) {
    struct Case {
        std::vector<const char*> added;
        QStringList names;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"SYSDBA", "alice", "Bob"}, {"alice", "Bob", "SYSDBA"}},
        {{"alice", "ALICE", "Alice"}, {"alice"}},
        {{"BOB", "bob", "carol", "Bob", "ann"}, {"ann", "BOB", "carol"}},
        {{"zed", "Zed", "ZED", "a"}, {"a", "zed"}},
    };
    for (const Case& c : cases) {
        TUserUnion users;
        for (const char* name : c.added)
            users.Add(QString::fromLatin1(name));
        EXPECT_EQ(users.Names(), c.names) << c.names.join(',').toStdString();
    }
}

TEST(UserUnion, SortsByTheLocalesCollationNotByCodePoints) {
    // Under the C locale the collator falls back to code-point order, which would put the
    // accented names after "Zoë"; the user's locale decides.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // Made and filled while en_US is the default, then read after the old locale is back, so the
    // order must not depend on the locale at reading time. Eight names give seven: EMMA repeats
    // emma, while Emile and Émile differ by their accent and both stay.
    TUserUnion users;
    for (const char* name :
         {"Zo\u00eb", "emma", "\u00c9mile", "_admin", "eve", "EMMA", "\u00e9lan", "Emile"})
        users.Add(QString::fromUtf8(name));
    QLocale::setDefault(before);
    EXPECT_EQ(users.Names(), QStringList({"_admin", QString::fromUtf8("\u00e9lan"), "Emile",
                                          QString::fromUtf8("\u00c9mile"), "emma", "eve",
                                          QString::fromUtf8("Zo\u00eb")}))
        << users.Names().join(',').toStdString();
}

// A name differing only in case is a repeat, but one that merely begins with a known name is new.
TEST(UserUnion, AddTellsWhetherTheNameWasNew) {
    TUserUnion users;
    EXPECT_TRUE(users.Add("Ann"));
    EXPECT_FALSE(users.Add("ANN"));
    EXPECT_TRUE(users.Add("Anne"));
    EXPECT_EQ(users.Names(), QStringList({"Ann", "Anne"}));
}

} // namespace
