// The installed program itself: it starts, builds its window and ends cleanly on a
// termination signal, writing its data file on the way out.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <csignal>

#include "model/json_reader.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

TEST(Program, StartsOffscreenAndEndsCleanlyOnTerm) {
  testing::TempDir dir;
  QProcess program;
  program.setWorkingDirectory(QString::fromStdString(dir.path().string()));
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QUORVEL_SECRET_BACKEND", "vault");
  env.insert("HOME", QString::fromStdString(dir.path().string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir / "config").string()));
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral(QUORVEL_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted(10000));

  QByteArray output;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        output += program.readAll();
        return output.contains("UI initialized. Control tab ready.") || program.state() != QProcess::Running;
      },
      60000))
      << "neither ready nor ended within a minute: " << output.toStdString();
  output += program.readAll();
  ASSERT_TRUE(output.contains("UI initialized. Control tab ready.")) << output.toStdString();

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(20000)) << output.toStdString();
  output += program.readAll();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("Stopping connection monitor...")) << output.toStdString();
  EXPECT_TRUE(parse_json_file(dir / "email_campaign_data.json").contains("campaigns"));
}

}  // namespace
}  // namespace quorvel
