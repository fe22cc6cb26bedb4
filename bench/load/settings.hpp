#pragma once
// The run's settings, from the command line (see service_load.cpp).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/service_home.hpp"

namespace bench::load {

namespace fs = std::filesystem;

struct Settings {
  fs::path pelorin;
  int clients = 200;
  int chats = 20;
  int watch = 0;  // all the chats
  int seconds = 120;
  int turns = 0;  // the most a chat is prompted; none when 0
  int queue = 1;  // the prompts a chat is given at once
  int after = 60;
  int client_threads = 4;
};

inline Settings read_settings(int argc, char** argv) {
  if (argc < 2) fail("usage: service_load PELORIN [OPTION...]");
  Settings settings;
  settings.pelorin = fs::absolute(argv[1]);
  const std::map<std::string, int*> options = {
      {"--clients", &settings.clients}, {"--chats", &settings.chats},   {"--watch", &settings.watch},
      {"--seconds", &settings.seconds}, {"--after", &settings.after},   {"--client-threads", &settings.client_threads},
      {"--turns", &settings.turns},     {"--queue", &settings.queue},
  };
  for (int i = 2; i < argc; i += 2) {
    const auto option = options.find(argv[i]);
    if (option == options.end() || i + 1 >= argc) fail(std::string("unknown option ") + argv[i]);
    *option->second = std::atoi(argv[i + 1]);
  }
  if (settings.watch == 0) settings.watch = settings.chats;
  if (settings.clients < 1 || settings.chats < 1 || settings.watch < 1 || settings.watch > settings.chats ||
      settings.seconds < 1 || settings.after < 0 || settings.client_threads < 1 || settings.turns < 0 ||
      settings.queue < 1) {
    fail("settings out of range");
  }
  return settings;
}

}  // namespace bench::load
