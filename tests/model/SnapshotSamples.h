// Fixed snapshots for the tree and printer tests: a plain server and one with hard names.
#pragma once

#include "collector/ServerCollector.h"

#include <string>
#include <vector>

namespace vantrel::testing {

inline TDatabaseSnapshot Database(std::string path, std::vector<std::string> users,
                                  std::int32_t dialect) {
    TDatabaseSnapshot database;
    database.Path = std::move(path);
    database.UserNames = std::move(users);
    database.SQLDialect = dialect;
    return database;
}

/// A server as Debian's Firebird 3 reports it, with two databases and every list whole.
inline TServerSnapshot PlainSnapshot() {
    TServerSnapshot snapshot;
    snapshot.PropertiesFetched = true;
    snapshot.Version.VersionText = "LI-V3.0.11.33637 Firebird 3.0";
    snapshot.Version.ImplementationText = "Firebird/Linux/AMD/Intel/x64";
    snapshot.Version.ServiceApiVersion = 2;
    snapshot.Configuration.BaseDirectory = "/usr/lib/x86_64-linux-gnu/firebird/3.0/";
    snapshot.Configuration.LockFileDirectory = "/tmp/firebird/";
    snapshot.Configuration.MessageFileDirectory = "/usr/share/firebird/3.0/";
    snapshot.Configuration.SecurityDatabasePath = "/var/lib/firebird/3.0/system/security3.fdb";
    snapshot.AttachmentCount = 5;
    snapshot.DatabaseCount = 2;
    snapshot.Databases.push_back(Database("/db/a.fdb", {"SYSDBA", "alice"}, 3));
    snapshot.Databases.push_back(Database("/db/b.fdb", {"ALICE", "BOB", "BOB"}, 1));
    return snapshot;
}

/// Names with a double quote, a backslash, a line feed and a byte that is not UTF-8; a cut
/// user list, a database that could not be read and a cut database list.
inline TServerSnapshot HardSnapshot() {
    TServerSnapshot snapshot = PlainSnapshot();
    snapshot.Databases.clear();
    snapshot.AttachmentCount = 7;
    snapshot.DatabaseCount = 3;
    snapshot.DatabasePathsComplete = false;
    TDatabaseSnapshot quoted =
        Database("C:\\db\\\"q\".fdb", {"O\"Brien", "back\\slash", "new\nline", "caf\xE9"}, 3);
    quoted.UserNamesComplete = false;
    snapshot.Databases.push_back(quoted);
    TDatabaseSnapshot broken = Database("/db/caf\xE9.fdb", {}, 0);
    broken.FailureText = "I/O error during \"open\" operation for file \"/db/caf\xE9.fdb\"";
    snapshot.Databases.push_back(broken);
    return snapshot;
}

} // namespace vantrel::testing
