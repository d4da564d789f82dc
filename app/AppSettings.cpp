// Decodes the build's settings, which the build passes in as hex text.
#include "app/AppSettings.h"

#include <QByteArray>

namespace vantrel {

QString DefaultPassword() {
    return QString::fromUtf8(QByteArray::fromHex(QByteArrayLiteral(VANTREL_DEFAULT_PASSWORD_HEX)));
}

QString WebAddressSetting() {
    return QString::fromUtf8(QByteArray::fromHex(QByteArrayLiteral(VANTREL_WEB_ADDRESS_HEX)));
}

} // namespace vantrel
