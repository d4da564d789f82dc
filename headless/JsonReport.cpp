// Writing one snapshot as indented JSON, every key in a fixed order.
#include "headless/JsonReport.h"

#include "base/JsonEscape.h"
#include "base/NumberText.h"
#include "base/Utf8.h"
#include "headless/Completeness.h"
#include "model/SnapshotTree.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// Writes one snapshot into a string through TJsonWriter, which keeps the text so far, the depth
// and two flags that decide where commas and line breaks go. JsonReport writes the server's part,
// then each database, and hands the details to AttachmentsJson and HealthJson. The writer does not
// check its caller: one value has to follow each key, and each Open needs its Close. Text that is
// not valid UTF-8 is written repaired, with its exact bytes beside it in the hex made here.
std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, the byte 0xE9 would be negative and its shift would index before
        // the table. As unsigned it gives 14 and 9, hence "e9".
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Writes indented JSON as it goes; keys and values are given in order. Written by hand rather
// than through a JSON library: the libraries at hand either pass C1 controls and the
// characters that change how text reads as they are or escape every non-ASCII character, and
// none writes a number with a fixed three decimals.
class TJsonWriter {
public:
    // The bracket is itself an item of the container around it, so BeginItem places it first. Only
    // then is first_ set, for the items inside: the first of them gets no comma.
    void Open(char bracket) {
        BeginItem();
        text_ += bracket;
        ++depth_;
        first_ = true;
    }
    // The depth drops before the line break, so the closing bracket lines up with the line that
    // opened it. With first_ still true nothing was written inside, and the brackets meet on one
    // line as "[]".
    void Close(char bracket) {
        --depth_;
        if (!first_)
            NewLine();
        text_ += bracket;
        // The container just closed is an item of its parent, so whatever follows it there needs a
        // comma.
        first_ = false;
    }
    // Leaves afterKey_ set, which keeps the value that follows on the key's line and without a
    // comma. One value, or one Open, has to come before the next Key.
    void Key(std::string_view key) {
        BeginItem();
        text_ += JsonString(key);
        text_ += ": ";
        afterKey_ = true;
    }
    /// A number, true, false or null, written as given.
    void Token(std::string_view token) {
        BeginItem();
        text_ += token;
    }
    void Number(std::int64_t value) { Token(NumberText(value)); }
    void Bool(bool value) { Token(value ? "true" : "false"); }
    // Repair comes before escaping, so JsonString sees valid UTF-8. The exact bytes are lost here;
    // a caller that must keep them writes the hex member itself, as Text does.
    void String(std::string_view bytes) { Token(JsonString(ValidUtf8(bytes))); }

    /// A text member, and its exact bytes beside it when they are not valid UTF-8.
    void Text(std::string_view key, std::string_view bytes) {
        Key(key);
        String(bytes);
        // The hex member appears only for altered text, so its presence tells a reader that the
        // member before it is not exact: a bad byte in "path" adds "path_hex".
        if (!IsValidUtf8(bytes)) {
            Key(std::string(key) + "_hex");
            Token(JsonString(Hex(bytes)));
        }
    }

    /// A text member that is null when absent.
    void OptionalText(std::string_view key, const std::optional<std::string>& bytes) {
        // An empty string is still a value and is written as "", which keeps it apart from one the
        // server did not give.
        if (bytes) {
            Text(key, *bytes);
        } else {
            Key(key);
            Token("null");
        }
    }
    void OptionalBool(std::string_view key, std::optional<bool> value) {
        Key(key);
        if (value)
            Bool(*value);
        else
            Token("null");
    }

    /// An array of names, and the exact bytes of the invalid ones in an array beside it.
    void Names(std::string_view key, const std::vector<std::string>& names) {
        Key(key);
        Open('[');
        for (const std::string& name : names)
            String(name);
        Close(']');
        // The names are checked before a second array is begun, since one invalid name is enough
        // to need it. An empty list counts as valid.
        const bool allValid = std::all_of(
            names.begin(), names.end(), [](const std::string& name) { return IsValidUtf8(name); });
        if (allValid)
            return;
        Key(std::string(key) + "_hex");
        Open('[');
        // One element for each name, in the same order, so a reader can pair the arrays by index:
        // the names "A" and the single byte 0xFF give [null, "ff"].
        for (const std::string& name : names) {
            if (IsValidUtf8(name))
                Token("null");
            else
                Token(JsonString(Hex(name)));
        }
        Close(']');
    }

