// Snapshots and fixtures the report tests share: fixed times, details, a busy server, locales.
#pragma once

#include "headless/Collection.h"

#include "model/SnapshotSamples.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <clocale>
#include <string>

namespace vantrel::testing {

inline const TCollectionTimes fixedTimes{
    QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::UTC), 0.1234};

class Printers : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QStringLiteral("en_US"))); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

// The locale cron and many desktops give: a decimal comma and a point for thousands.
class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
            << "de_DE.UTF-8 is not generated (scripts/test-locale.sh makes it)";
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(QLocale::c());
    }
};

inline QJsonObject ParsedJson(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

inline std::string FromHex(const QString& hex) {
    return QByteArray::fromHex(hex.toLatin1()).toStdString();
}

// A plain snapshot whose first database was read in detail, with a pid past a thousand.
inline TServerSnapshot DetailedSnapshotForLocale() {
    TServerSnapshot snapshot = PlainSnapshot();
    TAttachmentDetail attachment;
    attachment.Id = 1234567;
    attachment.User = "SYSDBA";
    attachment.Process = "/usr/bin/isql-fb";
    attachment.Pid = 1234567;
    attachment.Since = {60431, 0};
    snapshot.Databases[0].DetailsRead = true;
    snapshot.Databases[0].Attachments = {attachment};
    return snapshot;
}

// The plain server with its first database read in detail and the second one refused.
inline TServerSnapshot DetailedSnapshot() {
    TServerSnapshot snapshot = PlainSnapshot();
    TAttachmentDetail isql;
    isql.Id = 12;
    isql.User = "SYSDBA";
    isql.Role = "NONE";
    isql.Protocol = "TCPv4";
    isql.Address = "127.0.0.1/40001";
    isql.Process = "/usr/bin/isql-fb";
    isql.Pid = 321;
    isql.Since = {60431, (13 * 3600 + 5 * 60 + 7) * 10000u};
    TAttachmentDetail own = isql;
    own.Id = 14;
    own.User = "alice";
    own.Process = "/usr/bin/vant\"rel";
    own.Pid = 654;
    own.Active = true;
    own.Own = true;
    snapshot.Databases[0].DetailsRead = true;
    snapshot.Databases[0].Attachments = {isql, own};
    snapshot.Databases[1].DetailsFailureText = "no permission for read/select access";
    return snapshot;
}

// The detailed snapshot with a long statement (text not UTF-8, with a line break) on the first
// attachment and old transactions on both.
inline TServerSnapshot BusySnapshot() {
    TServerSnapshot snapshot = DetailedSnapshot();
    TStatementDetail statement;
    statement.Text = "SELECT 'caf\xE9'\nFROM T";
    statement.TextCut = true;
    statement.Since = {60431, (13 * 3600 + 6 * 60) * 10000u};
    statement.Seconds = 95;
    TTransactionDetail transaction;
    transaction.Id = 301;
    transaction.Since = {60431, (13 * 3600 + 5 * 60 + 30) * 10000u};
    transaction.Seconds = 700;
    transaction.Isolation = 2;
    snapshot.Databases[0].Attachments[0].Statement = statement;
    snapshot.Databases[0].Attachments[0].OldestTransaction = transaction;
    transaction.Id = 302;
    transaction.Seconds = 40;
    transaction.ReadOnly = true;
    snapshot.Databases[0].Attachments[1].OldestTransaction = transaction;
    return snapshot;
}

} // namespace vantrel::testing
