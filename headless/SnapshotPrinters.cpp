// Text, JSON and Prometheus output of one snapshot.
#include "headless/SnapshotPrinters.h"

#include "base/Format.h"
#include "base/Utf8.h"
#include "model/SnapshotTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>

namespace vantrel {

namespace {

// Writes two lower-case digits per byte, high half first, so the bytes C3 28 become "c328".
// TJsonWriter and JsonReport use it for the "_hex" members that keep the exact bytes of text that
// is not valid UTF-8.
std::string Hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // The cast has to come before the shift: where plain char is signed, a byte such as 0xC3
        // is negative and would index outside `digits`.
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// ---- text

void AppendHexByte(std::string& text, unsigned char byte) {
    // Upper case here, unlike Hex and JsonUnicodeEscape: the byte 0x1B comes out as \x1B.
    static constexpr char digits[] = "0123456789ABCDEF";
    text += "\\x";
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
}

// Walks the tree depth first: the node's own line, then its notes, text lines and children, all
// one level further in. A node at depth 1 has its text behind two spaces and its notes behind
// four.
void PrintNode(std::string& out, const TTreeNode& node, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    // TextEscaped turns a line feed inside the text into \x0A, so each entry stays on one output
    // line and the indentation keeps showing the nesting.
    out += TextEscaped(node.Text);
    out += '\n';
    for (const std::string& note : node.Notes) {
        out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
        out += TextEscaped(note);
        out += '\n';
    }
    for (const std::string& line : node.TextLines) {
        out.append(static_cast<std::size_t>(depth + 1) * 2, ' ');
        out += TextEscaped(line);
        out += '\n';
    }
    for (const TTreeNode& child : node.Children)
        PrintNode(out, child, depth + 1);
}

// ---- JSON

// Writes indented JSON as it goes; keys and values are given in order.
class TJsonWriter {
public:
    // BeginItem runs before `depth_` grows, so the bracket is placed as an item of the surrounding
    // container. Setting `first_` afterwards keeps a comma from being written before the first
    // item inside.
    void Open(char bracket) {
        BeginItem();
        text_ += bracket;
        ++depth_;
        first_ = true;
    }
    // `depth_` drops first so that the closing bracket lines up with the line that opened it. When
    // nothing was written since Open, `first_` is still true and the pair stays together as [] or
    // {}. Clearing `first_` makes the closed container count as an item of its parent, so the next
    // sibling gets its comma.
    void Close(char bracket) {
        --depth_;
        if (!first_)
            NewLine();
        text_ += bracket;
        first_ = false;
    }
    // The key takes the comma and line break for the whole member, and `afterKey_` lets the value
    // follow on the same line. Exactly one value, by Token or Open or a method built on them, has
    // to follow each key, or the output is not valid JSON.
    void Key(std::string_view key) {
        BeginItem();
        text_ += JsonString(key);
        text_ += ": ";
        afterKey_ = true;
    }
    /// A number, true, false or null, written as given.
    void Token(std::string_view token) {
        // Nothing is quoted or escaped here, so the caller has to pass a finished JSON value;
        // strings go through JsonString first.
        BeginItem();
        text_ += token;
    }
    void Number(std::int64_t value) { Token(NumberText(value)); }
    void Bool(bool value) { Token(value ? "true" : "false"); }
    void String(std::string_view bytes) { Token(JsonString(ValidUtf8(bytes))); }

    /// A text member, and its exact bytes beside it when they are not valid UTF-8.
    void Text(std::string_view key, std::string_view bytes) {
        Key(key);
        String(bytes);
        // For a user made of the bytes C3 28, "user" holds readable text made by ValidUtf8 and
        // "user_hex" holds "c328". Valid text gets no second member, so a reader can take the
        // presence of "_hex" as the sign that the first one is not exact.
        if (!IsValidUtf8(bytes)) {
            Key(std::string(key) + "_hex");
            Token(JsonString(Hex(bytes)));
        }
    }

