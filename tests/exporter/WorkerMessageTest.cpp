// The worker messages: every field of a collection survives the trip, and every frame or payload
// the format does not allow is refused with what was wrong.
#include "exporter/WorkerMessage.h"

#include "headless/JsonReport.h"
#include "headless/PrometheusReport.h"
#include "headless/TextReport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

using namespace vantrel;
using namespace std::string_literals;

namespace {

// Mixes filled, zero, negative, extreme and unset values, because each can be lost in its own way.
// The first database carries details; the second carries failure texts in their place.
TServerSnapshot FullSnapshot() {
    TServerSnapshot s;
    s.PropertiesFetched = true;
    s.Version = {"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", 2};
    s.Configuration.FileEntries.EntryKeys = {1, 7};
    s.Configuration.FileEntries.EntryValues = {4096, -1};
    s.Configuration.BaseDirectory = "/usr/lib/firebird/";
    s.Configuration.LockFileDirectory = "/tmp/firebird/";
    s.Configuration.MessageFileDirectory = "/usr/share/firebird/";
    s.Configuration.SecurityDatabasePath = "/var/lib/firebird/security3.fdb";
    s.AttachmentCount = 4;
    s.DatabaseCount = 2;
    s.DatabasePathsComplete = false;
    s.Details = true;
    TDatabaseSnapshot a;
    // The byte 0xFF never occurs in valid UTF-8 and 0x1B is a control character, so the path
    // survives only if strings cross as raw bytes.
    a.Path = "/db/\xff\x1b[2J.fdb";
    a.UserNames = {"SYSDBA", "ANN", ""};
    a.SQLDialect = 3;
    a.UserNamesComplete = false;
    a.DetailsRead = true;
    TAttachmentDetail detail;
    detail.Id = 42;
    detail.User = "ANN";
    detail.Role = "READER";
    detail.Protocol = "TCPv4";
    detail.Address = "10.0.0.7/50123";
    detail.Process = "/usr/bin/app";
    detail.Pid = 777;
    detail.Since = {59000, 12345};
    detail.Active = true;
    detail.RemoteHost = "client";
    detail.AuthMethod = "Srp";
    detail.WireEncrypted = false;
    detail.WireCompressed = true;
    detail.WireCryptPlugin = "ChaCha";
    detail.Statement = TStatementDetail{"select 1 from rdb$database", true, true, {59000, 1}, 75};
    detail.OldestTransaction = TTransactionDetail{900, {58999, 2}, 3600, 2, true};
    // The second attachment keeps its defaults except for Own, so unset details cross right beside
    // filled ones.
    a.Attachments = {detail, TAttachmentDetail{}};
    a.Attachments[1].Own = true;
    a.Health.OldestInteresting = 10;
    a.Health.OldestActive = 11;
    // The largest 64-bit value is changed by a detour through 32 bits or through a double.
    a.Health.NextTransaction = std::numeric_limits<std::int64_t>::max();
    a.Health.PageReads = 0;
    a.Health.PageSize = 8192;
    a.Health.Pages = 1000;
    a.Health.OdsMajor = 12;
    a.Health.ForcedWrites = true;
    a.Health.ReadOnly = false;
    a.Rates.Reads = 1.5;
    // A rate of 0 next to rates that are not set, such as Writes: zero must not arrive as absent,
    // nor absent as zero.
    a.Rates.Marks = 0;
    TDatabaseSnapshot b;
    b.Path = "/db/b.fdb";
    b.FailureText = "no permission";
    b.DetailsFailureText = "details refused";
    s.Databases = {a, b};
    return s;
}

TWorkerAnswer FullAnswer() {
    TWorkerAnswer answer;
    // Each of the eight bytes differs, so a swapped, dropped or repeated byte changes the id.
    answer.Id = 0x0102030405060708;
    answer.CallStillOut = true;
    answer.Collection.Snapshot = FullSnapshot();
    answer.Collection.DetachFailure = std::make_exception_ptr(Exception("detach failed"));
    // The time ends in 123 ms, so rounding it to whole seconds on the way would show.
    answer.Collection.Times.CollectedAt = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    answer.Collection.Times.Seconds = 0.25;
    return answer;
}

// A frame is a header of WorkerHeaderSize bytes followed by the payload. The decoders take the
// payload alone; the header is checked separately by ReadWorkerFrameHeader.
std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& frame) {
    return {frame.begin() + WorkerHeaderSize, frame.end()};
}

