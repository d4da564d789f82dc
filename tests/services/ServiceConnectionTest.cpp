// The service connection through the fake client library: bytes sent, states, events and refusals.
#include "ServiceTestHelpers.h"
#include "base/Login.h"
#include "client/IBIntf.h"
#include "client/LocalTransport.h"
#include "fake/FakeClientControl.h"
#include "services/IBServices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace vantrel;
using vantrel::testing::ExpectClientError;
using vantrel::testing::ReplyBytes;
using vantrel::testing::unexpectedOutput;

namespace {

using Bytes = std::vector<std::uint8_t>;

/// Opens the members meant for descendants to the tests.
class ProbeService : public TIBCustomService {
public:
    using TIBCustomService::Loaded;
    using TIBCustomService::ParameterBlock;
    using TIBCustomService::ReadResultInteger;
    using TIBCustomService::ReadResultString;
    using TIBCustomService::RebuildParameterBlock;
    using TIBCustomService::RequestText;
    using TIBCustomService::ResultBuffer;
    using TIBCustomService::RunServiceQuery;
    using TIBCustomService::SetRequestText;
    using TIBCustomService::TIBCustomService;
};

// The expected texts of client errors 90, 91 and 10, followed by the login refusal that comes from
// the library.
const std::string notAttached = "Cannot perform operation -- service is not attached";
const std::string attached = "Cannot perform operation -- service is attached";
const std::string cancelled = "Operation cancelled at user's request";
const std::string loginMessage = "Your user name and password are not defined. Ask your database "
                                 "administrator to set up a Firebird login";

// The library's text ends in a period here, while the tests expect the error message without it.
// So this also checks that the closing period is dropped.
fakeclient::Outcome LoginFailure() {
    return fakeclient::Failure(335544472, {loginMessage + "."}, -902);
}

// The parameter block expected for user SYSDBA: two leading bytes, tag 28 with length 6 and the
// name, then tag 29 with the password. That makes 12 bytes plus the password, so "pw12345" gives
// 19. The length is one byte, which limits a password to 255 characters.
Bytes SysdbaBlock(const std::string& password) {
    Bytes block{2,   2,   28,  6,   'S', 'Y',
                'S', 'D', 'B', 'A', 29,  static_cast<std::uint8_t>(password.size())};
    block.insert(block.end(), password.begin(), password.end());
    return block;
}

class ServiceConnection : public ::testing::Test {
protected:
    // The login dialog is shared by the whole process. It is cleared before each test and again
    // after it, so a dialog left by one test cannot answer the prompt of another.
    void SetUp() override {
        vantrel::testing::UseFakeClient();
        SetLoginDialog({});
    }
    void TearDown() override { SetLoginDialog({}); }

    /// A component set up as the window sets it up on Connect.
    std::unique_ptr<ProbeService> Prepared(const std::string& password = "secret7") {
        auto service = std::make_unique<ProbeService>();
        service->SetLoginPrompt(false);
        service->SetProtocol(TProtocol::TCP);
        service->SetServerName("dbhost");
        service->Params().Add("user_name=SYSDBA");
        service->Params().Add("password=" + password);
        return service;
    }

    // For errors the library reports, as opposed to the numbered client errors that
    // ExpectClientError checks. An exception of another type is not caught here and fails the test
    // by itself.
    template <class F> void ExpectLibraryError(F&& action, const std::string& message) {
        try {
            action();
            ADD_FAILURE() << "no library error raised";
        } catch (const EIBInterBaseError& error) {
            EXPECT_EQ(error.Message(), message);
        }
    }
};

} // namespace

TEST_F(ServiceConnection, ConstructorLeavesItDetachedWithItsDefaults) {
    ProbeService service;
    EXPECT_FALSE(service.Active());
    EXPECT_EQ(service.ServiceHandle(), 0u);
    EXPECT_EQ(service.Protocol(), TProtocol::Local);
    EXPECT_EQ(service.ServerName(), "");
    EXPECT_EQ(service.Params().Count(), 0);
    EXPECT_TRUE(service.LoginPrompt());
    EXPECT_TRUE(service.TraceFlags().Empty());
    // There is no block yet, so the first attach has to build one. The result buffer is likewise
    // empty until the first query.
    EXPECT_TRUE(service.RebuildParameterBlock());
    EXPECT_TRUE(service.ResultBuffer().empty());
    // Building a component needs the library to be loaded but calls nothing in it.
    EXPECT_TRUE(fakeclient::Calls().empty());
}

