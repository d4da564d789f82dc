// `promtool check metrics` on an exposition, for the tests that link Qt Core.
#pragma once

#include <QProcess>

#include <string>
#include <utility>

namespace vantrel::testing {

/// `promtool check metrics` on `text`: its verdict and what it said.
inline std::pair<int, std::string> Promtool(const std::string& text) {
    QProcess process;
    process.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!process.waitForStarted(10000))
        return {-1, "promtool could not be started (scripts/install-deps.sh installs it)"};
    process.write(text.data(), static_cast<qint64>(text.size()));
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(),
            (process.readAllStandardOutput() + process.readAllStandardError()).toStdString()};
}

} // namespace vantrel::testing
