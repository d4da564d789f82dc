// The text output of vantrel-snapshot: the window's tree as indented lines.
#pragma once

#include "collector/ServerCollector.h"

#include <cstdint>
#include <string>

namespace vantrel {

/// The window's tree as lines, two spaces deeper per level, each node's text through TextEscaped;
/// with details, each database's figures below its health line.
std::string TextReport(const TServerSnapshot& snapshot,
                       std::int64_t gapWarning = DefaultGapWarning);

} // namespace vantrel
