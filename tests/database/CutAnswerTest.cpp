// Where a user-names answer ends: at the end item, or cut by the server.
#include "database/IBDatabaseInfo.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Entry(const std::string& name) {
    Bytes bytes = {53, static_cast<std::uint8_t>(name.size() + 1), 0,
                   static_cast<std::uint8_t>(name.size())};
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(UserNamesAnswer, TellsAWholeAnswerFromOneTheServerCut) {
    struct Case {
        const char* name;
        Bytes answer;
        std::vector<std::string> names;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"whole", Join({Entry("ANN"), Entry("BOB"), {1}}), {"ANN", "BOB"}, false},
        {"nobody", {1}, {}, false},
        {"marker after the last entry that fitted", Join({Entry("ANN"), {2}}), {"ANN"}, true},
        {"marker first", {2}, {}, true},
        {"an entry's head runs past the answer", Join({Entry("ANN"), {53, 4}}), {"ANN"}, true},
        {"an entry's name runs past the answer",
         Join({Entry("ANN"), {53, 4, 0, 3, 'B'}}),
         {"ANN"},
         true},
        // A zero-filled rest of a buffer is no cut: the end item was not sent, but nothing
        // says the list goes on.
        {"zeros after the entries", Join({Entry("ANN"), {0, 0, 0}}), {"ANN"}, false},
        {"marker not right after the entries", Join({Entry("ANN"), {1, 2}}), {"ANN"}, false},
    };
    for (const Case& c : cases) {
        const TUserNamesAnswer read = ReadUserNamesAnswer(c.answer);
        EXPECT_EQ(read.Names, c.names) << c.name;
        EXPECT_EQ(read.Cut, c.cut) << c.name;
        EXPECT_EQ(ParseUserNamesAnswer(c.answer), c.names) << c.name;
    }
}

} // namespace
