// The framework's status codes, each defined once under one name, with the
// success rule and the severity rank of log and event letters. The runtime,
// the command tool, zep, qev_dsi and the common helpers take their codes
// from here. Every code of the sections below has its text in the message
// files of compiler/messages/, save the small codes of single services and
// the special argument values.
//
// Header only and free of every dependency, so that each library may
// include it. The codes the C interface also publishes (qe_api.h) are
// checked against it where the runtime includes both (qe_api/src/base/status.h).
#pragma once

#include <cstdint>

// ---- Success rule and severity rank ---------------------------------------

// A status succeeds when it is 0 or positive and odd; anything else fails.
constexpr bool status_success(int32_t code) { return code == 0 || (code > 0 && (code & 1) != 0); }

// Rank of an upper-case severity letter, from D (0) through I, S, W, E to
// F (5); -1 for any other character. Callers that accept lower case fold it.
constexpr int severity_rank(char severity) {
    switch (severity) {
        case 'D':
            return 0;
        case 'I':
            return 1;
        case 'S':
            return 2;
        case 'W':
            return 3;
        case 'E':
            return 4;
        case 'F':
            return 5;
        default:
            return -1;
    }
}

// ---- Runtime codes ---------------------------------------------------------

// Command texts and procedures.
inline constexpr int32_t kStatusNoText = -999000;             // no command text, or only blanks
inline constexpr int32_t kStatusAttributeMissing = -999002;   // attribute or value missing or malformed
inline constexpr int32_t kStatusCommandNotFound = -999004;    // verb or object not in the table
inline constexpr int32_t kStatusCommandAmbiguous = -999006;   // abbreviation fits several entries
inline constexpr int32_t kStatusCommandIncomplete = -999008;  // incomplete command or comment only
inline constexpr int32_t kStatusAttributeValueCut = -999010;  // value cut to the caller's buffer
inline constexpr int32_t kStatusCommandUnparsable = -999080;  // text the command parser refuses
inline constexpr int32_t kStatusValueTooLong = -999082;       // list value beyond its bound
inline constexpr int32_t kStatusWordTooLong = -999084;        // verb, object or keyword beyond its bound

// Configuration lookups; the numbers belong to the C interface too (qe_api.h).
inline constexpr int32_t kStatusConfigNotFound = -999011;  // QE_CONFIG_NOT_FOUND
inline constexpr int32_t kStatusInvalidArgument = -999013;  // QE_CONFIG_NO_NAME: missing name, bad slot or value
inline constexpr int32_t kStatusValueCut = -999021;  // QE_CONFIG_VALUE_CUT
inline constexpr int32_t kStatusConfigDefaultTooLong = -999056;  // QE_CONFIG_DEFAULT_TOO_LONG
inline constexpr int32_t kStatusConfigExpansionFailed = -999058;  // QE_CONFIG_EXPANSION_FAILED
inline constexpr int32_t kStatusConfigNestedTooDeep = -999060;  // QE_CONFIG_NESTED_TOO_DEEP
inline constexpr int32_t kStatusConfigLookupFailed = -999079;
inline constexpr int32_t kStatusNoMemory = -999173;  // a lookup ran out of memory

// Files and logs.
inline constexpr int32_t kStatusFileNotOpened = -999012;
inline constexpr int32_t kStatusLogNotOpened = -999020;
inline constexpr int32_t kStatusVersionMissing = -999078;  // version or MIB sizing values not found
inline constexpr int32_t kStatusSharedMemoryFailed = -999111;
inline constexpr int32_t kStatusSharedMemoryNotCreated = -999112;
inline constexpr int32_t kStatusSharedMemoryNoEntry = -999115;  // area created, never committed
inline constexpr int32_t kStatusMemLogSyntax = -999116;         // memory-log configuration refused
inline constexpr int32_t kStatusMemLogLost = -999117;           // log lines lost in a full area
inline constexpr int32_t kStatusMemLogNoArea = -999106;         // memory-log order names no area
inline constexpr int32_t kStatusEventRepeatsSuppressed = 999109;