// Gives the refusal's text, or an empty string when the decoder accepted its input. Only
// EWorkerMessage counts as a refusal; an exception of another type escapes and fails the test.
std::string Refusal(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const EWorkerMessage& error) {
        return error.Message();
    }
    return "";
}

TEST(WorkerMessage, AnAnswerCarriesEveryFieldTheOutputsShow) {
    const TWorkerAnswer sent = FullAnswer();
    const TWorkerAnswer got = DecodeWorkerAnswer(Payload(EncodeWorkerAnswer(sent)));
    EXPECT_EQ(got.Id, sent.Id);
    EXPECT_TRUE(got.CallStillOut);
    EXPECT_EQ(got.Collection.Failure, nullptr);
    ASSERT_NE(got.Collection.DetachFailure, nullptr);
    EXPECT_EQ(got.Collection.Times.CollectedAt, sent.Collection.Times.CollectedAt);
    EXPECT_EQ(got.Collection.Times.Seconds, 0.25);
    // The JSON output shows every field of the snapshot, details and figures included.
    EXPECT_EQ(JsonReport(got.Collection.Snapshot, got.Collection.Times),
              JsonReport(sent.Collection.Snapshot, sent.Collection.Times));
    EXPECT_EQ(TextReport(got.Collection.Snapshot), TextReport(sent.Collection.Snapshot));
    EXPECT_EQ(PrometheusReport(got.Collection.Snapshot, got.Collection.Times, "srv"),
              PrometheusReport(sent.Collection.Snapshot, sent.Collection.Times, "srv"));
    EXPECT_EQ(got.Collection.Snapshot.Configuration.FileEntries.EntryValues,
              (std::vector<std::int32_t>{4096, -1}));
    EXPECT_EQ(got.Collection.Snapshot.Databases[0].Attachments[0].Statement->Since.Fraction, 1u);
    EXPECT_EQ(*got.Collection.Snapshot.Databases[0].Rates.Reads, 1.5);
    EXPECT_FALSE(got.Collection.Snapshot.Databases[0].Rates.Writes.has_value());
}

TEST(WorkerMessage, AFailureArrivesWithItsMessage) {
    TWorkerAnswer sent;
    sent.Id = 7;
    sent.Collection.Failure = std::make_exception_ptr(Exception("Unable to complete network "
                                                                "request to host \"srv\"."));
    sent.Collection.Snapshot.Failure = std::make_exception_ptr(std::runtime_error("cut short"));
    const TWorkerAnswer got = DecodeWorkerAnswer(Payload(EncodeWorkerAnswer(sent)));
    // No collection time was set, and that too must cross: the receiver gets an invalid time, not
    // the start of 1970.
    EXPECT_FALSE(got.Collection.Times.CollectedAt.isValid());
    ASSERT_NE(got.Collection.Failure, nullptr);
    try {
        std::rethrow_exception(got.Collection.Failure);
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Unable to complete network request to host \"srv\".");
    }
    // This one was sent as a std::runtime_error and is caught as an Exception: the message
    // crosses, the original type does not.
    try {
        std::rethrow_exception(got.Collection.Snapshot.Failure);
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "cut short");
    }
}

TEST(WorkerMessage, ARequestCarriesTheLoginAndTheBounds) {
    TWorkerRequest sent;
    sent.Id = 99;
    sent.CallTimeout = 60;
    sent.Settings.Protocol = TProtocol::TCP;
    sent.Settings.ServerName = "[::1]/3051";
    sent.Settings.UserName = "MONITOR";
    // The zero byte in the middle makes this five characters long; code that treated it as a C
    // string would pass on only "pa".
    sent.Settings.Password = TSecret("pa\0ss"s);
    sent.Settings.ConnectTimeout = 10;
    sent.Settings.CollectConnections = 8;
    sent.Settings.Details = true;
    const TWorkerRequest got = DecodeWorkerRequest(Payload(EncodeWorkerRequest(sent)));
    EXPECT_EQ(got.Id, 99u);
    EXPECT_EQ(got.CallTimeout, 60);
    EXPECT_EQ(got.Settings.Protocol, TProtocol::TCP);
    EXPECT_EQ(got.Settings.ServerName, "[::1]/3051");
    EXPECT_EQ(got.Settings.UserName, "MONITOR");
    EXPECT_EQ(got.Settings.Password.Reveal(), "pa\0ss"s);
    EXPECT_EQ(got.Settings.ConnectTimeout, 10);
    EXPECT_EQ(got.Settings.CollectConnections, 8);
    EXPECT_TRUE(got.Settings.Details);
}

