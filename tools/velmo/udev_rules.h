// SPDX-License-Identifier: MIT
// The contents of udev/60-velmo.rules, built into the tool.
#pragma once

namespace velmo::tool {

extern const char* const udev_rules_text;

}  // namespace velmo::tool