    /// An array of names, and the exact bytes of the invalid ones in an array beside it.
    /// A text member that is null when absent.
    void OptionalText(std::string_view key, const std::optional<std::string>& bytes) {
        // An absent value gives null and an empty one gives "", so a reader can tell the two
        // apart.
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

    void Names(std::string_view key, const std::vector<std::string>& names) {
        Key(key);
        Open('[');
        for (const std::string& name : names)
            String(name);
        Close(']');
        // all_of is true for an empty list, so a database without users gets an empty array and no
        // "_hex" member.
        const bool allValid = std::all_of(
            names.begin(), names.end(), [](const std::string& name) { return IsValidUtf8(name); });
        if (allValid)
            return;
        // The second array has one entry per name, with null for the valid ones, so both arrays
        // share their indexes. The names A and the single byte FF give "users_hex": [null, "ff"].
        Key(std::string(key) + "_hex");
        Open('[');
        for (const std::string& name : names) {
            if (IsValidUtf8(name))
                Token("null");
            else
                Token(JsonString(Hex(name)));
        }
        Close(']');
    }

    // Callable only on an rvalue, as in std::move(json).Result(), because it moves the text out
    // and leaves the writer used up. Every Open must have had its Close by then; nothing here
    // closes what is still open.
    std::string Result() && {
        text_ += '\n';
        return std::move(text_);
    }

private:
    // Decides what goes before the next key or value. A value after its key gets nothing, since
    // the key has already placed the comma and line break. Anything else inside a container gets a
    // comma unless it is the first item, then a new line at the current depth.
    void BeginItem() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // At depth 0 the root value starts at the first byte of the text, without a line break
        // before it.
        if (depth_ > 0) {
            if (!first_)
                text_ += ',';
            NewLine();
        }
        first_ = false;
    }
    void NewLine() {
        text_ += '\n';
        text_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }

