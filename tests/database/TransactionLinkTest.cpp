// Linking and unlinking databases and transactions: the slot lists, the defaults and destruction.
#include "DatabaseTestAccess.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "fake/FakeClientControl.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using Access = vantrel::TIBDatabaseTestAccess;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::Raised;
using vantrel::testing::RaisedBy;

namespace {

// Each test runs against a freshly set up fake client library. The databases and transactions are
// locals of the test body, so their destructors have run before TearDown unloads the library.
class TransactionLinks : public ::testing::Test {
protected:
    void SetUp() override { vantrel::testing::UseFakeClient(); }
    void TearDown() override { UnloadClientLibrary(); }
};

// Copies the list in index order with its empty slots as null, so one comparison checks positions
// and gaps together. The count used here is the number of slots, not of live links: it does not
// fall when a slot is emptied.
std::vector<TIBTransaction*> Slots(const TIBDatabase& database) {
    std::vector<TIBTransaction*> slots;
    for (int i = 0; i < database.LinkedTransactionCount(); ++i)
        slots.push_back(database.LinkedTransaction(i));
    return slots;
}

std::vector<TIBDatabase*> Slots(const TIBTransaction& transaction) {
    std::vector<TIBDatabase*> slots;
    for (int i = 0; i < transaction.LinkedDatabaseCount(); ++i)
        slots.push_back(transaction.LinkedDatabase(i));
    return slots;
}

using TransactionSlots = std::vector<TIBTransaction*>;
using DatabaseSlots = std::vector<TIBDatabase*>;

} // namespace

TEST_F(TransactionLinks, AddingReusesTheFirstEmptySlotAndIgnoresALinkedOne) {
    TIBDatabase database;
    TIBTransaction t1, t2, t3, t4;
    database.AddTransaction(&t1);
    database.AddTransaction(&t2);
    database.AddTransaction(&t3);
    // t2 already sits in slot 1, so this call must change nothing; a second link would show up as
    // a fourth entry.
    database.AddTransaction(&t2);
    EXPECT_EQ(Slots(database), (TransactionSlots{&t1, &t2, &t3}));
    // Slot 1 is freed before slot 0. If slots were reused in the order they were freed, t4 would
    // land in slot 1; the lowest index wins, so it lands in slot 0. t3 keeps index 2 throughout,
    // as removal never shifts the entries behind it.
    database.RemoveTransaction(1);
    database.RemoveTransaction(0);
    EXPECT_EQ(Slots(database), (TransactionSlots{nullptr, nullptr, &t3}));
    database.AddTransaction(&t4);
    EXPECT_EQ(Slots(database), (TransactionSlots{&t4, nullptr, &t3}));
    // t1 fills the one remaining gap at index 1. With no gap left, t2 is appended as slot 3 and
    // the list grows from three slots to four.
    database.AddTransaction(&t1);
    database.AddTransaction(&t2);
    EXPECT_EQ(Slots(database), (TransactionSlots{&t4, &t1, &t3, &t2}));
    EXPECT_EQ(database.FindTransaction(&t3), 2);
    EXPECT_EQ(database.FindTransaction(nullptr), -1);
    // Adding from the database side links one way only.
    EXPECT_EQ(t1.LinkedDatabaseCount(), 0);
    // Slots that hold nothing, or lie outside the list, are left alone.
    database.RemoveTransaction(7);
    database.RemoveTransaction(-1);
    EXPECT_EQ(database.LinkedTransactionCount(), 4);
}

TEST_F(TransactionLinks, TransactionSlotListBehavesTheSame) {
    TIBTransaction transaction;
    TIBDatabase d1, d2, d3;
    transaction.AddDatabase(&d1);
    transaction.AddDatabase(&d2);
    // The repeated d1 is ignored, which leaves {d1, d2}. Emptying slot 0 gives {null, d2}, and d3
    // then takes slot 0 while d2 stays at index 1.
    transaction.AddDatabase(&d1);
    transaction.RemoveDatabase(0);
    transaction.AddDatabase(&d3);
    EXPECT_EQ(Slots(transaction), (DatabaseSlots{&d3, &d2}));
    EXPECT_EQ(transaction.FindDatabase(&d2), 1);
    EXPECT_EQ(d2.LinkedTransactionCount(), 0);
}

