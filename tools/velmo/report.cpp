#include "report.h"

#include <cstdio>

namespace velmo::tool {

json_t& report() {
    static json_t document = json_t::object();
    return document;
}

void print_report(int exit_code, const std::string& message) {
    json_t& document = report();
    if (exit_code != 0) {
        document["error"] = {{"exit_code", exit_code}, {"message", message}};
    }
    // Bytes that are not UTF-8 (a path, a device's data as text) are
    // replaced rather than ending the document half written.
    std::fputs(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace velmo::tool
