#!/usr/bin/env python3
"""run_tool.py LOG PROGRAM [ARG...]

Runs one Quorvel tool for a workflow job, its standard output and standard
error into LOG (emptied first): the tools write their results with -o, so
what reaches standard output is the run-ending message ("Error happened in
opening <path>", ...) or varpin's progress lines. LOG then ends with
"peak RSS N KiB" (the tool's maximum resident set, from wait4, for
comparing with the memory the job asked for) and "exit status N" (128 + the
signal when one ended it). Exits with that status. Python 3 standard
library only.
"""

import os
import sys


def main():
    if len(sys.argv) < 3:
        print("usage: run_tool.py LOG PROGRAM [ARG...]", file=sys.stderr)
        return 2
    log, argv = sys.argv[1], sys.argv[2:]
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o666)
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.execvp(argv[0], argv)
        except OSError as e:
            os.write(2, f"run_tool.py: {argv[0]}: {e.strerror}\n".encode())
        os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    code = 128 - code if code < 0 else code
    os.write(fd, f"peak RSS {usage.ru_maxrss} KiB\nexit status {code}\n".encode())
    os.close(fd)
    return code


if __name__ == "__main__":
    sys.exit(main())
