// The JSON document of --json: each subcommand fills its fields as it goes,
// and main prints it once, at the end, with the failure that ended the
// command if one did. Nothing else reaches stdout under --json.
#pragma once

#include <nlohmann/json.hpp>

namespace velmo::tool {

using json_t = nlohmann::ordered_json;

// The one document of this run.
json_t& report();

// Prints the document on stdout; with "error": {"exit_code", "message"}
// added when the command failed (exit_code not 0).
void print_report(int exit_code, const std::string& message);

}  // namespace velmo::tool
