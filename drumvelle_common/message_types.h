// Message types of a MIB's message table. Event objects carry them too, so
// they are defined here, once, for the runtime and the programs that compile
// the event objects in.
#pragma once

#include <cstdint>

enum MibMessageType : int32_t {
    op_nomessage = 0,
    op_commandmsg = 1,
    op_responsemsg = 2,
    op_eventmsg = 3,
    op_waitingmsg = 4,
    op_restartmsg = 5,
    op_lognamemsg = 6,
    op_tmpmessage = 7,
    op_anymessage = 8,
    op_startmsg = 9
};
