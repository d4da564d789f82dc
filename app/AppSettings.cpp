// The build's settings: the default password as the program set it, the web address from hex.
#include "app/AppSettings.h"

#include <QByteArray>

namespace vantrel {

namespace {

QString& DefaultPasswordText() {
    static QString password;
    return password;
}

} // namespace

QString DefaultPassword() {
    return DefaultPasswordText();
}

void SetDefaultPassword(const QString& password) {
    DefaultPasswordText() = password;
}

QString WebAddressSetting() {
    return QString::fromUtf8(QByteArray::fromHex(QByteArrayLiteral(VANTREL_WEB_ADDRESS_HEX)));
}

} // namespace vantrel