TEST_F(TransactionLinks, DefaultTransactionLinksBothWays) {
    TIBDatabase database;
    TIBTransaction transaction;
    // Choosing a default also makes the link on both sides, unlike AddTransaction. It sets only
    // the database's own default, so the transaction's default database stays null until it is set
    // by a call of its own.
    database.SetDefaultTransaction(&transaction);
    EXPECT_EQ(database.DefaultTransaction(), &transaction);
    EXPECT_EQ(Slots(database), TransactionSlots{&transaction});
    EXPECT_EQ(Slots(transaction), DatabaseSlots{&database});
    EXPECT_EQ(transaction.DefaultDatabase(), nullptr);

    // The window's pair: each names the other; still one link on each side.
    transaction.SetDefaultDatabase(&database);
    EXPECT_EQ(transaction.DefaultDatabase(), &database);
    EXPECT_EQ(Slots(database), TransactionSlots{&transaction});
    EXPECT_EQ(Slots(transaction), DatabaseSlots{&database});
}

TEST_F(TransactionLinks, UnlinkingASlotClearsBothSidesAndBothDefaults) {
    TIBDatabase database;
    TIBTransaction transaction;
    database.SetDefaultTransaction(&transaction);
    transaction.SetDefaultDatabase(&database);
    // One removal by index on the database's side has to clear four things: the slot here, the
    // matching slot in the transaction, and the default on each side. A default left behind would
    // name an object that is no longer linked.
    database.RemoveTransaction(0);
    EXPECT_EQ(Slots(database), TransactionSlots{nullptr});
    EXPECT_EQ(Slots(transaction), DatabaseSlots{nullptr});
    EXPECT_EQ(database.DefaultTransaction(), nullptr);
    EXPECT_EQ(transaction.DefaultDatabase(), nullptr);

    // Rebuilding the pair reuses the emptied slot on each side, so index 0 is right again for the
    // removal that now starts from the transaction.
    database.SetDefaultTransaction(&transaction);
    transaction.SetDefaultDatabase(&database);
    transaction.RemoveDatabase(0);
    EXPECT_EQ(Slots(database), TransactionSlots{nullptr});
    EXPECT_EQ(Slots(transaction), DatabaseSlots{nullptr});
    EXPECT_EQ(database.DefaultTransaction(), nullptr);
    EXPECT_EQ(transaction.DefaultDatabase(), nullptr);
}

// Whether the old default is unlinked depends on its own default database: old1 never names this
// database and is dropped, while old2 does and is kept.
TEST_F(TransactionLinks, ReplacingTheDefaultTransactionUnlinksTheOldOneUnlessItPointsBack) {
    TIBDatabase database;
    TIBTransaction old1, old2, next;
    database.SetDefaultTransaction(&old1);
    database.SetDefaultTransaction(&next);
    EXPECT_EQ(database.DefaultTransaction(), &next);
    EXPECT_EQ(Slots(database), TransactionSlots{&next}); // old1's slot was reused
    EXPECT_EQ(Slots(old1), DatabaseSlots{nullptr});

    // A previous default whose own default is this database stays linked.
    database.SetDefaultTransaction(&old2);
    // This makes old2 point back. Without it the next replacement would unlink old2 just as it did
    // old1.
    old2.SetDefaultDatabase(&database);
    // When old2 became the default, next was unlinked and old2 took its slot 0. Now old2 keeps
    // that slot, so next finds no gap and is appended as slot 1.
    database.SetDefaultTransaction(&next);
    EXPECT_EQ(Slots(database), (TransactionSlots{&old2, &next}));
    EXPECT_EQ(Slots(old2), DatabaseSlots{&database});
    EXPECT_EQ(old2.DefaultDatabase(), &database);

    // Null follows the same rule as any other replacement: next does not point back, so its slot 1
    // is emptied, while old2 in slot 0 is not touched.
    database.SetDefaultTransaction(nullptr);
    EXPECT_EQ(database.DefaultTransaction(), nullptr);
    EXPECT_EQ(Slots(database), (TransactionSlots{&old2, nullptr}));
    EXPECT_EQ(next.FindDatabase(&database), -1);
}

