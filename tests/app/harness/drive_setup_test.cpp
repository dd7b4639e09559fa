// The setup driver's own decisions: which account servers it talks to, and how its summary line
// words what the run ended with.
#include "harness/drive_setup.h"

#include <gtest/gtest.h>

namespace vn::app {
namespace {

// The accepted form is narrow: lower-case http, then localhost, [::1] or a 127 address in four
// plain decimal parts, then an optional port, path or query. Short, octal and zero-padded
// spellings are refused even though some resolvers take them for this machine, so the check does
// not depend on how an address is later resolved.
TEST(DriveSetupAddressTest, OnlyPlainHttpToThisMachineWithoutUserInformation) {
  struct AddressCase {
    const char* address;
    bool local;
  };
  const AddressCase cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:18931", true},
      {"http://127.255.3.4/", true},
      {"http://localhost", true},
      {"http://localhost:9000/api?x=1#y", true},
      {"http://[::1]", true},
      {"http://[::1]:8080/", true},
      {"http://127.0.0.1/path@elsewhere.example", true},  // an @ in the path is no user information
      // A prefix that looks local is not enough.
      {"http://localhost.example.org", false},
      {"http://127.0.0.1.example.org", false},
      {"http://127.0.0.1@evil.example", false},
      {"http://user@127.0.0.1", false},
      {"http://user:pw@localhost:80/", false},
      {"http://evil.example#@127.0.0.1", false},
      {"http://127.0.0.1\\@evil.example", false},
      // Another scheme, or none.
      {"https://127.0.0.1", false},
      {"HTTP://127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
      {"//127.0.0.1", false},
      {"", false},
      // Other hosts and spellings of them.
      {"http://", false},
      {"http:///path", false},
      {"http://128.0.0.1", false},
      {"http://10.0.0.1", false},
      {"http://127.1", false},
      {"http://0177.0.0.1", false},
      {"http://127.0.0.01", false},
      {"http://127.0.0.1.", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://[::2]", false},
      {"http://[::1", false},
      {"http://[::1]x", false},
      {"http://localhostx", false},
      {"http://%6cocalhost", false},
      // Ports: digits from 1 to 65535.
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:99999999999", false},
      {"http://127.0.0.1:80x", false},
      {"http://127.0.0.1:-1", false},
      // Nothing hidden in white space or control characters.
      {"http://127.0.0.1 .evil.example", false},
      {"http://127.0.0.1\t", false},
      {" http://127.0.0.1", false},
  };
  // A case that fails does not end the loop, and its address is printed, so one run shows every
  // wrong answer.
  for (const AddressCase& c : cases) {
    EXPECT_EQ(DriveSetup::IsLocalServer(c.address), c.local) << c.address;
  }
}

// Sets the name alone and leaves the other fields at their defaults, as the tests here compare
// nothing but names.
Device DriveDeviceNamed(std::string name) {
  Device d;
  d.name = std::move(name);
  return d;
}

TEST(DriveSetupSummaryTest, DeviceNamesAreJsonStrings) {
  struct NamesCase {
    std::vector<std::string> names;
    std::string want;
  };
  const NamesCase cases[] = {
      {{}, "[]"},
      {{"Safari on vm"}, R"(["Safari on vm"])"},
      {{"a\"b\\c"}, R"(["a\"b\\c"])"},
      {{"one", "line\nfeed\ttab"}, R"(["one", "line\nfeed\ttab"])"},
      {{std::string("nul\0bell\a", 9)}, R"(["nul\u0000bell\u0007"])"},
      {{"Ünïcødé Mac"}, R"(["Ünïcødé Mac"])"},
  };
  for (const NamesCase& c : cases) {
    std::vector<Device> devices;
    for (const std::string& n : c.names) devices.push_back(DriveDeviceNamed(n));
    EXPECT_EQ(DriveSetup::QuotedNames(devices), c.want);
  }
}

TEST(DriveSetupSummaryTest, LineWithAndWithoutStatus) {
  // Without a status the bookmark count reads -1, which keeps "not known" apart from a Safari with
  // 0 bookmarks.
  EXPECT_EQ(DriveSetup::SummaryLine("Ready", std::nullopt, {}, std::nullopt),
            "  after sync: Ready; bookmarks -1; last result none; devices []; problem none");

  CoreStatus status;
  // A status that has a count but no last result: the count is shown and the result still reads
  // none.
  status.safari.bookmarks = 8;
  EXPECT_EQ(DriveSetup::SummaryLine("Ready", status, {}, std::nullopt),
            "  after sync: Ready; bookmarks 8; last result none; devices []; problem none");

  SyncResult result;
  result.status = "ok";
  result.changedSafari = 12;
  result.changedCloud = 3;
  result.replace = true;
  status.lastResult = result;
  Problem problem;
  problem.title = "Vantrel can't reach its server";
  // With everything present, the result part has the form that ResultSummary gives, the devices
  // keep the order they were passed in, and the problem is worded by its title.
  EXPECT_EQ(DriveSetup::SummaryLine("Synced now", status,
                                    {DriveDeviceNamed("a\"b\\c"), DriveDeviceNamed("Safari on vm")}, problem),
            "  after sync: Synced now; bookmarks 8; last result ok safari+12 cloud+3 replace true; devices "
            "[\"a\\\"b\\\\c\", \"Safari on vm\"]; problem Vantrel can't reach its server");

  result.replace = std::nullopt;  // an absent replace reads false
  result.status = "confirm";
  // The counts 12 and 3 are still those set above. The status word is printed as it stands, so a
  // result that waits for an answer reads confirm where a finished one reads ok.
  EXPECT_EQ(DriveSetup::ResultSummary(result), "confirm safari+12 cloud+3 replace false");
}

}  // namespace
}  // namespace vn::app