namespace {
// Holds if a caller can reach either handler setter through Params(). The component relies on
// those handlers to refuse changes while attached and to notice changes that call for a new block,
// so a caller who replaced one would switch that off.
template <class T>
concept ParamsHandlersReplaceable = requires(T& c) {
    c.Params().SetOnChanging(nullptr);
}
|| requires(T& c) {
    c.Params().SetOnChange(nullptr);
};
} // namespace

TEST_F(ServiceConnection, CallersCannotReplaceTheWatchOverParams) {
    // Checked at compile time: giving callers access to either setter stops the build.
    static_assert(!ParamsHandlersReplaceable<TIBServerProperties>);
    auto service = Prepared();
    service->AttachService();
    // Four ways to change the lines: adding one, assigning a whole list through the reference,
    // SetParams and clearing. Assignment matters most, because it could carry the handlers of the
    // other list along with its lines.
    for (const auto& change :
         std::vector<std::function<void()>>{[&] { service->Params().Add("connect_timeout=5"); },
                                            [&] { service->Params() = TStringList{"user_name=X"}; },
                                            [&] { service->SetParams(TStringList{"user_name=X"}); },
                                            [&] { service->Params().Clear(); }})
        ExpectClientError(change, 91, attached);
    // The refusal comes before the change, so not even part of a new list gets in.
    EXPECT_EQ(service->Params().Lines(),
              (std::vector<std::string>{"user_name=SYSDBA", "password=secret7"}));
    service->DetachService();
    // Once detached, the same assignment is accepted. The rebuild flag shows that the component
    // still notices it, so the watch has survived being assigned over.
    service->Params() = TStringList{"user_name=X"};
    EXPECT_TRUE(service->RebuildParameterBlock());
}

TEST_F(ServiceConnection, ConstructorWithoutClientLibraryRaises1) {
    // The fake is unloaded first and the name then points at a file that does not exist, so the
    // constructor finds nothing to load.
    UnloadClientLibrary();
    SetClientLibraryFileName("/nonexistent/libnoclient.so");
    ExpectClientError([] { ProbeService service; }, 1,
                      "InterBase library /nonexistent/libnoclient.so not found in the path. "
                      "Please install InterBase to use this functionality");
    // Built only once the library is there: its owner never hears of it.
    struct Owner : TComponent {
        int removals = 0;
        void Notification(TComponent*, TOperation operation) override {
            removals += operation == TOperation::Remove ? 1 : 0;
        }
    } owner;
    // The owner must stay out of it: a component registered before the library check would leave
    // an entry behind, or send a removal notice when construction fails.
    EXPECT_THROW(TIBServerProperties properties(&owner), EIBClientError);
    EXPECT_TRUE(owner.Components().empty());
    EXPECT_EQ(owner.removals, 0);
    // Library and file name are shared by the process, so the fake is put back for whatever runs
    // next.
    vantrel::testing::UseFakeClient();
}

TEST_F(ServiceConnection, AttachSendsTheBlockOfUserAndPasswordAndKeepsTheHandle) {
    auto service = Prepared("pw12345");
    service->AttachService();
    const auto calls = fakeclient::CallsTo("isc_service_attach");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "dbhost:service_mgr");
    EXPECT_EQ(calls[0].block, SysdbaBlock("pw12345"));
    // Twelve fixed bytes plus the seven of the password.
    EXPECT_EQ(calls[0].blockLength, 12 + 7);
    // The library receives a zero handle and fills in a new one, which the component has to keep
    // for later calls.
    EXPECT_EQ(calls[0].handleIn, 0u);
    EXPECT_NE(calls[0].handleOut, 0u);
    EXPECT_EQ(service->ServiceHandle(), calls[0].handleOut);
    EXPECT_TRUE(service->Active());
}

TEST_F(ServiceConnection, AttachCarriesTheConnectTimeoutAsAFourByteItem) {
    auto service = Prepared("pw12345");
    service->Params().Add("connect_timeout=10");
    service->AttachService();
    const auto calls = fakeclient::CallsTo("isc_service_attach");
    ASSERT_EQ(calls.size(), 1u);
    Bytes expected = SysdbaBlock("pw12345");
    // Tag 57, a length byte of 4 and the number 10 in little-endian order. These six bytes follow
    // the password and bring the block to 25.
    expected.insert(expected.end(), {57, 4, 10, 0, 0, 0});
    EXPECT_EQ(calls[0].block, expected);
    EXPECT_EQ(calls[0].blockLength, 12 + 7 + 6);
    EXPECT_TRUE(service->Active());
}

