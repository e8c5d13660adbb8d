// An application with only the single-instance plugin, started twice by the plugin's tests.
//   single_instance_probe <identifier> <socket folder> [args...]
// The first start prints "first" and, for the next start, "second-instance <json>", then exits 0.
#include <iostream>

#include "framework/plugins/single_instance.hpp"

using namespace tarvex;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  framework::SingleInstancePluginOptions options;
  options.socket_folder = argv[2];
  framework::AppBuilder builder;
  builder.plugin(std::make_unique<framework::SingleInstancePlugin>(
      [](framework::AppHandle& app, std::vector<std::string> args, std::string cwd) {
        Json j = {{"args", args}, {"cwd", cwd}, {"main", app.on_main_thread()}};
        std::cout << "second-instance " << j.dump(-1, ' ', false, Json::error_handler_t::replace)
                  << std::endl;
        app.exit(0);
      },
      options));
  framework::Context context;
  context.identifier = argv[1];
  auto app = builder.build(std::move(context));
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  std::cout << "first" << std::endl;
  return app->run();
}
