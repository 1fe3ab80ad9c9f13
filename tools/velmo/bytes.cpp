// SPDX-License-Identifier: MIT
#include "bytes.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "exit_codes.h"

namespace velmo::tool {

// Turns hex words into numbers and bytes, reads a whole file or stdin under a size limit, and lays
// bytes out as a hex dump. parse_hex_bytes sends its words through parse_hex, which wants the
// entire text used up: "1g", "0x", "-1" and a number past 32 bits give no value. read_file gets
// its stream from open_input, whose pointer also carries the way to let go of it, and reports
// trouble by throwing failure_t.
std::optional<uint32_t> parse_hex(std::string_view text, uint32_t max) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// The limit 0xFF makes the cast below lossless: "100" is 256 and is refused. An empty list gives
// no bytes.
bytes_t parse_hex_bytes(const std::vector<std::string>& words) {
    bytes_t bytes;
    bytes.reserve(words.size());
    for (const std::string& word : words) {
        const std::optional<uint32_t> value = parse_hex(word, 0xFF);
        if (!value) {
            throw failure_t{exit_usage, "'" + word + "' is not a byte in hex (00 to ff)"};
        }
        bytes.push_back(static_cast<uint8_t>(*value));
    }
    return bytes;
}

namespace {

using file_ptr_t = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Takes the error number by value, so that building the message cannot change it first.
failure_t read_failure(const std::string& path, int error) {
    return failure_t{exit_no_input, "cannot read " + path + ": " + std::strerror(error)};
}

failure_t too_large(const std::string& path, uint64_t most, const std::string& why) {
    return failure_t{exit_bad_input,
                     path + ": more than " + std::to_string(most) + " bytes, the most it may hold: " + why};
}

// stdin for "-", which must not be closed with the file.
file_ptr_t open_input(const std::string& path) {
    if (path == "-") {
#if defined(_WIN32)
        // Text mode would turn CR LF into LF and could end the input at a 0x1A byte.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        return file_ptr_t(stdin, [](std::FILE*) { return 0; });
    }
    // A failed fopen gives a null pointer, on which the deleter does not run; the caller tests for
    // it.
    return file_ptr_t(std::fopen(path.c_str(), "rb"), std::fclose);
}

}  // namespace

bytes_t read_file(const std::string& path, uint64_t most, const std::string& why) {
    const file_ptr_t file = open_input(path);
    if (!file) {
        throw read_failure(path, errno);
    }
    // A regular file says its size: a huge one is refused before a byte is
    // read. A pipe or a device is read up to one byte past the limit.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<uint64_t>(status.st_size) > most) {
        throw too_large(path, most, why);
    }
    bytes_t bytes;
    // The limit is tested after a chunk has been appended, so bytes can outgrow most by up to one
    // chunk before the throw.
    uint8_t chunk[65536];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > most) {
            throw too_large(path, most, why);
        }
        // A short read means the end or an error, so only then is ferror asked. A file of 131072
        // bytes takes three reads, the last of them giving 0.
        if (got < sizeof chunk) {
            // A directory opens, and fails its first read with EISDIR.
            if (std::ferror(file.get()) != 0) {
                throw read_failure(path, errno);
            }
            return bytes;
        }
    }
}

// 20 bytes make two lines: the second starts with 00000010 and holds 4 bytes and 12 blank columns.
// No bytes make an empty string.
std::string hex_dump(std::span<const uint8_t> bytes) {
    std::string out;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        char field[24];
        std::snprintf(field, sizeof field, "%08zx ", line);
        out += field;
        std::string text;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                std::snprintf(field, sizeof field, " %02x", bytes[i]);
                out += field;
                // Compared as ASCII codes, so the result does not depend on the locale.
                text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                // As wide as " %02x", which keeps the text column of a short last line in place.
                out += "   ";
            }
        }
        out += "  |" + text + "|\n";
    }
    return out;
}

}  // namespace velmo::tool
