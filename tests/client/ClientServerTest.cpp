// The real client library against the real server.
#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/IBIntf.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {
// Lays out the bytes 2, 2, 28, the user's length and name, then 29, the password's length and
// text. For SYSDBA the fourth byte is 6. There are no terminators, and each length takes a single
// byte, so neither text may be longer than 255 bytes.
std::vector<char> ServiceBlock(const std::string& user, const std::string& password) {
    std::vector<char> block = {2, 2, 28, static_cast<char>(user.size())};
    block.insert(block.end(), user.begin(), user.end());
    block.push_back(29);
    block.push_back(static_cast<char>(password.size()));
    block.insert(block.end(), password.begin(), password.end());
    return block;
}
} // namespace

TEST(RealClientLibrary, LoadsAsGeneration6) {
    vantrel::testing::UseRealClient();
    EXPECT_EQ(ClientLibraryVersion(), 6);
    UnloadClientLibrary();
}

TEST(RealClientLibrary, WrongPasswordRaisesTheServersMessage) {
    std::map<std::string, std::string> server;
    VANTREL_REQUIRE_SERVER(server);
    vantrel::testing::UseRealClient();
    RequireClientLibrary();
    const std::string name = server["FB_HOST"] + ":service_mgr";
    // The added x makes the password differ from the configured one, whatever that is.
    const auto block = ServiceBlock("SYSDBA", server["FB_SYSDBA_PASSWORD"] + "x");
    client::isc_handle handle = 0;
    // The call goes straight through the entry point, so a failure comes back as a result and is
    // not raised. It must be given this thread's status vector, because RaiseStatusVectorError
    // takes no argument and reads the error from there.
    const auto result = client::EntryPoints().isc_service_attach(
        ThreadStatusVector(), static_cast<unsigned short>(name.size()), name.c_str(), &handle,
        static_cast<unsigned short>(block.size()), block.data());
    // A result above 0 means failure. Without one there would be no error in the vector to raise,
    // so the test ends here.
    ASSERT_GT(result, 0);
    try {
        RaiseStatusVectorError();
    } catch (const EIBInterBaseError& error) {
        EXPECT_EQ(error.LibraryErrorCode(), 335544472);
        EXPECT_EQ(error.Message(), "Your user name and password are not defined. Ask your "
                                   "database administrator to set up a Firebird login");
    }
    UnloadClientLibrary();
}
