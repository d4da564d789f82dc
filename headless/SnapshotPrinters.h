// The three outputs of vantrel-snapshot: pure functions of one snapshot and its times.
#pragma once

#include "collector/ServerCollector.h"

#include "base/Utf8.h"

#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

/// When the collection began (UTC) and how long it took, attach to detach.
struct TCollectionTimes {
    QDateTime CollectedAt;
    double Seconds = 0;
};

/// The window's tree as lines, two spaces deeper per level, each node's text through TextEscaped;
/// with details, each database's figures below its health line.
std::string TextReport(const TServerSnapshot& snapshot,
                       std::int64_t gapWarning = DefaultGapWarning);

/// One JSON object. A string that is not valid UTF-8 is written with U+FFFD for each byte
/// outside a valid sequence, and its exact bytes follow in lower-case hex in a sibling named
/// with "_hex" appended (for the arrays of user names, an array of the same length holding
/// null for the names that were valid).
/// With details, each database read has a "health" object with every figure (null where the
/// server did not answer it) and its rates.
std::string JsonReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                       std::int64_t gapWarning = DefaultGapWarning);

/// The text exposition format for a collected snapshot. `server` becomes a label of every
/// sample when it is not empty.
std::string PrometheusReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                             const std::string& server);

/// The text exposition format for a server that could not be reached: vantrel_up 0.
std::string PrometheusDownReport(const TCollectionTimes& times, const std::string& server);

class TPrometheusWriter;

/// PrometheusReport's families written into `out`, for a program that adds families of its own;
/// without `perUserSeries`, vantrel_database_user_attachments (a series per user and database)
/// is left out.
void WritePrometheusReport(TPrometheusWriter& out, const TServerSnapshot& snapshot,
                           const TCollectionTimes& times, bool perUserSeries = true);

/// PrometheusDownReport's families written into `out`.
void WritePrometheusDownReport(TPrometheusWriter& out, const TCollectionTimes& times);

/// What made a snapshot incomplete, one sentence each; empty when it is complete.
std::vector<std::string> IncompleteParts(const TServerSnapshot& snapshot);

/// A JSON string literal (quotes included) for text that is valid UTF-8: C0 and C1 controls
/// and the characters of IsInvisibleFormatting as \uXXXX.
std::string JsonString(std::string_view utf8);

/// Text for a terminal or a log, one line: printable ASCII and valid UTF-8 beyond it as they
/// are, a backslash as \\, and every other byte (C0, DEL, C1 whether raw or UTF-8 encoded,
/// bytes outside valid UTF-8) as \xHH, so nothing reaches a terminal as a control sequence;
/// the characters of IsInvisibleFormatting (direction, zero width, separators) as \u{XXXX}.
std::string TextEscaped(std::string_view bytes);

/// A message for standard error: its lines (the client library parts them with CR LF) each
/// through TextEscaped, joined by line feeds.
std::string MessageEscaped(std::string_view message);

/// A number as every locale writes it in C: decimal digits, a leading minus.
std::string NumberText(std::int64_t value);

/// Seconds with three decimals and a point, whatever the locale; negative gives 0.000.
std::string SecondsText(double seconds);

/// What a label value shows: invalid UTF-8 as in ValidUtf8, and every control character
/// but the line feed (which the format escapes), and every character of IsInvisibleFormatting,
/// as U+FFFD.
std::string PrometheusLabelText(std::string_view bytes);

/// A label value of the exposition format (quotes included): PrometheusLabelText, then
/// backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(std::string_view bytes);

/// One label of a sample: its name and the value's bytes as sent (escaped when written).
struct TPrometheusLabel {
    const char* Name;
    std::string Value;
};

/// Writes the text exposition format, every family a gauge; with a non-empty `server`
/// every sample carries server="...".
class TPrometheusWriter {
public:
    explicit TPrometheusWriter(const std::string& server);
    /// # HELP and # TYPE of a gauge (or of `type`); `help` is the program's own text.
    void Family(const char* name, const char* help, const char* type = "gauge");
    void Sample(const char* name, const std::vector<TPrometheusLabel>& labels, std::int64_t value);
    /// A duration in seconds, three decimals.
    void Seconds(const char* name, const std::vector<TPrometheusLabel>& labels, double seconds);
    /// The text written so far.
    const std::string& Text() const { return text_; }
    std::string Result() && { return std::move(text_); }

private:
    void Line(const char* name, const std::vector<TPrometheusLabel>& labels,
              const std::string& value);

    std::vector<TPrometheusLabel> common_;
    std::string text_;
};

} // namespace vantrel
