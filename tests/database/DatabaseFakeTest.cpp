// The database component through the fake client library: attach, detach, events, checks.
#include "DatabaseTestAccess.h"
#include "base/Login.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "fake/FakeClientControl.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace vantrel;
using Access = vantrel::TIBDatabaseTestAccess;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::Raised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two names that differ in one letter. A test that switches from one to the other can tell from
// the recorded attach call which name was sent.
const std::string nameA = "localhost:/srv/db/a.fdb";
const std::string nameB = "localhost:/srv/db/b.fdb";

// Builds the reply to a dialect request: the item code 0x3E, its data length in two bytes with the
// low byte first (1, 0), the dialect in one byte, and the closing item 1. DialectAnswer(3) gives
// 3E 01 00 03 01.
Bytes DialectAnswer(std::uint8_t dialect) {
    return {0x3E, 0x01, 0x00, dialect, 0x01};
}

// Builds the parameter block expected for a user and a password: a leading byte, then for both
// values a code, a one-byte length and the characters. The length is cast to one byte, so the
// helper fits values of up to 255 characters. For SYSDBA and masterke that makes 1 + 2 + 6 + 2 + 8
// = 19 bytes.
Bytes UserBlock(const std::string& user, const std::string& password) {
    Bytes block{0x01, 0x1C, static_cast<std::uint8_t>(user.size())};
    block.insert(block.end(), user.begin(), user.end());
    block.push_back(0x1D);
    block.push_back(static_cast<std::uint8_t>(password.size()));
    block.insert(block.end(), password.begin(), password.end());
    return block;
}

// Reduces the fake library's record to entry point names in call order, so that one comparison
// checks which calls were made, their order and that no others came between.
std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& call : fakeclient::Calls())
        names.push_back(call.entryPoint);
    return names;
}

// A failure with two message lines. Scripting it makes the next call of the named entry point
// fail; the call after that gets the default outcome again, which the tests that attach or detach
// a second time rely on.
const fakeclient::Outcome ioError =
    fakeclient::Failure(335544344, {"I/O error during \"open\" operation.", "No such file."});
// The text the raised exception carries for ioError: the message lines joined by CR LF, with the
// full stop dropped from the end of the whole text but kept at the end of the first line.
const std::string ioErrorMessage = "I/O error during \"open\" operation.\r\nNo such file";

// Runs the component against the fake client library. Tests script outcomes, drive the component,
// then compare the recorded calls with the events gathered in events_.
class DatabaseFake : public ::testing::Test {
protected:
    // A successful attach is followed by a dialect request, so a default answer of dialect 3 is
    // set here. Tests that need another dialect or a failure override it.
    void SetUp() override {
        vantrel::testing::UseFakeClient();
        fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
    }
    // The login dialog and the loaded library are shared by the whole process, not held by the
    // fixture, so both are put back or the next test would inherit them.
    void TearDown() override {
        SetLoginDialog({});
        UnloadClientLibrary();
    }

    // A component ready to attach with the window's two lines; records its connection events.
    std::unique_ptr<TIBDatabase> MakeDatabase() {
        // The login prompt is on by default and would refuse the attach without a dialog or
        // handler, so it is turned off here. The tests of the login turn it on again.
        auto database = std::make_unique<TIBDatabase>();
        database->SetLoginPrompt(false);
        database->SetDatabaseName(nameA);
        database->Params().Add("user_name=SYSDBA");
        database->Params().Add("password=masterke");
        // The handlers keep a plain pointer because the component owns them; a shared owner here
        // would form a cycle. The pointer also lets them check that the sender is the component
        // itself.
        TIBDatabase* self = database.get();
        auto record = [this, self](const std::string& event) {
            return [this, self, event](TComponent* sender) {
                EXPECT_EQ(sender, self);
                // The suffix is the state at the moment of the event: "BeforeConnect-" was raised
                // while detached, "AfterConnect+" while attached. An event raised on the wrong
                // side of the library call therefore fails the comparison.
                events_.push_back(event + (self->Connected() ? "+" : "-"));
            };
        };
        database->SetBeforeConnect(record("BeforeConnect"));
        database->SetAfterConnect(record("AfterConnect"));
        database->SetBeforeDisconnect(record("BeforeDisconnect"));
        database->SetAfterDisconnect(record("AfterDisconnect"));
        database->SetOnDialectDowngradeWarning(record("DowngradeWarning"));
        return database;
    }

    // Handlers write here even while a component is being destroyed. Components are locals of the
    // test body, so they are gone before this member is.
    std::vector<std::string> events_;
};

} // namespace

