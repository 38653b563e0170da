#!/usr/bin/env python3
"""Writes Sondrel plug-in states as LV2 state files, the way an LV2 host stores them.

The plug-in keeps its whole state in one string property: its binary state blob (magic, length, one-line
XML, terminating zero) in the framework's own base-64 text form ("<byte count>.<characters>").

  lv2-state.py state DIR KEY=VALUE...           a state folder for `jalv -l DIR`
  lv2-state.py presets DIR NAME:KEY=VALUE,...   a preset bundle with one preset per argument (urn:sondrel:NAME)
  lv2-state.py decode STATE_TTL                 prints the XML held by a saved state file
  lv2-state.py standalone FILE KEY=VALUE...     the standalone program's settings file (~/.config/Sondrel.settings)
                                                holding that state, as the program keeps its last one,
                                                with JACK's "system" ports as its audio device

KEY=VALUE pairs become attributes of the root element (sf2Path, selectedBank, selectedProgram, ...);
a key written as PARAM.id becomes a parameter entry with that id and value.
"""
import re
import struct
import sys
from pathlib import Path
from xml.sax.saxutils import quoteattr

PLUGIN_URI = "https://sondrel.example.com/plugins/sondrel"
STATE_KEY = PLUGIN_URI + ":StateString"
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
MAGIC = 0x21324356

PREFIXES = """@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

"""


def encode_base64(data: bytes) -> str:
    # Six bits at a time, least significant bit of the first byte first.
    value = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(ALPHABET[(value >> (6 * i)) & 63] for i in range(count))


def decode_base64(text: str) -> bytes:
    size_text, _, chars = text.partition(".")
    size = int(size_text)
    value = 0
    for i, c in enumerate(chars):
        value |= ALPHABET.index(c) << (6 * i)
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def state_blob(pairs) -> bytes:
    attributes, params = [], []
    for pair in pairs:
        key, _, value = pair.partition("=")
        if key.startswith("PARAM."):
            params.append(f"<PARAM id={quoteattr(key[6:])} value={quoteattr(value)}/>")
        else:
            attributes.append(f" {key}={quoteattr(value)}")
    body = "".join(params)
    root = f"<CantrelState{''.join(attributes)}>{body}</CantrelState>" if body else \
        f"<CantrelState{''.join(attributes)}/>"
    xml = ('<?xml version="1.0" encoding="UTF-8"?> ' + root).encode("utf-8")
    return struct.pack("<II", MAGIC, len(xml)) + xml + b"\0"


def state_property(pairs) -> str:
    return f'state:state [\n\t\t<{STATE_KEY}> "{encode_base64(state_blob(pairs))}"\n\t]'


def write_state(folder: Path, pairs):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "manifest.ttl").write_text(PREFIXES + f"<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <{PLUGIN_URI}> ;\n"
                                         "\trdfs:seeAlso <state.ttl> .\n")
    (folder / "state.ttl").write_text(PREFIXES + f"<>\n\ta pset:Preset ;\n\tlv2:appliesTo <{PLUGIN_URI}> ;\n"
                                      f"\t{state_property(pairs)} .\n")


def write_presets(bundle: Path, entries):
    bundle.mkdir(parents=True, exist_ok=True)
    manifest = PREFIXES
    for entry in entries:
        name, _, pairs = entry.partition(":")
        uri = f"urn:sondrel:{name}"
        manifest += f"<{uri}>\n\ta pset:Preset ;\n\tlv2:appliesTo <{PLUGIN_URI}> ;\n\trdfs:seeAlso <{name}.ttl> .\n\n"
        (bundle / f"{name}.ttl").write_text(PREFIXES + f"<{uri}>\n\ta pset:Preset ;\n\tlv2:appliesTo <{PLUGIN_URI}> ;\n"
                                            f"\trdfs:label \"{name}\" ;\n\t{state_property(pairs.split(','))} .\n")
    (bundle / "manifest.ttl").write_text(manifest)


def write_standalone_settings(path: Path, pairs):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
                    f'  <VALUE name="filterState" val="{encode_base64(state_blob(pairs))}"/>\n'
                    '  <VALUE name="audioSetup">\n'
                    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>\n'
                    '  </VALUE>\n</PROPERTIES>\n')


def decode_state(path: Path):
    match = re.search(re.escape(STATE_KEY) + r'>\s*"([0-9]+\.[^"]*)"', path.read_text())
    if not match:
        sys.exit(f"no Sondrel state string in {path}")
    blob = decode_base64(match.group(1))
    magic, length = struct.unpack_from("<II", blob)
    if magic != MAGIC:
        sys.exit("the state string does not hold a Sondrel state blob")
    print(blob[8:8 + length].decode("utf-8"))


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("state", "presets", "standalone", "decode"):
        sys.exit(__doc__)
    command, target, rest = sys.argv[1], Path(sys.argv[2]), sys.argv[3:]
    {"state": write_state, "presets": write_presets, "standalone": write_standalone_settings}.get(command, lambda p, _: decode_state(p))(target, rest)
