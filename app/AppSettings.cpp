// The build's settings: the password from the build's private header, the web address from hex.
#include "app/AppSettings.h"

#include <QByteArray>

#include "DefaultPassword.h"

namespace vantrel {

QString DefaultPassword() {
    // The array ends in the literal's terminating zero, which is not part of the password.
    return QString::fromUtf8(kDefaultPasswordUtf8,
                             static_cast<qsizetype>(sizeof kDefaultPasswordUtf8) - 1);
}

QString WebAddressSetting() {
    return QString::fromUtf8(QByteArray::fromHex(QByteArrayLiteral(VANTREL_WEB_ADDRESS_HEX)));
}

} // namespace vantrel