// Follows one full cycle and then checks what reached the library: the name and block on attach,
// the handle handed from call to call, and the events around both.
TEST_F(DatabaseFake, AttachAndDetachPassNameBlockAndHandle) {
    auto database = MakeDatabase();
    fakeclient::Outcome attached;
    // A handle value of the test's own choosing, so that finding 0x2A in the dialect request and
    // the detach proves that it was passed on from the attach.
    attached.handle = 0x2A;
    fakeclient::Script("isc_attach_database", attached);

    database->SetConnected(true);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), 0x2Au);
    EXPECT_EQ(database->DBSQLDialect(), 3);
    database->SetConnected(false);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), 0u);
    // Detaching through SetConnected also puts the reported dialect back to 1, the value it has
    // before the first attach.
    EXPECT_EQ(database->DBSQLDialect(), 1);

    EXPECT_EQ(CallNames(), (std::vector<std::string>{"isc_attach_database", "isc_database_info",
                                                     "isc_detach_database"}));
    const auto calls = fakeclient::Calls();
    const auto& attach = calls[0];
    EXPECT_EQ(attach.name, nameA);
    EXPECT_EQ(attach.block, UserBlock("SYSDBA", "masterke"));
    EXPECT_EQ(attach.blockLength, 19);
    EXPECT_FALSE(attach.handleAddressNull);
    // The handle must be zero when the attach call is entered; the library then writes the new one
    // through the same address. The detach goes the other way, from 0x2A in to 0 out.
    EXPECT_EQ(attach.handleIn, 0u);
    EXPECT_EQ(attach.handleOut, 0x2Au);
    const auto& dialect = calls[1];
    // The request names a single item, and the reply buffer offered is 512 bytes although the
    // answer takes five.
    EXPECT_EQ(dialect.items, Bytes{0x3E});
    EXPECT_EQ(dialect.itemLength, 1);
    EXPECT_EQ(dialect.bufferLength, 512);
    EXPECT_EQ(dialect.handleIn, 0x2Au);
    const auto& detach = calls[2];
    EXPECT_EQ(detach.handleIn, 0x2Au);
    EXPECT_EQ(detach.handleOut, 0u);
    EXPECT_EQ(events_, (std::vector<std::string>{"BeforeConnect-", "AfterConnect+",
                                                 "BeforeDisconnect+", "AfterDisconnect-"}));
}

// The first write finds the component detached already and the third finds it attached already.
// Neither may reach the library or raise an event, so one attach and one pair of events remain.
TEST_F(DatabaseFake, WritingTheCurrentConnectedStateCallsNothing) {
    auto database = MakeDatabase();
    database->SetConnected(false);
    database->SetConnected(true);
    database->SetConnected(true);
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
    EXPECT_EQ(events_, (std::vector<std::string>{"BeforeConnect-", "AfterConnect+"}));
}

// The block is built from the parameter lines alone. The name is passed to the attach call
// separately, so changing it must not mark the block for rebuilding.
TEST_F(DatabaseFake, BlockIsBuiltOnceWhileOnlyTheNameChanges) {
    auto database = MakeDatabase();
    // The mark is set from construction on, since no block has been built yet.
    EXPECT_TRUE(Access::RebuildPending(*database));
    database->SetConnected(true);
    EXPECT_FALSE(Access::RebuildPending(*database));
    database->SetConnected(false);
    database->SetDatabaseName(nameB);
    EXPECT_FALSE(Access::RebuildPending(*database));
    database->SetConnected(true);
    database->SetConnected(false);

    const auto attaches = fakeclient::CallsTo("isc_attach_database");
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_EQ(attaches[0].name, nameA);
    EXPECT_EQ(attaches[1].name, nameB);
    EXPECT_EQ(attaches[1].block, UserBlock("SYSDBA", "masterke"));
    EXPECT_EQ(Access::ParameterBlock(*database), UserBlock("SYSDBA", "masterke"));

    // A change of the lines marks the block, and the next attach sends the new one.
    database->Params().Put(1, "password=other");
    // Put replaced the second line, the password. Only the mark changes at this point; the block
    // itself is rebuilt when the next attach needs it.
    EXPECT_TRUE(Access::RebuildPending(*database));
    database->SetConnected(true);
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").back().block,
              UserBlock("SYSDBA", "other"));
}

