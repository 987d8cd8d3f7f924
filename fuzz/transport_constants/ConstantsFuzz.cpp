// The protocol constants file beside the program.
#include "ProtocolConstants.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    protocol::ProtocolConstants c = protocol::defaultProtocolConstants();
    std::string error;
    const bool ok = protocol::parseProtocolConstants({reinterpret_cast<const char*>(data), size}, c, error);
    // An accepted file must leave the wire size within 174 to 768, and a refused one must say why
    // in error.
    if (ok ? (c.controlParamWireSize < 174 || c.controlParamWireSize > 768) : error.empty())
        std::abort();
    return 0;
}
