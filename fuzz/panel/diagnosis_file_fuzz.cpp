// Diagnosis files read back by our tools.
#include "panel/files/DiagnosisRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    panel::ReadDiagnosisFile(std::span<const uint8_t>(data, size));
    return 0;
}
