// Writing families and samples of the Prometheus text exposition format.
#include "headless/PrometheusWriter.h"

#include "base/Format.h"
#include "base/NumberText.h"
#include "base/PrometheusEscape.h"

namespace vantrel {

// Builds the exposition text in one string that grows in call order. Family appends the HELP and
// TYPE lines and hands back a small object that keeps a reference to the writer and the name
// pointer, so both must outlive it. Its calls return to the writer, where either kind of value
// becomes text first and ends in Line, which writes the sample.
void TPrometheusFamily::Sample(const std::vector<TPrometheusLabel>& labels, std::int64_t value) {
    out_.Sample(name_, labels, value);
}

void TPrometheusFamily::Seconds(const std::vector<TPrometheusLabel>& labels, double seconds) {
    out_.Seconds(name_, labels, seconds);
}

TPrometheusWriter::TPrometheusWriter(const std::string& server) {
    if (!server.empty())
        common_.push_back({"server", server});
}

TPrometheusFamily TPrometheusWriter::Family(const char* name, const char* help, const char* type) {
    text_ += Format("# HELP %s %s\n# TYPE %s %s\n", {name, help, name, type});
    return TPrometheusFamily(*this, name);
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
    std::vector<TPrometheusLabel> all = common_;
    all.insert(all.end(), labels.begin(), labels.end());
    // Without labels the braces go too, so a bare sample reads "name 5".
    if (!all.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i > 0)
                text_ += ',';
            text_ += all[i].Name;
            text_ += '=';
            // No quotes are added here; PrometheusLabelValue has to supply them with the escaping.
            text_ += PrometheusLabelValue(all[i].Value);
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
}

} // namespace vantrel
