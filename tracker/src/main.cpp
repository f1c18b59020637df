// quorvel-tracker: the open-tracking service (see README.md beside this folder).
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return quorvel::tracker::CommandLine(std::cout, std::cerr).run(args);
  } catch (const std::exception& e) {
    std::cerr << "quorvel-tracker: " << e.what() << std::endl;
    return 1;
  }
}
