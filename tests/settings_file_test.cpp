/*
 * Checks how a settings file is created, read and changed. Each test puts a MIni store behind a
 * SettingsFile whose path lies in a scratch folder of its own, so no test meets another's file.
 * The value a call returns, the bytes it leaves on disk and the items it leaves in the store are
 * compared separately, since one can be right while another is wrong.
 */
#include "settings_file.h"

#include "MIni.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::ReadFile;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

namespace {

// Compared byte for byte, so the CR LF line ends and the closing blank line count too.
constexpr const char* kDefaults = "[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 1\r\n\r\n";

// A std::string must not be made from a null pointer, so an item without a value reads as
// "(none)".
std::string settingOf(MIni& Store, const char* Item)
{
    const char* value = Store.GetData(SettingsFile::kGroup, Item);
    return value != nullptr ? value : "(none)";
}

}  // namespace

TEST(SettingsFile, AFirstLoadMakesTheDefaultsAndALaterOneReadsThem)
{
    ScratchFolder scratch;
    MIni store;
    SettingsFile settings(store, scratch.Path("settings.ini"));
    // This read must not make the file, or the load after it would not report Created.
    EXPECT_EQ(settings.read(nullptr), SettingsFile::Found::Missing);
    EXPECT_EQ(settings.load(nullptr), SettingsFile::Loaded::Created);
    EXPECT_EQ(ReadFile(scratch.Path("settings.ini")), kDefaults);
    EXPECT_EQ(settings.load(nullptr), SettingsFile::Loaded::Read);
    EXPECT_EQ(settingOf(store, "message_style"), "1");
}

// One setting is changed in the file as it is now: what another session
// changed since this one loaded it stays.
TEST(SettingsFile, AChangeKeepsAnotherSessionsChangeOfTheOtherSetting)
{
    ScratchFolder scratch;
    MIni store;
    SettingsFile settings(store, scratch.Path("settings.ini"));
    WriteFile(scratch.Path("settings.ini"), kDefaults);
    ASSERT_EQ(settings.load(nullptr), SettingsFile::Loaded::Read);
    // The store still holds message_style 1 while the file now says 0: a change written from the
    // store alone would put the 1 back.
    WriteFile(scratch.Path("settings.ini"), "[SETTINGS]\r\nfile = entries.xml\r\nmessage_style = 0\r\n\r\n");
    EXPECT_TRUE(settings.change("file", "new.xml", nullptr));
    EXPECT_EQ(ReadFile(scratch.Path("settings.ini")), "[SETTINGS]\r\nfile = new.xml\r\nmessage_style = 0\r\n\r\n");
    EXPECT_EQ(settingOf(store, "file"), "new.xml");
    EXPECT_EQ(settingOf(store, "message_style"), "0");
}

// A file that is there but holds no settings may be the user's: it is never saved over.
TEST(SettingsFile, AFileWithoutSettingsIsNeverSavedOver)
{
    ScratchFolder scratch;
    MIni store;
    SettingsFile settings(store, scratch.Path("settings.ini"));
    const std::string notSettings = "some notes\r\nof the user's\r\n";
    WriteFile(scratch.Path("settings.ini"), notSettings);
    EXPECT_EQ(settings.read(nullptr), SettingsFile::Found::Unreadable);
    EXPECT_FALSE(settings.change("message_style", "0", nullptr));
    EXPECT_EQ(ReadFile(scratch.Path("settings.ini")), notSettings);
}