// While attached, the name and the lines must keep describing the open attachment. Each way of
// changing them is refused before anything is altered.
TEST_F(DatabaseFake, ChangesWhileAttachedRaise16AndKeepNameAndLines) {
    const Raised dbOpen = ClientErrorRaised(16, "Cannot perform operation -- DB is currently open");
    using Change = std::function<void(TIBDatabase&)>;
    // The rows cover the list's own operations, assignment of the whole property, the name, and a
    // second attach. Names are compared exactly: LOCALHOST differs from localhost and so counts as
    // a change.
    const std::vector<std::pair<std::string, Change>> changes = {
        {"add", [](TIBDatabase& database) { database.Params().Add("lc_ctype=UTF8"); }},
        {"insert", [](TIBDatabase& database) { database.Params().Insert(0, "lc_ctype=UTF8"); }},
        {"replace", [](TIBDatabase& database) { database.Params().Put(0, "user_name=ANN"); }},
        {"delete", [](TIBDatabase& database) { database.Params().Delete(1); }},
        {"clear", [](TIBDatabase& database) { database.Params().Clear(); }},
        {"write the property",
         [](TIBDatabase& database) { database.SetParams(TStringList{"user_name=ANN"}); }},
        {"another name", [](TIBDatabase& database) { database.SetDatabaseName(nameB); }},
        {"the name in other letter case",
         [](TIBDatabase& database) { database.SetDatabaseName("LOCALHOST:/srv/db/a.fdb"); }},
        {"attach again", [](TIBDatabase& database) { database.AttachDatabase(); }},
    };
    // Each row refuses its change on a freshly attached component of its own.
    // No structured bindings: clang refuses to capture them in the lambda below.
    for (const auto& row : changes) {
        SCOPED_TRACE(row.first);
        const Change& change = row.second;
        // Clearing the record gives the row its own count, so the single attach expected at the
        // end is this row's. The dialect answer is then set anew for the attach that follows.
        fakeclient::Reset();
        fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
        auto database = MakeDatabase();
        database->SetConnected(true);
        // A copy, not a reference: comparing the live list with itself would prove nothing.
        const TStringList before = database->Params();
        EXPECT_EQ(RaisedBy([&] { change(*database); }), dbOpen);
        EXPECT_EQ(database->Params().Lines(), before.Lines());
        EXPECT_EQ(database->DatabaseName(), nameA);
        // The refusal comes before the list reports a change. A mark set here would mean that the
        // hook for a finished change had run for a change that was turned away.
        EXPECT_FALSE(Access::RebuildPending(*database));
        EXPECT_TRUE(database->Connected());
        EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
    }
}

// Writing the name that is already set is no change and is accepted while attached. After the
// detach the lines can be changed again, and the next attach sends a block built from them.
TEST_F(DatabaseFake, UnchangedNameWhileAttachedAndChangesAfterDetachingAreAccepted) {
    auto database = MakeDatabase();
    database->SetConnected(true);
    EXPECT_EQ(RaisedBy([&] { database->SetDatabaseName(nameA); }), Raised{});
    database->SetConnected(false);
    database->Params().Clear();
    database->Params().Add("user_name=ANN");
    database->Params().Add("password=pw");
    EXPECT_TRUE(Access::RebuildPending(*database));
    database->SetConnected(true);
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").back().block, UserBlock("ANN", "pw"));
}

// Clearing a list without lines must not run the change hooks. If it did, this attached component
// would raise error 16, and the mark would be set for a block that is still right.
TEST_F(DatabaseFake, ClearingAnEmptyListIsNoChange) {
    TIBDatabase database;
    database.SetLoginPrompt(false);
    database.SetDatabaseName(nameA);
    database.SetConnected(true);
    EXPECT_FALSE(Access::RebuildPending(database));
    database.Params().Clear();
    EXPECT_FALSE(Access::RebuildPending(database));
    // Without parameter lines the block is not empty: its leading byte is still sent.
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database")[0].block, Bytes{0x01});
}

// The block is built before the library is called, so a refused attach leaves it finished and
// unmarked, and the second try sends the same bytes. AfterConnect is not raised for the refused
// one.
TEST_F(DatabaseFake, RefusedAttachLeavesDetachedAndReusesTheBlock) {
    auto database = MakeDatabase();
    fakeclient::Script("isc_attach_database", ioError);
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }),
              (Raised{"EIBInterBaseError", 335544344, ioErrorMessage}));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), 0u);
    EXPECT_EQ(database->DBSQLDialect(), 1);
    EXPECT_FALSE(Access::RebuildPending(*database));
    EXPECT_EQ(events_, std::vector<std::string>{"BeforeConnect-"});

    database->SetConnected(true);
    EXPECT_TRUE(database->Connected());
    const auto attaches = fakeclient::CallsTo("isc_attach_database");
    ASSERT_EQ(attaches.size(), 2u);
    EXPECT_EQ(attaches[1].block, attaches[0].block);
    // The refused call must leave no handle behind, because the second attach has to start from
    // zero again.
    EXPECT_EQ(attaches[1].handleIn, 0u);
}

