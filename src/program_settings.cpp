/*
 * Reads settings by moving the position in the shared MIni, which stays moved afterwards.
 */
#include "program_settings.h"

#include <cstdlib>

namespace {

// Keeps a null from reaching strtol through styleOf, which needs a real string.
const char* shown(const char* setting) { return setting != nullptr ? setting : ""; }

}  // namespace

const char* outputFileSetting()
{
    MIni.PointAtFirstGroup();
    MIni.PointAtFirstItem();
    return shown(MIni.GetCurrentData());
}

const char* messageStyleSetting()
{
    // Called only to put MIni on the first item; the returned text is ignored.
    outputFileSetting();
    MIni.PointAtNextItem();
    return shown(MIni.GetCurrentData());
}

Style styleOf(const char* setting)
{
    const long value = std::strtol(setting, nullptr, 10);
    return value == 0 ? Style::Windows : value == 1 ? Style::Unix : Style::Unknown;
}

bool unixStyle() { return styleOf(messageStyleSetting()) == Style::Unix; }
