#pragma once
// The test host's command line.
#include "base/result.h"
#include "shell/testhost/test_host.h"

namespace tarravel::shell {

// --data-dir DIR --local-data-dir DIR [--services FILE] [--port N], each also as --name=value;
// answers the options (bodies and hook not set) or a usage text.
Result<TestHostOptions> parse_test_host_args(int argc, const char* const* argv);

}  // namespace tarravel::shell