// The text is converted while the block is being built, so the failure comes before the library is
// called. The flag stays set because no block was finished.
TEST_F(ServiceConnection, ConnectTimeoutThatIsNoNumberSendsNothing) {
    auto service = Prepared();
    service->Params().Add("connect_timeout=soon");
    try {
        service->AttachService();
        ADD_FAILURE() << "attached with a time-out that is no number";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "'soon' is not a valid integer value");
    }
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 0);
    EXPECT_TRUE(service->RebuildParameterBlock());
    EXPECT_FALSE(service->Active());
}

TEST_F(ServiceConnection, ServiceManagerNamePerProtocol) {
    struct Case {
        TProtocol protocol;
        std::string expected;
    };
    // TCP puts a colon after the server name and SPX an at sign, while a named pipe wraps the name
    // in backslashes. Local ignores "srv", although it is set after the protocol, and uses the
    // platform's own name.
    for (const Case& c :
         {Case{TProtocol::TCP, "srv:service_mgr"}, Case{TProtocol::SPX, "srv@service_mgr"},
          Case{TProtocol::NamedPipe, "\\\\srv\\service_mgr"},
          Case{TProtocol::Local, LocalServiceManagerName()}}) {
        fakeclient::Reset();
        auto service = Prepared();
        service->SetProtocol(c.protocol);
        service->SetServerName("srv");
        // The name is checked twice, as the component reports it and as the library receives it,
        // so the two cannot drift apart.
        EXPECT_EQ(service->ServiceManagerName(), c.expected);
        service->AttachService();
        const auto calls = fakeclient::CallsTo("isc_service_attach");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, c.expected);
    }
#ifdef _WIN32
    EXPECT_EQ(LocalServiceManagerName(), "service_mgr") << "this platform's Local";
#else
    EXPECT_EQ(LocalServiceManagerName(), "localhost:service_mgr") << "this platform's Local";
#endif
}

TEST_F(ServiceConnection, MissingServerNameRaises92BeforeAnyCallExceptForLocal) {
    auto service = Prepared();
    service->SetServerName("");
    // The name is checked before the block is built and before the library is called, which is why
    // the rebuild flag is still set below.
    ExpectClientError([&] { service->AttachService(); }, 92, "Server Name Missing");
    EXPECT_TRUE(fakeclient::Calls(true).empty());
    EXPECT_TRUE(service->RebuildParameterBlock()) << "no block built";

    // Local does not need a server name, so the same component attaches once the protocol is
    // changed.
    service->SetProtocol(TProtocol::Local);
    service->AttachService();
    EXPECT_TRUE(service->Active());
}

TEST_F(ServiceConnection, AttachWhileAttachedRaises91) {
    auto service = Prepared();
    service->AttachService();
    const auto handle = service->ServiceHandle();
    // Refused before the library is called: a second attach would overwrite the handle, and the
    // first connection could no longer be detached.
    ExpectClientError([&] { service->AttachService(); }, 91, attached);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(service->ServiceHandle(), handle);
}

TEST_F(ServiceConnection, DetachWhileDetachedRaises90AndCallsNothing) {
    auto service = Prepared();
    // Tried on a component that was never attached and again on one that was detached, as both
    // have a zero handle. The single recorded detach belongs to the successful call in between.
    ExpectClientError([&] { service->DetachService(); }, 90, notAttached);
    service->AttachService();
    service->DetachService();
    ExpectClientError([&] { service->DetachService(); }, 90, notAttached);
    const auto detaches = fakeclient::CallsTo("isc_service_detach");
    ASSERT_EQ(detaches.size(), 1u);
    EXPECT_NE(detaches[0].handleIn, 0u);
    EXPECT_FALSE(service->Active());
}

