// The record counts of a change statement's answer, read from a table of answers.
#include "database/ChangeStatement.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ChangedRows, AddsInsertsUpdatesAndDeletesAndLeavesSelectsOut) {
    struct Case {
        const char* what;
        Bytes answer;
        std::int64_t changed;
    };
    const std::vector<Case> cases = {
        {"one row deleted",
         {23, 29, 0, 13, 4, 0, 0, 0,  0, 0, 14, 4, 0, 0, 0, 0, 0,
          15, 4,  0, 0,  0, 0, 0, 16, 4, 0, 1,  0, 0, 0, 1, 1},
         1},
        {"every kind",
         {23, 28, 0, 13, 4, 0, 9, 0, 0,  0, 14, 4, 0, 2, 0, 0,
          0,  15, 4, 0,  3, 1, 0, 0, 16, 4, 0,  4, 0, 0, 0, 1},
         2 + 259 + 4},
        {"nothing", {23, 1, 0, 1, 1}, 0},
        {"no counts at all", {23, 0, 0, 1}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChangedRowsOf(c.answer), c.changed) << c.what;
}

TEST(ChangedRows, AnAnswerOfAnotherShapeRaises95) {
    const std::vector<Bytes> answers = {
        {},
        {23, 5},
        // Another item first, or the answer cut by the server.
        {4, 4, 0, 0, 0, 0, 0, 1},
        {23, 7, 0, 16, 4, 0, 1, 0, 0, 0, 2},
        {2},
        // A length past the answer, a count of another width, a count cut short.
        {23, 40, 0, 16, 4, 0, 1, 0, 0, 0, 1},
        {23, 6, 0, 16, 2, 0, 1, 0, 1},
        {23, 5, 0, 16, 4, 0, 1, 0},
        {23, 2, 0, 16, 4},
    };
    for (const Bytes& answer : answers)
        EXPECT_EQ(RaisedBy([&] { ChangedRowsOf(answer); }),
                  ClientErrorRaised(95, "Unexpected Output buffer value"))
            << ::testing::PrintToString(answer);
}

} // namespace
