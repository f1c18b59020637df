#pragma once
// A campaign's run flags, read together.

namespace quorvel {

struct RunFlags {
  bool running = false;
  bool paused = false;
  bool waiting = false;  // for the connection
  bool operator==(const RunFlags&) const = default;
};

}  // namespace quorvel