    std::string text_;
    int depth_ = 0;
    // Whether the container now open has no item yet. One flag is enough for any nesting: Open
    // sets it for the new container, and after Close the parent is known to hold at least the one
    // just closed.
    bool first_ = true;
    // Set by Key and cleared by the next BeginItem; true only between a key and its value.
    bool afterKey_ = false;
};

std::string TimeText(const QDateTime& time) {
    // Converting to UTC before formatting makes the text end in Z, so it does not depend on the
    // time zone of the machine that runs the program.
    return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// Looks at the users and the failure text only. A database whose details alone failed is still
// complete here, while IncompleteParts lists it; its "complete" can then be true in the JSON while
// the one at the root is false.
bool DatabaseComplete(const TDatabaseSnapshot& database) {
    return database.UserNamesComplete && database.FailureText.empty();
}

// ---- Prometheus

// The two families a run always has, reached or not.
void UpFamilies(TPrometheusWriter& out, bool up, const TCollectionTimes& times) {
    out.Family("vantrel_up", "Whether the server answered and the snapshot was collected.");
    out.Sample("vantrel_up", {}, up ? 1 : 0);
    out.Family("vantrel_collect_seconds", "Seconds the collection took, attach to detach.");
    out.Seconds("vantrel_collect_seconds", {}, times.Seconds);
}

// A database as its series show it. Names that differ only in bytes a label cannot carry share a
// label value, so their series are added up rather than repeated.
struct TDatabaseSeries {
    // The path after PrometheusLabelText, and the key by which DatabaseEntry finds the entry.
    std::string Label;
    // Starts true and is combined with "and": one unreadable database makes the whole shared label
    // unreadable.
    bool Readable = true;
    bool Detailed = false;
    /// Whether the server said of any attachment whether its wire is encrypted.
    bool ReportsEncryption = false;
    // Counts only attachments reported as not encrypted. Those for which the server says nothing
    // are left out of it.
    std::int64_t Unencrypted = 0;
    // Active and Idle are counted from the attachments read in detail, whereas Attachments is
    // counted from the list of user names, so the two need not agree.
    std::int64_t Active = 0;
    std::int64_t Idle = 0;
    std::int64_t Attachments = 0;
    /// The longest-running statement's seconds and the oldest open transaction's age; 0 when
    /// none runs or is open.
    std::int64_t LongestStatement = 0;
    std::int64_t OldestTransaction = 0;
    // Label text and count for each user, in order of first appearance. The counts add up to
    // Attachments, because SeriesOf adds each name to both.
    std::vector<std::pair<std::string, std::int64_t>> Users;
};

// Finds the entry for a label or appends an empty one, so the order is that of first appearance.
// The reference is good only until the next call, since appending may move the vector's elements;
// SeriesOf asks for a new one on each turn of its loop.
TDatabaseSeries& DatabaseEntry(std::vector<TDatabaseSeries>& list, const std::string& label) {
    for (TDatabaseSeries& entry : list)
        if (entry.Label == label)
            return entry;
    list.emplace_back();
    list.back().Label = label;
    return list.back();
}

// Finds or adds a user's counter, starting at 0 so that the caller's increment makes it 1. Adding
// another user may move the elements, so the reference has to be used at once.
std::int64_t& UserEntry(std::vector<std::pair<std::string, std::int64_t>>& users,
                        const std::string& label) {
    for (auto& [name, count] : users)
        if (name == label)
            return count;
    users.emplace_back(label, 0);
    return users.back().second;
}

// Each attachment read in detail, in the order of the ids.
void AttachmentsJson(TJsonWriter& json, const std::vector<TAttachmentDetail>& attachments) {
    // This key sits inside a database's object and holds an array. The "attachments" at the root
    // of JsonReport is a plain number.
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
        // The key is written for every attachment, with null when no statement is there, so the
        // objects keep the same shape. "oldest_transaction" below follows the same rule.
        json.Key("statement");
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

// A rate with three decimals and a point, whatever the locale.
std::string RateText(double value) {
    // The value 2.5 becomes "2.500". A figure too long for the buffer makes to_chars fail and is
    // shown as null: 1e70 would need 71 digits, a point and three decimals, 75 characters in all.
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return written.ec == std::errc{} ? std::string(text, written.ptr) : std::string("null");
}

// Every figure of a database, null where the server did not answer it.
void HealthJson(TJsonWriter& json, const TDatabaseSnapshot& database, std::int64_t gapWarning) {
    // JsonReport calls this only when details were asked for and the database could be read. The
    // lambdas write each key whether or not there is a value, so the set of keys does not vary
    // with what the server answered.
    const TDatabaseHealth& health = database.Health;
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
    // True when GapWarningLine gives a line for this threshold. Unlike the figures around it, this
    // member is never null.
    json.Bool(!GapWarningLine(health, gapWarning).empty());
    number("active_transactions", health.ActiveTransactions);
    number("page_reads", health.PageReads);
    number("page_writes", health.PageWrites);
    number("page_fetches", health.PageFetches);
    number("page_marks", health.PageMarks);
    // The rates come from `database.Rates`, not from the health figures. They appear only in the
    // JSON; HealthFamilies exports the running page counters instead, from which a monitoring
    // system can work out its own rates.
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

// The health families: one series per database label, the first database that has it (page
// counters of two databases added up would mean nothing).
void HealthFamilies(TPrometheusWriter& out, const TServerSnapshot& snapshot) {
    // Holds pointers into `snapshot.Databases`, so the health figures are not copied; they stay
    // valid because the snapshot is not changed during the call.
    std::vector<std::pair<std::string, const TDatabaseHealth*>> read;
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // Skipping comes before the label is looked up, so an unreadable database does not claim a
        // label that a later, readable one shares.
        if (!database.FailureText.empty())
            continue;
        std::string label = PrometheusLabelText(database.Path);
        const bool seen = std::any_of(read.begin(), read.end(),
                                      [&](const auto& entry) { return entry.first == label; });
        if (!seen)
            read.emplace_back(std::move(label), &database.Health);
    }
    using Figure = std::optional<std::int64_t> (*)(const TDatabaseHealth&);
    // One row of the table below. `Value` is a plain function pointer, so the lambdas in the rows
    // must not capture anything.
    struct TFamily {
        const char* Name;
        const char* Help;
        // Chooses the type announced for the family: "counter" for the running page totals,
        // "gauge" for figures that can also fall.
        bool Counter;
        Figure Value;
    };
    // Built once, on the first call. The order of the rows is the order of the output, and a new
    // row is enough to export another figure.
    static const TFamily families[] = {
        {"vantrel_database_oldest_interesting_transaction",
         "The database's oldest interesting transaction.", false,
         [](const TDatabaseHealth& h) { return h.OldestInteresting; }},
        {"vantrel_database_oldest_active_transaction",
         "The database's oldest transaction still active.", false,
         [](const TDatabaseHealth& h) { return h.OldestActive; }},
        {"vantrel_database_oldest_snapshot_transaction",
         "The oldest transaction whose record versions a snapshot may still need.", false,
         [](const TDatabaseHealth& h) { return h.OldestSnapshot; }},
        {"vantrel_database_next_transaction", "The number the database's next transaction gets.",
         false, [](const TDatabaseHealth& h) { return h.NextTransaction; }},
        {"vantrel_database_transaction_gap",
         "Next transaction minus the oldest active one: transactions begun since then.", false,
         [](const TDatabaseHealth& h) { return h.TransactionGap(); }},
        {"vantrel_database_active_transactions", "Transactions active in the database.", false,
         [](const TDatabaseHealth& h) { return h.ActiveTransactions; }},
        {"vantrel_database_page_reads_total", "Pages read from disk since the database was opened.",
         true, [](const TDatabaseHealth& h) { return h.PageReads; }},
        {"vantrel_database_page_writes_total",
         "Pages written to disk since the database was opened.", true,
         [](const TDatabaseHealth& h) { return h.PageWrites; }},
        {"vantrel_database_page_fetches_total",
         "Pages fetched from the cache since the database was opened.", true,
         [](const TDatabaseHealth& h) { return h.PageFetches; }},
        {"vantrel_database_page_marks_total",
         "Pages marked for writing since the database was opened.", true,
         [](const TDatabaseHealth& h) { return h.PageMarks; }},
        {"vantrel_database_page_size_bytes", "The database's page size.", false,
         [](const TDatabaseHealth& h) { return h.PageSize; }},
        {"vantrel_database_size_bytes", "Pages allocated times the page size.", false,
         [](const TDatabaseHealth& h) { return h.SizeBytes(); }},
        {"vantrel_database_memory_bytes", "Server memory in use for the database.", false,
         [](const TDatabaseHealth& h) { return h.CurrentMemory; }},
        {"vantrel_database_memory_peak_bytes",
         "The most server memory the database used since it was opened.", false,
         [](const TDatabaseHealth& h) { return h.PeakMemory; }},
        {"vantrel_database_sweep_interval",
         "Transactions between automatic sweeps; 0 when there is none.", false,
         [](const TDatabaseHealth& h) { return h.SweepInterval; }},
        {"vantrel_database_forced_writes", "Whether the database writes through to disk.", false,
         [](const TDatabaseHealth& h) -> std::optional<std::int64_t> {
             // An unknown setting stays absent instead of becoming 0, which would claim that
             // forced writes are off.
             if (!h.ForcedWrites)
                 return std::nullopt;
             return *h.ForcedWrites ? 1 : 0;
         }},
        {"vantrel_database_read_only", "Whether the database is read-only.", false,
         [](const TDatabaseHealth& h) -> std::optional<std::int64_t> {
             if (!h.ReadOnly)
                 return std::nullopt;
             return *h.ReadOnly ? 1 : 0;
         }},
    };
    // Families are the outer loop and databases the inner one because the Prometheus text format
    // wants all samples of a family together, right after its HELP and TYPE lines.
    for (const TFamily& family : families) {
        // A family no database answered is left out rather than written empty.
        const bool any = std::any_of(read.begin(), read.end(), [&](const auto& entry) {
            return family.Value(*entry.second).has_value();
        });
        if (!any)
            continue;
        out.Family(family.Name, family.Help, family.Counter ? "counter" : "gauge");
        // A database that lacks this figure gets no sample, even though the family is written for
        // the others.
        for (const auto& [label, health] : read)
            if (const std::optional<std::int64_t> value = family.Value(*health))
                out.Sample(family.Name, {{"database", label}}, *value);
    }
}

// Folds the snapshot's databases into one entry per label. Counts are added up, ages take the
// larger value, and readability holds only if it holds for each database under the label.
std::vector<TDatabaseSeries> SeriesOf(const TServerSnapshot& snapshot) {
    std::vector<TDatabaseSeries> series;
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        TDatabaseSeries& entry = DatabaseEntry(series, PrometheusLabelText(database.Path));
        entry.Readable = entry.Readable && database.FailureText.empty();
        // A name listed several times counts each time: the list SYSDBA, SYSDBA, APP adds 3
        // attachments, with 2 under SYSDBA and 1 under APP.
        entry.Attachments += static_cast<std::int64_t>(database.UserNames.size());
        for (const std::string& name : database.UserNames)
            ++UserEntry(entry.Users, PrometheusLabelText(name));
        if (database.DetailsRead) {
            entry.Detailed = true;
            // Databases sharing a label take the maximum, not the sum: 12 and 40 seconds give 40.
            // value_or(0) makes a database without a running statement leave the maximum as it is.
            entry.LongestStatement = std::max(
                entry.LongestStatement, LongestStatementSeconds(database.Attachments).value_or(0));
            entry.OldestTransaction =
                std::max(entry.OldestTransaction,
                         OldestTransactionSeconds(database.Attachments).value_or(0));
            for (const TAttachmentDetail& attachment : database.Attachments) {
                ++(attachment.Active ? entry.Active : entry.Idle);
                // This tests whether the server answered at all; the answer itself is read two
                // lines below. While no attachment has an answer, `ReportsEncryption` stays false
                // and the label gets no series, instead of a 0 that would read as "all encrypted".
                if (attachment.WireEncrypted) {
                    entry.ReportsEncryption = true;
                    if (!*attachment.WireEncrypted)
                        ++entry.Unencrypted;
                }
            }
        }
    }
    return series;
}

// "\uXXXX" with lower-case hex digits, for a code point of the Basic Multilingual Plane.
std::string JsonUnicodeEscape(char32_t codePoint) {
    constexpr char digits[] = "0123456789abcdef";
    std::string escaped = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        escaped += digits[(codePoint >> shift) & 0xF];
    return escaped;
}

} // namespace

// Returns the text with its quotes, ready for TJsonWriter::Token. The input has to be valid UTF-8:
// stray bytes are not replaced here, which is why TJsonWriter::String runs ValidUtf8 first.
std::string JsonString(std::string_view utf8) {
    std::string text = "\"";
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        const char c = utf8[at];
        // C1 controls and the characters that change how text reads go as \uXXXX, so no
        // dashboard obeys them.
        if (const std::size_t length = Utf8SequenceLength(utf8, at); length > 1) {
            const char32_t codePoint = Utf8CodePoint(utf8, at, length);
            // The smallest code point of a multi-byte sequence is U+0080, so the first test picks
            // exactly U+0080 to U+009F.
            if (codePoint < 0xA0 || IsInvisibleFormatting(codePoint))
                text += JsonUnicodeEscape(codePoint);
            else
                text.append(utf8.substr(at, length));
            // The loop adds one more, so a sequence of three bytes moves `at` by 2 here and by 3
            // in all.
            at += length - 1;
            continue;
        }
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\b':
            text += "\\b";
            break;
        case '\f':
            text += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                text += JsonUnicodeEscape(static_cast<unsigned char>(c));
            else
                text += c;
        }
    }
    text += '"';
    return text;
}

