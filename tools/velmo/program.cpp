#include "program.h"

namespace velmo::tool {

std::filesystem::path own_program() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::string sample_firmware_path() {
    const std::string self = own_program().string();
    return self.starts_with(VELMO_BUILD_TREE "/") ? VELMO_SAMPLE_FIRMWARE_SOURCE
                                                  : VELMO_SAMPLE_FIRMWARE_INSTALLED;
}

}  // namespace velmo::tool