// A line that can't be turned into a block stops the attach before the library is called. The
// stored block must stay whole and marked, so that a half-built one is never kept.
TEST_F(DatabaseFake, FailedBuildSendsNothingAndKeepsTheStoredBlockAndMark) {
    // The 300 characters in the third row exceed 255, the largest length the block's one-byte
    // length field can hold.
    const std::vector<std::pair<std::string, Raised>> badLines = {
        {"page_size=4096",
         ClientErrorRaised(11, "DPB Constant (isc_dpb_page_size) is unsupported")},
        {"bogus=1", ClientErrorRaised(114, "DPB Constant (bogus) is unknown")},
        {"user_name=" + std::string(300, 'u'),
         ClientErrorRaised(119, "Trying to store a string of length 300 into a field that can only "
                                "contain 255")},
        {"sql_dialect=", {"EConvertError", 0, "'' is not a valid integer value"}},
    };
    // Each row starts from a component that attached and detached once, so it holds a block.
    for (const auto& [line, raised] : badLines) {
        SCOPED_TRACE(line);
        fakeclient::Reset();
        fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
        auto database = MakeDatabase();
        database->SetConnected(true);
        database->SetConnected(false);
        // The block from the first, successful attach. It is compared again after the failures to
        // show that building doesn't overwrite it in place.
        const Bytes stored = Access::ParameterBlock(*database);
        ASSERT_EQ(stored, UserBlock("SYSDBA", "masterke"));

        database->Params().Add(line);
        // The second attempt shows that the first left the mark set. Had the mark been cleared
        // before the build failed, this attempt would send the old block without the new line and
        // would succeed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }), raised);
            EXPECT_FALSE(database->Connected());
            EXPECT_TRUE(Access::RebuildPending(*database));
            EXPECT_EQ(Access::ParameterBlock(*database), stored);
        }
        // The one attach counted is the successful one from the start of the row; the two failed
        // builds added none.
        EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
    }
}

// The name's length has to fit a signed 16-bit number. "localhost:/" has 11 characters, so 32767 -
// 11 more reach the limit exactly and are accepted. One further "n" makes 32768, which raises
// error 119 before the library is called.
TEST_F(DatabaseFake, NameTooLongForTheCallIsRefusedBeforeIt) {
    auto database = MakeDatabase();
    database->SetDatabaseName("localhost:/" + std::string(32767 - 11, 'n'));
    database->SetConnected(true);
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").at(0).name.size(), 32767u);
    database->SetConnected(false);
    database->SetDatabaseName(database->DatabaseName() + "n");
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }),
              ClientErrorRaised(119, "Trying to store a string of length 32768 into a field that "
                                     "can only contain 32767"));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
}

// The attach has succeeded by the time the dialect is asked for, so the component holds a real
// handle when the exception leaves SetConnected. It stays connected without AfterConnect having
// been raised, and the caller can still detach it normally.
TEST_F(DatabaseFake, FailedDialectRequestLeavesTheAttachmentOpen) {
    auto database = MakeDatabase();
    fakeclient::Script("isc_database_info", ioError);
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }),
              (Raised{"EIBInterBaseError", 335544344, ioErrorMessage}));
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(events_, std::vector<std::string>{"BeforeConnect-"});
    database->SetConnected(false);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 1);
}

// Without force, a detach that the library refuses changes nothing: handle, connected state and
// reported dialect stay. BeforeDisconnect has been raised by then, but AfterDisconnect must not
// follow.
TEST_F(DatabaseFake, RefusedDetachWithoutForceStaysAttached) {
    auto database = MakeDatabase();
    database->SetConnected(true);
    const auto handle = database->DatabaseHandle();
    fakeclient::Script("isc_detach_database", ioError);
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(false); }),
              (Raised{"EIBInterBaseError", 335544344, ioErrorMessage}));
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), handle);
    EXPECT_EQ(database->DBSQLDialect(), 3);
    EXPECT_EQ(events_,
              (std::vector<std::string>{"BeforeConnect-", "AfterConnect+", "BeforeDisconnect+"}));

    // Scripted again because the first refusal was used up by the call above. EndAttachment called
    // directly has to refuse in the same way.
    fakeclient::Script("isc_detach_database", ioError);
    EXPECT_EQ(RaisedBy([&] { database->EndAttachment(false); }).type, "EIBInterBaseError");
    EXPECT_TRUE(database->Connected());
}

