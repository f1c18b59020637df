/*
 * Tests loading and saving of tracking credentials. The JSON file in the program folder is read
 * for app id, secret and server URL; a plain secret found there is moved into the secret store and
 * removed from the file, and missing keys or a missing file keep the defaults. When the program
 * folder cannot be written, the file goes to the config folder and is found there on the next
 * load. unreachable_tracking_url is checked on loopback, private and public addresses.
 */
#include "model/tracking_credentials.h"

#include <gtest/gtest.h>

#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

class TrackingCredentialsTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::MemorySecretStore secrets;
  // Collects the messages that the credentials object prints.
  std::ostringstream out;
};

TEST_F(TrackingCredentialsTest, MissingFileKeepsDefaults) {
  TrackingCredentials tc(secrets, out, dir.path(), dir / "config");
  EXPECT_FALSE(tc.load_tracking_credentials());
  // The message names the file expected in the program folder.
  EXPECT_EQ(out.str(), "ℹ️ No credentials file found at: " + (dir / "tracking_credentials.json").string() + "\n");
  EXPECT_FALSE(tc.identity().configured());
  EXPECT_EQ(tc.identity().tracking_server_url, kDefaultTrackingServerUrl);
}

TEST_F(TrackingCredentialsTest, PlainSecretIsUsedAndMovedToTheStore) {
  testing::write_file(dir / "tracking_credentials.json",
                      R"({"app_id": "app-1", "app_secret": "s3cr3t-value", "server_url": "https://t.example"})");
  TrackingCredentials tc(secrets, out, dir.path(), dir / "config");
  EXPECT_TRUE(tc.load_tracking_credentials());
  EXPECT_EQ(tc.identity().tracking_app_secret, "s3cr3t-value");
  // The secret is stored under kSecretKey, and the rewritten file keeps the other keys in their
  // order without app_secret; nothing printed contains it.
  EXPECT_EQ(secrets.contents().at(TrackingCredentials::kSecretKey), "s3cr3t-value");
  const std::string text = testing::read_file(dir / "tracking_credentials.json");
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(parse_json_text(text).dump(), R"({"app_id":"app-1","server_url":"https://t.example"})");
  EXPECT_EQ(out.str().find("s3cr3t"), std::string::npos);

  // A fresh object finds the secret in the store, since the file no longer has it.
  TrackingCredentials again(secrets, out, dir.path(), dir / "config");
  EXPECT_TRUE(again.load_tracking_credentials());
  EXPECT_EQ(again.identity().tracking_app_secret, "s3cr3t-value");
}

TEST_F(TrackingCredentialsTest, MissingKeysKeepDefaults) {
  testing::write_file(dir / "tracking_credentials.json", R"({"app_id": "app-2"})");
  TrackingCredentials tc(secrets, out, dir.path(), dir / "config");
  EXPECT_TRUE(tc.load_tracking_credentials());
  EXPECT_EQ(tc.identity().tracking_app_id, "app-2");
  EXPECT_EQ(tc.identity().tracking_app_secret, "");
  EXPECT_EQ(tc.identity().tracking_server_url, kDefaultTrackingServerUrl);
}

TEST_F(TrackingCredentialsTest, MalformedFileLeavesDefaults) {
  testing::write_file(dir / "tracking_credentials.json", "{oops");
  TrackingCredentials tc(secrets, out, dir.path(), dir / "config");
  EXPECT_FALSE(tc.load_tracking_credentials());
  // A parse failure returns false and leaves the identity unconfigured.
  EXPECT_EQ(out.str().rfind("Error loading tracking credentials: ", 0), 0u);
  EXPECT_FALSE(tc.identity().configured());
}

TEST_F(TrackingCredentialsTest, UnwritableProgramFolderUsesTheConfigFolder) {
  // The folder does not exist, so writing into it fails and the save falls back to dir/config.
  const auto exe_dir = dir / "not-there";  // a folder nobody can write into
  TrackingCredentials tc(secrets, out, exe_dir, dir / "config");
  tc.set_identity({"app-3", "sec", "https://t.example"});
  tc.save_tracking_credentials();
  const auto written = dir / "config" / "tracking_credentials.json";
  EXPECT_TRUE(std::filesystem::exists(written));
  EXPECT_NE(out.str().find("💾 Saved credentials to: " + written.string()), std::string::npos);
  // _get_credentials_path then reports the file in the config folder.
  EXPECT_EQ(tc._get_credentials_path(), written);

  TrackingCredentials later(secrets, out, exe_dir, dir / "config");
  EXPECT_TRUE(later.load_tracking_credentials());
  EXPECT_EQ(later.identity().tracking_app_id, "app-3");
  EXPECT_EQ(later.identity().tracking_app_secret, "sec");
}

TEST(UnreachableTrackingUrl, LoopbackAndPrivateHostsOnly) {
  const std::string here = "points at this computer", lan = "is an address of a private network";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8787", here},       {"http://localhost:8787/", here},
      {"http://[::1]:8787", here},            {"https://10.1.2.3", lan},
      {"http://172.20.0.5:80", lan},          {"http://192.168.1.10", lan},
      {"http://169.254.1.1", lan},            {"http://[fd00::1]/", lan},
      {"https://track.example.org", ""},      {"http://172.32.0.1", ""},
      {"http://8.8.8.8:8787", ""},            {"not a url", ""},
  };
  for (const auto& [url, why] : cases)
    EXPECT_EQ(unreachable_tracking_url(url).value_or(""), why) << url;
}

}  // namespace
}  // namespace quorvel
