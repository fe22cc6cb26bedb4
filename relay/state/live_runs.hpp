#pragma once
// What the running turns of chats have shown and asked so far, for a client that watches a chat while
// its turn runs.
#include "base/sync/locked.hpp"
#include "relay/live/questions.hpp"
#include "relay/live/turn.hpp"

namespace relay::state {

struct LiveRuns {
  // Whoever needs both takes "live turns" first.
  base::sync::Locked<live::Turns> turns{"live turns"};
  base::sync::Locked<live::Questions> questions{"live questions"};
};

}  // namespace relay::state