TEST_F(ServiceConnection, ChangesWhileAttachedRaise91AndKeepTheOldValues) {
    auto service = Prepared();
    service->AttachService();
    const std::vector<std::string> lines = service->Params().Lines();

    // Setting the value already held is accepted while attached; just a real change is refused.
    service->SetServerName("dbhost"); // unchanged: nothing happens
    service->SetProtocol(TProtocol::TCP);
    ExpectClientError([&] { service->SetServerName("other"); }, 91, attached, "ServerName");
    ExpectClientError([&] { service->SetProtocol(TProtocol::Local); }, 91, attached, "Protocol");
    ExpectClientError([&] { service->Params().Add("password=x"); }, 91, attached, "Add");
    ExpectClientError([&] { service->Params().Put(0, "user_name=x"); }, 91, attached, "Put");
    ExpectClientError([&] { service->Params().Delete(1); }, 91, attached, "Delete");
    ExpectClientError([&] { service->Params().Clear(); }, 91, attached, "Clear");
    ExpectClientError([&] { service->SetParams(TStringList{"user_name=y"}); }, 91, attached,
                      "SetParams");

    EXPECT_EQ(service->ServerName(), "dbhost");
    EXPECT_EQ(service->Protocol(), TProtocol::TCP);
    EXPECT_EQ(service->Params().Lines(), lines);
    // Refused changes must not set the flag either, since the stored block still matches the
    // lines.
    EXPECT_FALSE(service->RebuildParameterBlock());
}

TEST_F(ServiceConnection, LocalProtocolEmptiesServerNameAndSetParamsCopiesLines) {
    ProbeService service;
    service.SetProtocol(TProtocol::TCP);
    service.SetServerName("dbhost");
    // A server name has no meaning for Local, so switching to it empties the name instead of
    // keeping it for a later switch back.
    service.SetProtocol(TProtocol::Local);
    EXPECT_EQ(service.ServerName(), "");

    TStringList source{"user_name=a", "password=b"};
    service.SetParams(source);
    // Added after the copy was taken, so it must not show up in the component.
    source.Add("password=c");
    EXPECT_EQ(service.Params().Lines(), (std::vector<std::string>{"user_name=a", "password=b"}));
}

TEST_F(ServiceConnection, BlockIsBuiltOnceForUnchangedParamsAndRebuiltAfterAChange) {
    auto service = Prepared("first");
    service->AttachService();
    EXPECT_FALSE(service->RebuildParameterBlock());
    // The address of the stored bytes serves as their identity. Comparing contents could not tell
    // reuse from a rebuild, because the same lines give the same block.
    const std::uint8_t* stored = service->ParameterBlock().data();
    service->DetachService();
    service->AttachService();
    EXPECT_EQ(service->ParameterBlock().data(), stored) << "the stored block was reused";
    service->DetachService();

    // Changing a line sets the flag at once, but the new block is built at the next attach.
    service->Params().Put(1, "password=second");
    EXPECT_TRUE(service->RebuildParameterBlock());
    service->AttachService();
    EXPECT_FALSE(service->RebuildParameterBlock());

    const auto calls = fakeclient::CallsTo("isc_service_attach");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].block, SysdbaBlock("first"));
    EXPECT_EQ(calls[1].block, SysdbaBlock("first"));
    EXPECT_EQ(calls[2].block, SysdbaBlock("second"));
}

TEST_F(ServiceConnection, RefusedAttachLeavesItDetachedAndRetryReusesTheBlock) {
    auto service = Prepared();
    // The failure is scripted for one call, so the second attach below succeeds without further
    // setup.
    fakeclient::Script("isc_service_attach", LoginFailure());
    bool attachEvent = false;
    service->SetOnAttach([&](TComponent*) { attachEvent = true; });
    ExpectLibraryError([&] { service->AttachService(); }, loginMessage);
    EXPECT_FALSE(service->Active());
    EXPECT_EQ(service->ServiceHandle(), 0u);
    EXPECT_FALSE(attachEvent);
    // The server refused the login, but the block was built correctly. With the flag clear, the
    // retry sends the same bytes without building them again.
    EXPECT_FALSE(service->RebuildParameterBlock()) << "the block just built is kept";
    const std::uint8_t* stored = service->ParameterBlock().data();

    service->AttachService();
    EXPECT_TRUE(service->Active());
    EXPECT_TRUE(attachEvent);
    EXPECT_EQ(service->ParameterBlock().data(), stored);
    const auto calls = fakeclient::CallsTo("isc_service_attach");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].block, calls[0].block);
}

