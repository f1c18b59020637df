// Child process of the crash-safety test: loads the data file in the folder given as its
// argument, then forever bumps a generation counter and saves, printing each generation
// once its save has returned. The parent kills it at random moments.
#include <iostream>

#include "base/activity_log.h"
#include "support/manual_dispatcher.h"
#include "base/core_events.h"
#include "model/app_state.h"
#include "base/clock.h"
#include "model/data_store.h"
#include "model/null_secret_store.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  SystemClock clock;
  ManualDispatcher dispatcher(clock);
  std::ostringstream quiet;
  ActivityLog log(clock, dispatcher, quiet);
  NullSecretStore secrets;
  CoreEvents events{dispatcher};
  AppState state;
  DataStore store(state, log, clock, dispatcher, secrets, events, dir / "email_campaign_data.json",
                  dir / "campaign_state.json");
  store.load_data();
  if (quiet.str().find("Error") != std::string::npos) {
    std::cerr << quiet.str();
    return 3;
  }
  while (true) {
    int generation;
    {
      auto s = state.lock();
      generation = ++s->current_sender_index;
      for (const auto& [name, campaign] : s->campaigns) campaign->edit(s).status = "gen-" + std::to_string(generation);
    }
    store.save_data();
    std::cout << generation << std::endl;
  }
}