// With force, the library's refusal is dropped and the component counts as detached.
TEST_F(DatabaseFake, RefusedDetachWithForceDetaches) {
    auto database = MakeDatabase();
    database->SetConnected(true);
    fakeclient::Script("isc_detach_database", ioError);
    EXPECT_EQ(RaisedBy([&] { database->EndAttachment(true); }), Raised{});
    EXPECT_FALSE(database->Connected());

    // DetachForced frames it with the disconnect events and leaves DBSQLDialect alone.
    database->SetConnected(true);
    // Drops the events recorded so far, so that the comparison below sees DetachForced's own.
    events_.clear();
    fakeclient::Script("isc_detach_database", ioError);
    EXPECT_EQ(RaisedBy([&] { database->DetachForced(); }), Raised{});
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DBSQLDialect(), 3);
    EXPECT_EQ(events_, (std::vector<std::string>{"BeforeDisconnect+", "AfterDisconnect-"}));
    // The component is detached by now, so this does nothing. The two detach calls counted are
    // those of EndAttachment(true) and the first DetachForced.
    database->DetachForced();
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 2);
}

// The client's dialect may not be higher than the attached database's. On attach it is lowered to
// match, with a warning raised while attached and before AfterConnect.
TEST_F(DatabaseFake, LowerReportedDialectDowngradesAndWarns) {
    auto database = MakeDatabase();
    // Accepted although the reported dialect is still 1, because that limit applies only while
    // attached.
    database->SetSQLDialect(3);
    fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(1)));
    database->SetConnected(true);
    EXPECT_EQ(database->DBSQLDialect(), 1);
    EXPECT_EQ(database->SQLDialect(), 1);
    EXPECT_EQ(events_,
              (std::vector<std::string>{"BeforeConnect-", "DowngradeWarning+", "AfterConnect+"}));
    // Attached to a database of dialect 1, a change to 3 is refused and the value stays 1.
    EXPECT_EQ(RaisedBy([&] { database->SetSQLDialect(3); }),
              ClientErrorRaised(87, "SQL Dialect Invalid"));
    EXPECT_EQ(database->SQLDialect(), 1);

    // A database of a higher dialect leaves the client's dialect alone.
    database->SetConnected(false);
    events_.clear();
    fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
    database->SetConnected(true);
    EXPECT_EQ(database->DBSQLDialect(), 3);
    // Attaching lowers the client's dialect but never raises it: it is still 1 here although the
    // database reports 3. Going back to 3 takes the explicit call that follows.
    EXPECT_EQ(database->SQLDialect(), 1);
    database->SetSQLDialect(3);
    EXPECT_EQ(database->SQLDialect(), 3);
    EXPECT_EQ(events_, (std::vector<std::string>{"BeforeConnect-", "AfterConnect+"}));
}

// The check comes before the value is stored, so a refused -1 leaves 1000 in place. Zero is
// allowed; it is also the default.
TEST_F(DatabaseFake, IdleTimerKeepsItsValueOrRefusesANegativeOne) {
    TIBDatabase database;
    database.SetIdleTimer(1000);
    EXPECT_EQ(RaisedBy([&] { database.SetIdleTimer(-1); }),
              ClientErrorRaised(20, "Timeout values cannot be negative"));
    EXPECT_EQ(database.IdleTimer(), 1000);
    database.SetIdleTimer(0);
    EXPECT_EQ(database.IdleTimer(), 0);
}

TEST_F(DatabaseFake, CheckCallResultRaisesOnlyWhenAsked) {
    TIBDatabase database;
    // Fills the calling thread's status vector as a failed call would. CheckCallResult takes the
    // exception's code and text from there.
    fakeclient::SimulateFailure(ThreadStatusVector(), ioError);
    // The vector holds a failure, yet a result of 0 counts as success: the argument decides, not
    // the vector.
    EXPECT_EQ(database.CheckCallResult(0, true), 0);
    EXPECT_EQ(database.CheckCallResult(335544344, false), 335544344);
    EXPECT_EQ(RaisedBy([&] { database.CheckCallResult(335544344, true); }),
              (Raised{"EIBInterBaseError", 335544344, ioErrorMessage}));
    // The widest failure a status word holds stays a failure: 2^31 - 1 where status words
    // have 32 bits, and a value too wide for 32 bits where they have 64.
    EXPECT_EQ(database.CheckCallResult(std::numeric_limits<ISC_STATUS>::max(), false),
              std::numeric_limits<std::int32_t>::max());
    if constexpr (sizeof(ISC_STATUS) > 4) {
        // The low 32 bits of 2^40 are all zero, so plain narrowing to 32 bits would return 0 and
        // report success.
        EXPECT_GT(database.CheckCallResult(static_cast<ISC_STATUS>(std::int64_t{1} << 40), false),
                  0);
    }
}

