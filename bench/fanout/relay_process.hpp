#pragma once
// A relay of the benchmarks in a process of its own: it prints its port on its first line and ends
// when its standard input closes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/process/child.hpp"
#include "bench/fanout/clients.hpp"

namespace bench::fanout {

inline std::pair<base::process::Child, std::uint16_t> start_relay(
    std::filesystem::path program, std::vector<std::string> arguments,
    std::vector<std::pair<std::string, std::string>> environment) {
  base::process::Command command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  command.environment = std::move(environment);
  command.stdin_stream = base::process::Redirect::pipe();
  command.stdout_stream = base::process::Redirect::pipe();
  auto child = base::process::spawn(command);
  if (!child) fail("cannot start " + command.program.string() + ": " + child.error().message());
  std::string line;
  char byte;
  while (::read(child->stdout_pipe().get(), &byte, 1) == 1 && byte != '\n') line += byte;
  const int port = std::atoi(line.c_str());
  if (port <= 0 || port > 65535) fail(command.program.string() + " gave no port");
  return {std::move(*child), static_cast<std::uint16_t>(port)};
}

}  // namespace bench::fanout
