// The Prometheus output of vantrel-snapshot, which vantrel-exporter serves as well.
#pragma once

#include "collector/ServerCollector.h"
#include "headless/Collection.h"
#include "headless/PrometheusWriter.h"

#include <string>

namespace vantrel {

/// The text exposition format for a collected snapshot. `server` becomes a label of every
/// sample when it is not empty.
std::string PrometheusReport(const TServerSnapshot& snapshot, const TCollectionTimes& times,
                             const std::string& server);

/// The text exposition format for a server that could not be reached: vantrel_up 0.
std::string PrometheusDownReport(const TCollectionTimes& times, const std::string& server);

/// PrometheusReport's families written into `out`, for a program that adds families of its own;
/// without `perUserSeries`, vantrel_database_user_attachments (a series per user and database)
/// is left out.
void WritePrometheusReport(TPrometheusWriter& out, const TServerSnapshot& snapshot,
                           const TCollectionTimes& times, bool perUserSeries = true);

/// PrometheusDownReport's families written into `out`.
void WritePrometheusDownReport(TPrometheusWriter& out, const TCollectionTimes& times);

} // namespace vantrel
