// The program-wide block of the panel settings program: the delivery's page
// mask, option byte and date ranges (patched into the program file after the
// marker text), the current language and the page table.
#pragma once

#include <array>
#include <cstdint>

namespace panel {

enum LangId : uint16_t { LangEnglish = 0x0409, LangChinese = 0x0804, LangKorean = 0x0412 };

struct PageEntry {
    int32_t tabPosition;
    int32_t dialogId;
    int32_t titleId;
    uint8_t bit;
};

enum PageIndex { PageCalibration, PageDiagnosis, PageAdvanced, PageConfiguration, PageStatus, PageAbout, PageCount };

inline constexpr std::array<PageEntry, PageCount> kPageTable{{
    {0, 137, 143, 0x01}, // Calibration
    {1, 131, 144, 0x02}, // Diagnosis
    {3, 138, 145, 0x04}, // Advanced
    {4, 132, 146, 0x08}, // Configuration
    {5, 139, 147, 0x10}, // Status
    {6, 136, 148, 0x20}, // About
}};

// Byte layout of the patchable part; kept in the data section as it stands
// so a delivery tool finds the marker and rewrites the bytes after it.
struct AppStateBlock {
    char marker[28];       // "<settings_config_mem_buffer>", no terminator
    uint8_t pageMask;      // 0x01..0x20 pages, 0x40 Sensors Performance, 0x80 the view's own
    uint8_t options;
    uint8_t ranges[16];    // two date ranges: u32 low, u32 high each, little-endian
    uint8_t unused46[18];
    uint16_t language;
};
static_assert(sizeof(AppStateBlock) == 66);

extern AppStateBlock AppState;

uint32_t AppStateRange(int which, bool high); // which 1 or 2

} // namespace panel