TEST_F(ServiceConnection, RefusedParameterListsSendNothingAndKeepTheStoredBlock) {
    struct Case {
        std::string line;
        int number;
        std::string message;
    };
    // A known parameter that is not supported gives 88 and an unknown name 89. The 300-character
    // password gives 119, because its length has to fit in one byte and 255 is the most that
    // holds.
    const std::vector<Case> cases = {
        {"sql_role_name=admin", 88, "SPB Constant Not supported"},
        {"role=admin", 89, "SPB Constant Unknown"},
        {"password=" + std::string(300, 'p'), 119,
         "Trying to store a string of length 300 into a field that can only contain 255"},
    };
    for (const Case& c : cases) {
        fakeclient::Reset();
        // A good attach comes first so that a stored block exists. Without it the test could not
        // tell a kept block from one that was never built.
        auto service = Prepared("good");
        service->AttachService();
        service->DetachService();
        const Bytes before = service->ParameterBlock();

        service->Params().Add(c.line);
        // The second attempt guards the flag. If the first failure cleared it, the next attach
        // would take the old block for current and connect with parameters that no longer match
        // the lines.
        for (int attempt = 0; attempt < 2; ++attempt) {
            ExpectClientError([&] { service->AttachService(); }, c.number, c.message, c.line);
            EXPECT_TRUE(service->RebuildParameterBlock()) << c.line;
            EXPECT_EQ(service->ParameterBlock(), before) << c.line;
            EXPECT_FALSE(service->Active());
        }
        EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1) << c.line;

        // Removing the bad line is enough to recover: the flag is still set, so the next attach
        // builds from the remaining two lines.
        service->Params().Delete(service->Params().Count() - 1);
        service->AttachService();
        EXPECT_EQ(fakeclient::CallsTo("isc_service_attach").back().block, SysdbaBlock("good"));
    }
}

TEST_F(ServiceConnection, OnAttachRunsAfterASuccessfulAttachAndItsExceptionPropagates) {
    auto service = Prepared();
    std::vector<TComponent*> senders;
    bool activeInHandler = false;
    // The handler runs after the handle is stored, so it finds the component active and can
    // already use the connection.
    service->SetOnAttach([&](TComponent* sender) {
        senders.push_back(sender);
        activeInHandler = service->Active();
    });
    service->AttachService();
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], service.get());
    EXPECT_TRUE(activeInHandler);
    service->DetachService();

    // The exception comes out of AttachService, but the connection was made before the handler
    // ran. A caller who catches it has to detach the component, which still holds its handle.
    service->SetOnAttach([](TComponent*) { throw Exception("handler failed"); });
    try {
        service->AttachService();
        ADD_FAILURE() << "the handler's exception was lost";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "handler failed");
    }
    EXPECT_TRUE(service->Active()) << "the component stays attached";
}

TEST_F(ServiceConnection, LoginPromptWithoutDialogOrHandlerRaises10BeforeAnything) {
    auto service = Prepared();
    service->SetLoginPrompt(true);
    // With nobody to ask for a login, the attach counts as cancelled. It stops before the block is
    // built, so the flag stays set.
    ExpectClientError([&] { service->AttachService(); }, 10, cancelled);
    EXPECT_TRUE(fakeclient::Calls(true).empty());
    EXPECT_TRUE(service->RebuildParameterBlock());

    // A dialog that returns false means the user cancelled, which gives the same error as having
    // no dialog.
    SetLoginDialog([](const std::string&, std::string&, std::string&) { return false; });
    ExpectClientError([&] { service->AttachService(); }, 10, cancelled, "dialog cancelled");
    EXPECT_TRUE(fakeclient::Calls(true).empty());
}

TEST_F(ServiceConnection, LoginDialogReplacesTheFoundLinesOrAppendsThem) {
    auto service = Prepared();
    service->SetLoginPrompt(true);
    service->Params().Clear();
    // The longer spelling has to be recognised as the user name. Its line is replaced by the short
    // form, while the password has no line yet and is appended.
    service->Params().Add("isc_spb_user_name=OLDUSER");
    std::string seenTarget;
    std::string seenUser;
    // The dialog receives the server name and the user found in the lines, edits both texts in
    // place and returns true to accept. No password was stored, so it starts empty.
    SetLoginDialog([&](const std::string& target, std::string& user, std::string& password) {
        seenTarget = target;
        seenUser = user;
        EXPECT_EQ(password, "");
        user = "SYSDBA";
        password = "typed";
        return true;
    });
    service->AttachService();
    EXPECT_EQ(seenTarget, "dbhost");
    EXPECT_EQ(seenUser, "OLDUSER");
    EXPECT_EQ(service->Params().Lines(),
              (std::vector<std::string>{"user_name=SYSDBA", "password=typed"}));
    // The block must be built after the dialog closes, otherwise it would carry OLDUSER and no
    // password.
    EXPECT_EQ(fakeclient::CallsTo("isc_service_attach").at(0).block, SysdbaBlock("typed"));
}

