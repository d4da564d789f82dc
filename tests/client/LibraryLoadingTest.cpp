// Loading the client library: missing file, the two generations, a missing mandatory entry point.
#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace vantrel;
using vantrel::testing::FakeFlavour;

namespace {
class LibraryLoading : public ::testing::Test {
protected:
    // Runs after a failed test as well, so bound slots and the version found by one test do not
    // reach the next.
    void TearDown() override { UnloadClientLibrary(); }
};

// Expects RequireClientLibrary to raise client error 1 with the given file name in its text.
// Another kind of exception is not caught here and fails the calling test.
void ExpectLibraryNotFound(const std::string& file) {
    try {
        RequireClientLibrary();
        ADD_FAILURE() << "the library loaded";
    } catch (const EIBClientError& error) {
        EXPECT_EQ(error.SQLErrorCode(), 1);
        EXPECT_EQ(error.Message(), "InterBase library " + file +
                                       " not found in the path. Please install InterBase to use "
                                       "this functionality");
    }
}
// Each platform reports a missing entry point its own way.
void ExpectMissingEntryPointReport(const EWin32Error& error, const std::string& entryPoint) {
    const std::string& message = error.Message();
#ifdef _WIN32
    // The code and, as the second line, the system's own text for it without its line break,
    // so the box shows no empty line.
    EXPECT_EQ(error.ErrorCode(), static_cast<std::uint32_t>(ERROR_PROC_NOT_FOUND));
    // The buffer starts zeroed and its last byte is kept out of the size passed on. FormatMessageA
    // returns the number of characters without the terminator, or 0 if it fails.
    char text[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       ERROR_PROC_NOT_FOUND, 0, text, sizeof text - 1, nullptr);
    const std::string systemText(text, length);
    // These two checks must stop the helper on failure: with fewer than two characters, size() - 2
    // would wrap round to a huge position and substr would throw.
    ASSERT_GT(systemText.size(), 2u);
    ASSERT_EQ(systemText.substr(systemText.size() - 2), "\r\n") << systemText;
    EXPECT_EQ(message, "Win32 Error.  Code: 127.\n" + systemText.substr(0, systemText.size() - 2));
    // The Windows text does not name the symbol, so the parameter is unused in this branch and the
    // cast keeps the compiler from warning about it.
    static_cast<void>(entryPoint);
#else
    // The loader gives no code; its text names the library and the symbol.
    EXPECT_EQ(error.ErrorCode(), 0u);
    // This is the wording of the Linux loader, with the full path of the library in front.
    EXPECT_EQ(message, vantrel::testing::FakeLibraryPath(FakeFlavour::WithoutServiceQuery) +
                           ": undefined symbol: " + entryPoint);
#endif
}
} // namespace

TEST_F(LibraryLoading, MissingLibraryFailsEveryTimeAndIsLookedForAgain) {
    // Starts from an unloaded state, because a library that is already loaded would satisfy
    // RequireClientLibrary without a search.
    UnloadClientLibrary();
    const std::string missing = "/nonexistent/libnothere.so";
    SetClientLibraryFileName(missing);
    ExpectLibraryNotFound(missing);
    // The second attempt must give the same error as the first: a failed load may not be
    // remembered as done.
    ExpectLibraryNotFound(missing);
    EXPECT_FALSE(ClientLibraryLoaded());
    // Asking for the version loads the library when none is loaded, so it raises the same kind of
    // error as RequireClientLibrary.
    EXPECT_THROW(ClientLibraryVersion(), EIBClientError);
    // The next attempt looks again, so a library that appears is found.
    SetClientLibraryFileName(vantrel::testing::FakeLibraryPath(FakeFlavour::Generation6));
    EXPECT_NO_THROW(RequireClientLibrary());
    EXPECT_TRUE(ClientLibraryLoaded());
}

