// The Prometheus text exposition format: families, their samples and the labels every sample has.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

/// One label of a sample: its name and the value's bytes as sent (escaped when written).
struct TPrometheusLabel {
    const char* Name;
    std::string Value;
};

class TPrometheusWriter;

/// The samples of one family, each written under the family's own name.
class TPrometheusFamily {
public:
    void Sample(const std::vector<TPrometheusLabel>& labels, std::int64_t value);
    /// A duration in seconds, three decimals.
    void Seconds(const std::vector<TPrometheusLabel>& labels, double seconds);

private:
    friend class TPrometheusWriter;
    TPrometheusFamily(TPrometheusWriter& out, const char* name) : out_(out), name_(name) {}

    TPrometheusWriter& out_;
    const char* name_;
};

/// Writes the text exposition format, every family a gauge unless said otherwise; with a
/// non-empty `server` every sample carries server="...".
class TPrometheusWriter {
public:
    explicit TPrometheusWriter(const std::string& server);
    /// # HELP and # TYPE of a gauge (or of `type`); `help` is the program's own text. The
    /// family's samples go through what it returns, right after.
    TPrometheusFamily Family(const char* name, const char* help, const char* type = "gauge");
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
