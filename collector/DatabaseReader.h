// Reading one attached database: its users, its dialect and, when asked, its attachments.
#pragma once

#include "collector/ServerCollector.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"

#include <memory>

namespace vantrel {

/// One database attachment at a time, with its own components: a reader of the pool.
///
/// Used by one thread at a time. The destructor detaches by force whatever is still attached.
class TDatabaseReader {
public:
    TDatabaseReader();
    ~TDatabaseReader();
    TDatabaseReader(const TDatabaseReader&) = delete;
    TDatabaseReader& operator=(const TDatabaseReader&) = delete;

    /// Reads one database into `entry`. A failure to reach or read it is kept in the entry;
    /// a lost connection, or a failure before the attach, is raised.
    void Read(TDatabaseSnapshot& entry, const TConnectionSettings& settings);
    /// Lets go of an attachment left open, without a word.
    void LetGo() noexcept;

private:
    void ReadDetails(TDatabaseSnapshot& entry);

    std::unique_ptr<TIBDatabase> FDatabase;
    std::unique_ptr<TIBTransaction> FTransaction;
    std::unique_ptr<TIBDatabaseInfo> FDatabaseInfo;
};

} // namespace vantrel
