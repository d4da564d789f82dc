// The framework substitutes: integer conversion, the notifying list, sets, components, Local names.
#include "base/Component.h"
#include "base/Convert.h"
#include "base/Exception.h"
#include "base/LittleEndian.h"
#include "base/ScopeExit.h"
#include "base/Set.h"
#include "base/StringList.h"
#include "base/Wipe.h"
#include "client/LocalTransport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace vantrel;

// Checks small base types through effects a caller can see: returned values, messages, and
// counters or pointers filled in by callbacks. The tests share no state, so their order does not
// matter. Where a change is refused, both the exception and the contents that had to stay are
// checked. Platform names are asked for by explicit platform, so both tables are covered on one
// build.
TEST(StrToInt, AcceptsIntegersAndRefusesTheRest) {
    EXPECT_EQ(StrToInt("300"), 300);
    EXPECT_EQ(StrToInt("-5"), -5);
    EXPECT_EQ(StrToInt(" 20000 "), 20000);
    EXPECT_EQ(StrToInt("$FF"), 255);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    // Spaces around a number are accepted above, but one inside it is not; 2147483648 is one past
    // the 32-bit maximum and must be refused, not wrapped.
    for (const std::string bad : {"", "abc", "12x", "2147483648", "-", "1 2"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + bad + "' is not a valid integer value");
        }
    }
}

TEST(LittleEndian, ReadsLowByteFirstAndSignExtendsOnlyTheSignedForm) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::uint64_t unsignedValue;
        std::int32_t signedValue;
    };
    // The sign comes from the top bit of the last byte given, whatever the width: 01 00 80 is
    // 0x800001, and less 0x1000000 that gives -0x7FFFFF. 00 80 00 stays 0x8000 because its last
    // byte is 0.
    const std::vector<Case> cases = {
        {{}, 0, 0},
        {{0x7F}, 0x7F, 127},
        {{0x80}, 0x80, -128},
        {{0x34, 0x12}, 0x1234, 0x1234},
        {{0xFF, 0xFF}, 0xFFFF, -1},
        {{0x00, 0x80, 0x00}, 0x8000, 0x8000},
        {{0x01, 0x00, 0x80}, 0x800001, -0x7FFFFF},
        {{0x78, 0x56, 0x34, 0x12}, 0x12345678, 0x12345678},
        {{0x00, 0x00, 0x00, 0x80}, 0x80000000, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LittleEndianUnsigned(c.bytes), c.unsignedValue) << c.bytes.size();
        EXPECT_EQ(LittleEndianSigned(c.bytes), c.signedValue) << c.bytes.size();
    }
    // Eight bytes exceed the signed form's 32-bit result, so only the unsigned one is asked; 0x88
    // lands in bits 56 to 63.
    const std::vector<std::uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 0x88};
    EXPECT_EQ(LittleEndianUnsigned(eight), 0x8807060504030201u);
}

TEST(StringList, RefusedChangeLeavesLinesAndSkipsAfterNotification) {
    int changes = 0;
    bool refuse = false;
    // The first handler runs before a change and can veto it by throwing; the second runs after
    // it. Both capture by reference, so flipping refuse later affects the handler already
    // installed.
    TStringList list(
        [&] {
            if (refuse)
                throw Exception("refused");
        },
        [&] { ++changes; });
    list.Add("a=1");
    EXPECT_EQ(changes, 1);
    refuse = true;
    EXPECT_THROW(list.Add("b=2"), Exception);
    EXPECT_THROW(list.Clear(), Exception);
    EXPECT_THROW(list.Delete(0), Exception);
    EXPECT_THROW(list = TStringList{"c=3"}, Exception);
    EXPECT_EQ(list.Lines(), std::vector<std::string>{"a=1"});
    // The count stands still because a veto ends the operation before the second handler is
    // reached.
    EXPECT_EQ(changes, 1);
    refuse = false;
    list.Add("b=2");
    list.Clear();
    EXPECT_EQ(changes, 3);
    list.Clear(); // already empty: no change
    EXPECT_EQ(changes, 3);
    EXPECT_THROW(list[0], Exception);
}

namespace {
// True if either setter can be called from outside the class, so opening just one fails the
// assertion below. As a template, it turns an inaccessible call into false instead of a build
// error.
template <class List>
concept CanReplaceHandlers = requires(List& list) {
    list.SetOnChanging(nullptr);
}
|| requires(List& list) {
    list.SetOnChange(nullptr);
};
} // namespace

