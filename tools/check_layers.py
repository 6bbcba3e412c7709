#!/usr/bin/env python3
"""Layer check: every folder of lib/ and platform/ is a room, and a room includes only itself
and the rooms below it. Also checks that each room's library (lib/CMakeLists.txt,
platform/CMakeLists.txt) links only rooms below it and every room it includes, so the static
libraries link without a cycle. tests/, tools/, bench/ and fuzz/ may include anything.

A declaration can still point up without an include (a lower header declaring what a higher
room defines); --symbols reads the built room libraries and fails on such a reference.

Inside mcdbd, the IGMP engine (every file of mcdbd/igmp/ but the snooping glue listed in GLUE)
includes no database header (mcdbd/mcdb_*.h, mcdbd/mcdbd.h: anything of mcdbd/ outside
mcdbd/igmp/ but mcdbd/lib_msgbuf.h) and no glue header; each glue file, and only a glue file,
opens with GLUE_MARK. --symbols also fails on an engine object that uses a symbol only the
database's objects define. The seam is drawn in mcdbd/igmp/igmp.h.

Inside sysmd, three layers (each header's opening comment says which it is, and the check reads
it): the composition files (SYSMD_COMPOSITION) start, tear down and print every module and are
the only files that include a module's header; the core (every other file directly in sysmd/:
the root record sysm_root.h, the table of the modules' answers sysm_hooks.h, the message
frames, secrets, data-plane requests, the core services and what more than one module uses)
includes only the core; a module (the files of sysmd/aaa/ and sysmd/provision/, grouped in
SYSMD_MODULES) includes the core and its own files, never the composition and never another
module: it asks another through a slot of sysm_hooks.h. SYSMD_CROSS lists the module-to-module includes that remain, exactly: a new one
fails, and so does an entry that no longer holds.

In the kernel module, dpl_kmod/ks/ (the kernel-services layer) includes nothing of dpl_kmod/
outside ks/.

Usage: check_layers.py [source root]      (exit 1 and one line per fault when one is found)
       check_layers.py --symbols DIR      (the libovra_<room>.a files under the build DIR)
       check_layers.py --self-test        (the check must catch an upward include)
"""
import os
import re
import subprocess
import sys
import tempfile
import source_check

# Rooms, bottom first: the single written order (lib/CMakeLists.txt repeats it in a comment).
ROOMS = [
    "base",      # lib/base: typed memory, assertions, modules, the root record's type, wire
    "platform",  # platform: system root, program runner, board files (returns base's codes)
    "ds",        # lib/ds: vector, list, hash, AVL, patricia tree
    "thread",    # lib/thread: the event scheduler
    "net",       # lib/net: prefixes, route table, printf engine, interfaces, VRs and VRFs
    "log",       # lib/log: the logger, fault management
    "msg",       # lib/msg: stream server and client, chunks, show server, log-server client
    "ifmd",      # lib/ifmd: interface-daemon client and codecs
    "hal",       # lib/hal: data-plane link
    "cli",       # lib/cli: commands, sessions, configuration line, host settings
    "filter",    # lib/filter: access lists, their texts and writers
    "agentx",    # lib/agentx: the AgentX sub-agent: PDUs, session, MIB modules, SNMP debug
    "globals",   # lib/globals: creates and frees the root record, fills the hook slots
]
# Daemons sit on top: each may include every room, never another daemon.
DAEMONS = ["mcdbd", "sysmd"]

# The IGMP engine of mcdbd and the glue that joins it to the database (mcdbd/igmp/igmp.h).
IGMP_DIR = "mcdbd/igmp"
GLUE = {"igmp_api", "igmp_cli", "igmp_show", "igmp_static", "igmp_svc"}
GLUE_MARK = "// Snooping glue"
ENGINE_MAY_INCLUDE = {"mcdbd/lib_msgbuf.h"}  # outside mcdbd/igmp/

