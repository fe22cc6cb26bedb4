#pragma once
// One call that a page made through the command bridge: the name, the named arguments, the label of the
// calling window, and the reply through which it is answered exactly once, with a value or with one
// message. A reply dropped unanswered rejects the call, so a page never waits forever.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mac::gui {

class Reply {
 public:
  // `send` receives the answer once, from whichever thread answers, as the page's script reads it:
  // {"ok":true,"value":…} or {"ok":false,"error":"…"}.
  explicit Reply(std::function<void(std::string answer)> send);

  // The first answer counts; later ones are dropped.
  void resolve(const nlohmann::json& value) const;
  // With a value already written as JSON text, so that a record keeps the order of its members.
  void resolve_json(std::string_view json_text) const;
  void reject(std::string_view message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  nlohmann::json arguments;  // an object
  std::string window;        // the calling window's label
  Reply reply;
};

// True when it took the call (and answers it, now or later); false leaves the name unknown, and the
// bridge answers "Command {} not found".
using CommandHandler = std::function<bool(CommandCall& call)>;

}  // namespace mac::gui