// Command tool switches.
inline constexpr int32_t kStatusUnknownSwitch = -999022;
inline constexpr int32_t kStatusSubSwitchFirst = -999024;
inline constexpr int32_t kStatusSecondMainSwitch = -999026;
inline constexpr int32_t kStatusSwitchNotAdmitted = -999028;
inline constexpr int32_t kStatusSwitchArgumentMissing = -999030;
inline constexpr int32_t kStatusSwitchArgumentUnwanted = -999032;
inline constexpr int32_t kStatusNoLogFile = -999034;
inline constexpr int32_t kStatusBadAttachInstance = -999036;
inline constexpr int32_t kStatusMessageIncomplete = -999038;
// Exit code of the command tool when QEV_ROOT cannot be resolved.
inline constexpr int kExitRootMissing = 999057;

// MIB, slots and processes.
inline constexpr int32_t kStatusNoSlot = -999014;
inline constexpr int32_t kStatusBusy = -999040;
inline constexpr int32_t kStatusNoCommand = -999041;
inline constexpr int32_t kStatusNoMutexHandle = -999042;
inline constexpr int32_t kStatusMutexNotTaken = -999044;
inline constexpr int32_t kStatusBadSlot = -999046;  // slot, or class instance, not valid
inline constexpr int32_t kStatusMutexNotReleased = -999048;
inline constexpr int32_t kStatusCopyFailed = -999050;
inline constexpr int32_t kStatusBadValue = -999051;
inline constexpr int32_t kStatusTextTooLong = -999052;  // message, name or response cut
inline constexpr int32_t kStatusSlotTaken = -999054;    // same name and instance hold a live slot
inline constexpr int32_t kStatusNoRoom = -999055;
inline constexpr int32_t kStatusResponseNoRoom = -999061;
inline constexpr int32_t kStatusNoResponse = -999062;     // the target stayed busy
inline constexpr int32_t kStatusNotControlled = -999064;  // the target's mode refuses commands
inline constexpr int32_t kStatusExitWithoutDetach = -999066;
inline constexpr int32_t kStatusProcessDied = -999070;  // the monitor found the process gone
inline constexpr int32_t kStatusKilled = -999072;        // the process was ended by force
inline constexpr int32_t kStatusCreateFailed = -999074;  // a process could not be created
inline constexpr int32_t kStatusWaitTimeout = -999075;
// The process ended (exited or was killed) before the command it held completed.
inline constexpr int32_t kStatusEndedDuringCommand = -999171;
// The command's state was reset (by a timed-out issuer, FORCE COMMAND or SET
// PROCESS ... COMMAND STOP) before it completed.
inline constexpr int32_t kStatusCommandWithdrawn = -999172;
// The command tool's standard output could not be written (closed, or a
// write or flush failed).
inline constexpr int32_t kStatusOutputFailed = -999182;
// The command tool's wait for a process was ended by an interrupt (SIGINT).
inline constexpr int32_t kStatusWaitInterrupted = -999184;
// An event the MIB did not take: its event gate is closed (no monitor takes
// events), or the events since the monitor's last read reached the limit.
inline constexpr int32_t kStatusEventGateClosed = -999186;
inline constexpr int32_t kStatusEventLimitReached = -999188;
// A pending command whose message was gone when the process fetched it.
inline constexpr int32_t kStatusCommandMessageGone = -999170;
inline constexpr int32_t kStatusNotHandled = 999077;  // QE_STATUS_NOT_HANDLED
inline constexpr int32_t kStatusCommandContinues = 100023;  // QE_STATUS_CONTINUE: the command's end comes later
inline constexpr int32_t kStatusNoProgramName = -999086;
inline constexpr int32_t kStatusMibOtherLayout = -999094;
// Connecting to and creating a MIB.
inline constexpr int32_t kStatusMibMissing = -999174;    // no MIB of that name exists yet
inline constexpr int32_t kStatusMibCorrupt = -999176;    // the MIB's header or layout is unusable
inline constexpr int32_t kStatusMibTableFull = -999178;  // the process is connected to 16 MIBs already
inline constexpr int32_t kStatusMibNotOpened = -999180;  // the MIB's section or mutex failed with a system error
inline constexpr int32_t kStatusRootMissing = -999098;
inline constexpr int32_t kStatusNoResponseId = -999100;
inline constexpr int32_t kStatusFatalExit = -999102;  // exit code of a fatal exception
inline constexpr int32_t kStatusNotTranslated = -999103;
inline constexpr int32_t kStatusCallbackTypeRefused = -999110;
inline constexpr int32_t kStatusCallbackReplaced = 999119;
inline constexpr int32_t kStatusCallbackNotFound = -999120;
inline constexpr int32_t kStatusModuleNotFound = 999121;
inline constexpr int32_t kStatusModuleNameMissing = 999123;
inline constexpr int32_t kStatusCallbackNameReserved = -999124;
inline constexpr int32_t kStatusPeerNotReady = -999125;  // memory logger missing, target busy too long
inline constexpr int32_t kStatusRegistrationTimeout = -999126;  // a registered object timed out
inline constexpr int32_t kStatusThreadNotCreated = -999132;
inline constexpr int32_t kStatusOnCommandThread = -999134;
inline constexpr int32_t kStatusNotAttached = -999147;  // no own slot, MIB or process id
inline constexpr int32_t kStatusProcessLost = -999151;
inline constexpr int32_t kStatusCommandNoRoom = -999153;
inline constexpr int32_t kStatusNeverDefined = -999155;
inline constexpr int32_t kStatusCannotSupervise = -999157;  // the monitor cannot tell whether it runs
inline constexpr int32_t kStatusLogFileNotFound = -999159;  // a log file (SHOW MESSAGES) or the event filter file not read
inline constexpr int32_t kStatusFileUnreadable = -999163;  // a configuration file that exists but cannot be read
inline constexpr int32_t kStatusNoTarget = -999165;
inline constexpr int32_t kStatusNotInMib = -999166;
inline constexpr int32_t kStatusNotAvailable = -999168;  // an executor not in this build, or a function settings leave off

