// Every client error the program raises, through the path that raises it, with its exact text.
#include "base/Login.h"
#include "client/IB.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "fake/FakeClientControl.h"
#include "services/IBServices.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::FakeFlavour;
using vantrel::testing::RaisedBy;

namespace {

/// Opens the query primitive that only descendants may call.
class QueryProbe : public TIBServerProperties {
public:
    using TIBServerProperties::RunServiceQuery;
};

/// A service component as the window sets it up, not yet attached.
void SetUpService(TIBCustomService& service) {
    // Without the prompt an attach takes its login from Params alone. The row for a cancelled
    // service login switches it back on after this call.
    service.SetLoginPrompt(false);
    service.SetProtocol(TProtocol::TCP);
    service.SetServerName("dbhost");
    service.Params().Add("user_name=SYSDBA");
    service.Params().Add("password=pw");
}

/// A database component as the window sets it up, not yet attached.
void SetUpDatabase(TIBDatabase& database) {
    database.SetLoginPrompt(false);
    database.SetDatabaseName("dbhost:/srv/a.fdb");
    database.Params().Add("user_name=SYSDBA");
    database.Params().Add("password=pw");
}

// Leaves the database attached for rows whose error depends on an open connection. The fake client
// must already be in place, which the test's loop sees to before it runs an action.
void AttachDatabase(TIBDatabase& database) {
    // Set before connecting, so that isc_database_info has its answer ready as soon as the
    // attachment exists.
    fakeclient::SetDefault("isc_database_info", fakeclient::Reply({0x3E, 0x01, 0x00, 0x03, 0x01}));
    SetUpDatabase(database);
    database.SetConnected(true);
}

// One expected error. The number also indexes ClientErrorMessages(), the message is the final text
// with its values filled in, and the path labels a failure in the trace. The flavour comes last
// with a default, so a row names it only when it needs the older library.
struct Row {
    int number;
    std::string message;
    std::string path;
    std::function<void()> action;
    FakeFlavour flavour = FakeFlavour::Generation6;
};

// At namespace scope, so the row's action can use it without a capture. The file must not exist,
// or the first row would find something to load.
const std::string missingFile = "/nonexistent/libnoclient.so";

// Building the table runs none of the actions; they are stored and called one at a time by the
// test. Each action creates its own components, so they are destroyed as the exception leaves it
// and no row inherits another's attachment.
std::vector<Row> Rows() {
    return {
        {1,
         "InterBase library " + missingFile +
             " not found in the path. Please install InterBase to use this functionality",
         "creating a component without the library",
         [] {
             // The loop has just set up the fake library. It has to be unloaded before the file
             // name is changed, so that the constructor below must look for the missing file.
             UnloadClientLibrary();
             SetClientLibraryFileName(missingFile);
             TIBServerProperties properties;
         }},
        {3,
         "isc_service_attach is an InterBase 6 function. Please upgrade to InterBase 6 to use "
         "this functonality",
         "attaching to a service manager through a generation-5 library",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             // The setup is complete, so only the generation of the library can stop the attach.
             properties.AttachService();
         },
         FakeFlavour::Generation5},
        {3,
         "isc_rollback_retaining is an InterBase 6 function. Please upgrade to InterBase 6 to use "
         "this functonality",
         "choosing a retaining rollback with a generation-5 library",
         [] {
             TIBTransaction transaction;
             // Raised by the setter itself: no transaction is started and no database is assigned.
             transaction.SetDefaultAction(TTransactionAction::TARollbackRetaining);
         },
         FakeFlavour::Generation5},
        {10, "Operation cancelled at user's request",
         "a service attach whose login prompt finds no dialog",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             // Undoes the setting made by SetUpService. The user name and password in Params do
             // not avoid the prompt, and without a dialog the prompt counts as cancelled.
             properties.SetLoginPrompt(true);
             properties.AttachService();
         }},
        {10, "Operation cancelled at user's request",
         "a fresh database component's attach, with no login handler or dialog",
         [] {
             TIBDatabase database;
             // SetUpDatabase is left out on purpose: the prompt keeps its initial setting, so this
             // row also shows that a new component asks for a login.
             database.SetDatabaseName("dbhost:/srv/a.fdb");
             database.SetConnected(true);
         }},
        {11, "DPB Constant (isc_dpb_page_size) is unsupported",
         "a database attach with an unsupported item",
         [] {
             TIBDatabase database;
             SetUpDatabase(database);
             // A name the program knows but does not support, hence 11; a name it does not know,
             // such as Bogus further down, gives 114.
             database.Params().Add("page_size=4096");
             database.SetConnected(true);
         }},
        {15, "Cannot perform operation -- DB is not open", "ending a detached attachment",
         [] {
             TIBDatabase database;
             database.EndAttachment(false);
         }},
        {16, "Cannot perform operation -- DB is currently open", "renaming an attached database",
         [] {
             TIBDatabase database;
             AttachDatabase(database);
             database.SetDatabaseName("dbhost:/srv/b.fdb");
         }},
        {16, "Cannot perform operation -- DB is currently open",
         "changing an attached database's parameters",
         [] {
             TIBDatabase database;
             AttachDatabase(database);
             // The change is made on the list, not on the component, yet it is still refused while
             // the database is attached.
             database.Params().Clear();
         }},
        {17, "Database name is missing", "attaching without a database name",
         [] {
             TIBDatabase database;
             // With the prompt off, the missing name is what stops the attach and not a cancelled
             // login.
             database.SetLoginPrompt(false);
             database.SetConnected(true);
         }},
        {18, "Transaction is not active", "ending a transaction that does not run",
         [] {
             TIBTransaction transaction;
             transaction.EndTransaction(TTransactionAction::TACommit, false);
         }},
        {20, "Timeout values cannot be negative", "a negative idle time of a database",
         [] {
             TIBDatabase database;
             database.SetIdleTimer(-1);
         }},
        {20, "Timeout values cannot be negative", "a negative idle time of a transaction",
         [] {
             TIBTransaction transaction;
             transaction.SetIdleTimer(-1);
         }},
        {24, "Database not assigned", "reading user names without a database",
         [] {
             TIBDatabaseInfo info;
             info.AttachedUserNames();
         }},
        {87, "SQL Dialect Invalid", "a client dialect below 1",
         [] {
             TIBDatabase database;
             // The lower bound holds without an attachment, whereas the next row needs an attached
             // database to have an upper bound.
             database.SetSQLDialect(0);
         }},
        {87, "SQL Dialect Invalid", "a client dialect above the attached database's",
         [] {
             TIBDatabase database;
             AttachDatabase(database);
             database.SetSQLDialect(4);
         }},
        {88, "SPB Constant Not supported", "a service attach with a role",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             // As with the database items, a known name that is not supported gives 88, while the
             // unknown "role" in the next row gives 89.
             properties.Params().Add("sql_role_name=admin");
             properties.AttachService();
         }},
        {89, "SPB Constant Unknown", "a service attach with an unknown name",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             properties.Params().Add("role=admin");
             properties.AttachService();
         }},
        {90, "Cannot perform operation -- service is not attached", "detaching a detached service",
         [] {
             TIBServerProperties properties;
             properties.DetachService();
         }},
        {91, "Cannot perform operation -- service is attached", "renaming an attached server",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             // This attach has to succeed; if it failed, its own error would reach the comparison
             // in place of 91.
             properties.AttachService();
             properties.SetServerName("other");
         }},
        {91, "Cannot perform operation -- service is attached",
         "changing an attached service's parameters",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             properties.AttachService();
             properties.Params().Add("password=new");
         }},
        {92, "Server Name Missing", "a TCP attach without a server name",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             // Clears the name given by SetUpService but leaves the protocol at TCP, which cannot
             // do without one.
             properties.SetServerName("");
             properties.AttachService();
         }},
        {93, "Query Parameters missing or incorrect", "a query without request items",
         [] {
             QueryProbe properties;
             SetUpService(properties);
             properties.AttachService();
             // The service is attached but no request items were set, so the refusal concerns the
             // query itself and not the attachment.
             properties.RunServiceQuery();
         }},
        {95, "Unexpected Output buffer value", "a database reply that does not begin with 50",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             properties.SetOptions({TPropertyOption::Database});
             properties.AttachService();
             // Scripted after the attach and just before the fetch that consumes it. The reply
             // starts with 51 where 50 is expected, so the fetch gives up at the first byte.
             fakeclient::Script("isc_service_query", fakeclient::Reply({51, 5}));
             properties.FetchProperties();
         }},
        {114, "DPB Constant (Bogus) is unknown", "a database attach with an unknown item",
         [] {
             TIBDatabase database;
             SetUpDatabase(database);
             database.Params().Add("Bogus=1");
             database.SetConnected(true);
         }},
        {119, "Trying to store a string of length 256 into a field that can only contain 255",
         "a database attach with a user name over 255 bytes",
         [] {
             TIBDatabase database;
             SetUpDatabase(database);
             // The length counts the value alone: 256 characters without "user_name=", one more
             // than the limit.
             database.Params().Put(0, "user_name=" + std::string(256, 'u'));
             database.SetConnected(true);
         }},
        {119, "Trying to store a string of length 300 into a field that can only contain 255",
         "a service attach with a password over 255 bytes",
         [] {
             TIBServerProperties properties;
             SetUpService(properties);
             properties.Params().Put(1, "password=" + std::string(300, 'p'));
             properties.AttachService();
         }},
        {119, "Trying to store a string of length 40000 into a field that can only contain 32767",
         "a database name too long for the attach call",
         [] {
             TIBDatabase database;
             SetUpDatabase(database);
             database.SetDatabaseName(std::string(40000, 'd'));
             database.SetConnected(true);
         }},
    };
}

