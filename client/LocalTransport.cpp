// The Local protocol's names per platform.
#include "client/LocalTransport.h"

namespace vantrel {

std::string LocalServiceManagerName(TTargetPlatform platform) {
    return platform == TTargetPlatform::Windows ? "service_mgr" : "localhost:service_mgr";
}

std::string LocalDatabaseName(const std::string& path, TTargetPlatform platform) {
    return platform == TTargetPlatform::Windows ? path : "localhost:" + path;
}

} // namespace vantrel