TEST_F(ServiceConnection, OnLoginEditsACopyThatBecomesParams) {
    auto service = Prepared("stale");
    service->SetLoginPrompt(true);
    TIBCustomService* seenService = nullptr;
    std::vector<std::string> seenLines;
    // No dialog is set in this test, so the handler alone is enough to satisfy the login prompt.
    // It changes a copy of the lines, which replaces Params before the block is built.
    service->SetOnLogin([&](TIBCustomService* database, TStrings& loginParams) {
        seenService = database;
        seenLines = loginParams.Lines();
        loginParams.Put(1, "password=fresh");
    });
    service->AttachService();
    EXPECT_EQ(seenService, service.get());
    EXPECT_EQ(seenLines, (std::vector<std::string>{"user_name=SYSDBA", "password=stale"}));
    EXPECT_EQ(service->Params()[1], "password=fresh");
    EXPECT_EQ(fakeclient::CallsTo("isc_service_attach").at(0).block, SysdbaBlock("fresh"));
}

TEST_F(ServiceConnection, ActiveWriterAttachesAndDetachesOnlyOnAChange) {
    auto service = Prepared();
    // Writing the state the component already has does nothing, neither at the start nor when
    // repeated. Passing it on would raise 90 or 91, since a direct attach or detach refuses such a
    // call.
    service->SetActive(false);
    service->SetActive(true);
    service->SetActive(true);
    EXPECT_TRUE(service->Active());
    service->SetActive(false);
    service->SetActive(false);
    EXPECT_FALSE(service->Active());
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
}

TEST_F(ServiceConnection, ActiveReadWhileLoadingAttachesInTheAfterLoadingStep) {
    auto service = Prepared();
    service->BeginLoading();
    // During loading the value is merely remembered, because properties read later, such as the
    // server name, may still be missing.
    service->SetActive(true);
    EXPECT_FALSE(service->Active());
    EXPECT_TRUE(fakeclient::Calls().empty());
    service->EndLoading();
    EXPECT_TRUE(service->Active());
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);

    // A remembered false leads to no attach, so the count stays at the one made by the first
    // component.
    auto idle = Prepared();
    idle->BeginLoading();
    idle->SetActive(false);
    idle->EndLoading();
    EXPECT_FALSE(idle->Active());
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
}

TEST_F(ServiceConnection, AfterLoadingStepPassesAnAttachFailureOn) {
    auto service = Prepared();
    service->BeginLoading();
    service->SetActive(true);
    // Scripted before loading ends, because EndLoading is what makes the attach call.
    fakeclient::Script("isc_service_attach", LoginFailure());
    ExpectLibraryError([&] { service->EndLoading(); }, loginMessage);
    EXPECT_FALSE(service->Active());
}

TEST_F(ServiceConnection, DetachOfAComponentLoadedActiveRunsTheAfterLoadingStepFirst) {
    auto service = Prepared();
    service->BeginLoading();
    service->SetActive(true);
    service->EndLoading();
    service->DetachService();
    // Loaded as active: the detach check attaches again before it detaches.
    service->DetachService();
    EXPECT_FALSE(service->Active());
    // EndLoading and the first detach make one pair of calls, the second detach makes the other. A
    // component that was not loaded as active raises 90 at that point.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 2);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 2);
}

TEST_F(ServiceConnection, DestructorDetachesAnAttachedComponentOnly) {
    auto service = Prepared();
    service->AttachService();
    const auto handle = service->ServiceHandle();
    service.reset();
    const auto detaches = fakeclient::CallsTo("isc_service_detach");
    ASSERT_EQ(detaches.size(), 1u);
    EXPECT_EQ(detaches[0].handleIn, handle);

    // This one is destroyed without having attached, so the count remains at the one detach above.
    Prepared().reset();
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
}

// A destructor that let a failure out would end the program.
static_assert(std::is_nothrow_destructible_v<TIBServerProperties>);

TEST_F(ServiceConnection, DestroyingAnAttachedComponentAfterAFailedReloadCallsNothing) {
    auto service = Prepared();
    service->AttachService();
    ASSERT_TRUE(service->Active());
    // A reload that finds no library must not leave the slots pointing into the old one.
    SetClientLibraryFileName("/nonexistent/libnoclient.so");
    LoadClientLibrary();
    EXPECT_FALSE(ClientLibraryLoaded());
    // The detach meets the empty slot, which raises inside the destructor and stays there.
    service.reset();
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 0);
    vantrel::testing::UseFakeClient();
}

