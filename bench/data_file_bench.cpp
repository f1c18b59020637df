// Generates a large workspace and measures the data file: load, full and incremental saves,
// how long a save holds campaign_lock, peak memory, and Python's json module on the same file.
// Usage: data_file_bench [folder] [campaigns] [contacts per campaign]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "base/clock.h"
#include "support/workspace.h"

using namespace quorvel;
using Seconds = std::chrono::duration<double>;

namespace {

template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

void generate(AppState& state, int campaigns, int contacts, TimePoint now) {
  auto s = state.lock();
  for (int a = 0; a < 5; ++a) {
    const std::string email = "sender" + std::to_string(a) + "@example.com";
    s->sender_accounts.push_back(Json{{"email", email}, {"smtp_server", "smtp.example.com"}, {"smtp_port", 587},
                                      {"imap_server", "imap.example.com"}, {"imap_port", 993}});
    s->account_usage[email] = Json{{"count", 12}, {"last_reset", utc_date(now)}};
    s->account_limits[email] = 100;
    s->account_enabled[email] = true;
  }
  for (int t = 0; t < 6; ++t)
    s->templates.push_back(Json{{"name", "Template " + std::to_string(t)}, {"subject", "Hello {first_name}"},
                                {"body", std::string(2000, 'x')}, {"attachments", Json::array()}, {"alignment", "left"}});
  for (int c = 0; c < campaigns; ++c) {
    const std::string name = "Campaign " + std::to_string(c);
    auto campaign = std::make_shared<Campaign>(name, now);
    auto& d = campaign->edit(s);
    const char* ids[] = {"step_1", "cond_1", "step_2", "step_3"};
    auto s1 = std::make_unique<StepNode>("step_1", 100, 100, "Template 0", 0.0);
    s1->connections["next"] = "cond_1";
    auto c1 = std::make_unique<ConditionNode>("cond_1", 300, 100, "If replied");
    c1->connections["YES"] = nullptr;
    c1->connections["NO"] = "step_2";
    auto s2 = std::make_unique<StepNode>("step_2", 500, 100, std::vector<std::string>{"Template 1", "Template 2"}, 48);
    s2->connections["next"] = "step_3";
    auto s3 = std::make_unique<StepNode>("step_3", 700, 100, "Template 3", 72);
    d.flow_nodes.insert({ids[0], std::move(s1)});
    d.flow_nodes.insert({ids[1], std::move(c1)});
    d.flow_nodes.insert({ids[2], std::move(s2)});
    d.flow_nodes.insert({ids[3], std::move(s3)});
    d.start_node_id = "step_1";
    d.contacts.reserve(contacts);
    for (int i = 0; i < contacts; ++i) {
      const std::string addr = "first" + std::to_string(i) + ".last" + std::to_string(c) + "@company" +
                               std::to_string(i % 97) + ".example.com";
      d.contacts.push_back(Json{{"name", "Fírst" + std::to_string(i) + " Lâst"}, {"email", addr},
                                {"company", "Company " + std::to_string(i % 97) + " GmbH"},
                                {"title", "Head of Operations"}, {"city", "Zürich"}});
      Json entry = new_tracking_entry();
      entry["opened"] = i % 3 == 0;
      for (const char* step : {"step_1", "step_2", "step_3"})
        entry["steps"][step] = Json{{"sent_at", isoformat_utc(now)}, {"status", "sent"}, {"template", "Template 1"}};
      entry["tracking_id"] = "6f1c9a2e-" + std::to_string(1000 + c) + "-4a2b-9c3d-" + std::to_string(100000000 + i);
      if (i % 3 == 0) {
        entry["opened_at"] = isoformat_utc(now);
        entry["open_source"] = "tracking_pixel";
      }
      d.email_tracking.insert({addr, std::move(entry)});
      d.contact_current_nodes.insert({addr, std::string("step_3")});
      ContactTimeline tl;
      tl.last_step_completed_at = now;
      tl.steps_sent.insert("step_1");
      tl.steps_sent.insert("step_2");
      tl.steps_sent.insert("step_3");
      d.contact_timelines.insert({addr, std::move(tl)});
    }
    s->campaigns.insert({name, campaign});
  }
}

double python_seconds(const std::string& what, const std::filesystem::path& file) {
  const std::filesystem::path out = file.parent_path() / "python_times.txt";
  const std::string cmd =
      "/usr/bin/python3 -c \"import json,time,sys; t=time.perf_counter(); d=json.load(open(sys.argv[1])); "
      "t1=time.perf_counter(); s=json.dumps(d, indent=2, ensure_ascii=True); open(sys.argv[1]+'.py','w').write(s); "
      "t2=time.perf_counter(); open(sys.argv[2],'w').write('%f %f' % (t1-t, t2-t1))\" " +
      file.string() + " " + out.string();
  if (std::system(cmd.c_str()) != 0) return -1;
  std::FILE* f = std::fopen(out.c_str(), "r");
  double load = -1, dump = -1;
  if (f) {
    if (std::fscanf(f, "%lf %lf", &load, &dump) != 2) load = dump = -1;
    std::fclose(f);
  }
  std::filesystem::remove(file.string() + ".py");
  return what == "load" ? load : dump;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "quorvel-bench";
  const int campaigns = argc > 2 ? std::atoi(argv[2]) : 20;
  const int contacts = argc > 3 ? std::atoi(argv[3]) : 5000;
  std::filesystem::create_directories(dir);

  SystemClock clock;
  testing::Workspace ws({.folder = dir, .clock = &clock});
  const auto file = ws.store.data_file();

  {
    // Generated in a state of its own, gone before the load, so the peak memory is the load's.
    AppState generated;
    const auto writer = ws.open_store(generated);
    generate(generated, campaigns, contacts, clock.now());
    const double first = timed([&] { writer->save_data(); });
    std::printf("workspace: %d campaigns x %d contacts, file %.1f MB (written in %.3f s)\n", campaigns, contacts,
                std::filesystem::file_size(file) / 1e6, first);
  }

  const double load = timed([&] { ws.store.load_data(); });
  const double full_save = timed([&] { ws.store.save_data(); });
  const auto full_hold = ws.store.last_lock_hold();
  const double unchanged_save = timed([&] { ws.store.save_data(); });
  {
    auto s = ws.state.lock();
    auto c = s->campaigns.begin()->second;
    auto& d = c->edit(s);
    d.email_tracking.begin().value()["replied"] = true;
  }
  const double one_contact_save = timed([&] { ws.store.save_data(); });
  const auto one_hold = ws.store.last_lock_hold();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double py_load = python_seconds("load", file);
  const double py_dump = python_seconds("dump", file);

  std::printf("load:                         %.3f s   (python json.load  %.3f s, %.1fx)\n", load, py_load, py_load / load);
  std::printf("save, everything serialised:  %.3f s   (python json.dumps %.3f s, %.1fx)\n", full_save, py_dump,
              py_dump / full_save);
  std::printf("save, nothing changed:        %.3f s\n", unchanged_save);
  std::printf("save after one contact:       %.3f s   (%.1fx python)\n", one_contact_save, py_dump / one_contact_save);
  std::printf("campaign_lock held by a save: %.1f ms after one contact changed, %.1f ms when all are serialised\n",
              one_hold.count() / 1e3, full_hold.count() / 1e3);
  std::printf("peak memory (max RSS):        %.0f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
