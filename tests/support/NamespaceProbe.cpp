// Run by NamespaceTest inside a chroot: moves into a mount namespace of its
// own as the test programs do, then prints the work folder it would read
// its files from.
#include <cstdio>

#include "platform/AppPaths.h"
#include "support/TestSupport.h"

int main() {
    if (!velmora::test::EnterOwnMountNamespace()) {
        std::perror("unshare");
        return 2;
    }
    std::printf("%s\n", velmora::platform::ExecutableFolder().c_str());
    return 0;
}
