// The main of the browser's tests on the real engine (RealScans.cpp serves
// the benchmarks too, which have mains of their own).
#include "RealDevices.h"

int main(int argc, char** argv) {
    // The file-type table lies beside the program; here in the build's
    // work folder.
    if (qEnvironmentVariableIsEmpty("VELMORA_WORK_PATH"))
        qputenv("VELMORA_WORK_PATH",
                QByteArray::fromStdString(velmora::test::BinaryDir() + "/tests/work"));
    return velmora::test::real::RunRealWindowTests(argc, argv);
}