// Tries each proper prefix, from no bytes to one byte short of the whole. None may pass for a
// shorter but valid message, wherever the cut falls: inside a number, a string, a list or between
// two fields.
TEST(WorkerMessage, EveryCutOfAPayloadIsRefusedAndNoneReadsPastItsEnd) {
    const std::vector<std::uint8_t> answer = Payload(EncodeWorkerAnswer(FullAnswer()));
    for (std::size_t length = 0; length < answer.size(); ++length) {
        // A copy of exactly the cut's length, so a read past it is one the sanitizers see.
        const std::vector<std::uint8_t> cut(answer.begin(), answer.begin() + length);
        EXPECT_NE(Refusal([&] { DecodeWorkerAnswer(cut); }), "") << length;
    }
    TWorkerRequest request;
    // A count the decoder accepts, so that a cut is refused for what it lacks and not for this
    // value.
    request.Settings.CollectConnections = 1;
    const std::vector<std::uint8_t> asked = Payload(EncodeWorkerRequest(request));
    for (std::size_t length = 0; length < asked.size(); ++length) {
        const std::vector<std::uint8_t> cut(asked.begin(), asked.begin() + length);
        EXPECT_NE(Refusal([&] { DecodeWorkerRequest(cut); }), "") << length;
    }
}

// The full answer with what each attachment costs, its rates and the holder of the oldest active
// transaction, and the database's own records.
TWorkerAnswer CostlyAnswer() {
    TWorkerAnswer answer = FullAnswer();
    TDatabaseSnapshot& database = answer.Collection.Snapshot.Databases[0];
    TAttachmentDetail& holder = database.Attachments[0];
    holder.Counters.PageReads = 120;
    holder.Counters.PageFetches = std::numeric_limits<std::int64_t>::max();
    // The last two of the ten figures are LockWaits and Conflicts. Here Conflicts is unset and
    // LockWaits is 7; in the database's own records below it is the other way round, so mixing the
    // two up would show.
    holder.Counters.Records = {5000, 40, 1, 2, 3, 0, 0, 0, 7, std::nullopt};
    holder.Counters.MemoryUsed = 65536;
    holder.Rates.PageReads = 1.5;
    holder.Rates.Records.SequentialReads = 250;
    holder.Rates.Records.Conflicts = 0;
    holder.HoldsOldestActive = true;
    // Ties the database to its first attachment, id 42, the same one that is flagged as the
    // holder.
    database.OldestActiveAttachment = holder.Id;
    database.RecordCounters = {800000, 1200, 30, 20, 10, 0, 0, 0, std::nullopt, 4};
    database.RecordRates.SequentialReads = 12.25;
    database.TransactionsPerSecond = 4.5;
    return answer;
}

