// Fuzz target: one whole collection through the fake client library, every reply from the input
// (service answers, database information answers, status vectors, the details query's rows),
// then the three outputs of the snapshot.
#include "base/Utf8.h"
#include "client/IBIntf.h"
#include "client/SqlDescriptor.h"
#include "collector/ServerCollector.h"
#include "fake/FakeClientControl.h"
#include "headless/Completeness.h"
#include "snapshot/SnapshotProgram.h"
#include "support/FakeServer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QDateTime>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Codes the collector treats apart (a lost connection, a refused login) and plain ones.
constexpr std::array<std::int32_t, 6> errorCodes = {335544721, 335544741, 335544472,
                                                    335544344, 335544352, 0};

// Takes at most `most` bytes, which may be control bytes or invalid UTF-8, so the output checks at
// the end have something to catch. Once the input is used up, the result is empty.
std::string Text(FuzzedDataProvider& in, std::size_t most) {
    return in.ConsumeRandomLengthString(most);
}

// Builds a failing call from the input. When the input has run out, this still yields a failure:
// result 1, the lowest 32-bit error code, no status vector and no message lines.
fakeclient::Outcome FailureOf(FuzzedDataProvider& in) {
    fakeclient::Outcome outcome;
    // Starts at 1 because a zero status means success in the client API.
    outcome.result = in.ConsumeIntegralInRange<fakeclient::Status>(1, 1 << 20);
    // A free 32-bit number would almost never hit a code the collector treats apart, so about half
    // the failures pick from the list.
    outcome.errorCode =
        in.ConsumeBool() ? in.PickValueInArray(errorCodes) : in.ConsumeIntegral<std::int32_t>();
    // The words are arbitrary, so the vector need not be well formed or carry an end marker.
    if (in.ConsumeBool()) {
        const std::size_t words = in.ConsumeIntegralInRange<std::size_t>(0, 20);
        for (std::size_t i = 0; i < words; ++i)
            outcome.statusVector.push_back(in.ConsumeIntegral<fakeclient::Status>());
    }
    // isc_interprete gives one line per call, as the library's messages; each fits its buffer.
    const std::size_t lines = in.ConsumeIntegralInRange<std::size_t>(0, 4);
    for (std::size_t i = 0; i < lines; ++i)
        outcome.messageLines.push_back(Text(in, 300));
    outcome.sqlCode = in.ConsumeIntegral<std::int32_t>();
    return outcome;
}

// The count is drawn first, so a list can be empty, hold empty names or repeat one.
std::vector<std::string> Names(FuzzedDataProvider& in, std::size_t most) {
    std::vector<std::string> names(in.ConsumeIntegralInRange<std::size_t>(0, most));
    for (std::string& name : names)
        name = Text(in, 40);
    return names;
}

// A well-formed reply from the input's fields, the input's bytes, or a well-formed reply cut
// short or with one byte changed.
std::vector<std::uint8_t> Reply(FuzzedDataProvider& in, int kind) {
    std::vector<std::uint8_t> reply;
    // One draw in four returns raw bytes at once and skips the damage step below; the other three
    // build a well-formed reply first.
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512));
    default:
        break;
    }
    // Kinds 0 to 2 are the service query replies and 3 and 4 the database information answers,
    // numbered in the order the entry point scripts them.
    switch (kind) {
    case 0:
        reply = testing::DatabaseReply(in.ConsumeIntegral<std::int32_t>(), Names(in, 4));
        break;
    case 1:
        reply = testing::ConfigReply(Text(in, 40), Text(in, 40), Text(in, 40), Text(in, 40));
        break;
    case 2:
        reply =
            testing::VersionReply(in.ConsumeIntegral<std::int32_t>(), Text(in, 40), Text(in, 40));
        break;
    case 3:
        reply = testing::DialectAnswer(in.ConsumeIntegralInRange(0, 255));
        break;
    default:
        reply = testing::UserNamesAnswer(Names(in, 6));
        break;
    }
    // The empty check comes first because size() - 1 would wrap around on an empty reply.
    if (!reply.empty() && in.ConsumeBool()) {
        // The position is at most the last index, so a cut removes at least one byte: with 10
        // bytes, 9 drops the last one and 0 empties the reply.
        const auto at = in.ConsumeIntegralInRange<std::size_t>(0, reply.size() - 1);
        if (in.ConsumeBool())
            reply.resize(at);
        else
            reply[at] = in.ConsumeIntegral<std::uint8_t>();
    }
    return reply;
}

