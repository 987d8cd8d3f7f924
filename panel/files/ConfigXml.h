// The XML configuration file (.tcf) and the text of the servicing editor:
// a DeviceConfig as a TinyXML tree.
#pragma once

#include "panel/config/DeviceConfig.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TiXmlNode;
class TiXmlDocument;

namespace panel {

// A number of a file that does not fit its field. The format stores it cut
// to the field's width (a Stretch of 300 as 44), so a reader that was given
// a list can say so.
struct CutNumber {
    std::string field; // "StretchLeft", "TUIO Port"
    long long value = 0;
    long long min = 0, max = 0; // what the field holds
    long long stored = 0;
};
using CutNumbers = std::vector<CutNumber>;
// "StretchLeft 300 is outside -128..127: stored as 44"
std::string CutNumberText(const CutNumber& cut);

// Appends the optional comment, Identify and TremakConfigFile to node.
void WriteConfigXml(const DeviceConfig& config, TiXmlNode* node, bool withComment);
// Fills the fields the document names into config (prepared by the caller);
// false when a required attribute is missing or not a whole decimal number, or a count
// exceeds what the record holds. What was stored before a false stays.
// Each number stored cut is added to `cuts` when given.
bool ReadConfigXml(DeviceConfig& config, const TiXmlDocument& document, CutNumbers* cuts = nullptr);

// Written atomically with CR LF line ends and a four-space indent; false
// when the file could not be written (the errno in `error` when given).
bool SaveConfigFile(const DeviceConfig& config, const std::string& path, int* error = nullptr);
// A file refused leaves config as it was; `refused` gets a number that is
// not a whole decimal one, named with its field and its text as written
// ("StretchLeft \"12abc\" is not a whole number"), empty for other refusals.
bool LoadConfigFile(const std::string& path, DeviceConfig& config, CutNumbers* cuts = nullptr,
                    std::string* refused = nullptr);
// LoadConfigFile reads no file larger than this.
inline constexpr size_t kMaxConfigFileBytes = 16u << 20;

// The editor text (no comment); empty when nothing was printed.
std::string PrintConfigXml(const DeviceConfig& config);
bool PrintConfigXml(const DeviceConfig& config, std::string& text);
// Older files written in GBK are accepted: text that is not UTF-8 is
// converted before parsing.
bool ParseConfigXml(std::string_view text, DeviceConfig& config, CutNumbers* cuts = nullptr,
                    std::string* refused = nullptr);

} // namespace panel