// The rule here is stricter than for a default transaction: the old database is unlinked even
// though its own default is this very transaction, and it loses that default too.
TEST_F(TransactionLinks, ReplacingTheDefaultDatabaseUnlinksTheOldOne) {
    TIBDatabase first, second;
    TIBTransaction transaction;
    first.SetDefaultTransaction(&transaction);
    transaction.SetDefaultDatabase(&first);
    transaction.SetDefaultDatabase(&second);
    EXPECT_EQ(transaction.DefaultDatabase(), &second);
    EXPECT_EQ(first.FindTransaction(&transaction), -1);
    EXPECT_EQ(first.DefaultTransaction(), nullptr);
    EXPECT_EQ(transaction.FindDatabase(&first), -1);
    EXPECT_EQ(Slots(second), TransactionSlots{&transaction});
    EXPECT_EQ(Slots(transaction), DatabaseSlots{&second}); // first's slot was reused
    // The new default is linked both ways, but its own default transaction is not chosen for it.
    EXPECT_EQ(second.DefaultTransaction(), nullptr);
}

TEST_F(TransactionLinks, DestroyedTransactionLeavesEveryDatabase) {
    TIBDatabase d1, d2, d3;
    // Held by pointer so that it can be destroyed while the databases live on; a slot or default
    // still naming it afterwards would dangle.
    auto transaction = std::make_unique<TIBTransaction>();
    // The three databases are linked in three ways: by the database's default, by the
    // transaction's default, and from the database alone. The last one is missing from the
    // transaction's own slot list, so walking that list is not enough to clear d3.
    d1.SetDefaultTransaction(transaction.get());
    transaction->SetDefaultDatabase(&d2);
    d3.AddTransaction(transaction.get()); // one way only
    // This unrelated transaction takes slot 1 of d1 and shows that destruction empties slot 0
    // without moving its neighbour.
    TIBTransaction other;
    d1.AddTransaction(&other);
    transaction.reset();
    EXPECT_EQ(d1.DefaultTransaction(), nullptr);
    EXPECT_EQ(Slots(d1), (TransactionSlots{nullptr, &other}));
    EXPECT_EQ(Slots(d2), TransactionSlots{nullptr});
    EXPECT_EQ(Slots(d3), TransactionSlots{nullptr});
}

TEST_F(TransactionLinks, DestroyedDatabaseLeavesEveryTransaction) {
    TIBTransaction t1, t2, t3;
    auto database = std::make_unique<TIBDatabase>();
    database->SetDefaultTransaction(&t1);
    t1.SetDefaultDatabase(database.get());
    t2.SetDefaultDatabase(database.get());
    // The database's own slot list does not hold t3, so its destruction must reach t3 by another
    // route than that list.
    t3.AddDatabase(database.get()); // one way only
    database.reset();
    EXPECT_EQ(t1.DefaultDatabase(), nullptr);
    EXPECT_EQ(t2.DefaultDatabase(), nullptr);
    EXPECT_EQ(Slots(t1), DatabaseSlots{nullptr});
    EXPECT_EQ(Slots(t2), DatabaseSlots{nullptr});
    EXPECT_EQ(Slots(t3), DatabaseSlots{nullptr});
}

TEST_F(TransactionLinks, TransactionSettings) {
    TIBTransaction transaction;
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(transaction.DefaultAction(), TTransactionAction::TACommit);
    EXPECT_EQ(transaction.IdleTimer(), 0);
    EXPECT_EQ(transaction.Params().Count(), 0);
    // A valid value goes in first, so that the refused -1 can be seen to leave 500 in place and
    // not reset it to 0.
    transaction.SetIdleTimer(500);
    EXPECT_EQ(RaisedBy([&] { transaction.SetIdleTimer(-1); }),
              ClientErrorRaised(20, "Timeout values cannot be negative"));
    EXPECT_EQ(transaction.IdleTimer(), 500);
    transaction.SetDefaultAction(TTransactionAction::TARollbackRetaining);
    EXPECT_EQ(transaction.DefaultAction(), TTransactionAction::TARollbackRetaining);
}

