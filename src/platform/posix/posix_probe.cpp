// A small program the process and single-instance tests start as a real, separate process.
//   posix_probe job-child <program> [args...]   start <program> in a kill-on-close job, print
//                                                "child <pid>" and its output lines, then wait
//   posix_probe single-instance <id> <folder> [args...]
//                                                claim the instance; the first prints "first",
//                                                then "message <json>" for one later start, exits 0
//   posix_probe kill-own-name                    kill by our own image name beside us; print
//                                                "killed <count>"
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/process.hpp"
#include "platform/single_instance.hpp"

namespace p = tarvex::platform;

namespace {

std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

int job_child(int argc, char** argv) {
  if (argc < 3) return 2;
  auto job = p::KillOnCloseJob::create();
  if (!job) {
    say("error " + job.error());
    return 1;
  }
  p::SpawnOptions options;
  options.program = argv[2];
  for (int i = 3; i < argc; ++i) options.args.push_back(argv[i]);
  options.job = *job;
  options.on_output = [](p::OutputStream, std::string line) { say("out " + line); };
  auto child = p::spawn(options);
  if (!child) {
    say("error " + child.error());
    return 1;
  }
  say("child " + std::to_string((*child)->pid()));
  for (;;) ::pause();
}

int single_instance(int argc, char** argv) {
  if (argc < 4) return 2;
  std::mutex m;
  std::condition_variable cv;
  std::optional<p::InstanceMessage> got;
  p::InstanceMessage ours;
  ours.args = p::current_process_arguments();
  char cwd[4096];
  ours.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  auto claim = p::claim_single_instance({argv[2], std::filesystem::path(argv[3])}, ours,
                                        [&](p::InstanceMessage msg) {
                                          std::lock_guard lock(m);
                                          if (!got) got = std::move(msg);
                                          cv.notify_all();
                                        });
  if (!claim) {
    say("error " + claim.error());
    return 1;
  }
  if (!claim->first()) {
    say("second");
    return 0;
  }
  say("first");
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value(); });
  tarvex::Json j = {{"args", got->args}, {"cwd", got->cwd}};
  say("message " + j.dump(-1, ' ', false, tarvex::Json::error_handler_t::replace));
  return 0;
}

int kill_own_name() {
  auto self = p::current_executable();
  if (!self) return 1;
  auto killed = p::kill_by_image_name(self->filename().string());
  if (!killed) {
    say("error " + killed.error());
    return 1;
  }
  say("killed " + std::to_string(*killed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "job-child") return job_child(argc, argv);
  if (mode == "single-instance") return single_instance(argc, argv);
  if (mode == "kill-own-name") return kill_own_name();
  std::cerr << "usage: posix_probe job-child|single-instance|kill-own-name ...\n";
  return 2;
}
