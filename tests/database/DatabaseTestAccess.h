// The tests' one window into the database components' inner state.
#pragma once

#include "database/IBDatabase.h"

#include <cstdint>
#include <vector>

namespace vantrel {

/// Reaches what callers of the components cannot: the stored parameter block and its rebuild
/// mark, and a transaction's handle (nothing in the program starts one).
class TIBDatabaseTestAccess {
public:
    static const std::vector<std::uint8_t>& ParameterBlock(const TIBDatabase& database) {
        return database.FParameterBlock;
    }
    static bool RebuildPending(const TIBDatabase& database) {
        return database.FRebuildParameterBlock;
    }
    /// Makes the transaction count as running under `handle`, as a start would.
    static void SetTransactionHandle(TIBTransaction& transaction, std::uint32_t handle) {
        transaction.FTransactionHandle = handle;
    }
    static std::uint32_t TransactionHandle(const TIBTransaction& transaction) {
        return transaction.FTransactionHandle;
    }
};

} // namespace vantrel