// Makes any bytes fit for one line of a terminal. The backslash is doubled so that escapes stay
// unambiguous: the byte 0x1B gives \x1B, while those four characters typed in a name give \\x1B.
std::string TextEscaped(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = Utf8SequenceLength(bytes, at);
        // Length 0 marks a byte that starts no valid sequence. Only that byte is consumed, so what
        // follows is judged on its own: C3 28 gives \xC3 and then an ordinary opening parenthesis.
        if (length == 0) {
            AppendHexByte(text, lead);
            ++at;
            continue;
        }
        if (length == 1) {
            if (lead < 0x20 || lead == 0x7F)
                AppendHexByte(text, lead);
            else if (lead == '\\')
                text += "\\\\";
            else
                text += static_cast<char>(lead);
        } else if (lead == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
            // U+0080..U+009F: C1 controls, which terminals obey in their UTF-8 form as well.
            AppendHexByte(text, lead);
            // Both bytes are written, so U+009B becomes \xC2\x9B. Reading the second one is within
            // bounds because the length was found to be more than 1.
            AppendHexByte(text, static_cast<unsigned char>(bytes[at + 1]));
        } else if (const char32_t codePoint = Utf8CodePoint(bytes, at, length);
                   IsInvisibleFormatting(codePoint)) {
            // Reversing, hiding or breaking the text around it: written as a mark instead.
            text += CodePointEscape(codePoint);
        } else {
            text.append(bytes.substr(at, length));
        }
        at += length;
    }
    return text;
}

