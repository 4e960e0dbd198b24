// The backup's layout: which entry a path of the backup belongs to and where it goes back on the
// host, and that every file a whole run writes has its entry.

#include "ravenhold/backup/backup_layout.h"

#include <gtest/gtest.h>

#include "ravenhold/backup/manifest.h"
#include "ravenhold/startup/registry/registry_api.h"
#include "tests/ravenhold/backup/capture_fixture.h"

namespace capture_test {
namespace {

using namespace ravenhold;

HostPlaces demoPlaces() {
    HostPlaces places;
    places.rootPath = "C:\\Kovra\\";
    places.configurationPath = "C:\\Kovra\\Switch\\";
    places.switchFiles = {"Meridian1_DTMF.ini"};
    places.eventMonitoringDatabase = "C:\\Kovra\\EMS\\database";
    places.messageAgingDatabase = "C:\\Kovra\\Data\\MessageAging.mdb";
    return places;
}

TEST(BackupLayout, EachPathGoesBackToItsHostPlace) {
    struct Case {
        const char* path;
        const LayoutEntry* entry;
        const char* destination;
    };
    const std::vector<Case> cases = {
        {"Routing.rul", &kRoutingRulesEntry, "C:\\Kovra\\Support\\Routing.rul"},
        {"routing.RUL", &kRoutingRulesEntry, "C:\\Kovra\\Support\\Routing.rul"},
        {"Meridian1_DTMF.ini", &kSwitchFilesEntry, "C:\\Kovra\\Switch\\Meridian1_DTMF.ini"},
        {"Definity.twd", &kToneFilesEntry, "C:\\Kovra\\Switch\\Definity.twd"},
        {"Stream Files/1/1001.vox", &kStreamFilesEntry, "C:\\Kovra\\Stream Files\\1\\1001.vox"},
        {"DefaultConfig/ENU/Goodbye.wav", &kDefaultConfigEntry,
         "C:\\Kovra\\Localize\\DefaultConfiguration\\ENU\\Goodbye.wav"},
        {"EMSDatabase/archive/2008.mdb", &kEventMonitoringEntry,
         "C:\\Kovra\\EMS\\database\\archive\\2008.mdb"},
        {"MDBCertificate.MDB", &kMdbCertificateEntry, "C:\\Kovra\\Data\\MessageAging.mdb"},
        // Entries whose place is no host folder, and paths that belong to no entry.
        {"KovraDBBackUp.sql", &kKovraDBEntry, ""},
        {"Messages/jsmith/Inbox.mbox", &kMessagesEntry, ""},
        {"Other.ini", nullptr, ""},
        {"Stream Files", nullptr, ""},
        {"Routing.rul/x", nullptr, ""},
        {"Switch/Meridian1_DTMF.ini", nullptr, ""},
    };
    const HostPlaces places = demoPlaces();
    for (const Case& c : cases) {
        const LayoutMatch match = FindLayoutEntry(c.path, places);
        EXPECT_EQ(match.entry, c.entry) << c.path;
        EXPECT_EQ(HostDestinationOf(match, places), c.destination) << c.path;
    }
    // Without the registry values, no file has a place.
    EXPECT_EQ(HostDestinationOf(FindLayoutEntry("Stream Files/1/1001.vox", {}), {}), "");
}

class LayoutRun : public CaptureFixture {};

// A capture step that writes a name the layout does not know would leave a file that no restore
// puts back.
TEST_F(LayoutRun, EveryFileARunWritesHasItsEntry) {
    layHost();
    layDatabases();
    includeReports = true;
    ASSERT_EQ(wholeRun(true), ravenhold::kExitRunClean);
    RegistryAPI registry(machine_->registry(), machine_->codePage());
    const HostPlaces places = ReadHostPlaces(registry);
    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    ASSERT_GE(m.entries.size(), 10u);
    for (const ManifestEntry& e : m.entries) {
        const LayoutMatch match = FindLayoutEntry(e.path, places);
        ASSERT_NE(match.entry, nullptr) << e.path;
        const bool hostFile = match.entry->place == HostPlace::RootPath ||
                              match.entry->place == HostPlace::ConfigurationPath ||
                              match.entry->place == HostPlace::EventMonitoringDatabase;
        EXPECT_EQ(!HostDestinationOf(match, places).empty(), hostFile) << e.path;
    }
}

} // namespace
} // namespace capture_test