// A destructor that let a failure out would end the program.
static_assert(std::is_nothrow_destructible_v<TIBDatabase>);

TEST_F(DatabaseFake, DestroyingAnAttachedComponentDetachesByForce) {
    {
        auto database = MakeDatabase();
        database->SetConnected(true);
        fakeclient::Script("isc_detach_database", ioError);
        // Read before the reset, since the component can't be asked afterwards.
        const auto handle = database->DatabaseHandle();
        database.reset();
        const auto detaches = fakeclient::CallsTo("isc_detach_database");
        ASSERT_EQ(detaches.size(), 1u);
        EXPECT_EQ(detaches[0].handleIn, handle);
        // The detach was refused, and the refusal was dropped rather than raised.
        EXPECT_EQ(ThreadStatusVector()[1], 335544344);
    }
    // A disconnect event that throws does not stop the detach or escape the destructor.
    fakeclient::Reset();
    fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
    auto database = MakeDatabase();
    database->SetConnected(true);
    bool refused = false;
    // The flag proves that the handler ran. Without it, a destructor that skipped the event would
    // pass as well.
    database->SetBeforeDisconnect([&refused](TComponent*) {
        refused = true;
        throw Exception("refused by the handler");
    });
    database.reset();
    EXPECT_TRUE(refused);
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 1);
    // A detached component calls nothing when destroyed.
    fakeclient::Reset();
    { TIBDatabase idle; }
    EXPECT_TRUE(fakeclient::Calls().empty());
}

TEST_F(DatabaseFake, ChecksRaiseTheirClientErrors) {
    // Each row gets fresh components and sets up all it relies on; none depends on another.
    using Action = std::function<void(TIBDatabase&, TIBDatabaseInfo&)>;
    // Each row holds a label, the action to run and the exact exception expected. Rows that aren't
    // about the name or the login set them up first, so that just the check under test can refuse.
    const std::vector<std::tuple<std::string, Action, Raised>> cases = {
        {"end while detached", [](TIBDatabase& database, auto&) { database.EndAttachment(false); },
         ClientErrorRaised(15, "Cannot perform operation -- DB is not open")},
        {"require attached", [](TIBDatabase& database, auto&) { database.RequireAttached(); },
         ClientErrorRaised(15, "Cannot perform operation -- DB is not open")},
        {"attach without a name",
         [](TIBDatabase& database, auto&) {
             // Turned off so that the missing name, not the missing login dialog, is what stops
             // the attach.
             database.SetLoginPrompt(false);
             database.SetConnected(true);
         },
         ClientErrorRaised(17, "Database name is missing")},
        {"negative idle timer", [](TIBDatabase& database, auto&) { database.SetIdleTimer(-5); },
         ClientErrorRaised(20, "Timeout values cannot be negative")},
        {"dialect 0", [](TIBDatabase& database, auto&) { database.SetSQLDialect(0); },
         ClientErrorRaised(87, "SQL Dialect Invalid")},
        {"dialect -1", [](TIBDatabase& database, auto&) { database.SetSQLDialect(-1); },
         ClientErrorRaised(87, "SQL Dialect Invalid")},
        {"user names without a database",
         [](auto&, TIBDatabaseInfo& info) { info.AttachedUserNames(); },
         ClientErrorRaised(24, "Database not assigned")},
        {"dialect without a database",
         [](auto&, TIBDatabaseInfo& info) { info.ReportedSQLDialect(); },
         ClientErrorRaised(24, "Database not assigned")},
        {"login prompt without a dialog",
         [](TIBDatabase& database, auto&) {
             database.SetDatabaseName(nameA);
             database.SetLoginPrompt(true);
             database.AttachDatabase();
         },
         ClientErrorRaised(10, "Operation cancelled at user's request")},
        {"login dialog cancelled",
         [](TIBDatabase& database, auto&) {
             database.SetDatabaseName(nameA);
             database.SetLoginPrompt(true);
             // Returning false means cancelled, which raises the same error 10 as having no dialog
             // at all.
             SetLoginDialog([](const std::string&, std::string&, std::string&) { return false; });
             database.AttachDatabase();
         },
         ClientErrorRaised(10, "Operation cancelled at user's request")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::get<0>(row));
        const Action& action = std::get<1>(row);
        const Raised& raised = std::get<2>(row);
        fakeclient::Reset();
        // The last row installs a dialog, so it is removed for each row to keep the rows
        // independent of their order.
        SetLoginDialog({});
        TIBDatabase database;
        // Never given a database, which is the state that the two rows expecting error 24 need.
        TIBDatabaseInfo info;
        EXPECT_EQ(RaisedBy([&] { action(database, info); }), raised);
        EXPECT_FALSE(database.Connected());
        EXPECT_EQ(database.SQLDialect(), 1);
        // Every row is refused by the component itself, so the library must not have been called.
        EXPECT_TRUE(fakeclient::Calls().empty());
    }
}