// ---- Agent interface codes -------------------------------------------------

inline constexpr int32_t kStatusEventNotConnected = -500000;
inline constexpr int32_t kStatusEventBadSlot = -500001;
inline constexpr int32_t kStatusReadMibLock = -500005;
inline constexpr int32_t kStatusFilterFileError = -500012;
inline constexpr int32_t kStatusAccessWrongKind = -500003;     // f11 asked for an unknown message kind
inline constexpr int32_t kStatusAccessNotInited = -500004;     // f11 before f3 set up the event array
inline constexpr int32_t kStatusAccessNoMemory = -500006;      // f11 could not allocate its list
inline constexpr int32_t kStatusAccessOldClient = -500008;     // agent client version below 2
inline constexpr int32_t kStatusAccessUnmanaged = -500009;     // command kind in a process without slot
inline constexpr int32_t kStatusAccessNeverInited = -500010;   // f15 before f3 ran
inline constexpr int32_t kStatusAccessNoCommands = -500011;    // f15 without command handling
inline constexpr int32_t kStatusAccessUnknownKind = -999013;   // accessor kind outside the table, or no text
inline constexpr int32_t kStatusAccessClientTooOld = -999128;  // logged for an agent of an old version
inline constexpr int32_t kStatusAccessGateClosed = -999130;    // an inserted event found its gate closed
inline constexpr int32_t kStatusMibConnectFailed = -999156;    // a start message's MIB cannot be connected

// ---- Small codes of single services ----------------------------------------

