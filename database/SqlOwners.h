// Private to the database layer: owners of a transaction and of a statement handle.
#pragma once

#include "client/ClientCall.h"
#include "client/SqlDescriptor.h"

#include <cstdint>
#include <span>

namespace vantrel {

// A transaction started on one database; rolled back unless committed, whatever happens.
class TTransactionOwner {
public:
    /// Starts one on `database` with the transaction parameter block `parameters`.
    TTransactionOwner(std::uint32_t* database, std::span<const char> parameters) {
        client::TTransactionDatabase start;
        start.database = database;
        start.parameterBlockLength = static_cast<std::int32_t>(parameters.size());
        start.parameterBlock = parameters.data();
        client::Call(client::entry::isc_start_multiple, &FHandle, 1, &start);
    }
    ~TTransactionOwner() {
        if (FHandle != 0)
            client::Call(client::Quietly, client::entry::isc_rollback_transaction, &FHandle);
    }
    TTransactionOwner(const TTransactionOwner&) = delete;
    TTransactionOwner& operator=(const TTransactionOwner&) = delete;

    std::uint32_t* Handle() { return &FHandle; }
    void Commit() {
        // A refused commit leaves the transaction to the owner's rollback.
        client::Call(client::entry::isc_commit_transaction, &FHandle);
        FHandle = 0;
    }

private:
    std::uint32_t FHandle = 0;
};

// A statement allocated on one database; dropped when its owner goes, whatever happens.
class TStatementOwner {
public:
    explicit TStatementOwner(std::uint32_t* database) {
        client::Call(client::entry::isc_dsql_alloc_statement2, database, &FHandle);
    }
    ~TStatementOwner() {
        if (FHandle != 0)
            client::Call(client::Quietly, client::entry::isc_dsql_free_statement, &FHandle,
                         client::FreeStatementDrop);
    }
    TStatementOwner(const TStatementOwner&) = delete;
    TStatementOwner& operator=(const TStatementOwner&) = delete;

    std::uint32_t* Handle() { return &FHandle; }
    void Free() {
        client::Call(client::entry::isc_dsql_free_statement, &FHandle, client::FreeStatementDrop);
        FHandle = 0;
    }

private:
    std::uint32_t FHandle = 0;
};

} // namespace vantrel
