#!/usr/bin/env python3
"""Many scripted peers at once against a ZEP proxy, for load tests.

Opens --count connections together (non-blocking connects), sends every
connection the bytes of --plan as soon as it is connected, and prints one
line per milestone, flushed:
  connected <n>   every connection is established (or "failed <n> <error>")
  sent <n>        every connection has sent its plan
  acked <n>       every connection got a heartbeat acknowledge back (plan
                  heartbeat only)
  settled <a> <e> with --keep-on-refusal: every connection got its
                  acknowledge (a) or was ended by the other side (e)
Then it holds the connections open until standard input ends or --timeout
seconds pass, and prints "closed". A connect that fails ends the crowd
("failed <n> <error>") unless --keep-on-refusal is given; a connection
that the other side ends, or refuses once connected, is let go either way.

Plans (frames as in zep_test_peer.py):
  heartbeat   a heartbeat frame; the proxy answers with an acknowledge
  stalled     a client configuration frame "0" (heartbeats off), then a
              header announcing 1 MiB followed by only 10 bytes
  announce    a client configuration frame "0", the node name
              <--prefix><index> (message 505) and the start message
              --start-text (message 101)
  churn       --cycles times one connection after the other: connect and
              close at once; prints "cycled <n>" when done (no --count)
"""
import argparse
import selectors
import socket
import sys
import time


def frame(frame_type, payload):
    header = str(len(payload)).encode().ljust(14, b"\0") + bytes([2, frame_type, 0, 0, 0, 0])
    return header + payload


def string_field(field_id, value):
    data = value.encode()
    return b"2;%d;%d;" % (field_id, len(data)) + data + b";"


def message(service, fields):
    return b"1;%d;%d;" % (service, len(fields)) + b"".join(fields)


def plan_bytes(plan, index, options):
    if plan == "announce":
        hello = message(505, [string_field(200, options.prefix + str(index)), b"1;203;4;"])
        start = message(101, [string_field(530, options.start_text)])
        return frame(4, b"0") + frame(1, hello) + frame(1, start)
    if plan == "heartbeat":
        return frame(2, b"hb")
    if plan == "stalled":
        header = b"1048576".ljust(14, b"\0") + bytes([2, 1, 0, 0, 0, 0])
        return frame(4, b"0") + header + b"0123456789"
    raise SystemExit("unknown plan " + plan)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--plan", required=True)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--prefix", default="CROWD")
    parser.add_argument("--start-text", default="")
    parser.add_argument("--cycles", type=int, default=0)
    parser.add_argument("--keep-on-refusal", action="store_true")
    options = parser.parse_args()
    deadline = time.monotonic() + options.timeout
    if options.plan == "churn":
        churn(options, deadline)
        return

    selector = selectors.DefaultSelector()
    state = {}
    for index in range(options.count):
        data = plan_bytes(options.plan, index, options)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # The crowd's many local ports never keep another program from
        # binding one of them for listening.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setblocking(False)
        sock.connect_ex((options.host, options.port))
        state[sock] = {"connected": False, "out": data, "in": b"", "acked": False}
        selector.register(sock, selectors.EVENT_WRITE)
    selector.register(sys.stdin, selectors.EVENT_READ)

    connected = sent = acked = ended = 0
    said = set()
    done = False
    while not done and time.monotonic() < deadline:
        for key, events in selector.select(timeout=0.5):
            if key.fileobj is sys.stdin:
                if not sys.stdin.readline():
                    done = True
                continue
            sock = key.fileobj
            s = state[sock]
            if events & selectors.EVENT_WRITE:
                if not s["connected"]:
                    error = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if error != 0 and options.keep_on_refusal:
                        selector.unregister(sock)
                        ended += 1
                        continue
                    if error != 0:
                        say("failed %d %d" % (connected, error))
                        done = True
                        break
                    s["connected"] = True
                    connected += 1
                if s["out"]:
                    try:
                        n = sock.send(s["out"])
                    except BlockingIOError:
                        n = 0
                    except OSError:
                        selector.unregister(sock)
                        ended += 1
                        continue
                    s["out"] = s["out"][n:]
                    if not s["out"]:
                        sent += 1
                        selector.modify(sock, selectors.EVENT_READ)
            if events & selectors.EVENT_READ:
                try:
                    chunk = sock.recv(4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    selector.unregister(sock)
                    if not s["acked"]:
                        ended += 1
                    continue
                s["in"] += chunk
                while len(s["in"]) >= 20:
                    length = int(s["in"][:14].rstrip(b"\0") or b"0")
                    if len(s["in"]) < 20 + length:
                        break
                    if s["in"][15] == 3 and not s["acked"]:
                        s["acked"] = True
                        acked += 1
                    s["in"] = s["in"][20 + length:]
        for name, value in (("connected", connected), ("sent", sent), ("acked", acked)):
            if value == options.count and name not in said:
                said.add(name)
                say("%s %d" % (name, value))
        if options.keep_on_refusal and acked + ended == options.count and "settled" not in said:
            said.add("settled")
            say("settled %d %d" % (acked, ended))
    for sock in state:
        sock.close()
    say("closed")


def churn(options, deadline):
    cycled = 0
    while cycled < options.cycles and time.monotonic() < deadline:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.connect((options.host, options.port))
        except OSError as error:
            say("failed %d %s" % (cycled, error))
            break
        finally:
            sock.close()
        cycled += 1
    say("cycled %d" % cycled)


if __name__ == "__main__":
    main()