// Keeps the line breaks of a message of several lines but escapes everything else. Only CR LF
// counts as a break; a lone line feed goes through TextEscaped, so "a", CR LF, "b", LF, "c" gives
// the two lines a and b\x0Ac.
std::string MessageEscaped(std::string_view message) {
    std::string text;
    for (std::size_t at = 0;;) {
        const std::size_t end = message.find("\r\n", at);
        // On the last piece `end` is npos and serves as the count, which makes substr take the
        // rest. If the message ends in CR LF, `at` equals its size, the rest is empty and the
        // result ends with a line feed.
        text += TextEscaped(message.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos)
            return text;
        text += '\n';
        at = end + 2;
    }
}

std::string NumberText(std::int64_t value) {
    // The longest value, the smallest 64-bit integer, takes 20 characters with its sign, so it
    // fits. to_chars ignores the locale, so no grouping marks can get into the JSON or Prometheus
    // output.
    char text[24];
    const auto [end, error] = std::to_chars(std::begin(text), std::end(text), value);
    return error == std::errc{} ? std::string(text, end) : std::string("0");
}

std::string SecondsText(double seconds) {
    // Infinity and NaN are not JSON numbers, and JsonReport writes this text as a bare token, so
    // they become 0.000, as does a negative duration. Otherwise the value is rounded to three
    // decimals: 12.3456 gives 12.346.
    const double shown = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    // The largest double has 309 digits before the point.
    char text[400];
    const auto [end, error] =
        std::to_chars(std::begin(text), std::end(text), shown, std::chars_format::fixed, 3);
    return error == std::errc{} ? std::string(text, end) : std::string("0.000");
}