# sysmd's three layers (each header says which it is in its opening comment):
# - composition: the files that start, tear down and print every module, and the only ones that
#   include the modules' headers;
# - core: every other file directly in sysmd/ (the root record sysm_root.h, the table of the
#   modules' answers sysm_hooks.h, secrets, data-plane requests, the core services, and the
#   records and helpers more than one module uses); it includes no module;
# - modules: the files of sysmd/aaa/ and sysmd/provision/, grouped below. A module includes the
#   core and its own files, never the composition and never another module: it reaches another
#   through a slot of sysm_hooks.h or a table of the core the other fills.
SYSMD = "sysmd"
SYSMD_MODULE_DIRS = ("sysmd/aaa/", "sysmd/provision/")
SYSMD_COMPOSITION = {"sysmd", "sysm_main", "sysm_init", "sysm_module", "sysm_config", "sysm_serv"}
# Module files by module (the file stems of each).
SYSMD_MODULES = {
    # The AAA module (id 4) keeps one record, sysm_aaa_master, with the servers, groups and method
    # lists; its other parts are operations on that record split over files: the server add and
    # attribute removal, the login lockout and enable checks ("two small services of the AAA
    # module"), the PAM files kept in line with the method lists (the refresh every AAA change
    # ends in; no record of their own), and the management access lists, whose binding to each
    # server is the record's access class and whose commands the AAA init installs.
    "aaa": {"sysm_aaa", "sysm_aaa_cli", "sysm_aaa_method", "sysm_aaa_server",
            "sysm_aaa_lockout", "sysm_aaa_lockout_cli", "pal_aaa_lockout", "sysm_pam", "pal_pam",
            "sysm_mgmt_acl", "sysm_mgmt_acl_cli", "pal_mgmt_acl"},
    "radius": {"sysm_radius", "sysm_radius_cli", "sysm_radius_auth", "pal_radius"},
    "ssh": {"sysm_ssh", "sysm_ssh_cli", "sysm_ssh_keys_cli", "pal_ssh"},
    # The command authorisation and accounting messages carry the TACACS+ settings to the
    # configuration daemon on each change of them.
    "tacacs": {"sysm_tacacs", "sysm_tacacs_cli", "pal_tacacs", "cfgm_pam"},
    "telnet": {"sysm_telnet", "sysm_telnet_cli", "pal_telnet"},
    # "show running-config security" is installed by the user module, and prints its roles and
    # accounts.
    "user": {"sysm_user", "sysm_user_cli", "pal_user", "sysm_security_show"},
    # The remote-management module (id 17) is the copy module: its init installs "clear
    # copy-status" and the image checks' "verify firmware FILE", and a transfer "installs what it
    # fetched" through the image checks and installation, which keep no record of their own.
    "remote_mgmt": {"sysm_copy", "sysm_copy_cli", "pal_copy", "sysm_image", "pal_image",
                    "sysm_mtd"},
    "dhcpc": {"sysm_dhcpc", "sysm_dhcpc_cli", "pal_dhcpc", "sysm_ztp_parse"},
    "dhcpd": {"sysm_dhcpd", "sysm_dhcpd_cli", "pal_dhcpd_conf", "pal_dhcpd_leases"},
    "dhcp_relay": {"sysm_dhcp_relay", "sysm_dhcp_relay_cli", "pal_dhcp_relay"},
    "dhcp_relay_no_l3": {"sysm_dhcprelay_no_l3", "sysm_dhcprelay_no_l3_cli",
                         "pal_dhcprelay_no_l3"},
    "private_mib": {"sysm_private_mib", "pal_private_mib"},
    "snmp": {"sysm_snmp", "sysm_snmp_cli", "sysm_snmp_host", "pal_snmp", "pal_snmp_job"},
}
# Module-to-module includes that remain (including file, included header), each with its reason.
SYSMD_CROSS = set()

# The kernel module's services layer and the module above it.
KS_DIR = "dpl_kmod/ks"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_EXT = (".h", ".hpp", ".c", ".cc", ".cpp")


