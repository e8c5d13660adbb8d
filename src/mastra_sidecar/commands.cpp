// The agent server's commands.
#include "mastra_sidecar/commands.hpp"

#include "mastra_sidecar/mastra_sidecar.hpp"

namespace tarvex::mastra_sidecar {

namespace {

using framework::Request;
using framework::Runs;

Result<> prepare_for_update_command(Request& request) {
  // A meeting in progress is stopped with its last chunk flushed before anything is replaced.
  stop_meeting_recorder(*request.app);
  prepare_for_update(*request.app);
  return {};
}

// {baseUrl, secret}: the pages' only way to the server, so none of them calls a fixed address
// that another program may hold.
Result<Json> get_agent_server(Request& request) {
  auto connection = agent_connection(*request.app);
  if (!connection) return fail(std::move(connection.error()));
  return Json{{"baseUrl", connection->base_url}, {"secret", connection->secret}};
}

constexpr std::string_view kConnection = "{ baseUrl: string; secret: string }";

// clang-format off
constexpr framework::CommandSpec kCommands[] = {
    framework::command<&get_agent_server>          ("get_agent_server",   Runs::Task,     {}, kConnection),
    framework::command<&prepare_for_update_command>("prepare_for_update", Runs::Blocking),
};
// clang-format on

}  // namespace

std::span<const framework::CommandSpec> commands() {
  return kCommands;
}

}  // namespace tarvex::mastra_sidecar
