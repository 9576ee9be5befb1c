// tarravel-testhost: the program's back end and page on 127.0.0.1 for end-to-end tests.
#include <unistd.h>
#include <cstdio>
#include <iostream>

#include "app/app.h"
#include "shell/testhost/test_host.h"
#include "shell/testhost/test_host_args.h"

int main(int argc, char** argv) {
  using namespace tarravel;
  auto options = shell::parse_test_host_args(argc, argv);
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }
  options->register_commands = app::register_all_commands;
  options->setup = app::setup_app;

  shell::TestHost host(std::move(*options));
  if (auto started = host.start(); !started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  std::cout << "READY " << host.base_url() << " " << host.key() << std::endl;
  host.serve();
  // Running tasks are not awaited, just as in the program.
  std::fflush(nullptr);
  _exit(0);
}