def room_of(path):
    """The room of a repository path ('lib/net/vr.h' -> 'net'); None outside the rooms."""
    parts = path.split("/")
    if parts[0] == "lib" and len(parts) > 2:
        return parts[1]
    if parts[0] == "platform" and len(parts) > 1:
        return "platform"
    if parts[0] in DAEMONS and len(parts) > 1:
        return parts[0]
    return None


def rank(room):
    if room in ROOMS:
        return ROOMS.index(room)
    if room in DAEMONS:
        return len(ROOMS)
    return None


def checked_files(root):
    for top in ["lib", "platform"] + DAEMONS:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def engine_include_ok(target):
    """May an engine file include this daemon path?"""
    if target in ENGINE_MAY_INCLUDE:
        return True
    return target.startswith(IGMP_DIR + "/") and stem(target) not in GLUE


def check_engine(root):
    """The engine rule of mcdbd/igmp/: one fault line per wrong include or wrong opening."""
    faults = []
    for path, text in source_check.sources_under(root, IGMP_DIR, SOURCE_EXT):
        glue = stem(path) in GLUE
        if glue and not text.startswith(GLUE_MARK):
            faults.append(f"{path}: a snooping glue file opens with \"{GLUE_MARK}\"")
        if not glue and text.startswith(GLUE_MARK):
            faults.append(f"{path}: opens as glue but is not in the glue list of {__file__}")
        if glue:
            continue
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if target.split("/")[0] not in DAEMONS or engine_include_ok(target):
                continue
            line = text.count("\n", 0, m.start()) + 1
            faults.append(f"{path}:{line}: includes \"{target}\": the IGMP engine includes no "
                          f"database or glue header (reach the database through a slot of "
                          f"the service registration)")
    return faults


def sysmd_layer(path):
    """('composition' | 'core' | 'module', the module's name) of a sysmd path."""
    if path.startswith(SYSMD_MODULE_DIRS):
        for name, stems in SYSMD_MODULES.items():
            if stem(path) in stems:
                return "module", name
        return "module", None
    return ("composition" if stem(path) in SYSMD_COMPOSITION else "core"), None


# How a sysmd header of each layer opens.
SYSMD_MARK = {"composition": "// Composition", "core": "// Core", "module": "// Module"}


def check_sysmd(root):
    """sysmd's layers: one fault line per wrong include, header opening or stale SYSMD_CROSS."""
    faults, seen = [], set()
    for path, text in source_check.sources_under(root, SYSMD, SOURCE_EXT):
        layer, module = sysmd_layer(path)
        if layer == "module" and module is None:
            faults.append(f"{path}: a module file in no module of SYSMD_MODULES of {__file__}")
        if path.endswith(".h") and not text.startswith(SYSMD_MARK[layer]):
            faults.append(f"{path}: a {layer} header opens with \"{SYSMD_MARK[layer]}\"")
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if not target.startswith(SYSMD + "/"):
                continue
            other, other_module = sysmd_layer(target)
            named = other_module or os.path.dirname(target)  # an unlisted file: its folder
            why = None
            if other == "composition" and layer != "composition":
                why = ("only the composition includes a composition header (the root record "
                       "is sysmd/sysm_root.h)")
            elif other == "module" and layer == "core":
                why = (f"the core includes no module ('{named}'; what more than one "
                       f"module uses belongs in the core, and the core asks a module through "
                       f"a slot of sysmd/sysm_hooks.h)")
            elif other == "module" and layer == "module" and other_module != module:
                if (path, target) in SYSMD_CROSS:
                    seen.add((path, target))
                    continue
                why = (f"only the composition includes module '{named}' (ask it "
                       f"through a slot of sysmd/sysm_hooks.h)")
            if why:
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{path}:{line}: includes \"{target}\": {why}")
    for path, target in sorted(SYSMD_CROSS - seen):
        faults.append(f"{path}: no longer includes \"{target}\": take it out of SYSMD_CROSS")
    return faults