TEST_F(LibraryLoading, Generation6BindsEverythingWithoutSubstitutes) {
    vantrel::testing::UseFakeClient(FakeFlavour::Generation6);
    // No separate load is needed before this, since the version query does it and binds the entry
    // points used below.
    EXPECT_EQ(ClientLibraryVersion(), 6);
    client::isc_handle handle = 0;
    // The name is passed with its length, 11 for "service_mgr", and the parameter block is empty
    // with length 0.
    const auto result = client::EntryPoints().isc_service_attach(
        ThreadStatusVector(), static_cast<unsigned short>(11), "service_mgr", &handle,
        static_cast<unsigned short>(0), "");
    EXPECT_EQ(result, 0);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
    // This routine was bound but not called, so its count shows that binding alone is not recorded
    // as a call.
    EXPECT_EQ(fakeclient::CountOf("isc_rollback_retaining"), 0);
}

TEST_F(LibraryLoading, Generation5SubstitutesRaiseClientError3ButDatabaseCallsWork) {
    vantrel::testing::UseFakeClient(FakeFlavour::Generation5);
    EXPECT_EQ(ClientLibraryVersion(), 5);
    // One handle serves all the calls here. The substitutes raise without attaching anything, so
    // isc_attach_database still receives it as 0.
    client::isc_handle handle = 0;
    try {
        client::EntryPoints().isc_service_attach(ThreadStatusVector(),
                                                 static_cast<unsigned short>(11), "service_mgr",
                                                 &handle, static_cast<unsigned short>(0), "");
        ADD_FAILURE() << "the substitute did not raise";
    } catch (const EIBClientError& error) {
        EXPECT_EQ(error.SQLErrorCode(), 3);
        EXPECT_EQ(error.Message(), "isc_service_attach is an InterBase 6 function. Please upgrade "
                                   "to InterBase 6 to use this functonality");
    }
    // The remaining generation-6 routines must raise under their own names, so each substitute has
    // to know which entry point it replaces.
    for (const char* name : {"isc_service_query", "isc_rollback_retaining"}) {
        try {
            if (std::string(name) == "isc_service_query")
                client::EntryPoints().isc_service_query(ThreadStatusVector(), &handle, nullptr,
                                                        static_cast<unsigned short>(0), nullptr,
                                                        static_cast<unsigned short>(0), nullptr,
                                                        static_cast<unsigned short>(0), nullptr);
            else
                client::EntryPoints().isc_rollback_retaining(ThreadStatusVector(), &handle);
            ADD_FAILURE() << name;
        } catch (const EIBClientError& error) {
            // rfind with position 0 can match only at the very start, which makes this a test that
            // the message begins with the name.
            EXPECT_EQ(error.Message().rfind(name, 0), 0u) << error.Message();
        }
    }
    // The fake library records the calls that reach it. An empty list shows that the substitutes
    // raise on the client's side.
    EXPECT_TRUE(fakeclient::Calls().empty()) << "nothing reached the library";
    const auto result = client::EntryPoints().isc_attach_database(
        ThreadStatusVector(), static_cast<short>(6), "/db/a", &handle, static_cast<short>(1), "\1");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fakeclient::CountOf("isc_attach_database"), 1);
}

TEST_F(LibraryLoading, MissingMandatoryEntryPointFailsTheSameWayEachTime) {
    vantrel::testing::UseFakeClient(FakeFlavour::WithoutServiceQuery);
    // The second pass shows that a failed load leaves nothing behind that would let the next one
    // succeed or fail in another way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            RequireClientLibrary();
            ADD_FAILURE() << "the load succeeded";
        } catch (const EWin32Error& error) {
            ExpectMissingEntryPointReport(error, "isc_service_query");
        }
        EXPECT_FALSE(ClientLibraryLoaded());
        // No call may go through a slot left empty.
        EXPECT_FALSE(client::EntryPoints().isc_attach_database.Bound());
        client::isc_handle handle = 0;
        // An empty slot raises a client error when it is called, so the caller gets an exception
        // and not a jump through a null pointer.
        EXPECT_THROW(client::EntryPoints().isc_detach_database(ThreadStatusVector(), &handle),
                     EIBClientError);
    }
}

TEST_F(LibraryLoading, SecondRequireBindsNothingAgain) {
    vantrel::testing::UseFakeClient(FakeFlavour::Generation6);
    RequireClientLibrary();
    // The bound address is kept so that the second RequireClientLibrary can be seen to leave the
    // slot alone.
    const auto attach = client::EntryPoints().isc_attach_database.Get();
    RequireClientLibrary();
    EXPECT_EQ(client::EntryPoints().isc_attach_database.Get(), attach);
    UnloadClientLibrary();
    EXPECT_FALSE(client::EntryPoints().isc_attach_database.Bound());
}

