// A database component attached through the fake client library, as the information tests need it.
#pragma once

#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::testing {

/// Attaches a fresh component to a dialect-3 database; the fake gives the attachment `handle`.
inline std::unique_ptr<TIBDatabase> AttachThroughFake(std::uint32_t handle = 0x77) {
    fakeclient::Script("isc_database_info", fakeclient::Reply({0x3E, 0x01, 0x00, 0x03, 0x01}));
    fakeclient::Outcome attached;
    attached.handle = handle;
    fakeclient::Script("isc_attach_database", attached);
    auto database = std::make_unique<TIBDatabase>();
    database->SetLoginPrompt(false);
    database->SetDatabaseName("localhost:/srv/db/a.fdb");
    database->SetConnected(true);
    return database;
}

/// A test with a database attached through the fake, and what its statements left behind.
class AttachedThroughFake : public ::testing::Test {
protected:
    void SetUp() override {
        UseFakeClient();
        database_ = AttachThroughFake();
    }
    void TearDown() override {
        database_.reset();
        UnloadClientLibrary();
    }
    /// The calls after the attach, by entry point.
    static std::vector<std::string> CallsAfterAttach() {
        std::vector<std::string> names;
        for (const fakeclient::Call& call : fakeclient::Calls())
            if (call.entryPoint != "isc_attach_database" && call.entryPoint != "isc_database_info")
                names.push_back(call.entryPoint);
        return names;
    }
    /// Every transaction started ended, and every statement allocated was dropped.
    static void ExpectNothingLeftOpen() {
        int transactions = 0;
        int statements = 0;
        for (const fakeclient::Call& call : fakeclient::Calls()) {
            if (call.entryPoint == "isc_start_multiple" && call.handleOut != 0)
                ++transactions;
            if ((call.entryPoint == "isc_commit_transaction" ||
                 call.entryPoint == "isc_rollback_transaction") &&
                call.handleOut == 0)
                --transactions;
            if (call.entryPoint == "isc_dsql_alloc_statement2" && call.handleOut != 0)
                ++statements;
            if (call.entryPoint == "isc_dsql_free_statement" && call.option == 2 &&
                call.handleOut == 0)
                --statements;
        }
        EXPECT_EQ(transactions, 0);
        EXPECT_EQ(statements, 0);
    }
    std::unique_ptr<TIBDatabase> database_;
};

} // namespace vantrel::testing
