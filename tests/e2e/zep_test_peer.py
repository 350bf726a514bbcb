#!/usr/bin/env python3
"""A scripted ZEP agent for tests: it speaks the agent-proxy wire format.

Frames: a 20-byte header (payload length as ASCII digits padded with NULs to
14 bytes, byte 14 = 2, byte 15 = frame type, bytes 16-19 = 0) and the
payload. Types: 1 data, 2 heartbeat, 3 heartbeat acknowledge, 4 client
configuration (the heartbeat interval as decimal text).

Messages (the payload of data frames) are "<version>;<service>;<count>;"
followed per field by "<type>;<id>;" and "<value>;" for integers (type 1) or
"<length>;<bytes>;" for strings (type 2).

Commands are read from standard input, one per line:
  config <seconds>          client configuration frame
  hello <node> [version]    message 505: node name (200) and version (203)
  event <text>              message 101 with the event text (530)
  response <id> <last> <text>  message 201: consumer id, text, 602 or 603
  bye                       message 700 with its reason text (500)
  message <text>            a data frame holding <text> as it stands
  frame <type> <text>       a frame of any type with <text> as payload
  heartbeat <text>          a heartbeat frame
  raw <hex>                 bytes as they are (headers of any form)
  close                     closes the connection and ends
Every frame received is printed as "frame <type> <length> <payload>", the
payload with bytes outside printable ASCII and the backslash as \\xNN;
the end of the connection prints "closed". Standard output is flushed per line.
A heartbeat from the proxy is acknowledged at once, as an agent does, so that
a connection stays served however long its test runs.
"""
import argparse
import socket
import sys
import threading
import time


def frame(frame_type, payload):
    header = str(len(payload)).encode().ljust(14, b"\0") + bytes([2, frame_type, 0, 0, 0, 0])
    return header + payload


def string_field(field_id, value):
    data = value.encode()
    return b"2;%d;%d;" % (field_id, len(data)) + data + b";"


def int_field(field_id, value):
    return b"1;%d;%d;" % (field_id, value)


def message(service, fields):
    return b"1;%d;%d;" % (service, len(fields)) + b"".join(fields)


def escape(data):
    out = []
    for byte in data:
        if 0x20 <= byte < 0x7F and byte != 0x5C:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Sender:
    """Whole frames onto the socket, from the reader and the main thread."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)


def reader(sock, sender):
    try:
        while True:
            header = read_exactly(sock, 20)
            if header is None:
                break
            length = int(header[:14].rstrip(b"\0") or b"0")
            payload = read_exactly(sock, length) if length else b""
            if payload is None:
                break
            say("frame %d %d %s" % (header[15], length, escape(payload)))
            if header[15] == 2:
                sender.send(frame(3, payload))
    except OSError:
        pass
    say("closed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--source", default="", help="local address to connect from")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds before the peer gives up")
    options = parser.parse_args()

    # A proxy that is starting may not listen yet: refused connects are
    # tried again, as an agent does, within the peer's time.
    deadline = time.monotonic() + options.timeout / 2
    while True:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if options.source:
            sock.bind((options.source, 0))
        try:
            sock.connect((options.host, options.port))
            break
        except ConnectionRefusedError:
            sock.close()
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.1)
    say("connected")
    sender = Sender(sock)
    thread = threading.Thread(target=reader, args=(sock, sender), daemon=True)
    thread.start()
    # The peer ends by itself when its driver forgets it.
    guard = threading.Timer(options.timeout, sock.close)
    guard.daemon = True
    guard.start()

    for line in sys.stdin:
        words = line.rstrip("\n").split(" ", 1)
        verb, rest = words[0], (words[1] if len(words) > 1 else "")
        try:
            if verb == "config":
                sender.send(frame(4, rest.encode()))
            elif verb == "hello":
                parts = rest.split()
                version = int(parts[1]) if len(parts) > 1 else 4
                sender.send(frame(1, message(505, [string_field(200, parts[0]), int_field(203, version)])))
            elif verb == "event":
                sender.send(frame(1, message(101, [string_field(530, rest)])))
            elif verb == "response":
                consumer, last, text = rest.split(" ", 2)
                end = int_field(602, 0) if last == "1" else int_field(603, 0)
                sender.send(frame(1, message(201, [int_field(180, int(consumer)), string_field(601, text), end])))
            elif verb == "bye":
                sender.send(frame(1, message(700, [string_field(500, "Agent will disconnect from proxy.")])))
            elif verb == "message":
                sender.send(frame(1, rest.encode()))
            elif verb == "frame":
                frame_type, _, text = rest.partition(" ")
                sender.send(frame(int(frame_type), text.encode()))
            elif verb == "heartbeat":
                sender.send(frame(2, rest.encode()))
            elif verb == "raw":
                sender.send(bytes.fromhex(rest))
            elif verb == "close":
                break
            say("sent " + verb)
        except OSError as error:
            say("error " + str(error))
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()
    thread.join(5)
    sys.exit(0)


if __name__ == "__main__":
    main()