TEST_F(ServiceConnection, DestructorSwallowsAFailingDetach) {
    auto service = Prepared();
    service->AttachService();
    fakeclient::Script("isc_service_detach", fakeclient::Failure(335544721, {"network error"}));
    service.reset();
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 1);
    // The detach was refused, and the refusal was dropped rather than raised.
    EXPECT_EQ(ThreadStatusVector()[1], 335544721);
}

TEST_F(ServiceConnection, FailedDetachStillLeavesItDetached) {
    auto service = Prepared();
    service->AttachService();
    fakeclient::Script("isc_service_detach", fakeclient::Failure(335544721, {"network error"}));
    ExpectLibraryError([&] { service->DetachService(); }, "network error");
    // The handle is given up even though the library reported an error. Were it kept, the
    // component would count as attached and refuse the new attach with 91.
    EXPECT_FALSE(service->Active());
    service->AttachService();
    EXPECT_TRUE(service->Active());
}

TEST_F(ServiceConnection, OlderLibraryRaises3AndStaysDetached) {
    vantrel::testing::UseFakeClient(vantrel::testing::FakeFlavour::Generation5);
    // Building the component works with the older library. The missing function is noticed when it
    // is needed, so the error comes from the attach.
    auto service = Prepared();
    ExpectClientError([&] { service->AttachService(); }, 3,
                      "isc_service_attach is an InterBase 6 function. Please upgrade to "
                      "InterBase 6 to use this functonality");
    EXPECT_FALSE(service->Active());
    EXPECT_TRUE(fakeclient::Calls().empty());
}

// ---- The query primitive and the readers ----

TEST_F(ServiceConnection, QuerySendsTheItemsAndLeavesTheReplyInTheResultBuffer) {
    auto service = Prepared();
    service->AttachService();
    fakeclient::Script("isc_service_query", fakeclient::Reply({54, 2, 0, 0, 0, 1}));
    // The request text is sent as raw bytes: the characters '6', '7' and '8' are 54, 55 and 56,
    // the items expected below.
    service->SetRequestText("678");
    service->RunServiceQuery();

    const auto queries = fakeclient::CallsTo("isc_service_query");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].items, (Bytes{54, 55, 56}));
    EXPECT_EQ(queries[0].itemLength, 3);
    // The full buffer is offered whatever the number of items, and nothing goes into the send part
    // of the call.
    EXPECT_EQ(queries[0].bufferLength, 32000);
    EXPECT_EQ(queries[0].sendLength, 0);
    EXPECT_TRUE(queries[0].sendIsNull);
    EXPECT_TRUE(queries[0].reservedIsNull);
    EXPECT_EQ(queries[0].handleIn, service->ServiceHandle());
    // The request text is used up by the query, so the next one cannot repeat its items by
    // accident.
    EXPECT_EQ(service->RequestText(), "");
    ASSERT_EQ(service->ResultBuffer().size(), 32000u);
    // The seventh byte is the first one after the reply. Its zero shows that the rest of the
    // buffer holds no leftovers.
    EXPECT_EQ(Bytes(service->ResultBuffer().begin(), service->ResultBuffer().begin() + 7),
              (Bytes{54, 2, 0, 0, 0, 1, 0}));

    // The buffer is reused but cleared first: nothing of the older reply stands behind a
    // shorter one, where a malformed reply could borrow it.
    const auto* storage = service->ResultBuffer().data();
    fakeclient::Script("isc_service_query", fakeclient::Reply({9, 9}));
    service->SetRequestText("2");
    service->RunServiceQuery();
    // The same address means the buffer was not allocated again for the second query.
    EXPECT_EQ(service->ResultBuffer().data(), storage);
    ASSERT_EQ(service->ResultBuffer().size(), 32000u);
    EXPECT_EQ(Bytes(service->ResultBuffer().begin(), service->ResultBuffer().begin() + 6),
              (Bytes{9, 9, 0, 0, 0, 0}));
}

TEST_F(ServiceConnection, QueryWithoutItemsRaises93AndCallsNothing) {
    auto service = Prepared();
    service->AttachService();
    const auto before = fakeclient::Calls(true).size();
    ExpectClientError([&] { service->RunServiceQuery(); }, 93,
                      "Query Parameters missing or incorrect", "empty");
    // The item length is sent as a 16-bit count, where 70000 would wrap to 4464 and cut the
    // request without notice. It is refused instead.
    service->SetRequestText(std::string(70000, '2'));
    ExpectClientError([&] { service->RunServiceQuery(); }, 93,
                      "Query Parameters missing or incorrect", "longer than a 16-bit count");
    // A refused text is dropped too. Left in place, it would be extended or sent again by the next
    // request.
    EXPECT_EQ(service->RequestText(), "");
    EXPECT_EQ(fakeclient::Calls(true).size(), before);
    // Nothing reached the library, so the connection is unaffected, in contrast to a query that
    // the library itself fails.
    EXPECT_TRUE(service->Active());
}