// Only an empty name counts as missing. Blanks are neither trimmed nor refused here; they go to
// the library as they are.
TEST_F(DatabaseFake, NameOfBlanksPassesTheCheckAndGoesToTheLibrary) {
    TIBDatabase database;
    database.SetLoginPrompt(false);
    database.SetDatabaseName("  ");
    database.AttachDatabase();
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").at(0).name, "  ");
    EXPECT_EQ(RaisedBy([&] { database.RequireDetached(); }),
              ClientErrorRaised(16, "Cannot perform operation -- DB is currently open"));
}

TEST_F(DatabaseFake, LoginDialogSuppliesUserAndPassword) {
    auto database = MakeDatabase();
    // A second password line under the longer spelling of the key. The login has to drop it, or
    // the block would carry two passwords.
    database->Params().Add("isc_dpb_password=stale");
    database->SetLoginPrompt(true);
    std::string askedTarget, offeredUser;
    SetLoginDialog([&](const std::string& target, std::string& user, std::string& password) {
        askedTarget = target;
        offeredUser = user;
        user = "ANN";
        password = "secret";
        return true;
    });
    database->SetConnected(true);
    EXPECT_EQ(askedTarget, nameA);
    // The dialog starts with the user taken from the parameter lines, and its answers are written
    // back to those lines before the block is built.
    EXPECT_EQ(offeredUser, "SYSDBA");
    EXPECT_EQ(database->Params().Lines(),
              (std::vector<std::string>{"user_name=ANN", "password=secret"}));
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").at(0).block, UserBlock("ANN", "secret"));
}

// A login handler takes the place of the dialog even when one is installed, so showing the dialog
// here counts as a failure.
TEST_F(DatabaseFake, OnLoginSuppliesTheParametersInsteadOfTheDialog) {
    auto database = MakeDatabase();
    database->SetLoginPrompt(true);
    SetLoginDialog([](const std::string&, std::string&, std::string&) -> bool {
        ADD_FAILURE() << "the dialog was shown";
        return false;
    });
    database->SetOnLogin([&](TIBDatabase* sender, TStrings& loginParams) {
        EXPECT_EQ(sender, database.get());
        // The handler is handed the user line but not the stored password, so it has to add a
        // password itself.
        EXPECT_EQ(loginParams.Lines(), std::vector<std::string>{"user_name=SYSDBA"});
        loginParams.Put(0, "user_name=BOB");
        loginParams.Add("password=pw");
    });
    database->SetConnected(true);
    EXPECT_EQ(fakeclient::CallsTo("isc_attach_database").at(0).block, UserBlock("BOB", "pw"));

    // A handler that throws refuses the login with its own exception; nothing is attached.
    database->SetConnected(false);
    database->SetOnLogin([](TIBDatabase*, TStrings&) { throw EIBClientError(10, "no"); });
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }), ClientErrorRaised(10, "no"));
    // Still the one attach from before: the handler's exception ended the second attempt before
    // the library was called.
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
}

// While the component is loading, writing Connected is only remembered. The attach waits for
// EndLoading, when the other properties have been read, and takes place only if
// AllowStreamedConnected is set.
TEST_F(DatabaseFake, StreamedConnectedStateConnectsWhenLoadingEnds) {
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed);
        fakeclient::Reset();
        fakeclient::SetDefault("isc_database_info", fakeclient::Reply(DialectAnswer(3)));
        auto database = MakeDatabase();
        database->SetAllowStreamedConnected(allowed);
        database->BeginLoading();
        database->SetConnected(true);
        EXPECT_FALSE(database->Connected());
        database->EndLoading();
        EXPECT_EQ(database->Connected(), allowed);
        EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), allowed ? 1 : 0);
    }
}

TEST_F(DatabaseFake, DefaultsAfterConstruction) {
    TIBDatabase database;
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(database.DatabaseName(), "");
    EXPECT_EQ(database.Params().Count(), 0);
    EXPECT_TRUE(database.LoginPrompt());
    EXPECT_EQ(database.DefaultTransaction(), nullptr);
    EXPECT_EQ(database.IdleTimer(), 0);
    EXPECT_EQ(database.SQLDialect(), 1);
    EXPECT_EQ(database.DBSQLDialect(), 1);
    EXPECT_TRUE(database.TraceFlags().Empty());
    EXPECT_TRUE(database.AllowStreamedConnected());
    // Marked although no block exists yet, which is how the first attach comes to build one.
    EXPECT_TRUE(Access::RebuildPending(database));
    EXPECT_TRUE(Access::ParameterBlock(database).empty());
    EXPECT_EQ(database.LinkedTransactionCount(), 0);
}

