#pragma once
// A fake of the account service on 127.0.0.1: accounts made at their first sign-in, sessions, and one
// list of sealed machine records per account, with switches for expired sessions and refused logins.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/base/http/fake_service.hpp"

namespace test_support {

class FakeAccountService {
 public:
  FakeAccountService();
  ~FakeAccountService();

  std::string url() const { return service_->url(); }

  // Every session issued so far answers 401 "Sign in required" from now on.
  void expire_sessions();
  // Logins answer 403 "invalid_credentials" while set.
  void refuse_logins(bool refuse);
  // What /v1/auth/register answers with status 200 (an object with a "message" by default).
  void set_registration_answer(nlohmann::json answer);
  // The bodies /v1/auth/register was sent, in order.
  std::vector<std::string> registrations() const;
  // "METHOD path" of every request, in order.
  std::vector<std::string> requests() const;
  std::map<std::string, std::string> records(const std::string& email) const;

  struct State {
    mutable std::mutex lock;
    std::map<std::string, std::string> credentials;  // email -> credential
    std::map<std::string, std::string> sessions;     // token -> email
    std::set<std::string> expired;
    std::map<std::string, std::map<std::string, std::string>> records;  // email -> id -> record
    bool refuse_logins = false;
    nlohmann::json registration_answer = {{"message", "Registered."}};
    std::vector<std::string> registrations;
    int issued = 0;
    std::vector<std::string> requests;
  };

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<http::FakeService> service_;
};

}  // namespace test_support
