// Runs one credential command in a process of its own, so that a test can give it an
// environment without a reachable Secret Service. Prints "ok <reply>" or "error <text>".
#include <cstdio>
#include <string>

#include "persistence/commands.hpp"

int main(int argc, char** argv) {
  using namespace morvane;
  std::string command = argc > 1 ? argv[1] : "";
  Result<std::string> reply = fail("unknown command");
  if (command == "save") reply = commands::save_credentials("u", "p");
  if (command == "load") reply = commands::load_credentials();
  if (command == "delete") reply = commands::delete_credentials();
  std::printf("%s %s", reply ? "ok" : "error", reply ? reply->c_str() : reply.error().c_str());
  return 0;
}
