// The two settings as the menu and the options read them: by position, the
// first item of the first group the entries file, the item after it the
// message style. That finds "file" and "message_style" because the store
// keeps names in byte order.
#ifndef QUILLET_PROGRAM_SETTINGS_H
#define QUILLET_PROGRAM_SETTINGS_H

#include "MIni.h"
#include "durable.h"
#include "settings_file.h"

extern MIni MIni;
// The handle through which the commands look at and read the entries file.
extern durable::File fp;
extern SettingsFile settingsFile;

constexpr const char* kSettingsFile = "settings.ini";

const char* outputFileSetting();
const char* messageStyleSetting();

enum class Style { Windows, Unix, Unknown };
// A style is its leading decimal integer: 0 (or no digits) Windows, 1 Unix.
Style styleOf(const char* setting);
bool unixStyle();

#endif
