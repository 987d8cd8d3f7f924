// The XML configuration file (.tcf) and the text of the servicing editor:
// a DeviceConfig as a TinyXML tree.
#pragma once

#include "panel/config/DeviceConfig.h"

#include <cstddef>
#include <string>
#include <string_view>

class TiXmlNode;
class TiXmlDocument;

namespace panel {

// Appends the optional comment, Identify and TremakConfigFile to node.
void WriteConfigXml(const DeviceConfig& config, TiXmlNode* node, bool withComment);
// Fills the fields the document names into config (prepared by the caller);
// false when a required attribute is missing or not a number, or a count
// exceeds what the record holds. What was stored before a false stays.
bool ReadConfigXml(DeviceConfig& config, const TiXmlDocument& document);

// Written atomically with CR LF line ends and a four-space indent; false
// when the file could not be written (the errno in `error` when given).
bool SaveConfigFile(const DeviceConfig& config, const std::string& path, int* error = nullptr);
bool LoadConfigFile(const std::string& path, DeviceConfig& config);
// LoadConfigFile reads no file larger than this.
inline constexpr size_t kMaxConfigFileBytes = 16u << 20;

// The editor text (no comment); empty when nothing was printed.
std::string PrintConfigXml(const DeviceConfig& config);
bool PrintConfigXml(const DeviceConfig& config, std::string& text);
// Older files written in GBK are accepted: text that is not UTF-8 is
// converted before parsing.
bool ParseConfigXml(std::string_view text, DeviceConfig& config);

} // namespace panel
