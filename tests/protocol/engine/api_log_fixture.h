// SPDX-License-Identifier: MIT
// For engine tests through the exports: the shipped library against the
// simulated device, with the callback log emptied before each test and again
// once its connection has ended.
#pragma once

#include "protocol/engine/callback_log.h"
#include "sim/api_fixture.h"

namespace velmo::engine_test {

class api_log_fixture_t : public sim_test::api_fixture_t {
protected:
    void SetUp() override {
        api_fixture_t::SetUp();
        log().reset();
    }
    void TearDown() override {
        api_fixture_t::TearDown();
        log().reset();
    }

    static callback_log_t& log() { return callback_log_t::instance(); }
};

}  // namespace velmo::engine_test
