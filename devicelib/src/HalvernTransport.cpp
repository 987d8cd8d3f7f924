// libQuennet.so stands on Halvern's exports.
#include "Transport.h"

#include "Halvern.h"

namespace quennet {
namespace {

// Each override passes its arguments straight to one VZ_Dev_ export and returns that export's
// result unchanged. release() is overridden because the base version would just call close().
class HalvernTransport final : public Transport {
public:
    int open(int index) override { return VZ_Dev_Open(index); }
    int close() override { return VZ_Dev_Close(); }
    int release() override { return VZ_Dev_Release(); }
    int command(uint8_t command, uint8_t* data, int* len) override { return VZ_Dev_Command(command, data, len); }
    int getInfo(uint16_t ids[2]) override { return VZ_Dev_GetInfo(ids); }
    int scan(uint8_t* list, uint8_t* count) override { return VZ_Dev_Scan(list, count); }
    int isNewVersion(uint8_t* isNew) override { return VZ_Dev_isNewVersion(isNew); }
};

} // namespace

Transport& defaultTransport()
{
    // Built on the first call, so no static initialisation order matters.
    static HalvernTransport transport;
    return transport;
}

} // namespace quennet