    // Callable only on a writer given up with std::move, because it hands out the buffer itself
    // instead of a copy. Nothing may be written to the writer afterwards.
    std::string Result() && {
        text_ += '\n';
        return std::move(text_);
    }

private:
    // Keys, values and opening brackets pass through here, and it decides what parts them from the
    // text before. After a key that is nothing; the outermost value at depth 0 gets no line break
    // either. Any other item starts a line of its own, with a comma ahead of it unless it is the
    // first in its container.
    void BeginItem() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (depth_ > 0) {
            if (!first_)
                text_ += ',';
            NewLine();
        }
        first_ = false;
    }
    void NewLine() {
        text_ += '\n';
        // Two spaces a level: at depth 3 the line starts with six.
        text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }

    std::string text_;
    // How many containers are open; 0 before the outermost one and after its end.
    int depth_ = 0;
    // Whether the innermost open container is still empty. One flag serves all levels, because a
    // container that closes leaves its parent with at least one item.
    bool first_ = true;
    // A key was written and its value has not come yet.
    bool afterKey_ = false;
};

// Converts to UTC before formatting, so a local 14:00:00.250 at UTC+2 ends in 12:00:00.250Z.
std::string TimeText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// A rate with three decimals and a point, whatever the locale.
std::string RateText(double value) {
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    // A number whose digits outgrow the buffer becomes null rather than a cut figure; 12.3456 fits
    // and gives 12.346.
    return written.ec == std::errc{} ? std::string(text, written.ptr) : std::string("null");
}

// Writes the key in either case, so a counter the server did not give reads as null and not as a
// real 0.
void OptionalNumber(TJsonWriter& json, std::string_view key,
                    const std::optional<std::int64_t>& value) {
    json.Key(key);
    if (value)
        json.Number(*value);
    else
        json.Token("null");
}

// What an attachment has cost since it began, null where the server did not count it.
void CountersJson(TJsonWriter& json, const TAttachmentCounters& counters) {
    // The record counters are a struct of their own inside the counters; the JSON puts them on one
    // level with the pages and the memory.
    const TRecordCounters& records = counters.Records;
    json.Key("counters");
    json.Open('{');
    OptionalNumber(json, "page_reads", counters.PageReads);
    OptionalNumber(json, "page_writes", counters.PageWrites);
    OptionalNumber(json, "page_fetches", counters.PageFetches);
    OptionalNumber(json, "page_marks", counters.PageMarks);
    OptionalNumber(json, "sequential_reads", records.SequentialReads);
    OptionalNumber(json, "indexed_reads", records.IndexedReads);
    OptionalNumber(json, "inserts", records.Inserts);
    OptionalNumber(json, "updates", records.Updates);
    OptionalNumber(json, "deletes", records.Deletes);
    OptionalNumber(json, "backouts", records.Backouts);
    OptionalNumber(json, "purges", records.Purges);
    OptionalNumber(json, "expunges", records.Expunges);
    OptionalNumber(json, "lock_waits", records.LockWaits);
    OptionalNumber(json, "conflicts", records.Conflicts);
    OptionalNumber(json, "memory_used_bytes", counters.MemoryUsed);
    OptionalNumber(json, "memory_allocated_bytes", counters.MemoryAllocated);
    json.Close('}');
}

