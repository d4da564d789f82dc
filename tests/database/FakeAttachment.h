// A database component attached through the fake client library, as the information tests need it.
#pragma once

#include "database/IBDatabase.h"
#include "fake/FakeClientControl.h"

#include <cstdint>
#include <memory>

namespace vantrel::testing {

/// Attaches a fresh component to a dialect-3 database; the fake gives the attachment `handle`.
inline std::unique_ptr<TIBDatabase> AttachThroughFake(std::uint32_t handle = 0x77) {
    fakeclient::Script("isc_database_info", fakeclient::Reply({0x3E, 0x01, 0x00, 0x03, 0x01}));
    fakeclient::Outcome attached;
    attached.handle = handle;
    fakeclient::Script("isc_attach_database", attached);
    auto database = std::make_unique<TIBDatabase>();
    database->SetLoginPrompt(false);
    database->SetDatabaseName("localhost:/srv/db/a.fdb");
    database->SetConnected(true);
    return database;
}

} // namespace vantrel::testing