namespace {
// True if any of the four members can be called from outside the class. A private member makes its
// expression false instead of stopping the build. An unknown name does so too, so a renamed member
// has to be renamed here as well.
template <class T>
concept ExposesInnerState = requires(T& c) {
    c.DatabaseHandleAddress();
}
|| requires(T& c) {
    c.IdleClock();
}
|| requires(T& c) {
    c.ParameterBlock();
}
|| requires(T& c) {
    c.ParameterBlockRebuildPending();
};
// True if a caller could replace the hooks through which the component refuses changes to its
// lines and marks the block for rebuilding.
template <class T>
concept ParamsHandlersReplaceable = requires(T& c) {
    c.Params().SetOnChanging(nullptr);
}
|| requires(T& c) {
    c.Params().SetOnChange(nullptr);
};
} // namespace

TEST_F(DatabaseFake, CallersReachNeitherTheHandleNorTheOwnersHooks) {
    static_assert(!ExposesInnerState<TIBDatabase>);
    static_assert(!ParamsHandlersReplaceable<TIBDatabase>);
    // Whatever a caller does to the list, the owner's checks and rebuild mark stay in force.
    auto database = MakeDatabase();
    database->SetConnected(true);
    // Covers both ways of writing the whole list: assigning through the reference that Params
    // returns, and SetParams. Both have to pass the same hook as a single Add.
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { database->Params().Add("lc_ctype=UTF8"); },
             [&] { database->Params() = TStringList{"user_name=X"}; },
             [&] { database->SetParams(TStringList{"user_name=X"}); },
             [&] { database->Params().Clear(); }})
        EXPECT_EQ(RaisedBy(change),
                  ClientErrorRaised(16, "Cannot perform operation -- DB is currently open"));
    EXPECT_EQ(database->Params().Lines(),
              (std::vector<std::string>{"user_name=SYSDBA", "password=masterke"}));
    database->SetConnected(false);
    // Once detached, the same assignment is accepted and still sets the mark, so assigning to the
    // list doesn't replace or bypass its hooks.
    database->Params() = TStringList{"user_name=X"};
    EXPECT_TRUE(Access::RebuildPending(*database));
}

// A user and a password in the parameter lines don't make up for the login: the prompt is on by
// default and there is no handler or dialog to answer it.
TEST_F(DatabaseFake, FreshComponentWithoutLoginHandlerOrDialogRefusesToAttachWith10) {
    SetLoginDialog({});
    TIBDatabase database;
    database.SetDatabaseName(nameA);
    database.Params().Add("user_name=SYSDBA");
    database.Params().Add("password=masterke");
    EXPECT_EQ(RaisedBy([&] { database.SetConnected(true); }),
              ClientErrorRaised(10, "Operation cancelled at user's request"));
    EXPECT_FALSE(database.Connected());
    EXPECT_TRUE(fakeclient::Calls().empty());
}

TEST_F(DatabaseFake, ConstructionFailsWithClientError1WithoutALibrary) {
    // SetUp loaded the fake library. It is unloaded first so that the constructors below have to
    // look for the missing file.
    UnloadClientLibrary();
    SetClientLibraryFileName("/nonexistent/libnothere.so");
    const Raised missing = ClientErrorRaised(
        1, "InterBase library /nonexistent/libnothere.so not found in the path. Please install "
           "InterBase to use this functionality");
    // An owner that hears of every component leaving it.
    struct Owner : TComponent {
        // Counts removals as well, because an empty component list alone would not reveal a
        // component that joined the owner and left again while its constructor unwound.
        int removals = 0;
        void Notification(TComponent*, TOperation operation) override {
            removals += operation == TOperation::Remove ? 1 : 0;
        }
    } owner;
    // The constructors must find the library before they register with the owner. In the other
    // order, the failure would show up below as a removal.
    EXPECT_EQ(RaisedBy([&] { TIBDatabase database(&owner); }), missing);
    EXPECT_EQ(RaisedBy([&] { TIBDatabaseInfo info(&owner); }), missing);
    EXPECT_EQ(RaisedBy([&] { TIBTransaction transaction(&owner); }), missing);
    // The half-built components never reached their owner, not even for a moment.
    EXPECT_TRUE(owner.Components().empty());
    EXPECT_EQ(owner.removals, 0);
}
