// The installed program itself: it starts, builds its window and ends cleanly on a
// termination signal, writing its data file on the way out; it works in a folder only while no
// other instance does.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>
#include <map>

#include "model/folder_lock.h"
#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

constexpr const char* kReady = "UI initialized. Control tab ready.";
constexpr const char* kInUse = "is in use by another Quorvel";

// One run of the program in `dir`, offscreen, with its secrets in a vault inside `dir`.
class ProgramRun {
 public:
  explicit ProgramRun(const testing::TempDir& dir) {
    program_.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUORVEL_SECRET_BACKEND", "vault");
    env.insert("HOME", QString::fromStdString(dir.path().string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
    program_.setProcessEnvironment(env);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(QStringLiteral(QUORVEL_PROGRAM), {});
  }
  ~ProgramRun() {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(10000);
    }
  }

  bool started() { return program_.waitForStarted(10000); }
  // Whether the output shows `text` before the program ends or a minute passes.
  bool says(const char* text) {
    static_cast<void>(QTest::qWaitFor(
        [&] {
          output_ += program_.readAll();
          return output_.contains(text) || program_.state() != QProcess::Running;
        },
        60000));
    output_ += program_.readAll();
    return output_.contains(text);
  }
  void signal(int sig) { ::kill(static_cast<pid_t>(program_.processId()), sig); }
  // Whether it has ended within 20 s, however.
  bool ended() {
    const bool done = program_.waitForFinished(20000) || program_.state() == QProcess::NotRunning;
    output_ += program_.readAll();
    return done;
  }
  // Whether it ended by itself with `code` within 20 s.
  bool ends_with(int code) {
    return ended() && program_.exitStatus() == QProcess::NormalExit && program_.exitCode() == code;
  }
  std::string output() const { return output_.toStdString(); }

 private:
  QProcess program_;
  QByteArray output_;
};

TEST(Program, StartsOffscreenAndEndsCleanlyOnTerm) {
  testing::TempDir dir;
  ProgramRun program(dir);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.says(kReady)) << program.output();

  program.signal(SIGTERM);
  ASSERT_TRUE(program.ends_with(0)) << program.output();
  EXPECT_TRUE(program.says("Stopping connection monitor...")) << program.output();
  EXPECT_TRUE(parse_json_file(dir / "email_campaign_data.json").contains("campaigns"));
}

// A folder that start-up would certainly change: the daily reset rewrites the data file, the
// loader removes a left-over temporary file and moves an unreadable list aside. Another holder
// of the folder's lock keeps every byte as it is; the program says why and ends.
TEST(Program, ASecondStartInAFolderInUseSaysSoAndTouchesNoFile) {
  testing::TempDir dir;
  testing::write_file(dir / "email_campaign_data.json", R"({"campaigns": {}, "sender_accounts": []})");
  testing::write_file(dir / ".email_campaign_data.json.tmp-left-over", "{");
  testing::write_file(dir / "unsubscribed.json", "not json");
  const auto holder = FolderLock::acquire(dir.path());
  ASSERT_TRUE(holder.lock) << holder.detail;
  const auto before = testing::folder_contents(dir.path());

  ProgramRun second(dir);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(second.says(kInUse)) << second.output();
  // The error box waits for a click; a termination signal ends it and the program.
  second.signal(SIGTERM);
  EXPECT_TRUE(second.ends_with(1)) << second.output();
  EXPECT_EQ(second.output().find(kReady), std::string::npos) << second.output();
  EXPECT_EQ(testing::folder_contents(dir.path()), before);
}

// Two real instances: the second is refused while the first runs; once the first is killed
// (no chance to clean up), the next start works.
TEST(Program, AKilledInstanceLeavesItsFolderFree) {
  testing::TempDir dir;
  ProgramRun first(dir);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.says(kReady)) << first.output();

  {
    ProgramRun second(dir);
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(second.says(kInUse)) << second.output();
    second.signal(SIGTERM);
    EXPECT_TRUE(second.ends_with(1)) << second.output();
  }

  first.signal(SIGKILL);
  ASSERT_TRUE(first.ended());

  ProgramRun third(dir);
  ASSERT_TRUE(third.started());
  ASSERT_TRUE(third.says(kReady)) << third.output();
  third.signal(SIGTERM);
  EXPECT_TRUE(third.ends_with(0)) << third.output();
}

}  // namespace
}  // namespace quorvel
