#!/usr/bin/env python3
"""Writes the seeds of reply_fuzzer into fuzz/corpus/reply_fuzzer: what a
collector sends on the connection after its first SETTINGS, for replies good
and bad, as HTTP/2 frames with literal (unindexed) HPACK headers."""
import os
import struct

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

def literal(name, value):
    name, value = name.encode(), value.encode()
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value

def headers(fields, end_stream=False, stream=1):
    block = b"".join(literal(n, v) for n, v in fields)
    return frame(1, 0x4 | (0x1 if end_stream else 0), stream, block)

def data(payload, end_stream=False, stream=1):
    return frame(0, 0x1 if end_stream else 0, stream, payload)

def message(body, flag=0):
    return bytes([flag]) + struct.pack(">I", len(body)) + body

ACK = frame(4, 1, 0)
RESPONSE = [(":status", "200"), ("content-type", "application/grpc")]
OK = [("grpc-status", "0")]
ENTRY = b"\x0a\x0b\x0a\x04ctxn\x12\x03Int"

seeds = {
    "catalogue": ACK + headers(RESPONSE) + data(message(ENTRY)) + headers(OK, True),
    "empty": ACK + headers(RESPONSE) + data(message(b"")) + headers(OK, True),
    "failure": ACK + headers(RESPONSE + [("grpc-status", "7"), ("grpc-message", "no%20way")], True),
    "html": ACK + headers([(":status", "500"), ("content-type", "text/html")]) + data(b"<html/>", True),
    "reset": ACK + headers(RESPONSE) + frame(3, 0, 1, struct.pack(">I", 2)),
    "goaway": ACK + frame(7, 0, 0, struct.pack(">II", 0, 0)),
    "too_large": ACK + headers(RESPONSE) + data(b"\x00\xff\xff\xff\xff"),
    "compressed": ACK + headers(RESPONSE + [("grpc-encoding", "gzip")]) + data(message(ENTRY, 1)),
    "two_messages": ACK + headers(RESPONSE) + data(message(ENTRY) * 2) + headers(OK, True),
    "split": ACK + headers(RESPONSE) + data(message(ENTRY)[:3]) + data(message(ENTRY)[3:]) + headers(OK, True),
    "no_trailers": ACK + headers(RESPONSE) + data(message(ENTRY), True),
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "reply_fuzzer")
os.makedirs(folder, exist_ok=True)
for name, payload in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(payload)