TEST(StringList, HandlersAreTheOwnersAndNotCopied) {
    // Whoever is handed a list can change its lines, never the watch its owner keeps on it.
    static_assert(!CanReplaceHandlers<TStringList>);
    int changes = 0;
    TStringList watched([] {}, [&] { ++changes; });
    watched.Add("a=1");
    TStringList copy(watched);
    copy.Add("b=2");
    copy = TStringList{"c=3"};
    EXPECT_EQ(changes, 1) << "the copy is watched by nobody";
    watched = copy;
    EXPECT_EQ(changes, 2) << "assignment changes lines, not handlers";
    EXPECT_EQ(watched.Lines(), std::vector<std::string>{"c=3"});
}

TEST(Set, IncludeExcludeContains) {
    enum class Colour { Red, Green, Blue };
    TSet<Colour> set{Colour::Red, Colour::Blue};
    EXPECT_TRUE(set.Contains(Colour::Red));
    EXPECT_FALSE(set.Contains(Colour::Green));
    set.Exclude(Colour::Red);
    set.Include(Colour::Green);
    EXPECT_EQ(set, (TSet<Colour>{Colour::Green, Colour::Blue}));
    // A member's bit is its ordinal: Green is 2 and Blue is 4, giving 6.
    EXPECT_EQ(set.Bits(), 6u);
}

TEST(Component, FreeNotificationTellsTheOtherSide) {
    struct Watcher : TComponent {
        TComponent* removed = nullptr;
        void Notification(TComponent* c, TOperation op) override {
            if (op == TOperation::Remove)
                removed = c;
        }
    };
    Watcher watcher;
    TComponent* seen = nullptr;
    {
        TComponent other;
        // The link must work from the other side: other's destruction at the end of this block has
        // to reach watcher, which is declared outside and so outlives it.
        watcher.FreeNotification(&other);
        seen = &other;
    }
    EXPECT_EQ(watcher.removed, seen);
}

TEST(ScopeExit, RunsOnceOnNormalExitAndWhileAnExceptionPasses) {
    int runs = 0;
    {
        const TScopeExit counting([&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
    try {
        const TScopeExit counting([&] { ++runs; });
        throw Exception("leaving");
    } catch (const Exception& error) {
        // Unwinding destroys the guard before the handler body starts, so the second run is
        // already counted.
        EXPECT_EQ(runs, 2);
        EXPECT_EQ(error.Message(), "leaving");
    }
    EXPECT_EQ(runs, 2);
}

TEST(Secret, CopiesAndMovesKeepTheTextAndTheSourceOfAMoveIsEmpty) {
    // Long enough to live outside the string's own buffer, and short enough to live inside it.
    for (const std::string& text : {std::string(64, 'p'), std::string("short")}) {
        vantrel::TSecret secret(text);
        vantrel::TSecret copy(secret);
        EXPECT_EQ(copy.Reveal(), text);
        vantrel::TSecret moved(std::move(secret));
        EXPECT_EQ(moved.Reveal(), text);
        EXPECT_TRUE(
            secret.Empty()); // NOLINT(bugprone-use-after-move): a moved-from secret is empty
        vantrel::TSecret assigned;
        assigned = moved;
        EXPECT_EQ(assigned.Reveal(), text);
        // Clearing one copy must leave the other's text alone, which shows they do not share a
        // buffer.
        assigned.Clear();
        EXPECT_TRUE(assigned.Empty());
        EXPECT_EQ(moved.Reveal(), text);
    }
}

TEST(LocalTransport, EachPlatformHasItsTable) {
    EXPECT_EQ(LocalServiceManagerName(TTargetPlatform::Windows), "service_mgr");
    EXPECT_EQ(LocalDatabaseName("C:\\db\\a.gdb", TTargetPlatform::Windows), "C:\\db\\a.gdb");
    EXPECT_EQ(LocalServiceManagerName(TTargetPlatform::Posix), "localhost:service_mgr");
    EXPECT_EQ(LocalDatabaseName("/db/a.fdb", TTargetPlatform::Posix), "localhost:/db/a.fdb");
#ifdef _WIN32
    EXPECT_EQ(LocalServiceManagerName(), "service_mgr");
    EXPECT_EQ(LocalDatabaseName("C:\\db\\a.gdb"), "C:\\db\\a.gdb");
#else
    EXPECT_EQ(LocalServiceManagerName(), "localhost:service_mgr");
    EXPECT_EQ(LocalDatabaseName("/db/a.fdb"), "localhost:/db/a.fdb");
#endif
}