// A negative kind is for calls that return no reply, such as an attach.
fakeclient::Outcome OutcomeOf(FuzzedDataProvider& in, int replyKind) {
    // About one outcome in eight fails, so most runs get past the first calls. An exhausted input
    // draws 0 here, which makes the remaining outcomes failures.
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        return FailureOf(in);
    if (replyKind < 0)
        return {};
    return fakeclient::Reply(Reply(in, replyKind));
}

// Writes the low byte first and drops what does not fit: 300 in two bytes gives 44, 1. The width
// must not exceed 8, since a shift by 64 bits is undefined.
std::vector<std::uint8_t> Little(std::uint64_t value, std::size_t bytes) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// A two-byte length followed by the text: "abc" becomes 3, 0, a, b, c.
std::vector<std::uint8_t> Varying(const std::string& text) {
    std::vector<std::uint8_t> out = Little(text.size(), 2);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The columns of the details' three statements as the server describes them.
const std::vector<fakeclient::Column> attachmentColumns = {
    {581, 0, 0, 8},   {453, 3, 0, 63}, {449, 3, 0, 63}, {449, 0, 0, 10}, {449, 0, 0, 255},
    {449, 3, 0, 255}, {497, 0, 0, 4},  {511, 0, 0, 8},  {501, 0, 0, 2},  {497, 0, 0, 4}};
// The same with each attachment's page, record and memory counters, as the statement reads them.
const std::vector<fakeclient::Column> countedAttachmentColumns = [] {
    // Copies the list above, which must stay defined earlier in this file to be initialized first.
    // The 10 columns become 26.
    std::vector<fakeclient::Column> columns = attachmentColumns;
    columns.insert(columns.end(), 16, {581, 0, 0, 8});
    return columns;
}();
const std::vector<fakeclient::Column> statementColumns = {
    {497, 0, 0, 4}, {501, 0, 0, 2}, {449, 1, 0, 961}, {511, 0, 0, 8}, {581, 0, 0, 8}};
const std::vector<fakeclient::Column> transactionColumns = {
    {497, 0, 0, 4}, {581, 0, 0, 8}, {511, 0, 0, 8}, {581, 0, 0, 8}, {501, 0, 0, 2}, {501, 0, 0, 2}};

// Rows of a details statement's `shape`, or columns of the input's making.
fakeclient::ResultSet Rows(FuzzedDataProvider& in, const std::vector<fakeclient::Column>& shape) {
    fakeclient::ResultSet set;
    // One half keeps the described columns and varies the cells; the other invents the columns
    // too.
    if (in.ConsumeBool()) {
        set.columns = shape;
        const std::size_t rows = in.ConsumeIntegralInRange<std::size_t>(0, 4);
        for (std::size_t r = 0; r < rows; ++r) {
            std::vector<fakeclient::Cell> row;
            for (const fakeclient::Column& column : set.columns) {
                fakeclient::Cell cell;
                cell.isNull = in.ConsumeIntegralInRange(0, 7) == 0;
                // The low bit of the type marks a nullable column, so 448 and 449 take the same
                // case.
                switch (column.sqltype & ~1) {
                // For a length of 10, the first form holds up to 10 bytes with a matching length
                // word. The second holds up to 12 raw bytes, whose first two can claim up to
                // 65535.
                case client::SqlType::Varying:
                    // A length word that may claim more than the column holds.
                    cell.bytes = in.ConsumeBool()
                                     ? Varying(Text(in, column.length))
                                     : in.ConsumeBytes<std::uint8_t>(
                                           static_cast<std::size_t>(column.length) + 2);
                    break;
                case client::SqlType::Text:
                    // An input that runs out leaves the cell shorter than its column, without
                    // padding.
                    cell.bytes = in.ConsumeBytes<std::uint8_t>(column.length);
                    break;
                default:
                    // Draws 64 bits whatever the width; a 4-byte column keeps the low four.
                    cell.bytes = Little(in.ConsumeIntegral<std::uint64_t>(),
                                        static_cast<std::size_t>(column.length));
                    break;
                }
                row.push_back(std::move(cell));
            }
            set.rows.push_back(std::move(row));
        }
        return set;
    }
    // Types and lengths are arbitrary here, and a length can be zero or negative.
    const std::size_t columns = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < columns; ++i)
        set.columns.push_back(
            {in.ConsumeIntegral<std::int16_t>(), in.ConsumeIntegral<std::int16_t>(),
             in.ConsumeIntegral<std::int16_t>(), in.ConsumeIntegralInRange<std::int16_t>(-2, 300)});
    const std::size_t rows = in.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t r = 0; r < rows; ++r) {
        // A row may disagree with its description: with 3 columns it has 0 to 4 cells.
        std::vector<fakeclient::Cell> row(in.ConsumeIntegralInRange<std::size_t>(0, columns + 1));
        for (fakeclient::Cell& cell : row) {
            cell.isNull = in.ConsumeBool();
            // The size is drawn without regard to the column's declared length.
            cell.bytes =
                in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
        }
        set.rows.push_back(std::move(row));
    }
    return set;
}

