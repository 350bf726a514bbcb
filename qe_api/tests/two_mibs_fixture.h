// Two real MIBs of unique applications created by the test process, with
// the MIB log and response lines captured.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "mib_log_capture.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "tests/support/test_support.h"

// The two applications are named 'R' and 'S' followed by the pid modulo 100000, so concurrently
// running test processes create different MIBs.
class TwoMibs : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_.set_env("QEV_PROCESSES", "8");
        inst_.set_env("QEV_PARAMETERS", "10");
        inst_.set_env("QEV_MESSAGES", "40");
        // responses() is a function-local static shared by every fixture instance, so it is
        // emptied at each SetUp after the sink is installed.
        mib::set_response_sink(capture_response);
        responses().clear();
        const std::string tag = std::to_string(getpid() % 100000);
        for (int i = 0; i < 2; ++i) {
            std::string app = std::string(1, static_cast<char>('R' + i)) + tag;
            ASSERT_EQ(CreateMib(app.c_str(), "", &index_[i]), 0) << app;
            mib_unlock(index_[i]);
        }
    }
    void TearDown() override {
        // All descriptor slots are reset, not only the two created, and the sink is removed so no
        // later test appends to the static vector.
        for (int32_t i = 0; i < kMibDescriptorCount; ++i) ResetMibDescriptor(mib_get_descriptor(i));
        mib::set_response_sink(nullptr);
    }

    const std::vector<std::string>& lines() const { return log_.lines(); }
    static std::vector<std::string>& responses() {
        static std::vector<std::string> r;
        return r;
    }
    static void capture_response(const char* text) { responses().push_back(text); }

    // Maps fixture number 0 or 1 to its descriptor through index_.
    CMibDescriptor* Mib(int i) { return mib_get_descriptor(index_[i]); }
    // The ASSERT inside a void helper returns only from Store; the calling test goes on unless it
    // checks for fatal failures.
    void Store(int i, const std::string& text, int32_t type, int32_t id) {
        ASSERT_EQ(store_msg_in_mib(index_[i], text.c_str(), type, id), 0);
    }
    // Builds the text an informational event with this type, class and message renders to, for
    // comparison with captured lines.
    std::string EventText(int32_t type, int32_t event_class, const char* message) {
        EventObject event(type);
        event.severity = 'I';
        event.event_class = event_class;
        event.message = message;
        return event.Text(false).CStr();
    }

    corvane_test::TempInstallation inst_;
    MibLogCapture log_;
    // Stays -1 until SetUp stores the index CreateMib returns.
    int32_t index_[2] = {-1, -1};
};
