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
  std::ostringstream out;
};

TEST_F(TrackingCredentialsTest, MissingFileKeepsDefaults) {
  TrackingCredentials tc(secrets, out, dir.path(), dir / "config");
  EXPECT_FALSE(tc.load_tracking_credentials());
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
  EXPECT_EQ(secrets.contents().at(TrackingCredentials::kSecretKey), "s3cr3t-value");
  const std::string text = testing::read_file(dir / "tracking_credentials.json");
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(parse_json_text(text).dump(), R"({"app_id":"app-1","server_url":"https://t.example"})");
  EXPECT_EQ(out.str().find("s3cr3t"), std::string::npos);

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
  EXPECT_EQ(out.str().rfind("Error loading tracking credentials: ", 0), 0u);
  EXPECT_FALSE(tc.identity().configured());
}

TEST_F(TrackingCredentialsTest, UnwritableProgramFolderUsesTheConfigFolder) {
  const auto exe_dir = dir / "not-there";  // a folder nobody can write into
  TrackingCredentials tc(secrets, out, exe_dir, dir / "config");
  tc.set_identity({"app-3", "sec", "https://t.example"});
  tc.save_tracking_credentials();
  const auto written = dir / "config" / "tracking_credentials.json";
  EXPECT_TRUE(std::filesystem::exists(written));
  EXPECT_NE(out.str().find("💾 Saved credentials to: " + written.string()), std::string::npos);
  EXPECT_EQ(tc._get_credentials_path(), written);

  TrackingCredentials later(secrets, out, exe_dir, dir / "config");
  EXPECT_TRUE(later.load_tracking_credentials());
  EXPECT_EQ(later.identity().tracking_app_id, "app-3");
  EXPECT_EQ(later.identity().tracking_app_secret, "sec");
}

}  // namespace
}  // namespace quorvel