TEST_F(TransactionLinks, DetachWithALinkedIdleTransactionOnlyDetaches) {
    // Attaching also queries isc_database_info, as the expected calls below show, so an answer has
    // to be ready before the connection is opened.
    fakeclient::SetDefault("isc_database_info", fakeclient::Reply({0x3E, 0x01, 0x00, 0x03, 0x01}));
    TIBDatabase database;
    TIBTransaction transaction;
    database.SetDefaultTransaction(&transaction);
    transaction.SetDefaultDatabase(&database);
    database.SetLoginPrompt(false);
    database.SetDatabaseName("localhost:/srv/db/a.fdb");
    database.SetConnected(true);
    database.SetConnected(false);
    // The log covers the attach as well, since nothing clears it in this test. No commit or
    // rollback stands between the query and the detach: a linked transaction that is not running
    // is not ended.
    std::vector<std::string> calls;
    for (const auto& call : fakeclient::Calls())
        calls.push_back(call.entryPoint);
    EXPECT_EQ(calls, (std::vector<std::string>{"isc_attach_database", "isc_database_info",
                                               "isc_detach_database"}));
    // Detaching closes the connection but leaves the links, so the pair can be used again on the
    // next connect.
    EXPECT_EQ(Slots(database), TransactionSlots{&transaction});
}

// ---- Ending linked transactions when the database detaches ----

namespace {

const fakeclient::Outcome refused =
    fakeclient::Failure(335544344, {"I/O error during \"write\" operation."});
// What the caller sees: the same code as in the library's failure, and its text without the
// closing full stop.
const Raised refusedRaised{"EIBInterBaseError", 335544344, "I/O error during \"write\" operation"};

std::vector<std::string> EntryPointsCalled() {
    std::vector<std::string> names;
    for (const auto& call : fakeclient::Calls())
        names.push_back(call.entryPoint);
    return names;
}

/// An attached database with two linked transactions, the first running under handle 0x51.
struct LinkedPair {
    TIBDatabase database;
    TIBTransaction running, idle;
    // Running is linked first and takes slot 0 of the database, idle slot 1. The handle is planted
    // directly, so no start of a transaction has to be scripted.
    LinkedPair() {
        fakeclient::SetDefault("isc_database_info",
                               fakeclient::Reply({0x3E, 0x01, 0x00, 0x03, 0x01}));
        database.SetLoginPrompt(false);
        database.SetDatabaseName("localhost:/srv/db/a.fdb");
        running.SetDefaultDatabase(&database);
        idle.SetDefaultDatabase(&database);
        Access::SetTransactionHandle(running, 0x51);
        database.SetConnected(true);
        // Drops the calls made while attaching, so each test's call list begins with what the
        // detach does.
        fakeclient::Reset();
    }
};

} // namespace

TEST_F(TransactionLinks, DetachEndsEachRunningLinkedTransactionWithItsDefaultAction) {
    // stillRunning is the expected state after the detach: a plain commit or rollback ends the
    // transaction, while the retaining forms leave it active.
    struct Case {
        TTransactionAction action;
        std::string entryPoint;
        bool stillRunning;
    };
    const std::vector<Case> cases = {
        {TTransactionAction::TACommit, "isc_commit_transaction", false},
        {TTransactionAction::TARollback, "isc_rollback_transaction", false},
        {TTransactionAction::TACommitRetaining, "isc_commit_retaining", true},
        {TTransactionAction::TARollbackRetaining, "isc_rollback_retaining", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entryPoint);
        vantrel::testing::UseFakeClient();
        LinkedPair pair;
        pair.running.SetDefaultAction(c.action);
        pair.database.SetConnected(false);
        EXPECT_FALSE(pair.database.Connected());
        // The end call must come before the detach. The idle transaction adds no call of its own,
        // so exactly two are expected.
        EXPECT_EQ(EntryPointsCalled(),
                  (std::vector<std::string>{c.entryPoint, "isc_detach_database"}));
        EXPECT_EQ(fakeclient::CallsTo(c.entryPoint).at(0).handleIn, 0x51u);
        EXPECT_EQ(pair.running.Active(), c.stillRunning);
        EXPECT_FALSE(pair.idle.Active());
    }
}