TEST_F(LibraryLoading, ReloadThatFindsNoLibraryLeavesEverySlotEmpty) {
    vantrel::testing::UseFakeClient(FakeFlavour::Generation6);
    RequireClientLibrary();
    // Makes sure the slot was filled before the reload; otherwise finding it empty afterwards
    // would prove nothing.
    ASSERT_TRUE(client::EntryPoints().isc_service_detach.Bound());

    const std::string missing = "/nonexistent/libnothere.so";
    SetClientLibraryFileName(missing);
    // LoadClientLibrary does not throw for a missing file, unlike RequireClientLibrary. The caller
    // learns of it from ClientLibraryLoaded, and the library loaded before is gone by then.
    EXPECT_NO_THROW(LoadClientLibrary());
    EXPECT_FALSE(ClientLibraryLoaded());
    // The three slots are one for services, one for databases and one that generation 5 replaces
    // with a substitute. None of them may keep an address from the old library.
    EXPECT_FALSE(client::EntryPoints().isc_service_detach.Bound());
    EXPECT_FALSE(client::EntryPoints().isc_attach_database.Bound());
    EXPECT_FALSE(client::EntryPoints().isc_rollback_retaining.Bound());
    // A call through a slot now raises instead of jumping into the released library.
    client::isc_handle handle = 7;
    try {
        client::EntryPoints().isc_service_detach(ThreadStatusVector(), &handle);
        ADD_FAILURE() << "the call went through";
    } catch (const EIBClientError& error) {
        // The empty slot reports error 1, library not found, and not error 3, which belongs to the
        // generation-5 substitutes.
        EXPECT_EQ(error.SQLErrorCode(), 1);
    }
    ExpectLibraryNotFound(missing);
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 0);
}

TEST_F(LibraryLoading, ReloadThatMissesAMandatoryEntryPointLeavesNothingLoaded) {
    vantrel::testing::UseFakeClient(FakeFlavour::Generation6);
    ASSERT_EQ(ClientLibraryVersion(), 6);
    SetClientLibraryFileName(vantrel::testing::FakeLibraryPath(FakeFlavour::WithoutServiceQuery));
    // A library that is found but lacks a mandatory entry point makes LoadClientLibrary throw,
    // whereas a missing file does not.
    EXPECT_THROW(LoadClientLibrary(), EWin32Error);
    // There is no falling back to the generation-6 library that worked before: the failed reload
    // ends with nothing loaded.
    EXPECT_FALSE(ClientLibraryLoaded());
    EXPECT_FALSE(client::EntryPoints().isc_service_attach.Bound());
    EXPECT_FALSE(client::EntryPoints().isc_sqlcode.Bound());
    // The version went with the slots: asking for it tries the load again, which fails again.
    EXPECT_THROW(ClientLibraryVersion(), EWin32Error);
}

TEST_F(LibraryLoading, ReloadOfTheOtherGenerationReplacesSlotsAndVersion) {
    vantrel::testing::UseFakeClient(FakeFlavour::Generation6);
    ASSERT_EQ(ClientLibraryVersion(), 6);
    SetClientLibraryFileName(vantrel::testing::FakeLibraryPath(FakeFlavour::Generation5));
    // LoadClientLibrary replaces a library that is already loaded. RequireClientLibrary would not
    // do here, as it binds nothing again while one is loaded.
    LoadClientLibrary();
    EXPECT_TRUE(ClientLibraryLoaded());
    EXPECT_EQ(ClientLibraryVersion(), 5);
    client::isc_handle handle = 0;
    try {
        // After the reload this slot must hold the generation-5 substitute, which raises error 3.
        // A slot left over from generation 6 would attach and reach the failure line below.
        client::EntryPoints().isc_service_attach(ThreadStatusVector(),
                                                 static_cast<unsigned short>(11), "service_mgr",
                                                 &handle, static_cast<unsigned short>(0), "");
        ADD_FAILURE() << "the generation-6 routine is still bound";
    } catch (const EIBClientError& error) {
        EXPECT_EQ(error.SQLErrorCode(), 3);
    }
    // Confirms from the library's side that the call did not get through to a real routine before
    // the error was raised.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 0);
}