TEST(WorkerMessage, EachAttachmentsCostAndTheDatabasesRecordsCrossToo) {
    const TWorkerAnswer sent = CostlyAnswer();
    const std::vector<std::uint8_t> payload = Payload(EncodeWorkerAnswer(sent));
    const TWorkerAnswer got = DecodeWorkerAnswer(payload);
    const TServerSnapshot& was = sent.Collection.Snapshot;
    const TServerSnapshot& is = got.Collection.Snapshot;
    EXPECT_EQ(JsonReport(is, got.Collection.Times), JsonReport(was, sent.Collection.Times));
    EXPECT_EQ(TextReport(is), TextReport(was));
    const std::string metrics = PrometheusReport(is, got.Collection.Times, "srv");
    EXPECT_EQ(metrics, PrometheusReport(was, sent.Collection.Times, "srv"));
    // Equal reports would prove nothing about the records if neither of them showed any, so this
    // makes sure that they are there.
    EXPECT_NE(metrics.find("vantrel_database_record_reads_total"), std::string::npos);
    // What no output shows crosses as well: the rates.
    const TAttachmentDetail& holder = is.Databases[0].Attachments[0];
    EXPECT_TRUE(holder.HoldsOldestActive);
    EXPECT_FALSE(is.Databases[0].Attachments[1].HoldsOldestActive);
    EXPECT_EQ(holder.Counters.PageFetches, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(holder.Counters.Records.Conflicts, std::nullopt);
    EXPECT_EQ(holder.Rates.PageReads, 1.5);
    EXPECT_EQ(holder.Rates.PageWrites, std::nullopt);
    EXPECT_EQ(holder.Rates.Records.SequentialReads, 250.0);
    EXPECT_EQ(holder.Rates.Records.Conflicts, 0.0);
    EXPECT_EQ(is.Databases[0].OldestActiveAttachment, 42);
    EXPECT_EQ(is.Databases[0].RecordCounters.LockWaits, std::nullopt);
    EXPECT_EQ(is.Databases[0].RecordCounters.Conflicts, 4);
    EXPECT_EQ(is.Databases[0].RecordRates.SequentialReads, 12.25);
    EXPECT_EQ(is.Databases[0].TransactionsPerSecond, 4.5);
    // The second database was given none of these figures and must not pick up those of the first.
    EXPECT_EQ(is.Databases[1].TransactionsPerSecond, std::nullopt);
    EXPECT_EQ(is.Databases[1].OldestActiveAttachment, std::nullopt);

    // The cuts are tried again because this payload holds counters and rates that the full answer
    // leaves unset.
    for (std::size_t length = 0; length < payload.size(); ++length) {
        const std::vector<std::uint8_t> cut(payload.begin(), payload.begin() + length);
        EXPECT_NE(Refusal([&] { DecodeWorkerAnswer(cut); }), "") << length;
    }
}

TEST(WorkerMessage, HeadersOfAnotherMarkVersionKindOrSizeAreRefused) {
    const auto good = WorkerFrameHeader(TWorkerMessageKind::Answer, 100);
    // The limit is inclusive: 100 announced bytes pass with 100 allowed, while the "length" case
    // below makes them 101 and is refused.
    EXPECT_EQ(ReadWorkerFrameHeader(good, TWorkerMessageKind::Answer, 100), 100u);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        const char* says;
    };
    // Each case changes one byte of a good header: the mark starts at 0, the version is at 4, the
    // kind at 5, a reserved byte at 7, and the low byte of the length at 8.
    const Case cases[] = {
        {"mark", 0, 'H', "mark"},
        {"version", 4, 2, "version 2, not 1"},
        {"kind", 5, 1, "kind 1, not 2"},
        {"reserved", 7, 1, "reserved"},
        {"length", 8, 101, "announces 101 bytes, more than the 100 allowed"},
    };
    for (const Case& c : cases) {
        auto header = good;
        header[c.at] = c.value;
        const std::string said =
            Refusal([&] { ReadWorkerFrameHeader(header, TWorkerMessageKind::Answer, 100); });
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
    // The largest length that 32 bits can announce is refused from the header alone, with no
    // payload needed.
    const auto huge = WorkerFrameHeader(TWorkerMessageKind::Answer, 0xFFFFFFFF);
    EXPECT_NE(Refusal([&] {
                  ReadWorkerFrameHeader(huge, TWorkerMessageKind::Answer, LargestWorkerAnswer);
              }).find("more than the 16777216 allowed"),
              std::string::npos);
    // The header is 12 bytes long, a 4-byte length from offset 8 being its last field, so 11 bytes
    // are one too few.
    EXPECT_NE(Refusal([&] {
                  ReadWorkerFrameHeader(std::span(good).first(11), TWorkerMessageKind::Answer, 100);
              }),
              "");
}

// Overwrites the little-endian word at `at` of a copy of `bytes`.
std::vector<std::uint8_t> With(std::vector<std::uint8_t> bytes, std::size_t at,
                               std::vector<std::uint8_t> value) {
    // Works on the by-value copy and keeps its length, so the caller's payload stays good for the
    // next case. The value must fit between `at` and the end; nothing here checks that.
    std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

TEST(WorkerMessage, PayloadsWithValuesTheFormatDoesNotAllowAreRefused) {
    TWorkerAnswer plain;
    plain.Id = 1;
    plain.Collection.Times.Seconds = 1;
    const std::vector<std::uint8_t> answer = Payload(EncodeWorkerAnswer(plain));
    // The empty answer's layout: id 8, call-still-out 1, two failure flags, time 8, seconds 8,
    // snapshot flags 1, its failure flag 1, two strings, the API version, the entry count...
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Gives a double's eight bytes, lowest first, as the payload stores them, so that values such
    // as NaN can be written into it directly.
    const auto bits = [](double value) {
        const auto word = std::bit_cast<std::uint64_t>(value);
        std::vector<std::uint8_t> bytes;
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        const char* says;
    };
    std::vector<std::uint8_t> trailing = answer;
    trailing.push_back(0);
    // The offsets follow from the layout: id 0 to 7, call-still-out 8, failure flags 9 and 10,
    // time 11 to 18, seconds 19 to 26, snapshot flags 27, their failure flag 28. The two empty
    // strings are only their 4-byte lengths, at 29 and 33; the API version is at 37 and the entry
    // count at 41. A new field ahead of any of these moves the offsets after it.
    const std::vector<Case> cases = {
        {"flag of 2", With(answer, 8, {2}), "neither 0 nor 1"},
        {"time before 1970", With(answer, 11, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         "time is out of range"},
        {"NaN seconds", With(answer, 19, bits(nan)), "not a finite number"},
        {"negative seconds", With(answer, 19, bits(-1)), "negative"},
        {"unknown snapshot flags", With(answer, 27, {0x80}), "unknown flags"},
        {"string past the end", With(answer, 29, {0xFF, 0xFF, 0xFF, 0x7F}), "runs past the end"},
        {"count past the end", With(answer, 41, {0xFF, 0xFF, 0xFF, 0xFF}),
         "count of configuration entries runs past"},
        {"bytes left over", trailing, "bytes follow"},
    };
    // The unchanged payload must be accepted, or the cases below could be refused for something
    // they did not change.
    ASSERT_EQ(Refusal([&] { DecodeWorkerAnswer(answer); }), "");
    for (const Case& c : cases) {
        const std::string said = Refusal([&] { DecodeWorkerAnswer(c.payload); });
        // The reason is compared too, so a case that is refused by some other check does not pass.
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }

    TWorkerRequest request;
    request.Settings.CollectConnections = 1;
    // Offsets in this payload: id 0, call bound 8, protocol 12, the three empty strings 13 to 24,
    // connect bound 25, connections 29. The bytes 81 51 01 00 are 0x15181, or 86401 seconds, one
    // more than a day has; four bytes of FF are -1.
    const std::vector<std::uint8_t> asked = Payload(EncodeWorkerRequest(request));
    // Id 8, call bound 4, protocol 1, three strings of 4 each, connect bound 4, connections 4.
    const std::vector<Case> requests = {
        {"call bound over a day", With(asked, 8, {0x81, 0x51, 0x01, 0x00}), "call bound"},
        {"protocol 4", With(asked, 12, {4}), "protocol is unknown"},
        {"negative connect bound", With(asked, 25, {0xFF, 0xFF, 0xFF, 0xFF}), "connect bound"},
        {"17 connections", With(asked, 29, {17, 0, 0, 0}), "side by side"},
        {"no connections", With(asked, 29, {0, 0, 0, 0}), "side by side"},
    };
    for (const Case& c : requests) {
        const std::string said = Refusal([&] { DecodeWorkerRequest(c.payload); });
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
}

TEST(WorkerMessage, ARequestLargerThanAWorkerReadsIsRefusedBeforeItIsSent) {
    TWorkerRequest request;
    request.Settings.CollectConnections = 1;
    // The name alone fills the 4096 bytes allowed, so the other fields push the request over. The
    // encoder itself refuses it, so no frame comes into being that a worker would turn down.
    request.Settings.ServerName.assign(LargestWorkerRequest, 'h');
    EXPECT_NE(Refusal([&] { EncodeWorkerRequest(request); }).find("larger than the 4096 bytes"),
              std::string::npos);
}

} // namespace
