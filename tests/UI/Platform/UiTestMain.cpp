// The window tests run in one QApplication, on the offscreen platform when
// nothing else is set, with fades and delays scaled to nothing.
#include "OffscreenTestMain.h"

int main(int argc, char** argv) {
    return velmora::test::RunOffscreenWindowTests(argc, argv);
}
