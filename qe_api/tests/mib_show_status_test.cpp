// SHOW MIBSTATUS on a real MIB.
#include <string>
#include <vector>

#include "operator/mib_show_status.h"
#include "two_mibs_fixture.h"

namespace {

using ShowMibStatus = TwoMibs;

// show_mib_status writes its lines through responses(). The patrol form packs name, connection and
// event state into one line. After ResetMibDescriptor, both forms report no connection, and
// show_mib_status returns -1 with an error line.
TEST_F(ShowMibStatus, NormalAndPatrolTexts) {
    ASSERT_EQ(index_[0], 0);
    const std::string section = Mib(0)->section_name_;
    EXPECT_EQ(show_mib_status(nullptr), 0);
    EXPECT_EQ(responses(), (std::vector<std::string>{"Connected to MIB " + section, "Message events are OFF"}));
    Mib(0)->view_.header()->EnableEvents(op_eventmsg);
    EXPECT_EQ(mib_status_lines(0, false)[1], "Message events are ON");
    EXPECT_EQ(mib_status_lines(0, true), std::vector<std::string>{"MIB:" + section + ";Connected:1;Events:1;"});
    ResetMibDescriptor(Mib(0));
    EXPECT_EQ(mib_status_lines(0, true), std::vector<std::string>{"MIB:;Connected:0;Events:0;"});
    responses().clear();
    EXPECT_EQ(show_mib_status(nullptr), -1);
    EXPECT_EQ(responses(), std::vector<std::string>{"Error: not connected to a MIB"});
}

}  // namespace
