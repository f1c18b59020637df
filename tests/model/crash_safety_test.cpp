// Kills a process that saves in a loop at random moments; the data file must always be
// whole, parse, and hold at least the last save the process finished.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "model/json_reader.h"
#include "support/workspace.h"

extern char** environ;

namespace quorvel {
namespace {

// Runs the saver for `run_for`, kills it, returns what it printed.
std::string run_and_kill(const std::filesystem::path& dir, std::chrono::microseconds run_for) {
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string exe = std::string(QUORVEL_HELPERS_DIR) + "/save_loop";
  const std::string arg = dir.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return {};
  }
  std::this_thread::sleep_for(run_for);  // the random moment of the crash, not a wait for a result
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  std::string printed;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
  close(out[0]);
  return printed;
}

int last_generation(const std::string& printed) {
  int last = -1;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = std::stoi(line);
  return last;
}

TEST(CrashSafety, KilledSaverNeverLeavesATornOrOlderFile) {
  testing::Workspace ws;
  {
    // A workspace of a few megabytes, so that kills land in the middle of writes.
    auto s = ws.state.lock();
    auto c = std::make_shared<Campaign>("K", ws.clock.now());
    auto& d = c->edit(s);
    for (int i = 0; i < 2000; ++i) {
      const std::string addr = "contact" + std::to_string(i) + "@example.org";
      d.contacts.push_back(Json{{"name", "Contact " + std::to_string(i)}, {"email", addr}});
      Json entry = new_tracking_entry();
      entry["steps"]["step_1"] = Json{{"sent_at", "2026-03-01T09:00:00Z"}, {"status", "sent"}};
      d.email_tracking.put(addr, entry);
      d.contact_current_nodes.insert({addr, std::string("step_2")});
    }
    s->campaigns.insert({"K", c});
  }
  ws.store.save_data();

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> moment_us(0, 200000);
  int acknowledged = 0;
  int saves_seen = 0;
  for (int round = 0; round < 200; ++round) {
    const int printed = last_generation(run_and_kill(ws.dir, std::chrono::microseconds(moment_us(rng))));
    Json doc;
    ASSERT_NO_THROW(doc = parse_json_file(ws.store.data_file())) << "round " << round;
    const int on_disk = doc["current_sender_index"].get<int>();
    // Every finished save is on disk; at most one unfinished save may have landed too.
    ASSERT_GE(on_disk, std::max(acknowledged, printed)) << "round " << round;
    ASSERT_LE(on_disk, std::max(acknowledged, printed) + 1) << "round " << round;
    ASSERT_EQ(doc["campaigns"]["K"]["contacts"].size(), 2000u);
    if (on_disk > 0) {
      ASSERT_EQ(doc["campaigns"]["K"]["status"], "gen-" + std::to_string(on_disk));
    }
    saves_seen += on_disk - acknowledged;
    acknowledged = on_disk;
  }
  // The kills must have hit a saver that was really saving.
  EXPECT_GT(saves_seen, 50);
}

}  // namespace
}  // namespace quorvel