def check_ks(root):
    """The kernel-services layer includes nothing of the module above it."""
    faults = []
    for path, text in source_check.sources_under(root, KS_DIR, SOURCE_EXT):
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            if target.startswith("dpl_kmod/") and not target.startswith(KS_DIR + "/"):
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{path}:{line}: includes \"{target}\": {KS_DIR}/ includes "
                              f"nothing of the module above it (declare the entry point in "
                              f"ks.h)")
    return faults


def declared_links(root):
    """{room: set of rooms its library links}, from ovra_room(...) and target_link_libraries."""
    links = {}
    for cm in ["lib/CMakeLists.txt", "platform/CMakeLists.txt"]:
        try:
            text = open(os.path.join(root, cm)).read()
        except OSError:
            continue
        text = re.sub(r"#.*", "", text)
        for m in re.finditer(r"\bovra_room\s*\(([^)]*)\)", text):
            words = m.group(1).split()
            if words:
                links.setdefault(words[0], set()).update(words[1:])
        for m in re.finditer(r"\btarget_link_libraries\s*\(\s*ovra_(\w+)([^)]*)\)", text):
            deps = re.findall(r"\bovra_(\w+)", m.group(2))
            links.setdefault(m.group(1), set()).update(d for d in deps if d in ROOMS)
    return links


def reachable(links, room):
    seen, todo = set(), [room]
    while todo:
        for dep in links.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def check(root):
    faults = []
    uses = {}  # room -> rooms it includes
    for path in checked_files(root):
        room = room_of(path)
        if rank(room) is None:
            faults.append(f"{path}: room '{room}' is not in the room table of {__file__}")
            continue
        text = open(os.path.join(root, path), errors="replace").read()
        for m in INCLUDE.finditer(text):
            target = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            if not os.path.exists(os.path.join(root, target)):
                # Beside the including file (no such include today), or generated: same room.
                if os.path.exists(os.path.join(root, os.path.dirname(path), target)):
                    continue
                faults.append(f"{path}:{line}: includes \"{target}\", not a path from the root")
                continue
            other = room_of(target)
            if other is None:
                faults.append(f"{path}:{line}: includes \"{target}\" from outside the rooms")
            elif other == room:
                continue
            elif rank(other) is None or rank(other) >= rank(room):
                faults.append(f"{path}:{line}: includes \"{target}\": room '{other}' is not "
                              f"below room '{room}' (use a hook slot the higher room fills)")
            else:
                uses.setdefault(room, set()).add(other)

    links = declared_links(root)
    for room, deps in sorted(links.items()):
        if rank(room) is None:
            faults.append(f"library ovra_{room}: room '{room}' is not in the room table")
            continue
        for dep in sorted(deps):
            if rank(dep) is None or rank(dep) >= rank(room):
                faults.append(f"library ovra_{room} links ovra_{dep}, which is not below it")
    for room, used in sorted(uses.items()):
        if room not in ROOMS:
            continue  # daemons link the whole library
        if room not in links:
            faults.append(f"room '{room}' has no library (ovra_room in lib/CMakeLists.txt)")
            continue
        for other in sorted(used - reachable(links, room)):
            faults.append(f"library ovra_{room} includes room '{other}' but does not link it")
    return faults + check_engine(root) + check_sysmd(root) + check_ks(root)