TEST_F(ServiceConnection, FailedQueryZeroesTheHandleThenDetachRaises90) {
    auto service = Prepared();
    service->AttachService();
    fakeclient::Script("isc_service_query", fakeclient::Failure(335544721, {"connection lost"}));
    service->SetRequestText("2");
    ExpectLibraryError([&] { service->RunServiceQuery(); }, "connection lost");
    // A failed call gives up the handle, so the component counts as detached without any detach
    // call. The request text is cleared on this path as well.
    EXPECT_EQ(service->ServiceHandle(), 0u);
    EXPECT_FALSE(service->Active());
    EXPECT_EQ(service->RequestText(), "");

    ExpectClientError([&] { service->DetachService(); }, 90, notAttached);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 0);

    // Not checked by the query itself: the library refuses the zero handle.
    service->SetRequestText("2");
    ExpectLibraryError([&] { service->RunServiceQuery(); }, "invalid service handle");
    EXPECT_EQ(fakeclient::CallsTo("isc_service_query").back().handleIn, 0u);

    // No clean-up is needed after the loss: the zero handle is what allows a new attach.
    service->AttachService();
    EXPECT_TRUE(service->Active());
}

TEST_F(ServiceConnection, ReadersDecodeTheResultBufferThroughTheLibrary) {
    auto service = Prepared();
    service->AttachService();
    // The parts take 5, 4, 2, 6 and 4 bytes, which gives the positions 5, 9, 11 and 17 below. The
    // fourth has length 4 but stops at its zero byte, so it reads as "x" while the position still
    // moves past "yz".
    fakeclient::Script("isc_service_query", fakeclient::Reply(ReplyBytes()
                                                                  .Text("abc")
                                                                  .Int(-2)
                                                                  .Length(0)
                                                                  .Text(std::string("x\0yz", 4))
                                                                  .Int(0x7FFF0001)));
    service->SetRequestText("2");
    service->RunServiceQuery();
    const int decodesBefore = fakeclient::CountOf("isc_vax_integer");

    std::int32_t position = 0;
    EXPECT_EQ(service->ReadResultString(position), "abc");
    EXPECT_EQ(position, 5);
    EXPECT_EQ(service->ReadResultInteger(position), -2);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(service->ReadResultString(position), "");
    EXPECT_EQ(position, 11);
    EXPECT_EQ(service->ReadResultString(position), "x");
    EXPECT_EQ(position, 17);
    EXPECT_EQ(service->ReadResultInteger(position), 0x7FFF0001);
    // One decoding call per read: three for the string lengths and two for the integers.
    EXPECT_EQ(fakeclient::CountOf("isc_vax_integer") - decodesBefore, 5);
}

TEST_F(ServiceConnection, ReadersRefuseToLeaveTheResultBuffer) {
    auto service = Prepared();
    std::int32_t position = 0;
    // The result buffer is empty before the first query, so even position 0 lies outside it.
    ExpectClientError([&] { service->ReadResultInteger(position); }, 95, unexpectedOutput,
                      "before the first query");
    service->AttachService();
    Bytes reply(32000, 0);
    reply[31998] = 0x05; // a length of 5 with no room left for the text
    fakeclient::Script("isc_service_query", fakeclient::Reply(reply));
    service->SetRequestText("2");
    service->RunServiceQuery();

    // The two length bytes at 31998 and 31999 are still inside, but the five characters they
    // announce would start at 32000, the end of the buffer.
    position = 31998;
    ExpectClientError([&] { service->ReadResultString(position); }, 95, unexpectedOutput, "string");
    // Four bytes from here would reach 32000, one past the last valid position. The refused read
    // leaves the position where it was.
    position = 31997;
    ExpectClientError([&] { service->ReadResultInteger(position); }, 95, unexpectedOutput,
                      "integer");
    EXPECT_EQ(position, 31997);
    // One position earlier the integer fits exactly. Its bytes are 0, 0, 5, 0, and with the lowest
    // first that is 5 << 16, or 327680.
    position = 31996;
    EXPECT_EQ(service->ReadResultInteger(position), 5 << 16);
}