class ClientErrorPaths : public ::testing::Test {
protected:
    // Each row cleans up only for the next one, so the state left by the last row is cleared here,
    // before other tests in the same process run.
    void TearDown() override {
        SetLoginDialog({});
        UnloadClientLibrary();
    }
};

} // namespace

TEST_F(ClientErrorPaths, EachRaisedRowComesWithItsExactMessageThroughItsPath) {
    // Several rows share a number, such as 3, 10 and 119, and the set folds them into one.
    std::set<int> covered;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.path);
        // Every row starts from nothing: a fresh library, no scripts, no login dialog.
        vantrel::testing::UseFakeClient(row.flavour);
        SetLoginDialog({});
        // Compares number and text together, so the right message under a wrong number fails as
        // well.
        EXPECT_EQ(RaisedBy(row.action), ClientErrorRaised(row.number, row.message));
        const std::string_view text = ClientErrorMessages()[static_cast<std::size_t>(row.number)];
        // A table text with a placeholder cannot equal the finished message, so those rows are
        // skipped. Row 1 is exempted by its number because its message contains the missing file's
        // path.
        if (text.find('%') == std::string_view::npos && row.number != 1) {
            EXPECT_EQ(row.message, text) << "a row without placeholders is its table text";
        }
        // Recorded even when the comparison above failed, since EXPECT does not stop the loop. The
        // final check therefore tells whether the table has a row for each number, not whether the
        // rows passed.
        covered.insert(row.number);
    }
    // The numbers the program raises; every other row only completes the numbering.
    EXPECT_EQ(covered, (std::set<int>{1,  3,  10, 11, 15, 16, 17, 18, 20,  24,
                                      87, 88, 89, 90, 91, 92, 93, 95, 114, 119}));
}
