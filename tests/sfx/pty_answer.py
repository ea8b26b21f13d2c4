#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal and answers its prompts in order.

usage: pty_answer.py ANSWERS_FILE PROGRAM [ARGS...]
Each line of ANSWERS_FILE is typed after the next prompt (a text ending in ": " or "] ").
Prints everything the program wrote and exits with its exit code."""
import os
import pty
import select
import subprocess
import sys

answers = open(sys.argv[1]).read().splitlines()
leader, follower = pty.openpty()
proc = subprocess.Popen(sys.argv[2:], stdin=follower, stdout=follower, stderr=follower, close_fds=True)
os.close(follower)
out = b""
pending = b""
while True:
    ready, _, _ = select.select([leader], [], [], 10)
    if not ready:
        break
    try:
        chunk = os.read(leader, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
    pending += chunk
    if (pending.endswith(b": ") or pending.endswith(b"] ")) and answers:
        os.write(leader, answers.pop(0).encode() + b"\n")
        pending = b""
proc.wait(timeout=20)
sys.stdout.write(out.decode("utf-8", "replace"))
sys.exit(proc.returncode)