TEST_F(TransactionLinks, RefusedEndWithoutForceKeepsTheAttachmentAndTheTransaction) {
    LinkedPair pair;
    // The failure meets the first end call of the detach, which is the commit of the running
    // transaction, as commit is the default action.
    fakeclient::Script("isc_commit_transaction", refused);
    EXPECT_EQ(RaisedBy([&] { pair.database.SetConnected(false); }), refusedRaised);
    EXPECT_TRUE(pair.database.Connected());
    EXPECT_TRUE(pair.running.Active());
    // The error leaves SetConnected before isc_detach_database is reached, so both the connection
    // and the transaction remain as they were.
    EXPECT_EQ(EntryPointsCalled(), std::vector<std::string>{"isc_commit_transaction"});
}

TEST_F(TransactionLinks, RefusedEndWithForceGoesOnAndDetaches) {
    LinkedPair pair;
    TIBTransaction later;
    // Later takes slot 2, behind running and idle, so its rollback in the call list proves that
    // the loop goes on past the refused commit.
    pair.database.AddTransaction(&later);
    Access::SetTransactionHandle(later, 0x52);
    later.SetDefaultAction(TTransactionAction::TARollback);
    fakeclient::Script("isc_commit_transaction", refused);
    // An empty Raised means that nothing was raised: the forced detach swallows the refusal.
    EXPECT_EQ(RaisedBy([&] { pair.database.DetachForced(); }), Raised{});
    EXPECT_FALSE(pair.database.Connected());
    // The refused transaction is inactive as well, although the library never ended it and it is
    // not tried a second time: the only rollback logged carries 0x52, the handle of later.
    EXPECT_FALSE(pair.running.Active());
    EXPECT_FALSE(later.Active());
    EXPECT_EQ(EntryPointsCalled(),
              (std::vector<std::string>{"isc_commit_transaction", "isc_rollback_transaction",
                                        "isc_detach_database"}));
    EXPECT_EQ(fakeclient::CallsTo("isc_rollback_transaction").at(0).handleIn, 0x52u);
}

TEST_F(TransactionLinks, EndingATransactionThatIsNotRunningRaises18) {
    TIBTransaction transaction;
    EXPECT_EQ(RaisedBy([&] { transaction.EndTransaction(TTransactionAction::TACommit, true); }),
              ClientErrorRaised(18, "Transaction is not active"));
    // The state is checked before the library is called, so no call is logged.
    EXPECT_TRUE(fakeclient::Calls().empty());
}

// The library's generation is checked when the action is chosen, not when a transaction is later
// rolled back.
TEST_F(TransactionLinks, RetainingRollbackNeedsAGeneration6Library) {
    struct Case {
        vantrel::testing::FakeFlavour flavour;
        TTransactionAction action;
        Raised raised;
        // The action in force after the attempt. A refused choice leaves the previous one, here
        // the initial TACommit.
        TTransactionAction kept;
    };
    using Flavour = vantrel::testing::FakeFlavour;
    const Raised needs6 = ClientErrorRaised(3, "isc_rollback_retaining is an InterBase 6 function. "
                                               "Please upgrade to InterBase 6 to use this "
                                               "functonality");
    // Generation 5 refuses only the retaining rollback; the retaining commit and the plain
    // rollback pass, and generation 6 accepts the retaining rollback too.
    const std::vector<Case> cases = {
        {Flavour::Generation5, TTransactionAction::TARollbackRetaining, needs6,
         TTransactionAction::TACommit},
        {Flavour::Generation5,
         TTransactionAction::TACommitRetaining,
         {},
         TTransactionAction::TACommitRetaining},
        {Flavour::Generation5, TTransactionAction::TARollback, {}, TTransactionAction::TARollback},
        {Flavour::Generation6,
         TTransactionAction::TARollbackRetaining,
         {},
         TTransactionAction::TARollbackRetaining},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // The flavour must be in place before the action is set, as it replaces the client that
        // SetUp chose.
        vantrel::testing::UseFakeClient(c.flavour);
        TIBTransaction transaction;
        EXPECT_EQ(RaisedBy([&] { transaction.SetDefaultAction(c.action); }), c.raised);
        EXPECT_EQ(transaction.DefaultAction(), c.kept);
        EXPECT_TRUE(fakeclient::Calls().empty());
    }
}