// Each attachment read in detail, in the order of the ids.
void AttachmentsJson(TJsonWriter& json, const std::vector<TAttachmentDetail>& attachments) {
    // Inside a database this key holds an array; the same key at the top level of the report holds
    // a count.
    json.Key("attachments");
    json.Open('[');
    for (const TAttachmentDetail& attachment : attachments) {
        json.Open('{');
        json.Key("id");
        json.Number(attachment.Id);
        json.Text("user", attachment.User);
        json.Text("role", attachment.Role);
        json.Text("protocol", attachment.Protocol);
        json.Text("address", attachment.Address);
        json.Text("process", attachment.Process);
        json.Key("pid");
        json.Number(attachment.Pid);
        json.Text("since", Iso8601(attachment.Since));
        json.Text("state", attachment.Active ? "active" : "idle");
        json.Key("own");
        json.Bool(attachment.Own);
        // Present on every server; null where the server does not report them.
        json.OptionalText("remote_host", attachment.RemoteHost);
        json.OptionalText("remote_os_user", attachment.RemoteOsUser);
        json.OptionalText("auth_method", attachment.AuthMethod);
        json.OptionalText("client_version", attachment.ClientVersion);
        json.OptionalBool("wire_encrypted", attachment.WireEncrypted);
        json.OptionalBool("wire_compressed", attachment.WireCompressed);
        json.OptionalText("wire_crypt_plugin", attachment.WireCryptPlugin);
        json.Key("statement");
        // An attachment without a statement still gets the key, with null, as it does for its
        // oldest transaction below, so readers find the same keys in each attachment.
        if (const auto& statement = attachment.Statement) {
            json.Open('{');
            json.Text("text", statement->Text);
            json.Key("text_cut");
            json.Bool(statement->TextCut);
            json.Text("state", statement->Stalled ? "stalled" : "running");
            json.Text("since", Iso8601(statement->Since));
            json.Key("seconds");
            json.Number(statement->Seconds);
            json.Close('}');
        } else {
            json.Token("null");
        }
        CountersJson(json, attachment.Counters);
        json.Key("holds_oldest_active");
        json.Bool(attachment.HoldsOldestActive);
        json.Key("oldest_transaction");
        if (const auto& transaction = attachment.OldestTransaction) {
            json.Open('{');
            json.Key("id");
            json.Number(transaction->Id);
            json.Text("since", Iso8601(transaction->Since));
            json.Key("seconds");
            json.Number(transaction->Seconds);
            json.Text("isolation", IsolationText(transaction->Isolation));
            json.Key("read_only");
            json.Bool(transaction->ReadOnly);
            json.Close('}');
        } else {
            json.Token("null");
        }
        json.Close('}');
    }
    json.Close(']');
}

// Every figure of a database, null where the server did not answer it.
void HealthJson(TJsonWriter& json, const TDatabaseSnapshot& database, std::int64_t gapWarning) {
    const TDatabaseHealth& health = database.Health;
    // This helper and the two after it write their key even without a value, which gives "health"
    // the same members for each database.
    const auto number = [&](std::string_view key, const std::optional<std::int64_t>& value) {
        json.Key(key);
        if (value)
            json.Number(*value);
        else
            json.Token("null");
    };
    const auto flag = [&](std::string_view key, const std::optional<bool>& value) {
        json.Key(key);
        if (value)
            json.Bool(*value);
        else
            json.Token("null");
    };
    const auto rate = [&](std::string_view key, const std::optional<double>& value) {
        json.Key(key);
        // Both arms have to be std::string for the conditional to compile. Token takes a view of
        // the temporary, which lives until the statement ends.
        json.Token(value ? RateText(*value) : std::string("null"));
    };
    json.Key("health");
    json.Open('{');
    number("oldest_interesting", health.OldestInteresting);
    number("oldest_active", health.OldestActive);
    number("oldest_snapshot", health.OldestSnapshot);
    number("next_transaction", health.NextTransaction);
    number("transaction_gap", health.TransactionGap());
    json.Key("gap_warning");
    // True when GapWarningLine has something to say at this threshold, so the flag follows the
    // rule of the warning's text and needs none of its own.
    json.Bool(!GapWarningLine(health, gapWarning).empty());
    number("active_transactions", health.ActiveTransactions);
    number("page_reads", health.PageReads);
    number("page_writes", health.PageWrites);
    number("page_fetches", health.PageFetches);
    number("page_marks", health.PageMarks);
    // The rates belong to the database and not to its health, so they can be null while the page
    // counters above have values.
    rate("page_reads_per_second", database.Rates.Reads);
    rate("page_writes_per_second", database.Rates.Writes);
    rate("page_fetches_per_second", database.Rates.Fetches);
    rate("page_marks_per_second", database.Rates.Marks);
    number("page_size", health.PageSize);
    number("pages", health.Pages);
    number("size_bytes", health.SizeBytes());
    number("memory_bytes", health.CurrentMemory);
    number("memory_peak_bytes", health.PeakMemory);
    number("sweep_interval", health.SweepInterval);
    flag("forced_writes", health.ForcedWrites);
    flag("read_only", health.ReadOnly);
    number("ods_major", health.OdsMajor);
    json.Close('}');
}

} // namespace