// A newline is allowed, but a tab or carriage return counts as a control byte.
bool HasControlByte(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20, so
        // UTF-8 text would be reported.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f)
            return true;
    }
    return false;
}

} // namespace

// Runs once before the first input; the library name then holds for the whole process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetClientLibraryFileName(VANTREL_FAKE_CLIENT6);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // A collection that stops early can leave scripted answers unused, and they must not reach the
    // next input.
    fakeclient::Reset();

    TConnectionSettings settings;
    settings.Protocol = TProtocol::TCP;
    settings.ServerName = "srv";
    settings.UserName = "SYSDBA";
    settings.Password = vantrel::TSecret("pw");
    settings.ConnectTimeout = 5;
    // One reader: the calls come in one order, so an input always means the same run.
    settings.CollectConnections = 1;
    settings.Details = in.ConsumeBool();

    fakeclient::Script("isc_service_attach", OutcomeOf(in, -1));
    for (int kind = 0; kind < 3; ++kind)
        fakeclient::Script("isc_service_query", OutcomeOf(in, kind));
    // Drawn apart from the names in the database list reply, so the scripts can outnumber the
    // listed databases or fall short of them.
    const int databases = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < databases; ++i) {
        fakeclient::Script("isc_attach_database", OutcomeOf(in, -1));
        // The dialect answer comes before the users' answer, matching the order of the two
        // requests made per database.
        fakeclient::Script("isc_database_info", OutcomeOf(in, 3));
        fakeclient::Script("isc_database_info", OutcomeOf(in, 4));
        if (settings.Details) {
            // Each call fails in about one case in sixteen, so most runs reach the rows.
            for (const char* call : {"isc_start_multiple", "isc_dsql_alloc_statement2",
                                     "isc_dsql_prepare", "isc_dsql_describe", "isc_dsql_execute",
                                     "isc_dsql_fetch", "isc_commit_transaction"})
                if (in.ConsumeIntegralInRange(0, 15) == 0)
                    fakeclient::Script(call, FailureOf(in));
            // The attachments, their statements and their oldest transactions.
            const auto* attachments =
                in.ConsumeBool() ? &countedAttachmentColumns : &attachmentColumns;
            for (const auto* shape : {attachments, &statementColumns, &transactionColumns})
                fakeclient::ScriptResultSet(Rows(in, *shape));
        }
        if (in.ConsumeIntegralInRange(0, 7) == 0)
            fakeclient::Script("isc_detach_database", FailureOf(in));
    }
    if (in.ConsumeIntegralInRange(0, 7) == 0)
        fakeclient::Script("isc_service_detach", FailureOf(in));

    // Nothing here catches exceptions, so one that escapes the collection stops the fuzzer as a
    // finding.
    const TCollection collection = CollectOnce(settings, DefaultCallTimeout);
    const TServerSnapshot& snapshot = collection.Snapshot;
    // The text and JSON reports are built after a failed collection too, so they must cope with a
    // partly filled snapshot.
    const std::string text = TextReport(snapshot);
    const std::string json = JsonReport(snapshot, collection.Times);
    const std::string prometheus =
        collection.Failure ? PrometheusDownReport(collection.Times, settings.ServerName)
                           : PrometheusReport(snapshot, collection.Times, settings.ServerName);
    // Server text never reaches a reader as a control byte, and the machine outputs stay UTF-8.
    if (HasControlByte(text) || !IsValidUtf8(json) || !IsValidUtf8(prometheus) ||
        HasControlByte(prometheus))
        __builtin_trap();
    // A failure's message keeps its lines; nothing else in it reaches a terminal raw.
    for (const std::string& part : IncompleteParts(snapshot))
        if (HasControlByte(part))
            __builtin_trap();
    return 0;
}