def check_symbols(build_dir):
    """Each room library's undefined symbols that only a room above it defines."""
    libs = {}
    for dirpath, _, names in os.walk(build_dir):
        for name in names:
            m = re.fullmatch(r"libovra_(\w+)\.a", name)
            if m and m.group(1) in ROOMS:
                libs[m.group(1)] = os.path.join(dirpath, name)
    if len(libs) != len(ROOMS):
        return [f"room libraries missing under {build_dir}: "
                f"{', '.join(r for r in ROOMS if r not in libs)}"]
    faults = check_engine_symbols(build_dir)

    def nm(path, *flags):
        out = subprocess.run(["nm", "-g", *flags, path], capture_output=True, text=True).stdout
        return [line.split() for line in out.splitlines() if line and not line.endswith(":")]

    defined_in = {}
    for room, path in libs.items():
        for parts in nm(path, "--defined-only"):
            if len(parts) == 3 and parts[1] in "TDBRVW":
                defined_in.setdefault(parts[2], set()).add(room)
    for room in ROOMS:
        for parts in nm(libs[room], "--undefined-only"):
            where = defined_in.get(parts[-1], set())
            if where and all(rank(r) > rank(room) for r in where):
                faults.append(f"library ovra_{room} uses {parts[-1]}, defined in room "
                              f"'{sorted(where)[0]}' above it (use a hook slot)")
    return faults


def member_side(member):
    """'engine', 'glue' or 'database' for an object of the mcdbd library ('igmp_rx.cpp.o')."""
    name = member.split(".")[0]
    if not name.startswith("igmp_"):
        return "database"
    return "glue" if name in GLUE else "engine"


def check_engine_symbols(build_dir):
    """Engine objects of libovra_mcdbd.a using a symbol that only database objects define."""
    archive = None
    for dirpath, _, names in os.walk(build_dir):
        if "libovra_mcdbd.a" in names:
            archive = os.path.join(dirpath, "libovra_mcdbd.a")
            break
    if archive is None:
        return [f"libovra_mcdbd.a missing under {build_dir}"]
    out = subprocess.run(["nm", "-g", archive], capture_output=True, text=True).stdout
    defined, undefined, member = {}, {}, None
    for line in out.splitlines():
        if line.endswith(":"):
            member = line[:-1]
            continue
        parts = line.split()
        if member is None or not parts:
            continue
        if len(parts) == 3 and parts[1] in "TDBRVW":
            defined.setdefault(parts[2], set()).add(member_side(member))
        elif len(parts) == 2 and parts[0] == "U":
            undefined.setdefault(member, set()).add(parts[1])
    faults = []
    for member, symbols in sorted(undefined.items()):
        if member_side(member) != "engine":
            continue
        for sym in sorted(symbols):
            if defined.get(sym) == {"database"}:
                faults.append(f"IGMP engine object {member} uses {sym}, which only the database "
                              f"defines (use a slot of the service registration)")
    return faults


def self_test():
    """A clean little tree passes; one upward include and one upward link are each reported."""
    files = {
        "lib/CMakeLists.txt": "ovra_room(base)\novra_room(net base)\novra_room(cli base net)\n",
        "lib/base/a.h": "#pragma once\n",
        "lib/net/b.h": '#include "lib/base/a.h"\n',
        "lib/cli/c.cpp": '#include "lib/net/b.h"\n#include "lib/base/a.h"\n',
        "mcdbd/d.cpp": '#include "lib/cli/c.cpp"\n',
        "mcdbd/mcdbd.h": "#pragma once\n",
        "mcdbd/lib_msgbuf.h": "#pragma once\n",
        "mcdbd/igmp/igmp.h": '#pragma once\n#include "lib/base/a.h"\n',
        "mcdbd/igmp/igmp_rx.cpp": '#include "mcdbd/igmp/igmp.h"\n#include "mcdbd/lib_msgbuf.h"\n',
        "mcdbd/igmp/igmp_svc.cpp": GLUE_MARK + '\n#include "mcdbd/mcdbd.h"\n',
        "sysmd/sysmd.h": "// Composition: start-up\n",
        "sysmd/sysmd.cpp": '#include "sysmd/sysmd.h"\n#include "sysmd/aaa/sysm_ssh.h"\n',
        "sysmd/sysm_root.h": "// Core: the root record\n",
        "sysmd/sysm_clock.cpp": '#include "sysmd/sysm_root.h"\n',
        "sysmd/aaa/sysm_ssh.h": "// Module SSH\n",
        "sysmd/aaa/sysm_ssh.cpp": '#include "sysmd/aaa/sysm_ssh.h"\n#include "sysmd/sysm_root.h"\n',
        "sysmd/aaa/sysm_telnet.cpp": '#include "sysmd/sysm_root.h"\n',
        "dpl_kmod/ks/ks_user.c": '#include "dpl_kmod/ks/ks.h"\n',
        "dpl_kmod/ks/ks.h": "/* services */\n",
    }
    global SYSMD_CROSS
    kept, SYSMD_CROSS = SYSMD_CROSS, set()  # the little tree has none of the listed includes
    try:
        return self_test_in_tree(files)
    finally:
        SYSMD_CROSS = kept


