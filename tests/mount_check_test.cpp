// How a shared folder's file system is judged from what the mount table says
// of it, and a GlusterFS client from what it shows at its mount's root.
#include "mount_check.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using mounts::Reach;
using testsupport::ScratchFolder;
using testsupport::WriteFile;

TEST(MountCheck, LocksReachEveryMachineOnlyWhereTheServerKeepsThem)
{
    const struct {
        const char* Type;
        const char* Options;
        Reach Locks;
    } cases[] = {
        {"nfs4", "rw,relatime,vers=4.2,hard,proto=tcp,local_lock=none", Reach::EveryMachine},
        {"nfs", "rw,vers=3,nolock,proto=tcp", Reach::ThisMachineOnly},
        {"nfs4", "rw,vers=4.1,local_lock=all", Reach::ThisMachineOnly},
        {"nfs", "rw,vers=3,local_lock=posix", Reach::ThisMachineOnly},
        {"nfs", "rw,vers=3,local_lock=flock", Reach::EveryMachine},  // the program's locks are not flock's
        {"cifs", "rw,vers=3.1.1,cache=strict", Reach::EveryMachine},
        {"cifs", "rw,vers=3.1.1,nobrl", Reach::ThisMachineOnly},
        {"fuse.sshfs", "rw,user_id=0,group_id=0", Reach::ThisMachineOnly},
        {"fuse.bindfs", "rw,user_id=0,group_id=0", Reach::Unknown},
        {"9p", "rw,trans=virtio", Reach::Unknown},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.Type) + " " + each.Options);
        const mounts::Assessment found = mounts::judged({each.Type, "/mnt", "server:/export", each.Options});
        EXPECT_EQ(found.Locks, each.Locks);
        EXPECT_EQ(found.losesEntries(), each.Locks == Reach::ThisMachineOnly);
        EXPECT_TRUE(found.Changes.empty());
    }
}

// A client's hidden folder as GlusterFS shows it: its command line, and the
// translators of its active graph, reached through a link.
class GlusterClient : public testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        GTEST_SKIP() << "GlusterFS's clients mount on Linux";
#endif
    }
    void client(const std::string& Options, const std::vector<std::string>& Translators)
    {
        const std::string meta = Scratch.Path(".meta");
        std::filesystem::create_directories(meta + "/graphs/graph-1");
        WriteFile(meta + "/cmdline", "{ \n  \"Cmdlinestr\": \"glusterfs --volfile-server=host --volfile-id=v " +
                                         Options + " /mnt/v\"\n}\n");
        for (const std::string& name : Translators)
            std::filesystem::create_directory(meta + "/graphs/graph-1/" + name);
        std::filesystem::create_directory_symlink("graph-1", meta + "/graphs/active");
    }
    mounts::Assessment judged() { return mounts::judged({"fuse.glusterfs", Scratch.Path(""), "host:v", "rw"}); }

    ScratchFolder Scratch;
};

TEST_F(GlusterClient, TheSettingsThatLostEntriesAreNamed)
{
    const struct {
        const char* Options;
        std::vector<std::string> Translators;
        std::vector<std::string> Changes;
    } cases[] = {
        {"--entry-timeout=0 --attribute-timeout=0", {"v-client-0", "v-dht", "v-io-threads"}, {}},
        {"--attribute-timeout=0 --entry-timeout=0", {"v-client-0"}, {}},
        {"",
         {"v-client-0", "v-md-cache"},
         {"performance.stat-prefetch off (gluster volume set)", "entry-timeout=0 (a mount option)"}},
        {"--entry-timeout=0.5", {"v-client-0"}, {"entry-timeout=0 (a mount option)"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.Options);
        std::filesystem::remove_all(Scratch.Path(".meta"));
        client(each.Options, each.Translators);
        const mounts::Assessment found = judged();
        EXPECT_EQ(found.Locks, Reach::EveryMachine);
        EXPECT_EQ(found.Changes, each.Changes);
        EXPECT_EQ(found.losesEntries(), !each.Changes.empty());
        EXPECT_TRUE(found.Notes.empty());
    }
}

// Its cache of small files is no cause of lost entries for the program's
// own build, and is told of for the Windows build's sake.
TEST_F(GlusterClient, ACacheOfSmallFilesIsToldOfAsANote)
{
    client("--entry-timeout=0", {"v-client-0", "v-quick-read"});
    const mounts::Assessment found = judged();
    EXPECT_TRUE(found.Changes.empty());
    ASSERT_EQ(found.Notes.size(), 1U);
    EXPECT_NE(found.Notes[0].find("performance.quick-read off"), std::string::npos);
}

TEST_F(GlusterClient, AClientThatShowsNothingIsToldOfAndNotJudged)
{
    const mounts::Assessment found = judged();
    EXPECT_TRUE(found.Changes.empty());
    ASSERT_EQ(found.Notes.size(), 1U);
    EXPECT_NE(found.Notes[0].find("cannot be read"), std::string::npos);
}

}  // namespace
