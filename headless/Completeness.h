// Whether a snapshot is whole, and what is missing from it in words.
#pragma once

#include "collector/ServerCollector.h"

#include <string>
#include <vector>

namespace vantrel {

/// What made a snapshot incomplete, one sentence each, server text escaped as TextEscaped does;
/// empty when it is complete.
std::vector<std::string> IncompleteParts(const TServerSnapshot& snapshot);

/// Whether the database could be read and its list of users was whole.
bool DatabaseComplete(const TDatabaseSnapshot& database);

} // namespace vantrel