// Replaces what a label should not carry, so different names can end up the same: names that are
// only the byte 01 or only the byte 02 both become one replacement mark. SeriesOf merges by this
// result, because two samples with equal labels would repeat a series.
std::string PrometheusLabelText(std::string_view bytes) {
    const std::string valid = ValidUtf8(bytes);
    std::string text;
    text.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        if (const std::size_t length = Utf8SequenceLength(valid, at);
            length > 1 && IsInvisibleFormatting(Utf8CodePoint(valid, at, length))) {
            text += Utf8Replacement;
            at += length - 1;
            continue;
        }
        // A line feed is kept here because PrometheusLabelValue writes it as \n when it quotes the
        // value.
        const bool c0 = (byte < 0x20 && byte != '\n') || byte == 0x7F;
        // Matches the two-byte form of U+0080 to U+009F. The byte 0xC2 can only lead a sequence,
        // so the middle of another character is never mistaken for it.
        const bool c1 = byte == 0xC2 && at + 1 < valid.size() &&
                        static_cast<unsigned char>(valid[at + 1]) < 0xA0;
        if (c0 || c1) {
            text += Utf8Replacement;
            // Skips the second byte of a C1 control, so that the pair leaves a single mark and no
            // stray byte.
            at += c1 ? 1 : 0;
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

// Adds the quotes and escapes backslash, quote and line feed, the three characters that the
// Prometheus text format escapes in a label value. It cleans the bytes itself, so labels taken
// straight from the snapshot, such as the version text, can be passed in raw.
std::string PrometheusLabelValue(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : PrometheusLabelText(bytes)) {
        if (c == '\\')
            text += "\\\\";
        else if (c == '"')
            text += "\\\"";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    text += '"';
    return text;
}

// The server label goes on every sample of this writer. An empty name adds none, and samples
// without labels of their own are then written without braces.
TPrometheusWriter::TPrometheusWriter(const std::string& server) {
    if (!server.empty())
        common_.push_back({"server", server});
}

void TPrometheusWriter::Family(const char* name, const char* help, const char* type) {
    // Has to be called before the samples of that name. `name` and `help` go in as given, so they
    // must not contain a line feed, which would break the line-based format.
    text_ += Format("# HELP %s %s\n# TYPE %s %s\n", {name, help, name, type});
}

void TPrometheusWriter::Sample(const char* name, const std::vector<TPrometheusLabel>& labels,
                               std::int64_t value) {
    Line(name, labels, NumberText(value));
}

void TPrometheusWriter::Seconds(const char* name, const std::vector<TPrometheusLabel>& labels,
                                double seconds) {
    Line(name, labels, SecondsText(seconds));
}

void TPrometheusWriter::Line(const char* name, const std::vector<TPrometheusLabel>& labels,
                             const std::string& value) {
    text_ += name;
    // The common labels come first, then the sample's own. Nothing checks for duplicates, so a
    // caller must not pass a "server" label itself. With the server db1, a sample reads
    // vantrel_up{server="db1"} 1.
    std::vector<TPrometheusLabel> all = common_;
    all.insert(all.end(), labels.begin(), labels.end());
    if (!all.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i > 0)
                text_ += ',';
            text_ += all[i].Name;
            text_ += '=';
            text_ += PrometheusLabelValue(all[i].Value);
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
}

std::string TextReport(const TServerSnapshot& snapshot, std::int64_t gapWarning) {
    const TSnapshotTree tree = DescribeSnapshot(snapshot, {}, gapWarning);
    std::string out;
    // The list holds pointers, so the three trees are not copied, and it fixes the order of the
    // report's sections.
    for (const TTreeNode* root :
         {&tree.ServerProperties, &tree.AttachedDatabases, &tree.AttachedUsers})
        PrintNode(out, *root, 0);
    return out;
}

std::string JsonReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                       std::int64_t gapWarning) {
    TJsonWriter json;
    json.Open('{');
    json.Key("server");
    // Both "server" and "configuration" depend on this one flag: either both are objects or both
    // are null, and the keys are there in each case.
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
        // A dialect of 0 means that none is known, and is shown as null rather than as a number.
        if (database.SQLDialect != 0)
            json.Number(database.SQLDialect);
        else
            json.Token("null");
        json.Names("users", database.UserNames);
        json.Key("complete");
        json.Bool(DatabaseComplete(database));
        json.Key("error");
        if (database.FailureText.empty())
            json.Token("null");
        else
            json.String(database.FailureText);
        // Written by hand because "error" has to be null when there is no failure, which
        // TJsonWriter::Text cannot express. An empty text is valid UTF-8, so a null error never
        // gets an "error_hex" beside it.
        if (!IsValidUtf8(database.FailureText)) {
            json.Key("error_hex");
            json.Token(JsonString(Hex(database.FailureText)));
        }
        // At most one of the two members appears: the attachments when they were read, otherwise
        // the reason why not. With neither, the details were not read and no failure was recorded.
        if (database.DetailsRead)
            AttachmentsJson(json, database.Attachments);
        else if (!database.DetailsFailureText.empty())
            json.Text("details_error", database.DetailsFailureText);
        if (snapshot.Details && database.FailureText.empty())
            HealthJson(json, database, gapWarning);
        json.Close('}');
    }
    json.Close(']');
    json.Key("databases_complete");
    json.Bool(snapshot.DatabasePathsComplete);
    json.Names("users", UsersOf(snapshot).Bytes());
    json.Key("collected_at");
    json.Token(JsonString(TimeText(times.CollectedAt)));
    json.Key("collect_seconds");
    // SecondsText goes in as a bare token, so the duration is a JSON number with three decimals
    // and not a string.
    json.Token(SecondsText(times.Seconds));
    json.Key("complete");
    json.Bool(IncompleteParts(snapshot).empty());
    json.Close('}');
    return std::move(json).Result();
}

