/*
 * Turns the test host's argv into TestHostOptions. Each flag takes its value either after "=" or
 * from the next argument, and both directory flags are required. Service addresses come from
 * core::loopback_service_config, fed the optional services file or "{}" when no file is given.
 * Every error returns a failure, and most failures include the usage text.
 */
#include "shell/testhost/test_host_args.h"

#include <string>

#include "core/files.h"
#include "core/text.h"

namespace tarravel::shell {

namespace {

// A services file is a few addresses; anything larger is no such file.
constexpr std::uint64_t kServicesFileLimit = 1 << 20;

}  // namespace

Result<TestHostOptions> parse_test_host_args(int argc, const char* const* argv) {
  static constexpr const char* kUsage =
      "usage: tarravel-testhost --data-dir DIR --local-data-dir DIR [--services FILE] [--port N]";
  TestHostOptions options;
  bool have_data = false;
  bool have_local = false;
  std::string services_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Only arguments that start with "--" are split at the first "=", so "--port=8080" gives
    // "--port" and "8080". A bare "x=y" falls through, takes the next argument as its value, and
    // is then rejected as an unknown option.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      // The next argument is always consumed as the value, even when it begins with "--" itself.
      value = argv[++i];
    } else {
      return fail("missing value for " + arg + "\n" + kUsage);
    }
    if (arg == "--data-dir") {
      options.data_dir = value;
      have_data = true;
    } else if (arg == "--local-data-dir") {
      options.local_data_dir = value;
      have_local = true;
    } else if (arg == "--services") {
      services_file = value;
    } else if (arg == "--port") {
      const auto port = core::parse_u64(value);
      // A parse_u64 failure or anything above 65535 is rejected; 0 passes.
      if (!port || *port > 65535) return fail("invalid port " + value + "\n" + kUsage);
      options.port = static_cast<int>(*port);
    } else {
      return fail("unknown option " + arg + "\n" + kUsage);
    }
  }
  // This is also reached with no arguments at all; a missing directory flag gets the bare usage
  // text with no reason line.
  if (!have_data || !have_local) return fail(kUsage);

  // Without a services file every address points at a closed loopback port.
  std::string services_json = "{}";
  if (!services_file.empty()) {
    // The size limit turns an oversized file into a read error instead of loading it.
    auto text = core::read_regular_file(services_file, kServicesFileLimit);
    if (!text) {
      return fail("cannot read services file " + services_file + ": " +
                  core::os_error_text(text.error()));
    }
    services_json = std::move(*text);
  }
  auto services = core::loopback_service_config(services_json);
  if (!services) return fail(services.error());  // it names the file itself
  options.services = std::move(*services);
  return options;
}

}  // namespace tarravel::shell