// Log-file names of process records.
inline constexpr int32_t kStatusLogNameBadSlot = -9;
inline constexpr int32_t kStatusLogNameMissing = -10;
// A MIB's event gate (CMibHeader::AdmitEvent, op_insert_event_in_mib).
inline constexpr int32_t kStatusGateClosed = -1;    // the gate is closed
inline constexpr int32_t kStatusGateOverflow = -9;  // more events than the limit since the readers' last pass
// The owning process of a class instance (classinst_get_owning_proc).
inline constexpr int32_t kStatusClassNotInstance = -1;  // the slot holds no class instance
inline constexpr int32_t kStatusClassBadSlot = -2;      // no record in the slot
inline constexpr int32_t kStatusClassNoOwner = -3;      // the instance's owner slot holds no record
// Global parameters (qe_getprmid_glb; the numbers belong to the C interface, qe_api.h).
inline constexpr int32_t kStatusGlbNoOwnerName = -2;    // owner slot 0 and no owner name
inline constexpr int32_t kStatusGlbOwnerNotFound = -3;  // no process of the owner name
inline constexpr int32_t kStatusGlbRefused = -4;        // bad definition, no MIB, or a slot not usable
inline constexpr int32_t kStatusGlbNoRoom = -5;         // no free parameter record
// Conditions of the command tool (ON, FOR, IF, OS) that do not apply.
inline constexpr int32_t kStatusNotThisNode = -14;
inline constexpr int32_t kStatusNotThisInstance = -16;
inline constexpr int32_t kStatusConditionFalse = -18;
inline constexpr int32_t kStatusNotThisSystem = -20;
// The MIB access interface (f5, f8, f10).
inline constexpr int32_t kStatusAccessEventsFull = -1;      // f5: no more events allowed
inline constexpr int32_t kStatusAccessNoMibLock = -2;       // f5: the MIB mutex was not taken
inline constexpr int32_t kStatusAccessBadEvent = -3;        // f5: not a valid event text
inline constexpr int32_t kStatusAccessTableFull = -4;       // f5: the message table has no room now
inline constexpr int32_t kStatusAccessEventTooLarge = -5;   // f5: the event is longer than the whole message table
inline constexpr int32_t kStatusAccessAllBusy = -1;         // f8: all commands busy, or no command handling
inline constexpr int32_t kStatusAccessWrongState = -2;      // f8: command in wrong state
inline constexpr int32_t kStatusAccessNotCommand = -9;      // f8: not a command message
inline constexpr int32_t kStatusAccessNoCommandList = -11;  // f10: no command handling
// OAL timers.
inline constexpr int32_t kStatusTimerBadArgument = -200;
inline constexpr int32_t kStatusTimerUnloading = -202;
inline constexpr int32_t kStatusTimerNotCreated = -204;
// OAL image version.
inline constexpr int32_t kStatusImageVersionUnreadable = -3123;

// ---- Special argument values -----------------------------------------------

// Selects the process's current MIB where a MIB index is asked for.
inline constexpr int32_t kCurrentMibIndex = -987654;

// ---- zep -------------------------------------------------------------------

// Results of sending on a TCP connection and of building a frame; nothing is
// queued in any case.
inline constexpr int32_t kTcpSendAllocFailed = -100001;   // the frame object could not be made
inline constexpr int32_t kTcpSendQueueFull = -100002;     // the send queue is full
inline constexpr int32_t kTcpSendTooLarge = -100003;      // the payload is above the frame maximum
inline constexpr int32_t kTcpSendBufferFailed = -100004;  // the frame buffer could not be made
// A remote command whose agent disconnected before its last answer.
inline constexpr int32_t kZepAgentDisconnected = -100010;
// A remote command for a node that has no connected agent: nothing is sent.
inline constexpr int32_t kZepAgentNotConnected = -100011;
// A remote command whose agent answered with an error line.
inline constexpr int32_t kZepRemoteCommandFailed = -100012;
// A command that reached zep while it was still starting: it did not run.
inline constexpr int32_t kZepStartupPhase = -100014;

// ---- qev_dsi ---------------------------------------------------------------

inline constexpr int32_t kDsiNoDsilog = -999400;           // dsilog not found in PATH
inline constexpr int32_t kDsiNoSdlutil = -999402;          // sdlutil not found in PATH
inline constexpr int32_t kDsiNoSdlcomp = -999404;          // sdlcomp not found in PATH
inline constexpr int32_t kDsiBadCommand = -999406;         // a DSI command text is not usable
inline constexpr int32_t kDsiNoLogfileDir = -999408;       // the logfile directory does not exist
inline constexpr int32_t kDsiTemplateNotOpened = -999410;  // the class template file
inline constexpr int32_t kDsiSpecNotCreated = -999412;
inline constexpr int32_t kDsiSpecNotWritten = -999414;
inline constexpr int32_t kDsiCommandNotStarted = -999416;
inline constexpr int32_t kDsiSdlcompFailed = -999418;
inline constexpr int32_t kDsiDsilogFailed = -999420;
inline constexpr int32_t kDsiFatal = -999422;  // the program ends after a fatal failure