std::string PrometheusReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                             const std::string& server) {
    TPrometheusWriter out(server);
    WritePrometheusReport(out, snapshot, times);
    return std::move(out).Result();
}

// Appends to the caller's writer without finishing it, so the caller decides when to take the
// result. PrometheusReport does this for a single snapshot.
void WritePrometheusReport(TPrometheusWriter& out, const TServerSnapshot& snapshot,
                           const TCollectionTimes& times, bool perUserSeries) {
    UpFamilies(out, true, times);
    out.Family("vantrel_complete",
               "Whether every list was whole and every database could be read.");
    out.Sample("vantrel_complete", {}, IncompleteParts(snapshot).empty() ? 1 : 0);
    out.Family("vantrel_server_info", "The server's version texts; the value is always 1.");
    out.Sample("vantrel_server_info",
               {{"version", snapshot.Version.VersionText},
                {"implementation", snapshot.Version.ImplementationText},
                {"service_version", ServiceVersionText(snapshot.Version.ServiceApiVersion)}},
               1);
    out.Family("vantrel_attachments", "Attachments the server reports.");
    out.Sample("vantrel_attachments", {}, snapshot.AttachmentCount);
    out.Family("vantrel_databases", "Databases the server reports.");
    out.Sample("vantrel_databases", {}, snapshot.DatabaseCount);
    out.Family("vantrel_users", "Distinct user names over all attached databases.");
    out.Sample("vantrel_users", {}, UsersOf(snapshot).Names().size());

    // Computed once and used by all the per-database families below, so they agree on the labels
    // and on their order. HealthFamilies, called last, makes its own list, because it takes one
    // database per label instead of adding them up.
    const std::vector<TDatabaseSeries> series = SeriesOf(snapshot);
    out.Family("vantrel_database_readable", "Whether the database's users could be read.");
    for (const TDatabaseSeries& database : series)
        out.Sample("vantrel_database_readable", {{"database", database.Label}},
                   database.Readable ? 1 : 0);
    // A database that could not be read has no counts: a partial count would look like a drop.
    out.Family("vantrel_database_attachments",
               "Attachments to the database, the monitor's own included.");
    for (const TDatabaseSeries& database : series)
        if (database.Readable)
            out.Sample("vantrel_database_attachments", {{"database", database.Label}},
                       database.Attachments);
    // The number of these series grows with the users of each database, so the caller can switch
    // them off; the totals per database above are written either way.
    if (perUserSeries) {
        out.Family("vantrel_database_user_attachments", "Attachments to the database by user.");
        for (const TDatabaseSeries& database : series)
            if (database.Readable)
                for (const auto& [user, count] : database.Users)
                    out.Sample("vantrel_database_user_attachments",
                               {{"database", database.Label}, {"user", user}}, count);
    }
    // Only the state: addresses and processes as labels would explode the number of series.
    const bool detailed =
        std::any_of(series.begin(), series.end(),
                    [](const TDatabaseSeries& database) { return database.Detailed; });
    // Without details from any database, the families for states, statements and transactions are
    // left out whole. Zeros would say that nothing runs.
    if (detailed) {
        out.Family("vantrel_database_attachments_by_state",
                   "Attachments to the database by state, from its monitoring table.");
        for (const TDatabaseSeries& database : series)
            if (database.Detailed) {
                out.Sample("vantrel_database_attachments_by_state",
                           {{"database", database.Label}, {"state", "active"}}, database.Active);
                out.Sample("vantrel_database_attachments_by_state",
                           {{"database", database.Label}, {"state", "idle"}}, database.Idle);
            }
        // Per database only: a series per attachment or statement text would grow without end.
        out.Family("vantrel_database_longest_statement_seconds",
                   "Seconds the database's longest-running statement has run, the monitor's own "
                   "left out; 0 when none runs.");
        for (const TDatabaseSeries& database : series)
            if (database.Detailed)
                out.Sample("vantrel_database_longest_statement_seconds",
                           {{"database", database.Label}}, database.LongestStatement);
        out.Family("vantrel_database_oldest_transaction_seconds",
                   "Seconds the database's oldest open transaction has been open, the monitor's "
                   "own left out; 0 when none is open.");
        for (const TDatabaseSeries& database : series)
            if (database.Detailed)
                out.Sample("vantrel_database_oldest_transaction_seconds",
                           {{"database", database.Label}}, database.OldestTransaction);
    }
    // Checked apart from `detailed`, since a server can give details of its attachments without
    // saying whether their wires are encrypted.
    const bool reportsEncryption =
        std::any_of(series.begin(), series.end(),
                    [](const TDatabaseSeries& database) { return database.ReportsEncryption; });
    if (reportsEncryption) {
        out.Family("vantrel_database_attachments_unencrypted",
                   "Attachments to the database whose wire is not encrypted, from its monitoring "
                   "table.");
        for (const TDatabaseSeries& database : series)
            if (database.ReportsEncryption)
                out.Sample("vantrel_database_attachments_unencrypted",
                           {{"database", database.Label}}, database.Unencrypted);
    }
    // Called whether or not details were read: figures that are absent make HealthFamilies leave
    // their families out.
    HealthFamilies(out, snapshot);
}

