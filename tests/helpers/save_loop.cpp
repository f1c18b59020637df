// Child process of the crash-safety test: loads the data file in the folder given as its
// argument, then forever bumps a generation counter and saves, printing each generation
// once its save has returned. The parent kills it at random moments.
#include <iostream>

#include "support/workspace.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  testing::Workspace ws({.folder = argv[1]});
  ws.store.load_data();
  if (ws.out.text().find("Error") != std::string::npos) {
    std::cerr << ws.out.text();
    return 3;
  }
  while (true) {
    int generation;
    {
      auto s = ws.state.lock();
      generation = ++s->current_sender_index;
      for (const auto& [name, campaign] : s->campaigns) campaign->edit(s).status = "gen-" + std::to_string(generation);
    }
    ws.store.save_data();
    std::cout << generation << std::endl;
  }
}
