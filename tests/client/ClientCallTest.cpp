// The one way into the client library: each call stamped, a failure raised after the caller's step.
#include "client/ClientCall.h"
#include "client/CallProgress.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::Raised;
using vantrel::testing::RaisedBy;

namespace {

namespace entry = client::entry;

// A failure whose result differs from 1, so a step can tell it got the call's own.
fakeclient::Outcome Refused() {
    fakeclient::Outcome outcome =
        fakeclient::Failure(335544721, {"Unable to complete network request to host \"db\"."});
    outcome.result = 335544721;
    return outcome;
}
const Raised refusedRaised{"EIBInterBaseError", 335544721,
                           "Unable to complete network request to host \"db\""};

class ClientCall : public ::testing::Test {
protected:
    void SetUp() override {
        vantrel::testing::UseFakeClient();
        RequireClientLibrary();
    }
    void TearDown() override { UnloadClientLibrary(); }

    // The calls the fake had received, helpers included, at each stamp.
    std::vector<std::size_t> stamps_;
    const std::function<void()> stamp_ = [this] {
        stamps_.push_back(fakeclient::Calls(true).size());
    };
};

} // namespace

TEST_F(ClientCall, ReadingTheSlotsStampsNothing) {
    const TCallProgressScope stamped(stamp_);
    EXPECT_TRUE(client::EntryPoints().isc_detach_database.Bound());
    EXPECT_TRUE(client::EntryPoints().isc_vax_integer.Bound());
    EXPECT_TRUE(stamps_.empty());
    EXPECT_TRUE(fakeclient::Calls(true).empty());
}

// The watchdog bounds each call by the stamp before it: one stamp per call, each given while
// the calls before it are all that reached the library.
TEST_F(ClientCall, EachCallIsStampedOnceRightBeforeItReachesTheLibrary) {
    client::isc_handle handle = 0;
    const char bytes[2] = {1, 0};
    const std::vector<std::tuple<std::string, std::function<void()>, std::size_t>> cases = {
        {"a status call", [&] { client::Call(entry::isc_detach_database, &handle); }, 1},
        {"a helper that reports no status",
         [&] { EXPECT_EQ(client::Call(entry::isc_vax_integer, bytes, short{2}), 1); }, 1},
        // The refused call, isc_sqlcode, and isc_interprete for the one line and its end.
        {"a refused call and the helpers that read its failure",
         [&] {
             fakeclient::Script("isc_detach_database", Refused());
             EXPECT_EQ(RaisedBy([&] { client::Call(entry::isc_detach_database, &handle); }),
                       refusedRaised);
         },
         4},
        {"a quiet release",
         [&] { client::Call(client::Quietly, entry::isc_detach_database, &handle); }, 1},
    };
    for (const auto& [name, calls, reached] : cases) {
        SCOPED_TRACE(name);
        fakeclient::Reset();
        stamps_.clear();
        handle = 7;
        {
            const TCallProgressScope stamped(stamp_);
            calls();
        }
        std::vector<std::size_t> expected(reached);
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        EXPECT_EQ(fakeclient::Calls(true).size(), reached);
        EXPECT_EQ(stamps_, expected);
    }
}

TEST_F(ClientCall, AFailedCallRunsTheCallersStepFirstAndTheStepMayTakeItAsAnAnswer) {
    // What a step saw: the result it was given (0 when it takes none) and how many calls had
    // reached the library when it ran.
    struct Seen {
        bool ran = false;
        ISC_STATUS result = 0;
        std::size_t calls = 0;
    };
    using Action = std::function<ISC_STATUS(Seen&)>;
    const auto note = [](Seen& seen, ISC_STATUS result) {
        seen = {true, result, fakeclient::Calls(true).size()};
    };
    client::isc_handle handle = 7;
    struct Case {
        std::string name;
        Action action;
        Raised raised;
        ISC_STATUS result; // what the step was given
    };
    const std::vector<Case> cases = {
        {"a step that gives up the handle",
         [&](Seen& seen) {
             return client::Call(client::OnFailure([&] { note(seen, 0); }),
                                 entry::isc_detach_database, &handle);
         },
         refusedRaised, 0},
        {"a step that reads the result",
         [&](Seen& seen) {
             return client::Call(client::OnFailure([&](ISC_STATUS r) { note(seen, r); }),
                                 entry::isc_detach_database, &handle);
         },
         refusedRaised, 335544721},
        {"a step that keeps it a failure",
         [&](Seen& seen) {
             return client::Call(client::OnFailure([&] {
                                     note(seen, 0);
                                     return true;
                                 }),
                                 entry::isc_detach_database, &handle);
         },
         refusedRaised, 0},
        {"a step that takes the result as an answer",
         [&](Seen& seen) {
             const ISC_STATUS result = client::Call(client::OnFailure([&](ISC_STATUS r) {
                                                        note(seen, r);
                                                        return false;
                                                    }),
                                                    entry::isc_detach_database, &handle);
             EXPECT_EQ(result, 335544721);
             return result;
         },
         Raised{}, 335544721},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeclient::Reset();
        fakeclient::Script("isc_detach_database", Refused());
        Seen seen;
        EXPECT_EQ(RaisedBy([&] { c.action(seen); }), c.raised);
        EXPECT_TRUE(seen.ran);
        EXPECT_EQ(seen.result, c.result);
        // Before the failure's message is read: only the call itself had been made.
        EXPECT_EQ(seen.calls, 1u);
    }
}

TEST_F(ClientCall, ASuccessfulCallRunsNoStepAndReturnsItsResult) {
    client::isc_handle handle = 7;
    bool ran = false;
    EXPECT_EQ(
        client::Call(client::OnFailure([&] { ran = true; }), entry::isc_detach_database, &handle),
        0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(handle, 0u);
    const auto detaches = fakeclient::CallsTo("isc_detach_database");
    ASSERT_EQ(detaches.size(), 1u);
    EXPECT_EQ(detaches[0].handleIn, 7u);
}

TEST_F(ClientCall, AQuietReleaseKeepsTheThreadsFailureAndLetsNothingOut) {
    client::isc_handle handle = 7;
    static_assert(noexcept(client::Call(client::Quietly, entry::isc_detach_database, &handle)));
    fakeclient::SimulateFailure(ThreadStatusVector(), fakeclient::Failure(335544344, {"first"}));
    fakeclient::Script("isc_detach_database", Refused());
    client::Call(client::Quietly, entry::isc_detach_database, &handle);
    EXPECT_EQ(fakeclient::CountOf("isc_detach_database"), 1);
    // The failure being raised is still the thread's to read.
    EXPECT_EQ(ThreadStatusVector()[1], 335544344);
    EXPECT_EQ(RaisedBy([] { RaiseStatusVectorError(); }),
              (Raised{"EIBInterBaseError", 335544344, "first"}));

    // A substitute of an older library and an empty slot raise inside, and stay there.
    vantrel::testing::UseFakeClient(vantrel::testing::FakeFlavour::Generation5);
    RequireClientLibrary();
    EXPECT_EQ(RaisedBy([&] { client::Call(entry::isc_service_detach, &handle); }).number, 3);
    client::Call(client::Quietly, entry::isc_service_detach, &handle);
    UnloadClientLibrary();
    EXPECT_EQ(RaisedBy([&] { client::Call(entry::isc_detach_database, &handle); }).number, 1);
    client::Call(client::Quietly, entry::isc_detach_database, &handle);
    EXPECT_TRUE(fakeclient::CallsTo("isc_service_detach").empty());
}
