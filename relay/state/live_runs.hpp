#pragma once
// What the running turns of chats have shown and asked so far, for a client that watches a chat while
// its turn runs.
#include "relay/live/questions.hpp"
#include "relay/live/turn.hpp"
#include "relay/state/locked.hpp"

namespace relay::state {

struct LiveRuns {
  // Whoever needs both takes "live turns" first.
  Locked<live::Turns> turns{"live turns"};
  Locked<live::Questions> questions{"live questions"};
};

}  // namespace relay::state