std::string PrometheusDownReport(const TCollectionTimes& times, const std::string& server) {
    TPrometheusWriter out(server);
    WritePrometheusDownReport(out, times);
    return std::move(out).Result();
}

// With no snapshot to describe, only the two families of UpFamilies are written: vantrel_up with 0
// and the time the attempt took. The other families are absent rather than 0, so a server that is
// down does not look like one without attachments.
void WritePrometheusDownReport(TPrometheusWriter& out, const TCollectionTimes& times) {
    UpFamilies(out, false, times);
}

// Gives one readable line for each thing missing from the snapshot. An empty list is what makes
// the root "complete" true in JsonReport and vantrel_complete 1, so a new kind of gap added here
// changes both.
std::vector<std::string> IncompleteParts(const TServerSnapshot& snapshot) {
    std::vector<std::string> parts;
    if (!snapshot.DatabasePathsComplete)
        parts.push_back("the server's answer held no more databases");
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // The path is escaped before it goes into a message, so a control character in a
        // database's name cannot reach the terminal.
        const std::string path = TextEscaped(database.Path);
        // A database that could not be read gets only this line; its unfinished user list would
        // add nothing.
        if (!database.FailureText.empty())
            parts.push_back(
                Format("%s could not be read: %s", {path, MessageEscaped(database.FailureText)}));
        else if (!database.UserNamesComplete)
            parts.push_back(Format("%s: the server's answer held no more users", {path}));
        // Separate from the test above, so one database can give two lines: one for a user list
        // cut short and one for details that failed.
        if (database.FailureText.empty() && !database.DetailsFailureText.empty())
            parts.push_back(
                Format("%s: no details: %s", {path, MessageEscaped(database.DetailsFailureText)}));
    }
    return parts;
}

} // namespace vantrel