def self_test_in_tree(files):
    with tempfile.TemporaryDirectory() as tmp:
        def write(rel, text):
            os.makedirs(os.path.dirname(os.path.join(tmp, rel)), exist_ok=True)
            with open(os.path.join(tmp, rel), "w") as f:
                f.write(text)
        for rel, text in files.items():
            write(rel, text)
        if check(tmp):
            print("self-test: a clean tree was reported:", check(tmp))
            return 1
        write("lib/net/b.h", '#include "lib/base/a.h"\n#include "lib/cli/c.cpp"\n')
        write("mcdbd/igmp/igmp_rx.cpp", '#include "mcdbd/igmp/igmp.h"\n#include "mcdbd/mcdbd.h"\n')
        write("mcdbd/igmp/igmp_svc.cpp", '#include "mcdbd/mcdbd.h"\n')
        write("lib/CMakeLists.txt", "ovra_room(base cli)\novra_room(net base)\n"
                                    "ovra_room(cli base net)\n")
        write("sysmd/sysm_clock.cpp", '#include "sysmd/aaa/sysm_ssh.h"\n')
        write("sysmd/aaa/sysm_telnet.cpp", '#include "sysmd/aaa/sysm_ssh.h"\n'
                                           '#include "sysmd/sysmd.h"\n')
        write("dpl_kmod/ks/ks_user.c", '#include "dpl_kmod/dpl_os.h"\n')
        faults = check(tmp)
        want = ["lib/net/b.h:2: includes \"lib/cli/c.cpp\": room 'cli' is not below room 'net'",
                "library ovra_base links ovra_cli, which is not below it",
                "mcdbd/igmp/igmp_rx.cpp:2: includes \"mcdbd/mcdbd.h\": the IGMP engine",
                "mcdbd/igmp/igmp_svc.cpp: a snooping glue file opens with",
                "sysmd/sysm_clock.cpp:1: includes \"sysmd/aaa/sysm_ssh.h\": the core includes no",
                "sysmd/aaa/sysm_telnet.cpp:1: includes \"sysmd/aaa/sysm_ssh.h\": only the "
                "composition includes module 'ssh'",
                "sysmd/aaa/sysm_telnet.cpp:2: includes \"sysmd/sysmd.h\": only the composition",
                "dpl_kmod/ks/ks_user.c:1: includes \"dpl_kmod/dpl_os.h\""]
        for w in want:
            if not any(f.startswith(w) for f in faults):
                print("self-test: not reported:", w, "; got:", faults)
                return 1
    print("self-test: upward include, upward link, the IGMP engine's database include, sysmd's "
          "core and module includes and the kernel services' include reported")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) == 3 and argv[1] == "--symbols":
        faults = check_symbols(argv[2])
        for f in faults:
            print(f)
        print(f"{len(faults)} upward symbol reference(s)" if faults else "symbols ok")
        return 1 if faults else 0
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for f in faults:
        print(f)
    if faults:
        print(f"{len(faults)} layering fault(s); room order, bottom first: {', '.join(ROOMS)}, "
              f"then the daemons")
        return 1
    print(f"layers ok: {', '.join(ROOMS)}, then the daemons; the IGMP engine includes no "
          f"database header; sysmd's core includes no module and no composition header, a module no "
          f"composition header and no other module ({len(SYSMD_CROSS)} listed); dpl_kmod/ks/ "
          f"includes nothing above it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