// Writes the report in one pass, in the order of the keys. A database's failure stays within its
// own object, so one that could not be read does not keep the others out.
std::string JsonReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                       std::int64_t gapWarning) {
    TJsonWriter json;
    json.Open('{');
    json.Key("server");
    // One flag covers both the version and the configuration: without it "server" and
    // "configuration" are both null.
    if (snapshot.PropertiesFetched) {
        json.Open('{');
        json.Text("version", snapshot.Version.VersionText);
        json.Text("implementation", snapshot.Version.ImplementationText);
        json.Key("service_version");
        json.Number(snapshot.Version.ServiceApiVersion);
        json.Close('}');
    } else {
        json.Token("null");
    }
    json.Key("configuration");
    if (snapshot.PropertiesFetched) {
        const TConfigParams& config = snapshot.Configuration;
        json.Open('{');
        json.Text("base_location", config.BaseDirectory);
        json.Text("lock_file_location", config.LockFileDirectory);
        json.Text("message_file_location", config.MessageFileDirectory);
        json.Text("security_database_location", config.SecurityDatabasePath);
        json.Close('}');
    } else {
        json.Token("null");
    }
    json.Key("attachments");
    json.Number(snapshot.AttachmentCount);
    json.Key("database_count");
    json.Number(snapshot.DatabaseCount);
    json.Key("databases");
    json.Open('[');
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        json.Open('{');
        json.Text("path", database.Path);
        json.Key("dialect");
        // A dialect of 0 is written as null, so no reader takes it for a real dialect.
        if (database.SQLDialect != 0)
            json.Number(database.SQLDialect);
        else
            json.Token("null");
        json.Names("users", database.UserNames);
        json.Key("complete");
        // Covers reading the database and its user list. False here makes the report's last
        // "complete" false as well, but not the other way round: missing details or a cut list of
        // databases count only there.
        json.Bool(DatabaseComplete(database));
        json.Key("error");
        // Text would write an empty failure as "", and no error has to be null. The hex member is
        // therefore written by hand below; an empty text is valid UTF-8, so it never follows a
        // null.
        if (database.FailureText.empty())
            json.Token("null");
        else
            json.String(database.FailureText);
        if (!IsValidUtf8(database.FailureText)) {
            json.Key("error_hex");
            json.Token(JsonString(Hex(database.FailureText)));
        }
        // There are three outcomes: the array when the details were read, "details_error" when
        // reading them failed, and neither key when there is nothing to tell.
        if (database.DetailsRead)
            AttachmentsJson(json, database.Attachments);
        else if (!database.DetailsFailureText.empty())
            json.Text("details_error", database.DetailsFailureText);
        // Asks whether the snapshot was taken with details, not whether this database's were read,
        // so this member and "health" can stand beside a "details_error".
        if (snapshot.Details && database.FailureText.empty())
            OptionalNumber(json, "oldest_active_attachment", database.OldestActiveAttachment);
        if (snapshot.Details && database.FailureText.empty())
            HealthJson(json, database, gapWarning);
        json.Close('}');
    }
    json.Close(']');
    json.Key("databases_complete");
    json.Bool(snapshot.DatabasePathsComplete);
    // Takes the users as bytes, since Names has to see the invalid ones to write their hex.
    json.Names("users", UsersOf(snapshot).Bytes());
    json.Key("collected_at");
    json.Token(JsonString(TimeText(times.CollectedAt)));
    json.Key("collect_seconds");
    // Written as a bare token, so the seconds are a JSON number, while the time above is a quoted
    // string.
    json.Token(SecondsText(times.Seconds));
    json.Key("complete");
    json.Bool(IncompleteParts(snapshot).empty());
    json.Close('}');
    return std::move(json).Result();
}

} // namespace vantrel
