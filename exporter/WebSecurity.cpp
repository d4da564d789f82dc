// Password checks for basic auth through the system's crypt_r.
#include "exporter/WebSecurity.h"

#include "base/Wipe.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// crypt_r's working area, wiped before it is freed: it held the password's hashing state.
struct TCryptArea {
    crypt_data Data{};
    ~TCryptArea() { WipeMemory(&Data, sizeof Data); }
};

bool Bcrypt(const std::string& hash) {
    return hash.size() == 60 &&
           (hash.rfind("$2a$", 0) == 0 || hash.rfind("$2b$", 0) == 0 || hash.rfind("$2y$", 0) == 0);
}

} // namespace

bool PasswordMatches(const std::string& password, const std::string& hash) {
    if (!Bcrypt(hash))
        return false;
    const auto area = std::make_unique<TCryptArea>();
    const char* made = crypt_r(password.c_str(), hash.c_str(), &area->Data);
    if (made == nullptr || std::strlen(made) != hash.size())
        return false;
    // Every byte compared, so the time taken does not say how much of it matched.
    unsigned char differs = 0;
    for (std::size_t i = 0; i < hash.size(); ++i)
        differs |= static_cast<unsigned char>(made[i] ^ hash[i]);
    return differs == 0;
}

bool UsableBcryptHash(const std::string& hash) {
    if (!Bcrypt(hash))
        return false;
    const auto area = std::make_unique<TCryptArea>();
    // A hash crypt_r takes gives back itself for the password that made it, and a result of
    // the same form for any other.
    const char* made = crypt_r("", hash.c_str(), &area->Data);
    return made != nullptr && made[0] == '$' && std::strncmp(made, hash.c_str(), 29) == 0;
}

} // namespace vantrel
