#!/usr/bin/env python3
"""Fails when a header's main class is not named after its file.

Every header under src/ and tools/ that defines a class at namespace level
(a line "class Name ... {" at the start of a line: not a forward
declaration, not a nested class) must define one whose name, in snake_case,
is the file's name: send_queue.h holds SendQueue, io_thread.h IOThread. An
interface may carry the "I" prefix (event.h holds IEvent). Small helper
classes may sit beside the main one. Plain structs are not checked. The few
headers that hold a family of equals and no main class are listed below.

  scripts/check_class_names.py [ROOT]    exit 1 and list the headers at fault

It first checks itself on a table of small headers, so a rule that stopped
matching anything would fail too.
"""
import pathlib
import re
import sys
import tempfile

FOLDERS = ["src", "tools"]

# Headers of a family of small classes, none of them the main one.
ALLOWED = {
    "src/platform/byte_io.h": "ByteReader and ByteWriter over a ByteView",
    "src/platform/critical_section.h": "the lock and its scoped guard",
    "src/platform/tick_clock.h": "the tick functions and the TickSource they read",
    "tools/sender/cursor_messages.h": "the cursor message builders and their animation",
    "tools/sender/media_socket.h": "the packet sink and its UDP and TCP senders",
}

DEFINITION = re.compile(
    r"^(?:template\s*<[^>]*>\s*)?class\s+(?:\[\[[^\]]*\]\]\s+)?([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;]*)?(?:\{.*)?$"
)


def snake_case(name):
    name = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    name = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    return name.lower()


def matches(name, stem):
    if snake_case(name) == stem:
        return True
    return len(name) > 1 and name[0] == "I" and name[1].isupper() and snake_case(name[1:]) == stem


def classes_of(text):
    names = []
    for line in text.splitlines():
        line = line.rstrip()
        if line.endswith(";"):
            continue  # a forward declaration
        m = DEFINITION.match(line)
        if m:
            names.append(m.group(1))
    return names


def faults(root):
    found = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*.h")):
            rel = path.relative_to(root).as_posix()
            if rel in ALLOWED:
                continue
            names = classes_of(path.read_text(encoding="utf-8", errors="replace"))
            if names and not any(matches(n, path.stem) for n in names):
                found.append(f"{rel}: no class named after the file among {', '.join(names)}")
    return found


# (file, text, passes): the rule on small headers.
SELF_TEST = [
    ("src/a/send_queue.h", "class IByteWriter {\n};\nclass SendQueue {\n};\n", True),
    ("src/a/event.h", "class IEvent {\n public:\n};\n", True),
    ("src/a/io_thread.h", "class IOThread : public A, public B {\n};\n", True),
    ("src/a/call_leg.h", "template <class S>\nclass CallLeg : public Call {\n};\n", True),
    ("src/a/only_structs.h", "struct Request {\n};\n", True),
    ("src/a/forward.h", "class Elsewhere;\nvoid f(Elsewhere*);\n", True),
    ("tools/b/h264_encoder.h", "class H264Encoder final {\n};\n", True),
    ("src/a/jitter_buffer.h", "class UnitPool {\n};\nclass LegacyJitterBuf {\n};\n", False),
    ("src/a/peer_session.h", "class SessionCore {\n  class PeerSession {\n  };\n};\n", False),
    ("tools/b/media_sink.h", "class ISink {\n};\n", False),
]


def self_test():
    wrong = []
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for rel, text, _ in SELF_TEST:
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        flagged = {line.split(":")[0] for line in faults(root)}
    for rel, _, passes in SELF_TEST:
        if (rel not in flagged) != passes:
            wrong.append(f"self-test: {rel} should {'pass' if passes else 'fail'}")
    return wrong


def main():
    wrong = self_test()
    if wrong:
        print("\n".join(wrong))
        return 1
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else __file__).resolve()
    if root.is_file():
        root = root.parent.parent
    found = faults(root)
    for line in found:
        print(line)
    if found:
        print("name the file's main class after the file (snake_case file, UpperCamelCase class)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
